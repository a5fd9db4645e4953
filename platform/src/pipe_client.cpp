/*
 * Client side of named pipes. For each socket file that the pipe name maps to in the runtime
 * directory, it connects to the serving process, sends a PipeRequest, and reads back a PipeReply
 * together with any shared-page descriptors passed over the socket. open keeps the first server
 * that answers available and wraps that socket in a PipeConnection; waitForInstance repeats probes
 * until a server is available, none exists, or the timeout passes. Socket files whose listener is
 * gone are unlinked along the way.
 */
#include "pipe_client.h"

#include "deadline.h"
#include "pipe_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirelto::win32 {

namespace {

// How long a server process may take to answer; one that does not is busy.
constexpr int kReplyTimeoutMs = 2000;

// Resets each slot to -1 after closing it, so a second call, or a later PipeConnection, never
// touches a stale descriptor.
void closeAll(PipeConnection::SharedFds* fds) {
    for (int* fd : {&fds->page, &fds->consumed[0], &fds->consumed[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// Asks one server process of the name; returns its socket (or -1) and fills the
// reply and the descriptors it passed. A socket that refuses connections
// belonged to a dead server and is removed.
int ask(const std::string& directory, const std::string& file, const PipeRequest& request, PipeReply* reply,
        PipeConnection::SharedFds* passed) {
    // Starts as kPipeGone so that every early return reports no server; `passed` is emptied so the
    // caller's closeAll is always safe.
    reply->status = kPipeGone;
    *passed = PipeConnection::SharedFds{};
    SocketAddress address(directory, file);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || !address.valid()) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    // On a non-blocking Unix socket, ECONNREFUSED means no one is listening, so the stale file is
    // removed. EAGAIN means the listen backlog is full (busy), and EACCES or EPERM means denied.
    // Any other error leaves the status as gone.
    if (connect(fd, address.address(), address.length()) != 0) {
        int error = errno;
        close(fd);
        if (error == ECONNREFUSED)
            unlink((directory + "/" + file).c_str());
        if (error == EAGAIN)
            reply->status = kPipeBusy;
        if (error == EACCES || error == EPERM)
            reply->status = kPipeAccessDenied;
        return -1;
    }
    if (send(fd, &request, sizeof request, MSG_NOSIGNAL) != sizeof request) {
        close(fd);
        return -1;
    }
    // A reply must arrive within kReplyTimeoutMs, or the server is counted as busy; an EINTR retry
    // restarts the full wait.
    pollfd wait{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&wait, 1, kReplyTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        close(fd);
        reply->status = kPipeBusy;
        return -1;
    }
    iovec data{reply, sizeof *reply};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    // Room for one SCM_RIGHTS message carrying exactly kPipeSharedFdCount descriptors;
    // MSG_CMSG_CLOEXEC makes them close-on-exec.
    alignas(cmsghdr) char control[CMSG_SPACE(kPipeSharedFdCount * sizeof(int))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    // Only a rights message of exactly the expected size is taken, in the order page, consumed[0],
    // consumed[1].
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); n > 0 && header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
            header->cmsg_len == CMSG_LEN(kPipeSharedFdCount * sizeof(int))) {
            int fds[kPipeSharedFdCount];
            std::memcpy(fds, CMSG_DATA(header), sizeof fds);
            *passed = PipeConnection::SharedFds{fds[0], {fds[1], fds[2]}};
        }
    }
    // A short read, including 0 at end of stream or an error, discards any descriptors that
    // arrived and reports the server as gone.
    if (n != sizeof *reply) {
        reply->status = kPipeGone;
        closeAll(passed);
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

PipeClient::PipeClient(std::shared_ptr<PipeConnection> link, bool canRead, bool canWrite, bool messageType,
                       bool overlapped)
    : PipeEnd(canRead, canWrite, messageType, false, false, overlapped), link_(std::move(link)) {}

// A client holds one link for its whole life, so this always succeeds.
std::shared_ptr<PipeConnection> PipeClient::connection(DWORD* error) {
    *error = ERROR_SUCCESS;
    return link_;
}

std::shared_ptr<PipeClient> PipeClient::open(const PipeName& name, DWORD access, bool overlapped,
                                             DWORD* error) {
    std::string directory = PipeName::directory(false);
    bool busy = false;
    bool denied = false;
    // Only the read and write bits of the requested access are sent to the server.
    PipeRequest request{kPipeOpen, {}, access & (GENERIC_READ | GENERIC_WRITE)};
    if (!directory.empty()) {
        for (const std::string& file : name.socketFiles(directory)) {
            PipeReply reply;
            PipeConnection::SharedFds shared;
            int fd = ask(directory, file, request, &reply, &shared);
            // The page descriptor is closed right after the PipeConnection maps it, since the
            // mapping stays valid without it; the eventfds and the socket now belong to the link.
            if (fd >= 0 && reply.status == kPipeAvailable && shared.page >= 0) {
                auto link = std::make_shared<PipeConnection>(fd, shared, false);
                close(shared.page);
                // The mapping failed; dropping the link closes its socket and eventfds, and no
                // further server is tried.
                if (!link->valid()) {
                    *error = ERROR_NO_SYSTEM_RESOURCES;
                    return nullptr;
                }
                return std::make_shared<PipeClient>(link, access & GENERIC_READ, access & GENERIC_WRITE,
                                                    reply.messageType != 0, overlapped);
            }
            // This server was not taken; everything it passed is released, and busy or denied is
            // noted. When the loop ends, denied outranks busy, and busy outranks not found.
            closeAll(&shared);
            if (fd >= 0)
                close(fd);
            busy = busy || reply.status == kPipeBusy;
            denied = denied || reply.status == kPipeAccessDenied;
        }
    }
    *error = denied ? ERROR_ACCESS_DENIED : busy ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND;
    return nullptr;
}

// Probes every server of the name in each round. Any available server means success at once. A
// busy one proves the pipe exists and may supply its default timeout, where the last non-zero
// value wins. With NMPWAIT_USE_DEFAULT_WAIT and a server default of 200, busy replies continue
// every 5 ms until 200 ms have passed since the start, then give ERROR_SEM_TIMEOUT.
// NMPWAIT_WAIT_FOREVER never times out.
DWORD PipeClient::waitForInstance(const PipeName& name, DWORD timeout) {
    std::string directory = PipeName::directory(false);
    PipeRequest request{kPipeProbe, {}, 0};
    uint64_t start = monotonicMilliseconds();
    for (;;) {
        bool exists = false;
        DWORD defaultTimeout = 50;
        if (!directory.empty()) {
            for (const std::string& file : name.socketFiles(directory)) {
                PipeReply reply;
                PipeConnection::SharedFds shared;
                int fd = ask(directory, file, request, &reply, &shared);
                // Probe replies may still carry descriptors, which are not needed here.
                closeAll(&shared);
                if (fd >= 0)
                    close(fd);
                if (reply.status == kPipeAvailable)
                    return ERROR_SUCCESS;
                if (reply.status == kPipeBusy) {
                    exists = true;
                    if (reply.defaultTimeout != 0)
                        defaultTimeout = reply.defaultTimeout;
                }
            }
        }
        if (!exists)
            return ERROR_FILE_NOT_FOUND;
        DWORD limit = timeout == NMPWAIT_USE_DEFAULT_WAIT ? defaultTimeout : timeout;
        uint64_t elapsed = monotonicMilliseconds() - start;
        if (limit != NMPWAIT_WAIT_FOREVER && elapsed >= limit)
            return ERROR_SEM_TIMEOUT;
        Sleep(5);
    }
}

} // namespace mirelto::win32
