#include "driverthread.h"

std::atomic<LONG> DriverThread::running{0};

DriverThread::~DriverThread() {
    if (thread != nullptr) {
        CloseHandle(thread);
    }
}

bool DriverThread::create(LPTHREAD_START_ROUTINE procedure, void* parameter, DWORD flags) {
    // Counted before the thread exists, so that no moment of its life is uncounted.
    ++running;
    thread = CreateThread(nullptr, 0, procedure, parameter, flags, &threadId);
    if (thread == nullptr) {
        DWORD error = GetLastError();
        --running;
        threadId = 0;
        SetLastError(error);
        return false;
    }
    return true;
}

bool DriverThread::join(DWORD ms) const {
    if (thread == nullptr) {
        return true;
    }
    if (isCurrent()) {
        return false;
    }
    return WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
}

void DriverThread::leaveModule() {
    --running;
}
