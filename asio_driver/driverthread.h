// A thread of the driver (streaming or pipe listener) and the object it
// serves. The owner and the thread each let go of the object once; whichever
// does so second frees it, so an owner never waits without bound (a host
// callback may block, or the owner is the thread itself) and the thread never
// runs on freed memory. Running threads keep DllCanUnloadNow at S_FALSE.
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
    // code stays in GetLastError).
    bool create(LPTHREAD_START_ROUTINE procedure, void* parameter, DWORD flags);
    HANDLE handle() const { return thread; }
    DWORD id() const { return threadId; }
    bool isCurrent() const { return thread != nullptr && threadId == GetCurrentThreadId(); }
    // Waits at most `ms` for the thread to end; never for the calling thread itself.
    bool join(DWORD ms) const;

    // True for the side that let go second: it frees the object.
    bool ownerLetsGo() { return thread == nullptr || letGo.fetch_add(1) == 1; }
    bool threadLetsGo() { return letGo.fetch_add(1) == 1; }

    // The last call of a thread procedure, after which it runs no module code
    // but its return.
    static void leaveModule();
    static LONG threadsInModule() { return running.load(); }

  private:
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    std::atomic<int> letGo{0};
    static std::atomic<LONG> running;
};
