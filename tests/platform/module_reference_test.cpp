// Module references: GetModuleHandleExW counts like LoadLibrary, and a thread
// holding one keeps its module loaded until FreeLibraryAndExitThread.
#include "conformance.h"

#include <string>

namespace {

// Bare file name, with no directory, that GetModuleHandleA looks up among the modules already
// loaded. A null result from that lookup is how each test tells that the module has been unloaded.
const char kModuleName[] = "MireltoTestModule.dll";

// The test module is built beside this program.
std::string modulePath() {
    // GetModuleFileNameA writes at most MAX_PATH characters here. The length it returns is the
    // count it actually wrote, so the string built from it never reads past the buffer.
    char program[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    std::string path(program, length);
    // The directory is everything up to the last '\' or '/'. For "C:\t\run.exe" that is "C:\t\",
    // to which the module name is appended. With no separator, find_last_of gives npos, npos + 1
    // wraps to 0, and only the bare name is returned.
    return path.substr(0, path.find_last_of("\\/") + 1) + kModuleName;
}

template <class Function> Function exported(HMODULE module, const char* name) {
    // The export is converted through void* to the requested function pointer type. A name the
    // module does not export gives nullptr, which each caller asserts against.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// One GetModuleHandleExW flag combination, paired with the number of FreeLibrary calls that must
// follow before the module unloads.
struct ReferenceCase {
    const char* description;
    DWORD flags;
    int freesToUnload; // FreeLibrary calls until the module is gone
};

class ModuleReferenceTest : public conformance::Test, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(ModuleReferenceTest, ReferenceFromAnAddressCountsUnlessAskedNotTo) {
    const ReferenceCase& c = GetParam();
    HMODULE module = LoadLibraryA(modulePath().c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    auto answer = exported<int (*)()>(module, "MireltoTestModuleAnswer");
    ASSERT_NE(answer, nullptr);
    HMODULE found = nullptr;
    // With FROM_ADDRESS, the second argument is an address inside the module rather than a name,
    // so the export's own address is passed. Without UNCHANGED_REFCOUNT the call adds a reference,
    // so "Counted" needs 2 frees: one for LoadLibraryA and one for this call. "UnchangedRefcount"
    // needs only 1.
    ASSERT_TRUE(GetModuleHandleExW(c.flags, reinterpret_cast<LPCWSTR>(answer), &found)) << GetLastError();
    EXPECT_EQ(found, module);
    for (int i = 0; i < c.freesToUnload; ++i) {
        // This is checked before each free. A module that vanishes while references remain is then
        // reported with the number of frees that unloaded it too early.
        EXPECT_EQ(GetModuleHandleA(kModuleName), module) << "unloaded after " << i << " FreeLibrary calls";
        ASSERT_TRUE(FreeLibrary(module)) << GetLastError();
    }
    EXPECT_EQ(GetModuleHandleA(kModuleName), nullptr);
    // GetModuleHandleA sets this error when it finds no module of that name. The check ties the
    // null result to an unloaded module rather than to some other failure.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleReferenceTest,
                         ::testing::Values(ReferenceCase{"Counted", GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                                         2},
                                           ReferenceCase{"UnchangedRefcount",
                                                         GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                         1}),
                         [](const auto& info) { return std::string(info.param.description); });

using ModuleThreadTest = conformance::Test;

TEST_F(ModuleThreadTest, ThreadKeepsItsModuleLoadedUntilItLeavesThroughFreeLibraryAndExitThread) {
    HMODULE module = LoadLibraryA(modulePath().c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    auto startThread = exported<HANDLE (*)(HANDLE, HANDLE, DWORD)>(module, "MireltoTestModuleStartThread");
    ASSERT_NE(startThread, nullptr);
    HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The thread runs code inside the module. The test expects the thread to hold its own
    // reference and to leave through FreeLibraryAndExitThread, with the third argument becoming
    // its exit code, checked as 77 below.
    HANDLE thread = startThread(started, release, 77);
    ASSERT_NE(thread, nullptr);
    // The test waits until the thread reports that it is running, so that its reference exists
    // before the test drops the load made by LoadLibraryA.
    ASSERT_EQ(WaitForSingleObject(started, 10000), WAIT_OBJECT_0);
    // The test drops its own load; the thread's reference keeps the module.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleA(kModuleName), module);
    // A 20 ms wait must time out, showing that the thread is still blocked on the release event
    // and still holds the module.
    EXPECT_EQ(WaitForSingleObject(thread, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(release);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 77u);
    // Once the thread has exited, its reference is gone too, so no reference is left and the
    // module is unloaded.
    EXPECT_EQ(GetModuleHandleA(kModuleName), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    CloseHandle(thread);
    CloseHandle(started);
    CloseHandle(release);
}

} // namespace
