/*
 * Emulates Windows pipe-handle I/O on top of a PipeConnection. read and write call the connection
 * in a loop, each registered as a BlockedCall whose eventfd other threads signal to wake or cancel
 * it. A woken call that was not cancelled retries, so wakeBlockedCalls makes it look at the state
 * again; cancelIo sets the cancelled flag first, so the loop ends with ERROR_OPERATION_ABORTED. An
 * overlapped write whose data the reader has not yet taken moves to a detached thread as a
 * PendingWrite, tracked in pendingWrites_ so that cancelIo and the destructor can end it.
 * startOverlapped and completeOverlapped bracket every overlapped call, and overlappedError reads
 * the result back through the status table.
 */
#include "pipe_end.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace mirelto::win32 {

namespace {

// The status codes an OVERLAPPED carries, and the errors they stand for.
struct StatusMapping {
    DWORD status;
    DWORD error;
};
// Each error appears once, so a search in either direction finds one row. An error not in the
// table is stored as kStatusUnsuccessful, which has no row of its own and so reads back as
// ERROR_GEN_FAILURE; ERROR_NO_SYSTEM_RESOURCES from write takes that path.
constexpr StatusMapping kStatuses[] = {
    {0x00000000, ERROR_SUCCESS},
    {0x80000005, ERROR_MORE_DATA},
    {0xC0000120, ERROR_OPERATION_ABORTED},
    {0xC000014B, ERROR_BROKEN_PIPE},
    {0xC00000B0, ERROR_PIPE_NOT_CONNECTED},
    {0xC00000B1, ERROR_NO_DATA},
    {0xC00000B2, ERROR_PIPE_CONNECTED},
    {0xC00000B3, ERROR_PIPE_LISTENING},
    {0xC0000022, ERROR_ACCESS_DENIED},
    {0xC0000008, ERROR_INVALID_HANDLE},
    {0xC000000D, ERROR_INVALID_PARAMETER},
};
constexpr DWORD kStatusUnsuccessful = 0xC0000001;

} // namespace

// Marks the operation pending with no bytes and resets the caller's event, so a waiter does not
// take a previous operation's completion for this one.
void startOverlapped(OVERLAPPED* overlapped) {
    overlapped->Internal = STATUS_PENDING;
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent)
        ResetEvent(overlapped->hEvent);
}

void completeOverlapped(OVERLAPPED* overlapped, DWORD error, DWORD transferred) {
    DWORD status = kStatusUnsuccessful;
    for (const auto& mapping : kStatuses) {
        if (mapping.error == error)
            status = mapping.status;
    }
    // The byte count is written before the status is published with a release store, so a thread
    // that acquire-loads a non-pending status in overlappedError also sees the count.
    overlapped->InternalHigh = transferred;
    __atomic_store_n(&overlapped->Internal, ULONG_PTR{status}, __ATOMIC_RELEASE);
    if (overlapped->hEvent)
        SetEvent(overlapped->hEvent);
}

DWORD overlappedError(const OVERLAPPED* overlapped) {
    DWORD status = static_cast<DWORD>(__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE));
    for (const auto& mapping : kStatuses) {
        if (mapping.status == status)
            return mapping.error;
    }
    return ERROR_GEN_FAILURE;
}

struct PipeEnd::PendingWrite {
    PendingWrite() : cancelFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~PendingWrite() {
        if (cancelFd >= 0)
            close(cancelFd);
    }
    void cancel(DWORD error) {
        DWORD none = ERROR_SUCCESS;
        // Only the first cancellation's error is kept: a cancelIo followed by the end's destructor
        // leaves ERROR_OPERATION_ABORTED, not ERROR_BROKEN_PIPE.
        cancelError.compare_exchange_strong(none, error);
        uint64_t one = 1;
        if (::write(cancelFd, &one, sizeof one) < 0)
            return;
    }
    OVERLAPPED* overlapped = nullptr;
    int cancelFd;
    std::atomic<DWORD> cancelError{ERROR_SUCCESS};
    std::atomic<bool> done{false};
};

