#include "inproc/process_link.h"

#include <ctime>

#include <poll.h>
#include <sys/random.h>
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
    socketFile_ = socketFile;
    wire::WireChannel::Reply reply;
    if (!session_.connect(socketFile) ||
        !session_.exchange(wire::Kind::Session, 0, token_, nullptr, 0, 0, reply) || reply.error != 0) {
        session_.close();
    }
}

} // namespace devsim
