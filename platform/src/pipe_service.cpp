/*
 * Acts as the per-process broker for named pipe servers. addInstance binds one listening Unix
 * socket per pipe name, and a single detached thread running run polls those listeners, a wake
 * eventfd and the accepted clients still in their handshake. Each client sends one fixed-size
 * PipeRequest; answer replies with a PipeReply and, when an instance takes the connection, passes
 * the PipeConnection's shared descriptors with it. mutex_ guards listeners_, retired_ and the
 * start flag, while handshakes_ is touched only by the run thread. Instances are held as weak
 * references, so removeInstance closes a listener once none is alive.
 */
#include "pipe_service.h"

#include "deadline.h"
#include "pipe_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirelto::win32 {

namespace {

// A client that connects but says nothing is dropped after this long.
constexpr uint64_t kHandshakeTimeoutMs = 2000;

// Passes the connection's shared descriptors along when `shared` is given.
bool sendReply(int fd, const PipeReply& reply, const PipeConnection::SharedFds* shared) {
    // The reply goes out as raw bytes in one message; SCM_RIGHTS in the same sendmsg gives the
    // client its own copies of the passed descriptors.
    iovec data{const_cast<PipeReply*>(&reply), sizeof reply};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    const int passed[kPipeSharedFdCount] = {shared ? shared->page : -1, shared ? shared->consumed[0] : -1,
                                            shared ? shared->consumed[1] : -1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof passed)];
    if (shared) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof passed);
        std::memcpy(CMSG_DATA(header), passed, sizeof passed);
    }
    ssize_t n;
    do {
        // Nonblocking: a full socket buffer or a short send makes the reply count as not
        // delivered, and EINTR is retried.
        n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n == sizeof reply;
}

// Whether a live server in another process listens on one of the name's sockets.
bool servedElsewhere(const PipeName& name, const std::string& directory) {
    for (const std::string& file : name.socketFiles(directory)) {
        SocketAddress address(directory, file);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            continue;
        // A connect that succeeds, or fails with EAGAIN because the backlog is full, shows a
        // listening socket. A file left by a dead process refuses the connection and does not
        // count.
        bool live =
            address.valid() && (connect(fd, address.address(), address.length()) == 0 || errno == EAGAIN);
        close(fd);
        if (live)
            return true;
    }
    return false;
}

} // namespace

PipeService& PipeService::instance() {
    // Lives as long as the process, like the kernel it stands in for.
    static PipeService* service = new PipeService;
    return *service;
}

PipeService::PipeService() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void PipeService::wake() {
    uint64_t one = 1;
    // Interrupts the poll in run so that it rebuilds its descriptor list.
    if (write(wakeFd_, &one, sizeof one) < 0)
        return;
}

DWORD PipeService::addInstance(const PipeName& name, const std::shared_ptr<PipeServer>& server) {
    const PipeServerSettings& settings = server->settings();
    std::lock_guard lock(mutex_);
    auto found = listeners_.find(name.key());
    if (found != listeners_.end()) {
        Listener& listener = found->second;
        // Expired instances are pruned first, so the limit counts only live ones.
        std::erase_if(listener.instances, [](const auto& weak) { return weak.expired(); });
        // An instance that asks to be first fails when the name already has a listener in this
        // process.
        if (settings.firstInstance)
            return ERROR_ACCESS_DENIED;
        if (settings.messageType != listener.settings.messageType)
            return ERROR_ACCESS_DENIED;
        // The limit and the type come from the settings of the instance that created the listener.
        // For example, maxInstances 1 with one live instance gives ERROR_PIPE_BUSY for the second.
        DWORD limit = listener.settings.maxInstances;
        if (limit != PIPE_UNLIMITED_INSTANCES && listener.instances.size() >= limit)
            return ERROR_PIPE_BUSY;
        listener.instances.push_back(server);
        return ERROR_SUCCESS;
    }

    std::string directory = PipeName::directory(true);
    if (directory.empty())
        return ERROR_ACCESS_DENIED;
    // Only a new listener checks other processes; without firstInstance, two processes may each
    // listen under the same name with their own socket file.
    if (settings.firstInstance && servedElsewhere(name, directory))
        return ERROR_ACCESS_DENIED;

    // Bound under a hidden name and renamed once listening, so that a client never
    // finds a socket that refuses connections and takes it for a dead server's.
    unsigned long serial = ++serial_;
    std::string hidden = ".new-" + std::to_string(getpid()) + "-" + std::to_string(serial);
    std::string fileName = name.socketFileName(serial);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return ERROR_NO_SYSTEM_RESOURCES;
    SocketAddress address(directory, hidden);
    // Clears a leftover file under the same hidden name, since bind fails on an existing path.
    unlink((directory + "/" + hidden).c_str());
    if (!address.valid() || bind(fd, address.address(), address.length()) != 0 || listen(fd, 64) != 0 ||
        rename((directory + "/" + hidden).c_str(), (directory + "/" + fileName).c_str()) != 0) {
        unlink((directory + "/" + hidden).c_str());
        close(fd);
        return ERROR_ACCESS_DENIED;
    }
    Listener listener;
    listener.fd = fd;
    listener.path = directory + "/" + fileName;
    listener.settings = settings;
    listener.instances.push_back(server);
    listeners_.emplace(name.key(), std::move(listener));
    // The thread is started once, after the first listener exists, and runs for the life of the
    // process.
    if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
    }
    wake();
    return ERROR_SUCCESS;
}

