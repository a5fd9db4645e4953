/*
 * Implements PipeConnection: each write is one frame (a FrameHeader then the payload) on a stream
 * socket, which the reader buffers in raw_ and splits into frames_. Flow control runs through the
 * mapped shared page. The reader adds what it takes to consumed[direction] and signals that
 * direction's eventfd, and the writer compares its payload total written_ against consumed plus
 * withdrawn_ and the reader's capacity. The server side calls createShared and passes the
 * descriptors to the client, and both sides construct a connection with opposite serverSide.
 * readMutex_ serializes readers, and writeMutex_ serializes send and withdraw.
 */
#include "pipe_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mirelto::win32 {

namespace {

// Value of Shared::status; a page freshly extended by ftruncate reads as zeros, so status starts
// at 0.
constexpr uint32_t kServerDisconnected = 1;
constexpr size_t kSharedSize = 4096;
// Directions, as indexes of the shared counters.
constexpr int kToServer = 0;
constexpr int kToClient = 1;

// A waiting writer may miss a reader's wake-up that another waiter of the
// same connection took; it looks at the counters at least this often.
constexpr int kWriterRecheckMs = 50;

// A kWithdraw frame has no payload, and its length field carries the sequence number of the frame
// taken back.
enum FrameType : uint32_t { kData = 0, kWithdraw = 1 };

struct FrameHeader {
    uint32_t length; // kWithdraw: the sequence number of the frame taken back
    uint32_t type;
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

// Reads the non-blocking eventfd until it is empty, clearing its counter.
void drain(int fd) {
    uint64_t count;
    while (read(fd, &count, sizeof count) > 0) {
    }
}

} // namespace

struct PipeConnection::Shared {
    std::atomic<uint32_t> status;
    std::atomic<uint32_t> capacity[2]; // the reader's buffer size, per direction
    std::atomic<uint64_t> consumed[2]; // bytes the reader has taken, per direction
};
// Both processes use these atomics in the same shared page, which works only if they are
// lock-free.
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);
static_assert(sizeof(PipeConnection::Shared) <= kSharedSize);

PipeConnection::PipeConnection(int socketFd, const SharedFds& fds, bool serverSide)
    : fd_(socketFd), shared_(nullptr), consumedFd_{fds.consumed[0], fds.consumed[1]}, serverSide_(serverSide),
      readDirection_(serverSide ? kToServer : kToClient),
      writeDirection_(serverSide ? kToClient : kToServer) {
    // A failed mapping leaves shared_ null, which valid() reports. fds.page stays open for the
    // caller.
    void* address = mmap(nullptr, kSharedSize, PROT_READ | PROT_WRITE, MAP_SHARED, fds.page, 0);
    if (address != MAP_FAILED)
        shared_ = static_cast<Shared*>(address);
}

PipeConnection::~PipeConnection() {
    close(fd_);
    for (int fd : consumedFd_) {
        if (fd >= 0)
            close(fd);
    }
    if (shared_)
        munmap(shared_, kSharedSize);
}

// The page is sized to kSharedSize. On any failure, whatever was opened is closed and the result
// is false.
bool PipeConnection::createShared(SharedFds* fds) {
    fds->page = memfd_create("mirelto-pipe", MFD_CLOEXEC);
    fds->consumed[0] = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    fds->consumed[1] = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fds->page >= 0 && fds->consumed[0] >= 0 && fds->consumed[1] >= 0 &&
        ftruncate(fds->page, kSharedSize) == 0)
        return true;
    for (int fd : {fds->page, fds->consumed[0], fds->consumed[1]}) {
        if (fd >= 0)
            close(fd);
    }
    return false;
}

void PipeConnection::setBufferSizes(DWORD toClient, DWORD toServer) {
    shared_->capacity[kToClient].store(toClient);
    shared_->capacity[kToServer].store(toServer);
}

// Only the client sees the flag; the server's own reads and writes ignore it.
bool PipeConnection::serverDisconnected() const {
    return !serverSide_ && shared_->status.load() == kServerDisconnected;
}

DWORD PipeConnection::peerGoneError() const {
    return serverDisconnected() ? ERROR_PIPE_NOT_CONNECTED : ERROR_BROKEN_PIPE;
}

