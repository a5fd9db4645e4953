// A thread of the driver (streaming, buffer-size probe, pipe listener, stream
// claim) and the object it serves. The owner and the thread each let go of the
// object once; whichever does so second frees it, so an owner never waits
// without bound (a host callback may block, or the owner is the thread itself)
// and the thread never runs on freed memory. Each thread holds a reference to
// this module from before it starts until its very end, so that a host that
// releases the driver and unloads it (from a callback, or after a stop that
// gave up waiting) never pulls the code from under a thread.
#pragma once

#include <windows.h>

#include <atomic>

class DriverThread {
  public:
    DriverThread() = default;
    ~DriverThread();

    DriverThread(const DriverThread&) = delete;
    DriverThread& operator=(const DriverThread&) = delete;

    // CreateThread with default attributes; false when it failed (the error
    // code stays in GetLastError). `procedure` runs with the module referenced.
    bool create(LPTHREAD_START_ROUTINE procedure, void* parameter, DWORD flags);
    HANDLE handle() const { return thread; }
    DWORD id() const { return threadId; }
    bool isCurrent() const { return thread != nullptr && threadId == GetCurrentThreadId(); }
    // Waits at most `ms` for the thread to end; never for the calling thread itself.
    bool join(DWORD ms) const;

    // True for the side that let go second: it frees the object.
    bool ownerLetsGo() { return thread == nullptr || letGo.fetch_add(1) == 1; }
    bool threadLetsGo() { return letGo.fetch_add(1) == 1; }

  private:
    // Runs the procedure, then drops the module reference as the thread ends.
    static DWORD WINAPI enter(LPVOID self);

    HANDLE thread = nullptr;
    DWORD threadId = 0;
    LPTHREAD_START_ROUTINE procedure = nullptr;
    void* parameter = nullptr;
    HMODULE module = nullptr;
    std::atomic<int> letGo{0};
};
