// What the server and the client end of a pipe share: access rights, read
// mode, cancellation of calls blocked on the handle, and overlapped writes
// still waiting for the reader.
#pragma once

#include "kernel_object.h"
#include "pipe_connection.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace mirelto::win32 {

class PipeEnd : public KernelObject {
  public:
    PipeEnd(bool canRead, bool canWrite, bool messageType, bool messageReadMode, bool noWait,
            bool overlapped);
    // Overlapped writes still waiting for the reader fail as on Windows when
    // their handle goes: ERROR_BROKEN_PIPE, their unread data taken back.
    ~PipeEnd() override;
    bool cancelIo(OVERLAPPED* overlapped) override;

    BOOL read(void* buffer, DWORD size, DWORD* transferred, OVERLAPPED* overlapped);
    BOOL write(const void* buffer, DWORD size, DWORD* transferred, OVERLAPPED* overlapped);
    BOOL setHandleState(const DWORD* mode);
    bool overlapped() const { return overlapped_; }

  protected:
    // The current connection, or null with the error to report.
    virtual std::shared_ptr<PipeConnection> connection(DWORD* error) = 0;
    // Wakes every blocked call so that it looks at the state again.
    void wakeBlockedCalls();
    // Cancels the overlapped writes waiting for the reader (all of them when
    // ov is null); whether there was one.
    bool cancelPendingWrites(OVERLAPPED* overlapped, DWORD error);

    // A blocked call's wake-up descriptor, registered while the call waits.
    class BlockedCall {
      public:
        explicit BlockedCall(PipeEnd& end);
        ~BlockedCall();
        BlockedCall(const BlockedCall&) = delete;
        BlockedCall& operator=(const BlockedCall&) = delete;
        int fd() const { return fd_; }
        bool cancelled() const { return cancelled_.load(); }
        void drain();

      private:
        friend class PipeEnd;
        PipeEnd& end_;
        int fd_;
        std::atomic<bool> cancelled_{false};
    };

    const bool canRead_;
    const bool canWrite_;
    const bool messageType_;
    const bool overlapped_;
    std::atomic<bool> messageReadMode_;
    std::atomic<bool> noWait_;

  private:
    // An overlapped write that waits on a thread of its own for the reader.
    struct PendingWrite;
    // False, the write taken back, when no thread can be started.
    bool startPendingWrite(const std::shared_ptr<PipeConnection>& link, const PipeConnection::Sent& sent,
                           OVERLAPPED* overlapped);

    std::mutex blockedMutex_;
    std::vector<BlockedCall*> blocked_;
    std::mutex pendingMutex_;
    std::vector<std::shared_ptr<PendingWrite>> pendingWrites_;
};

// Completes an overlapped operation as the I/O manager does: status, byte count, event.
void completeOverlapped(OVERLAPPED* overlapped, DWORD error, DWORD transferred);
// The Win32 error of a completed operation's status.
DWORD overlappedError(const OVERLAPPED* overlapped);
void startOverlapped(OVERLAPPED* overlapped);

} // namespace mirelto::win32