bool PipeConnection::peerClosed() const {
    pollfd fd{fd_, POLLRDHUP, 0};
    return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

// The flag is set before the shutdown, so a client that reaches end of stream already sees it and
// reports ERROR_PIPE_NOT_CONNECTED instead of ERROR_BROKEN_PIPE.
void PipeConnection::disconnect() {
    shared_->status.store(kServerDisconnected);
    shutdown(fd_, SHUT_RDWR);
}

// A withdraw header removes the queued frame with that sequence, even one partly read, or does
// nothing if the frame is already gone. A data frame waits until its whole payload has arrived.
// Only data frames are numbered, matching framesSent_ on the writer.
void PipeConnection::takeFrames() {
    while (raw_.size() >= sizeof(FrameHeader)) {
        FrameHeader header;
        std::memcpy(&header, raw_.data(), sizeof header);
        if (header.type == kWithdraw) {
            std::erase_if(frames_, [&](const Frame& frame) { return frame.sequence == header.length; });
            raw_.erase(0, sizeof header);
            continue;
        }
        if (raw_.size() < sizeof header + header.length)
            break;
        frames_.push_back(Frame{framesReceived_++, raw_.substr(sizeof header, header.length)});
        raw_.erase(0, sizeof header + header.length);
    }
}

// Drains the socket in 64 KiB chunks until it would block; 0 bytes means end of stream, and any
// other error also ends the stream and records peerGoneError.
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

// The counter is raised before the eventfd is signalled, so a woken writer already sees the new
// total; a failed signal is left to the writer's periodic recheck.
void PipeConnection::noteConsumed(DWORD bytes) {
    if (bytes == 0)
        return;
    shared_->consumed[readDirection_].fetch_add(bytes);
    uint64_t one = 1;
    if (write(consumedFd_[readDirection_], &one, sizeof one) < 0)
        return;
}

// Each round checks for a forced disconnect, pulls in whatever has arrived, then either has a
// frame, fails at end of stream, returns ERROR_NO_DATA when not blocking, or waits for input or
// the wake descriptor.
DWORD PipeConnection::read(void* buffer, DWORD size, bool messageMode, bool noWait, int wakeFd,
                           DWORD* transferred) {
    std::lock_guard lock(readMutex_);
    *transferred = 0;
    for (;;) {
        // Data of a forcibly disconnected client is gone, as on Windows.
        if (serverDisconnected())
            return ERROR_PIPE_NOT_CONNECTED;
        DWORD error = ERROR_SUCCESS;
        if (!endOfStream_)
            receiveAvailable(&error);
        takeFrames();
        // Byte-mode readers do not see empty messages.
        if (!messageMode) {
            while (!frames_.empty() && frames_.front().data.empty())
                frames_.pop_front();
        }
        if (!frames_.empty())
            break;
        // With nothing queued at end of stream, a receive error is reported if one occurred, else
        // ERROR_PIPE_NOT_CONNECTED after a forced disconnect, else ERROR_BROKEN_PIPE.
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
    // For example, a 4-byte buffer and a 10-byte message give 4 bytes and ERROR_MORE_DATA; the
    // remaining 6 come on the next read.
    if (messageMode) {
        std::string& message = frames_.front().data;
        DWORD n = static_cast<DWORD>(std::min<size_t>(size, message.size()));
        std::memcpy(out, message.data(), n);
        *transferred = n;
        noteConsumed(n);
        if (n < message.size()) {
            message.erase(0, n);
            return ERROR_MORE_DATA;
        }
        frames_.pop_front();
        return ERROR_SUCCESS;
    }
    // Byte mode fills across frames: with frames of 3 and 5 bytes and a size of 6, it takes 3 plus
    // 3, and 2 bytes stay queued.
    DWORD copied = 0;
    while (copied < size && !frames_.empty()) {
        std::string& message = frames_.front().data;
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
    noteConsumed(copied);
    return ERROR_SUCCESS;
}

// A write ending at `end` fits when its unread bytes fit the reader's buffer; withdrawn bytes
// count as taken. For example, with capacity 4096 and 1000 taken, an end of 5000 fits (4000
// unread), but 6000 does not. With capacity 0, a write fits only once all of it has been read.
bool PipeConnection::fits(uint64_t end) const {
    uint64_t taken = shared_->consumed[writeDirection_].load() + withdrawn_.load();
    return end <= taken || end - taken <= shared_->capacity[writeDirection_].load();
}

// Sends the whole frame without blocking in send, waiting for POLLOUT as needed. The wake
// descriptor is honoured only before the first byte, because half a frame would break the reader's
// framing. Other send errors map to not connected or ERROR_NO_DATA.
DWORD PipeConnection::sendFrame(const std::string& frame, int wakeFd) {
    size_t sent = 0;
    while (sent < frame.size()) {
        ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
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
        return serverDisconnected() ? ERROR_PIPE_NOT_CONNECTED : ERROR_NO_DATA;
    }
    return ERROR_SUCCESS;
}

// written_ counts payload bytes only, as the reader's consumed counter does, so the two can be
// compared. A non-blocking write that does not fit is dropped: success, 0 transferred, and Sent
// left complete.
DWORD PipeConnection::send(const void* buffer, DWORD size, bool sendEmpty, bool noWait, int wakeFd,
                           Sent* sent, DWORD* transferred) {
    std::lock_guard lock(writeMutex_);
    *transferred = 0;
    *sent = Sent{};
    if (serverDisconnected())
        return ERROR_PIPE_NOT_CONNECTED;
    if (size == 0 && !sendEmpty)
        return ERROR_SUCCESS;
    if (noWait && !fits(written_ + size))
        return ERROR_SUCCESS;
    FrameHeader header{size, kData};
    std::string frame(reinterpret_cast<const char*>(&header), sizeof header);
    frame.append(static_cast<const char*>(buffer), size);
    if (DWORD error = sendFrame(frame, wakeFd); error != ERROR_SUCCESS)
        return error;
    written_ += size;
    sent->end = written_;
    sent->size = size;
    sent->sequence = framesSent_++;
    // An empty message takes no room and completes at once.
    sent->complete = size == 0 || fits(written_);
    *transferred = sent->complete ? size : 0;
    return ERROR_SUCCESS;
}

// Wakes on the reader's eventfd, on the socket hanging up, or on the wake descriptor, and
// otherwise every kWriterRecheckMs. Another waiter may have drained the eventfd first, so the
// counters are checked again each round. An EINTR from poll also falls through to that recheck.
DWORD PipeConnection::waitUntilRead(const Sent& sent, int wakeFd) {
    int consumedFd = consumedFd_[writeDirection_];
    for (;;) {
        if (fits(sent.end))
            return ERROR_SUCCESS;
        if (serverDisconnected())
            return ERROR_PIPE_NOT_CONNECTED;
        pollfd fds[3] = {{consumedFd, POLLIN, 0}, {fd_, POLLRDHUP, 0}, {wakeFd, POLLIN, 0}};
        int n = poll(fds, wakeFd >= 0 ? 3 : 2, kWriterRecheckMs);
        if (n < 0 && errno != EINTR)
            return ERROR_INVALID_HANDLE;
        if (n <= 0)
            continue;
        if (wakeFd >= 0 && (fds[2].revents & POLLIN))
            return ERROR_OPERATION_ABORTED;
        if (fds[0].revents & POLLIN)
            drain(consumedFd);
        // The reader may have taken the rest just before it went.
        if ((fds[1].revents & (POLLHUP | POLLRDHUP | POLLERR)) && !fits(sent.end))
            return peerGoneError();
    }
}

// Holds writeMutex_ so that no send interleaves with the withdraw frame. For example, with end
// 5000, size 2000 and 3500 taken, 1500 bytes are added to withdrawn_. The frame is sent without a
// wake descriptor so it cannot be cancelled, and its error is ignored.
void PipeConnection::withdraw(const Sent& sent) {
    std::lock_guard lock(writeMutex_);
    uint64_t taken = shared_->consumed[writeDirection_].load() + withdrawn_.load();
    if (taken >= sent.end)
        return;
    uint64_t start = sent.end - sent.size;
    withdrawn_.fetch_add(sent.end - std::max(start, taken));
    FrameHeader header{sent.sequence, kWithdraw};
    sendFrame(std::string(reinterpret_cast<const char*>(&header), sizeof header), -1);
}

} // namespace mirelto::win32
