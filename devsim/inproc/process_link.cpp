#include "inproc/process_link.h"

#include <cerrno>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devsim {

namespace {

uint64_t newToken() {
    uint64_t token = 0;
    if (::getrandom(&token, sizeof(token), 0) != sizeof(token)) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        token = (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ static_cast<uint64_t>(ts.tv_sec) ^ ::getpid();
    }
    // The top bit is the daemon's for connections without a process token.
    return (token & ~(uint64_t{1} << 63)) | 1;
}

// The daemon never speaks on a session first: anything readable means it closed.
bool stillOpen(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

void signalEvent(int fd) {
    // Unless the host has not taken the stop the device itself announced yet.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0)
        return;
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(fd, &one, sizeof(one));
    } while (n < 0 && errno == EINTR);
}

} // namespace

ProcessLink& ProcessLink::instance() {
    // Never destroyed: the session must outlive every handle, to process exit.
    static ProcessLink* link = new ProcessLink;
    return *link;
}

ProcessLink::ProcessLink() : token_(newToken()) {}

void ProcessLink::ensureSession(const std::string& socketFile) {
    std::lock_guard lock(mutex_);
    if (session_.isOpen() && socketFile == socketFile_ && stillOpen(session_.fd()))
        return;
    if (session_.isOpen()) {
        // The watcher of the old session ends without announcing anything: a
        // session closed by the daemon is announced here, one replaced on
        // purpose leaves streams on another daemon that are not ours to track.
        const bool lost = !stillOpen(session_.fd());
        ++generation_;
        liveSession_ = 0;
        ::shutdown(session_.fd(), SHUT_RDWR);
        if (lost || socketFile != socketFile_)
            forgetStreams(lost);
    }
    socketFile_ = socketFile;
    wire::WireChannel::Reply reply;
    if (!session_.connect(socketFile) ||
        !session_.exchange(wire::Kind::Session, 0, token_, nullptr, 0, 0, reply) || reply.error != 0) {
        session_.close();
        return;
    }
    const int watched = ::fcntl(session_.fd(), F_DUPFD_CLOEXEC, 0);
    if (watched < 0)
        return;
    const uint64_t generation = ++generation_;
    liveSession_ = generation;
    std::thread([this, watched, generation] { watch(watched, generation); }).detach();
}

void ProcessLink::watch(int fd, uint64_t generation) {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    sessionLost(generation);
}

void ProcessLink::sessionLost(uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation != generation_)
        return;
    liveSession_ = 0;
    forgetStreams(true);
}

void ProcessLink::forgetStreams(bool signal) {
    for (auto& [key, stream] : streams_) {
        if (signal && stream.running && stream.stopFd >= 0)
            signalEvent(stream.stopFd);
        if (stream.stopFd >= 0)
            ::close(stream.stopFd);
    }
    streams_.clear();
}

void ProcessLink::setStreamEvents(const std::string& socketFile, const std::string& path, int stopFd) {
    std::lock_guard lock(mutex_);
    Stream& stream = streams_[{socketFile, path}];
    if (stream.stopFd >= 0)
        ::close(stream.stopFd);
    stream.stopFd = stopFd;
    if (stopFd < 0 && !stream.running)
        streams_.erase({socketFile, path});
}

void ProcessLink::setStreamRunning(const std::string& socketFile, const std::string& path, bool running) {
    std::lock_guard lock(mutex_);
    Stream& stream = streams_[{socketFile, path}];
    stream.running = running;
    if (stream.stopFd < 0 && !running)
        streams_.erase({socketFile, path});
}

} // namespace devsim
