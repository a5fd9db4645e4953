// What the server and the client end of a pipe share: access rights, read
// mode, and cancellation of calls blocked on the handle.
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
    std::mutex blockedMutex_;
    std::vector<BlockedCall*> blocked_;
};

// Completes an overlapped operation as the I/O manager does: status, byte count, event.
void completeOverlapped(OVERLAPPED* overlapped, DWORD error, DWORD transferred);
// The Win32 error of a completed operation's status.
DWORD overlappedError(const OVERLAPPED* overlapped);
void startOverlapped(OVERLAPPED* overlapped);

} // namespace mirelto::win32