void PipeService::removeInstance(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = listeners_.find(key);
    if (found == listeners_.end())
        return;
    Listener& listener = found->second;
    std::erase_if(listener.instances, [](const auto& weak) { return weak.expired(); });
    if (!listener.instances.empty())
        return;
    unlink(listener.path.c_str());
    // The descriptor is closed by the run thread, not here, so that thread never polls a number
    // that was closed and reused.
    retired_.push_back(listener.fd);
    listeners_.erase(found);
    wake();
}

void PipeService::acceptClients(int listenerFd, const std::string& key) {
    for (;;) {
        // The listener is nonblocking, so the loop takes every waiting client and ends on EAGAIN.
        // Each accepted client gets kHandshakeTimeoutMs to send its request.
        int fd = accept4(listenerFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        handshakes_.push_back(Handshake{fd, key, monotonicMilliseconds() + kHandshakeTimeoutMs, {}});
    }
}

void PipeService::answer(Handshake& handshake, const PipeRequest& request) {
    // Servers locked here are released only after the service's lock: the last
    // reference may run an instance's destructor, which takes that lock.
    std::vector<std::shared_ptr<PipeServer>> servers;
    std::unique_lock lock(mutex_);
    auto found = listeners_.find(handshake.key);
    // Without a listener for the key, the client is told kPipeGone.
    PipeReply reply{kPipeGone, 0, 0, 0};
    if (found != listeners_.end()) {
        const Listener& listener = found->second;
        for (const auto& weak : listener.instances) {
            if (auto server = weak.lock())
                servers.push_back(std::move(server));
        }
        reply.messageType = listener.settings.messageType ? 1 : 0;
        reply.defaultTimeout = listener.settings.defaultTimeout;
        bool wantsRead = request.access & GENERIC_READ;
        bool wantsWrite = request.access & GENERIC_WRITE;
        if (servers.empty()) {
            reply.status = kPipeGone;
        } else if ((wantsRead && !listener.settings.canWrite) || (wantsWrite && !listener.settings.canRead)) {
            reply.status = kPipeAccessDenied;
        } else {
            // Here kPipeBusy only marks a request that may go on; the code below refines it.
            reply.status = kPipeBusy;
        }
    }
    if (reply.status != kPipeBusy) {
        lock.unlock();
        sendReply(handshake.fd, reply, nullptr);
        close(handshake.fd);
        return;
    }
    // A probe never connects: it reports kPipeAvailable if any instance listens, else kPipeBusy.
    if (request.operation == kPipeProbe) {
        for (const auto& server : servers) {
            if (server->listening())
                reply.status = kPipeAvailable;
        }
        lock.unlock();
        sendReply(handshake.fd, reply, nullptr);
        close(handshake.fd);
        return;
    }
    PipeConnection::SharedFds shared;
    std::shared_ptr<PipeConnection> link;
    for (const auto& server : servers) {
        if (!server->listening())
            continue;
        // One connection and one set of shared descriptors are made only when first needed, then
        // offered to each listening instance in turn until one accepts.
        if (!link) {
            if (!PipeConnection::createShared(&shared))
                break;
            link = std::make_shared<PipeConnection>(handshake.fd, shared, true);
            if (!link->valid())
                break;
        }
        reply.status = kPipeAvailable;
        // The confirm callback runs under the instance's lock, so the reply with the descriptors
        // reaches the client in the same step that connects the instance.
        if (server->acceptIfListening(link, [&] { return sendReply(handshake.fd, reply, &shared); })) {
            // The client has its copy through the reply, so the service closes its own page
            // descriptor; the handshake socket now belongs to the connection.
            close(shared.page);
            return;
        }
        reply.status = kPipeBusy;
    }
    reply.status = kPipeBusy;
    lock.unlock();
    if (shared.page >= 0)
        close(shared.page);
    if (link) {
        // The connection owns the socket now; the client learns of the refusal
        // from the reply sent below before it is closed.
        sendReply(handshake.fd, reply, nullptr);
        return;
    }
    sendReply(handshake.fd, reply, nullptr);
    close(handshake.fd);
}

void PipeService::run() {
    std::vector<pollfd> fds;
    std::vector<std::string> keys;
    for (;;) {
        fds.clear();
        keys.clear();
        fds.push_back(pollfd{wakeFd_, POLLIN, 0});
        {
            std::lock_guard lock(mutex_);
            for (int fd : retired_)
                close(fd);
            retired_.clear();
            for (const auto& [key, listener] : listeners_) {
                fds.push_back(pollfd{listener.fd, POLLIN, 0});
                keys.push_back(key);
            }
        }
        size_t firstHandshake = fds.size();
        uint64_t now = monotonicMilliseconds();
        // The poll timeout is the nearest handshake deadline, or -1 to wait only for descriptors
        // when no handshake is open.
        int timeout = -1;
        for (const Handshake& handshake : handshakes_) {
            fds.push_back(pollfd{handshake.fd, POLLIN, 0});
            int left = handshake.deadline > now ? static_cast<int>(handshake.deadline - now) : 0;
            if (timeout < 0 || left < timeout)
                timeout = left;
        }
        // A poll failure other than EINTR restarts the loop with a fresh descriptor list.
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            continue;

        if (fds[0].revents & POLLIN) {
            uint64_t count;
            while (read(wakeFd_, &count, sizeof count) > 0) {
            }
        }
        std::vector<Handshake> pending;
        pending.swap(handshakes_);
        now = monotonicMilliseconds();
        for (size_t i = 0; i < pending.size(); ++i) {
            Handshake& handshake = pending[i];
            // Handshakes fill fds from firstHandshake in the same order as pending, so index i
            // pairs each one with its poll result.
            if (fds[firstHandshake + i].revents) {
                char buffer[sizeof(PipeRequest)];
                ssize_t n =
                    recv(handshake.fd, buffer, sizeof buffer - handshake.received.size(), MSG_DONTWAIT);
                if (n > 0)
                    handshake.received.append(buffer, static_cast<size_t>(n));
                // End of file or a real error drops the client; EAGAIN or EINTR keeps it waiting.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    close(handshake.fd);
                    continue;
                }
                if (handshake.received.size() == sizeof(PipeRequest)) {
                    PipeRequest request;
                    std::memcpy(&request, handshake.received.data(), sizeof request);
                    answer(handshake, request);
                    continue;
                }
            }
            // Checked for every handshake, so one that sent only part of its request is still
            // dropped at its deadline.
            if (now >= handshake.deadline) {
                close(handshake.fd);
                continue;
            }
            handshakes_.push_back(std::move(handshake));
        }
        // Listener sockets are closed only by this thread, so the descriptors
        // polled above are still the listeners they were.
        for (size_t i = 1; i < firstHandshake; ++i) {
            if (fds[i].revents & POLLIN)
                acceptClients(fds[i].fd, keys[i - 1]);
        }
    }
}

} // namespace mirelto::win32