PipeEnd::PipeEnd(bool canRead, bool canWrite, bool messageType, bool messageReadMode, bool noWait,
                 bool overlapped)
    : canRead_(canRead), canWrite_(canWrite), messageType_(messageType), overlapped_(overlapped),
      messageReadMode_(messageReadMode), noWait_(noWait) {}

PipeEnd::~PipeEnd() {
    cancelPendingWrites(nullptr, ERROR_BROKEN_PIPE);
}

bool PipeEnd::startPendingWrite(const std::shared_ptr<PipeConnection>& link, const PipeConnection::Sent& sent,
                                OVERLAPPED* overlapped) {
    auto pending = std::make_shared<PendingWrite>();
    pending->overlapped = overlapped;
    {
        std::lock_guard lock(pendingMutex_);
        // Entries whose thread has finished are dropped here, under the lock, the next time a
        // write is started.
        std::erase_if(pendingWrites_, [](const auto& write) { return write->done.load(); });
        pendingWrites_.push_back(pending);
    }
    // The thread holds the connection, not this end: closing the handle must
    // still end the write.
    auto wait = [link, sent, pending] {
        // The cancelFd write in PendingWrite::cancel ends this wait with ERROR_OPERATION_ABORTED.
        // The error the canceller chose then replaces it, and the data the reader has not taken is
        // withdrawn from the connection.
        DWORD error = link->waitUntilRead(sent, pending->cancelFd);
        if (error == ERROR_OPERATION_ABORTED) {
            error = pending->cancelError.load();
            link->withdraw(sent);
        }
        // Set before completion, so a later cancelPendingWrites skips this write and the next
        // start prunes it.
        pending->done.store(true);
        completeOverlapped(pending->overlapped, error, error == ERROR_SUCCESS ? sent.size : 0);
    };
    try {
        std::thread(wait).detach();
        return true;
    } catch (const std::system_error&) {
        // Marked done, so the entry already in pendingWrites_ is neither cancelled nor kept. The
        // data that send handed over is withdrawn, and the caller reports the failure.
        pending->done.store(true);
        link->withdraw(sent);
        return false;
    }
}

bool PipeEnd::cancelPendingWrites(OVERLAPPED* overlapped, DWORD error) {
    // Holding pendingMutex_ keeps startPendingWrite from adding entries mid-scan. Finished writes
    // are skipped, so the result counts only writes that could still be ended.
    std::lock_guard lock(pendingMutex_);
    bool cancelled = false;
    for (const auto& pending : pendingWrites_) {
        if (!pending->done.load() && (overlapped == nullptr || pending->overlapped == overlapped)) {
            pending->cancel(error);
            cancelled = true;
        }
    }
    return cancelled;
}

PipeEnd::BlockedCall::BlockedCall(PipeEnd& end) : end_(end), fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    // Registering in the constructor means a wake or cancel issued from here on reaches the call
    // even before it starts waiting, since the signal stays in the eventfd.
    std::lock_guard lock(end_.blockedMutex_);
    end_.blocked_.push_back(this);
}

PipeEnd::BlockedCall::~BlockedCall() {
    {
        std::lock_guard lock(end_.blockedMutex_);
        end_.blocked_.erase(std::find(end_.blocked_.begin(), end_.blocked_.end(), this));
    }
    if (fd_ >= 0)
        close(fd_);
}

// Reads the nonblocking eventfd until it is empty, clearing wake-ups already handled before the
// next wait.
void PipeEnd::BlockedCall::drain() {
    uint64_t count;
    while (::read(fd_, &count, sizeof count) > 0) {
    }
}

void PipeEnd::wakeBlockedCalls() {
    std::lock_guard lock(blockedMutex_);
    uint64_t one = 1;
    for (BlockedCall* call : blocked_) {
        if (::write(call->fd_, &one, sizeof one) < 0)
            continue;
    }
}

// Every registered blocked call is cancelled whatever overlapped is passed, because overlapped
// reads and the synchronous phase of writes block in the calling thread like plain calls. Only
// pending writes are filtered by overlapped.
bool PipeEnd::cancelIo(OVERLAPPED* overlapped) {
    bool cancelled = cancelPendingWrites(overlapped, ERROR_OPERATION_ABORTED);
    std::lock_guard lock(blockedMutex_);
    uint64_t one = 1;
    for (BlockedCall* call : blocked_) {
        call->cancelled_.store(true);
        if (::write(call->fd_, &one, sizeof one) < 0)
            continue;
    }
    return cancelled || !blocked_.empty();
}

