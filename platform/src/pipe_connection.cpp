#include "pipe_connection.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirelto::win32 {

namespace {

constexpr uint32_t kServerDisconnected = 1;
constexpr size_t kStatusPageSize = 4096;

struct FrameHeader {
    uint32_t length;
    uint32_t reserved;
};

// Waits until fd polls for `events` or wakeFd becomes readable. Returns 1 for
// fd, 0 for the wake descriptor, -1 on error.
int waitFor(int fd, short events, int wakeFd) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        int n = poll(fds, wakeFd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (wakeFd >= 0 && (fds[1].revents & POLLIN))
            return 0;
        if (fds[0].revents)
            return 1;
    }
}

} // namespace

PipeConnection::PipeConnection(int socketFd, std::atomic<uint32_t>* statusPage, bool serverSide)
    : fd_(socketFd), status_(statusPage), serverSide_(serverSide) {}

PipeConnection::~PipeConnection() {
    close(fd_);
    if (status_)
        munmap(status_, kStatusPageSize);
}

bool PipeConnection::createStatusPage(int* fd, std::atomic<uint32_t>** page) {
    *fd = memfd_create("mirelto-pipe", MFD_CLOEXEC);
    if (*fd < 0)
        return false;
    if (ftruncate(*fd, kStatusPageSize) != 0 || !(*page = mapStatusPage(*fd))) {
        close(*fd);
        return false;
    }
    return true;
}

std::atomic<uint32_t>* PipeConnection::mapStatusPage(int fd) {
    void* address = mmap(nullptr, kStatusPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        return nullptr;
    static_assert(std::atomic<uint32_t>::is_always_lock_free);
    return static_cast<std::atomic<uint32_t>*>(address);
}

DWORD PipeConnection::peerGoneError() const {
    if (!serverSide_ && status_ && status_->load() == kServerDisconnected)
        return ERROR_PIPE_NOT_CONNECTED;
    return ERROR_BROKEN_PIPE;
}

bool PipeConnection::peerClosed() const {
    pollfd fd{fd_, POLLRDHUP, 0};
    return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

void PipeConnection::disconnect() {
    if (status_)
        status_->store(kServerDisconnected);
    shutdown(fd_, SHUT_RDWR);
}

bool PipeConnection::takeFrames() {
    bool any = false;
    while (raw_.size() >= sizeof(FrameHeader)) {
        FrameHeader header;
        std::memcpy(&header, raw_.data(), sizeof header);
        if (raw_.size() < sizeof header + header.length)
            break;
        frames_.emplace_back(raw_, sizeof header, header.length);
        raw_.erase(0, sizeof header + header.length);
        any = true;
    }
    return any;
}

bool PipeConnection::receiveAvailable(DWORD* error) {
    char chunk[65536];
    for (;;) {
        ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            raw_.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            endOfStream_ = true;
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        endOfStream_ = true;
        *error = peerGoneError();
        return false;
    }
}

DWORD PipeConnection::read(void* buffer, DWORD size, bool messageMode, bool noWait, int wakeFd,
                           DWORD* transferred) {
    std::lock_guard lock(readMutex_);
    *transferred = 0;
    for (;;) {
        // Data of a forcibly disconnected client is gone, as on Windows.
        if (!serverSide_ && status_ && status_->load() == kServerDisconnected)
            return ERROR_PIPE_NOT_CONNECTED;
        DWORD error = ERROR_SUCCESS;
        if (!endOfStream_)
            receiveAvailable(&error);
        takeFrames();
        // Byte-mode readers do not see empty messages.
        if (!messageMode) {
            while (!frames_.empty() && frames_.front().empty())
                frames_.pop_front();
        }
        if (!frames_.empty())
            break;
        if (endOfStream_)
            return error != ERROR_SUCCESS ? error : peerGoneError();
        if (noWait)
            return ERROR_NO_DATA;
        int ready = waitFor(fd_, POLLIN, wakeFd);
        if (ready == 0)
            return ERROR_OPERATION_ABORTED;
        if (ready < 0)
            return ERROR_INVALID_HANDLE;
    }
    auto* out = static_cast<char*>(buffer);
    DWORD copied = 0;
    if (messageMode) {
        std::string& message = frames_.front();
        DWORD n = static_cast<DWORD>(std::min<size_t>(size, message.size()));
        std::memcpy(out, message.data(), n);
        *transferred = n;
        if (n < message.size()) {
            message.erase(0, n);
            return ERROR_MORE_DATA;
        }
        frames_.pop_front();
        return ERROR_SUCCESS;
    }
    while (copied < size && !frames_.empty()) {
        std::string& message = frames_.front();
        DWORD n = static_cast<DWORD>(std::min<size_t>(size - copied, message.size()));
        std::memcpy(out + copied, message.data(), n);
        copied += n;
        if (n < message.size()) {
            message.erase(0, n);
        } else {
            frames_.pop_front();
        }
    }
    *transferred = copied;
    return ERROR_SUCCESS;
}

DWORD PipeConnection::write(const void* buffer, DWORD size, bool sendEmpty, int wakeFd, DWORD* transferred) {
    std::lock_guard lock(writeMutex_);
    *transferred = 0;
    if (!serverSide_ && status_ && status_->load() == kServerDisconnected)
        return ERROR_PIPE_NOT_CONNECTED;
    if (size == 0 && !sendEmpty)
        return ERROR_SUCCESS;
    FrameHeader header{size, 0};
    std::string frame(reinterpret_cast<const char*>(&header), sizeof header);
    frame.append(static_cast<const char*>(buffer), size);
    size_t sent = 0;
    while (sent < frame.size()) {
        ssize_t n = send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Once part of a frame is out, the rest must follow, cancelled or not.
            int ready = waitFor(fd_, POLLOUT, sent == 0 ? wakeFd : -1);
            if (ready == 0)
                return ERROR_OPERATION_ABORTED;
            if (ready < 0)
                return ERROR_INVALID_HANDLE;
            continue;
        }
        if (!serverSide_ && status_ && status_->load() == kServerDisconnected)
            return ERROR_PIPE_NOT_CONNECTED;
        return ERROR_NO_DATA;
    }
    *transferred = size;
    return ERROR_SUCCESS;
}

} // namespace mirelto::win32
