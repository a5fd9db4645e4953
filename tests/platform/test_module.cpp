// A module for the loader tests: one export that tells it was really loaded,
// and one that starts a thread keeping the module loaded for as long as it runs.
#include <windows.h>

#ifdef _WIN32
#define TEST_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct ThreadStart {
    HANDLE started;
    HANDLE release;
    DWORD exitCode;
};

DWORD WINAPI holdModule(LPVOID parameter) {
    ThreadStart start = *static_cast<ThreadStart*>(parameter);
    delete static_cast<ThreadStart*>(parameter);
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&holdModule),
                            &self))
        return 1;
    SetEvent(start.started);
    WaitForSingleObject(start.release, INFINITE);
    // The code this thread runs may be gone once the reference is dropped.
    FreeLibraryAndExitThread(self, start.exitCode);
}

} // namespace

TEST_MODULE_EXPORT int MireltoTestModuleAnswer() {
    return 42;
}

// The thread takes its own reference to the module, sets `started`, waits for
// `release` and leaves with the exit code, dropping its reference.
TEST_MODULE_EXPORT HANDLE MireltoTestModuleStartThread(HANDLE started, HANDLE release, DWORD exitCode) {
    return CreateThread(nullptr, 0, holdModule, new ThreadStart{started, release, exitCode}, 0, nullptr);
}
