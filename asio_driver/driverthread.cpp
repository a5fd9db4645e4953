#include "driverthread.h"

DriverThread::~DriverThread() {
    if (thread != nullptr) {
        CloseHandle(thread);
    }
}

bool DriverThread::create(LPTHREAD_START_ROUTINE threadProcedure, void* threadParameter, DWORD flags) {
    // Taken before the thread exists, so that no moment of its life is without it.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&DriverThread::enter)),
                            &self)) {
        threadId = 0;
        return false;
    }
    procedure = threadProcedure;
    parameter = threadParameter;
    module = self;
    thread = CreateThread(nullptr, 0, enter, this, flags, &threadId);
    if (thread == nullptr) {
        DWORD error = GetLastError();
        FreeLibrary(self);
        module = nullptr;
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

DWORD WINAPI DriverThread::enter(LPVOID self) {
    // Copied first: the procedure may free the object that holds them.
    const DriverThread* started = static_cast<const DriverThread*>(self);
    const HMODULE module = started->module;
    const DWORD code = started->procedure(started->parameter);
    // Never returns into this module: the reference may be the last one.
    FreeLibraryAndExitThread(module, code);
    return code;
}
