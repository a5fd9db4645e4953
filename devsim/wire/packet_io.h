// Sending and receiving whole seqpacket messages with optional descriptors.
// Header-only: the in-process half (built into the Win32 stand-in), the daemon
// and the clients all use it.
#pragma once

#include "wire/wire_protocol.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace devsim::wire {

inline constexpr size_t kMaxDescriptors = 4;

// Connects to a seqpacket socket; every later send and receive on it times out
// after timeoutMs. Returns -1 (errno set) when nobody listens there.
inline int connectPacketSocket(const std::string& path, int timeoutMs) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Sends header and payload as one message, with the descriptors attached.
inline bool sendPacket(int fd, const void* header, size_t headerSize, const void* payload, size_t payloadSize,
                       const int* fds = nullptr, size_t fdCount = 0) {
    iovec iov[2];
    iov[0].iov_base = const_cast<void*>(header);
    iov[0].iov_len = headerSize;
    iov[1].iov_base = const_cast<void*>(payload);
    iov[1].iov_len = payloadSize;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = payloadSize > 0 ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
    if (fdCount > 0 && fdCount <= kMaxDescriptors) {
        std::memset(control, 0, sizeof(control));
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
        std::memcpy(CMSG_DATA(c), fds, sizeof(int) * fdCount);
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(headerSize + payloadSize);
}

enum class ReceiveResult { Ok, Closed, TooLarge, Failed };

// Receives one whole message into `data`. Descriptors that came with it are
// appended to `fds` (close-on-exec), or closed when fds is null. A message longer
// than maxSize is consumed and reported as TooLarge; Closed means end of stream
// (or a timeout, with errno EAGAIN, for sockets that have one).
inline ReceiveResult receivePacket(int fd, std::vector<uint8_t>& data, size_t maxSize,
                                   std::vector<int>* fds = nullptr) {
    ssize_t length;
    do {
        length = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
    } while (length < 0 && errno == EINTR);
    if (length < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? ReceiveResult::Closed : ReceiveResult::Failed;
    if (length == 0) {
        // End of stream, or an empty message that a well-behaved peer never sends.
        char drop;
        ::recv(fd, &drop, 0, MSG_DONTWAIT);
        return ReceiveResult::Closed;
    }
    const bool tooLarge = static_cast<size_t>(length) > maxSize;
    data.resize(tooLarge ? 1 : static_cast<size_t>(length));
    iovec iov{data.data(), data.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t got;
    do {
        got = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return ReceiveResult::Failed;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (fds != nullptr && !tooLarge && (msg.msg_flags & MSG_CTRUNC) == 0) {
                fds->push_back(received);
            } else {
                ::close(received);
            }
        }
    }
    if (tooLarge)
        return ReceiveResult::TooLarge;
    if ((msg.msg_flags & MSG_CTRUNC) != 0)
        return ReceiveResult::Failed;
    data.resize(static_cast<size_t>(got));
    return ReceiveResult::Ok;
}

// The socket path inside a runtime directory.
inline std::string socketPath(const std::string& runtimeDir) {
    return runtimeDir + "/" + kSocketName;
}

} // namespace devsim::wire