// Overlapped reads complete before the call returns: the data is there, the
// peer is gone, or the call waits for it as a synchronous one would.
BOOL PipeEnd::read(void* buffer, DWORD size, DWORD* transferred, OVERLAPPED* overlapped) {
    DWORD done = 0;
    if (transferred)
        *transferred = 0;
    DWORD error;
    if (!canRead_) {
        error = ERROR_ACCESS_DENIED;
    } else if (auto link = connection(&error)) {
        if (overlapped)
            startOverlapped(overlapped);
        BlockedCall call(*this);
        // A wake without cancellation also comes back from the connection as
        // ERROR_OPERATION_ABORTED. The loop retries it, draining first so the same signal does not
        // abort the next attempt.
        do {
            call.drain();
            error = link->read(buffer, size, messageReadMode_.load(), noWait_.load(), call.fd(), &done);
        } while (error == ERROR_OPERATION_ABORTED && !call.cancelled());
        if (overlapped)
            completeOverlapped(overlapped, error, done);
    }
    if (transferred)
        *transferred = done;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// A write hands its data to the reader at once and completes once the unread
// data up to its end fits the reader's buffer: a synchronous write waits for
// that here, an overlapped one returns ERROR_IO_PENDING and completes later.
BOOL PipeEnd::write(const void* buffer, DWORD size, DWORD* transferred, OVERLAPPED* overlapped) {
    DWORD done = 0;
    if (transferred)
        *transferred = 0;
    DWORD error;
    if (!canWrite_) {
        error = ERROR_ACCESS_DENIED;
    } else if (auto link = connection(&error)) {
        if (overlapped)
            startOverlapped(overlapped);
        BlockedCall call(*this);
        PipeConnection::Sent sent;
        do {
            call.drain();
            error = link->send(buffer, size, messageType_, noWait_.load(), call.fd(), &sent, &done);
        } while (error == ERROR_OPERATION_ABORTED && !call.cancelled());
        // sent.complete is false when the data was handed over but the unread data up to its end
        // is more than the reader's buffer allows.
        if (error == ERROR_SUCCESS && !sent.complete) {
            if (overlapped) {
                if (startPendingWrite(link, sent, overlapped)) {
                    SetLastError(ERROR_IO_PENDING);
                    return FALSE;
                }
                // No thread could be started, and startPendingWrite has already withdrawn the
                // data, so the overlapped is completed at once with the error.
                completeOverlapped(overlapped, ERROR_NO_SYSTEM_RESOURCES, 0);
                SetLastError(ERROR_NO_SYSTEM_RESOURCES);
                return FALSE;
            }
            do {
                call.drain();
                error = link->waitUntilRead(sent, call.fd());
            } while (error == ERROR_OPERATION_ABORTED && !call.cancelled());
            // Cancelled while waiting: the data the reader has not taken is withdrawn, so a
            // cancelled write leaves nothing behind and reports 0 bytes.
            if (error == ERROR_OPERATION_ABORTED)
                link->withdraw(sent);
            done = error == ERROR_SUCCESS ? size : 0;
        }
        if (overlapped)
            completeOverlapped(overlapped, error, done);
    }
    if (transferred)
        *transferred = done;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL PipeEnd::setHandleState(const DWORD* mode) {
    if (mode == nullptr)
        return TRUE;
    // Only the message read mode and no-wait bits may be set, since PIPE_READMODE_BYTE and
    // PIPE_WAIT are zero. Message read mode needs a message-type pipe, so PIPE_READMODE_MESSAGE on
    // a byte pipe fails with ERROR_INVALID_PARAMETER and changes neither flag.
    if ((*mode & ~DWORD{PIPE_READMODE_MESSAGE | PIPE_NOWAIT}) != 0 ||
        ((*mode & PIPE_READMODE_MESSAGE) && !messageType_)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    messageReadMode_.store((*mode & PIPE_READMODE_MESSAGE) != 0);
    noWait_.store((*mode & PIPE_NOWAIT) != 0);
    return TRUE;
}

} // namespace mirelto::win32
