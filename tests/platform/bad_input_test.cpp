// Invalid handles, null pointers, short buffers and bad names fail as on Windows
// and never touch another object.
#include "conformance.h"

#include <objbase.h>
#include <strsafe.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using BadInputTest = conformance::Test;

// Each call, given the handle, must fail with ERROR_INVALID_HANDLE.
struct HandleCall {
    // Printed next to the failing handle so a failed expectation names the call, and matched by
    // text when AnEventIsNotAFileOrAThread picks entries.
    const char* name;
    // True when the call reports failure in its own way: FALSE for BOOL calls, WAIT_FAILED for
    // waits, (DWORD)-1 for ResumeThread and 0 for SetThreadAffinityMask.
    std::function<bool(HANDLE)> fails;
};

// Builds a fresh list on every call; the lambdas capture nothing, so every list is the same.
std::vector<HandleCall> handleCalls() {
    return {
        {"SetEvent", [](HANDLE h) { return !SetEvent(h); }},
        {"ResetEvent", [](HANDLE h) { return !ResetEvent(h); }},
        {"WaitForSingleObject", [](HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_FAILED; }},
        {"WaitForMultipleObjects",
         [](HANDLE h) {
             // A count of 2 is inside the accepted 1 to 64 range, so only the handles can make
             // this wait fail.
             HANDLE pair[2] = {h, h};
             return WaitForMultipleObjects(2, pair, FALSE, 0) == WAIT_FAILED;
         }},
        {"ReadFile",
         [](HANDLE h) {
             char c;
             DWORD n;
             return !ReadFile(h, &c, 1, &n, nullptr);
         }},
        {"WriteFile",
         [](HANDLE h) {
             DWORD n;
             return !WriteFile(h, "x", 1, &n, nullptr);
         }},
        {"DeviceIoControl",
         [](HANDLE h) {
             DWORD n;
             // The control code is the one abi_check.cpp builds with CTL_CODE(0xFFDC, 0x800,
             // METHOD_BUFFERED, FILE_ANY_ACCESS); no buffers are passed, so the handle is the only
             // argument under test.
             return !DeviceIoControl(h, 0xFFDC2000, nullptr, 0, nullptr, 0, &n, nullptr);
         }},
        {"ResumeThread", [](HANDLE h) { return ResumeThread(h) == static_cast<DWORD>(-1); }},
        {"SetThreadPriority", [](HANDLE h) { return !SetThreadPriority(h, THREAD_PRIORITY_NORMAL); }},
        {"SetThreadAffinityMask", [](HANDLE h) { return SetThreadAffinityMask(h, 1) == 0; }},
        {"CloseHandle", [](HANDLE h) { return !CloseHandle(h); }},
    };
}

TEST_F(BadInputTest, UnknownAndClosedHandlesAreInvalid) {
    // Created and closed at once, so the value was a real handle in this process and is now stale;
    // it must be refused like a value that was never issued.
    HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    // Three kinds of bad handle: null, an arbitrary number and the stale handle; each is tried
    // with every entry of handleCalls().
    for (HANDLE bad : {HANDLE(nullptr), reinterpret_cast<HANDLE>(0x1234), closed}) {
        for (const HandleCall& call : handleCalls()) {
            // Clearing the last error first shows that the ERROR_INVALID_HANDLE checked below was
            // set by this call and not left from an earlier one.
            SetLastError(0);
            EXPECT_TRUE(call.fails(bad)) << call.name << " " << bad;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << call.name << " " << bad;
        }
    }
}

TEST_F(BadInputTest, AnEventIsNotAFileOrAThread) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Only calls that need a file, device or thread handle; the waits, SetEvent, ResetEvent and
    // CloseHandle accept an event, so they are left out.
    for (const char* name :
         {"ReadFile", "WriteFile", "DeviceIoControl", "ResumeThread", "SetThreadPriority"}) {
        for (const HandleCall& call : handleCalls()) {
            // Runs just the entry whose name matches the current one.
            if (std::strcmp(call.name, name) != 0)
                continue;
            SetLastError(0);
            EXPECT_TRUE(call.fails(event)) << name;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << name;
        }
    }
    // After all the refused calls the event must still be open and unsignalled.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(BadInputTest, PseudoHandleOfTheProcessClosesAndNeverSignals) {
    // GetCurrentProcess gives a pseudo-handle; CloseHandle accepts it and closes nothing, so the
    // next line can use it again.
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
    // The process's own handle could only signal when the process ends, so a zero time-out always
    // gives WAIT_TIMEOUT here.
    EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), WAIT_TIMEOUT);
}

TEST_F(BadInputTest, WaitCountsOutsideOneToSixtyFourAreRefused) {
    // One more than MAXIMUM_WAIT_OBJECTS, so the array holds 65 events, the first count that must
    // be refused.
    HANDLE events[MAXIMUM_WAIT_OBJECTS + 1];
    for (HANDLE& event : events)
        event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Counts of 0 and 65 are refused with ERROR_INVALID_PARAMETER; 64 is accepted and, with
    // nothing signalled, times out.
    EXPECT_EQ(WaitForMultipleObjects(0, events, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, events, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, events, FALSE, 0), WAIT_TIMEOUT);
    for (HANDLE event : events)
        CloseHandle(event);
}

TEST_F(BadInputTest, CreateFileRefusesNullNamesAndBadDispositions) {
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    // A null name is reported as a path that cannot be found, not as a bad parameter.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    std::string name = conformance::pipeName();
    // Disposition 0 is none of the valid dispositions; the error reported is the bad parameter
    // even though no pipe of this name exists.
    EXPECT_EQ(CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(BadInputTest, PipeFunctionsOnOtherHandles) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // On a handle that is no pipe, ConnectNamedPipe reports an invalid handle.
    EXPECT_FALSE(ConnectNamedPipe(event, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    std::string name = conformance::pipeName();
    // One instance, no buffer sizes, no time-out; the result is not checked here, but the client
    // open below needs the pipe to exist.
    HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr);
    HANDLE client =
        CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    // The client end is a pipe handle, but only a server end can wait for a connection, so this is
    // an invalid function rather than an invalid handle.
    EXPECT_FALSE(ConnectNamedPipe(client, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    CloseHandle(client);
    CloseHandle(server);
    CloseHandle(event);
}

TEST_F(BadInputTest, ModuleCallsReportMissingModulesAndShortBuffers) {
    EXPECT_EQ(LoadLibraryA("mirelto-no-such-module.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(GetModuleHandleA("mirelto-not-loaded.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // A null name gives the module of the running program, which always exists.
    HMODULE self = GetModuleHandleA(nullptr);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(GetProcAddress(self, "MireltoNoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_FALSE(FreeLibrary(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    char full[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, full, sizeof full);
    // The full path must be longer than the 8-byte buffer below so that the second call really
    // cuts it off.
    ASSERT_GT(length, 8u);
    char shortBuffer[8];
    SetLastError(0);
    // With the name cut off, the call returns the buffer size, 8, and sets
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetModuleFileNameA(nullptr, shortBuffer, sizeof shortBuffer), sizeof shortBuffer);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Whether the cut name is terminated differs between Windows versions.
    EXPECT_EQ(std::string(shortBuffer, sizeof shortBuffer - 1), std::string(full, sizeof shortBuffer - 1));
}

TEST_F(BadInputTest, StringCopyReportsTruncation) {
    char buffer[6];
    // The 6-character buffer holds the 5 characters of "short" plus the terminator, so the copy
    // just fits.
    EXPECT_EQ(StringCchCopyA(buffer, sizeof buffer, "short"), S_OK);
    EXPECT_STREQ(buffer, "short");
    // "longer" needs 7 characters; the copy keeps the first 5, terminates them as "longe" and
    // reports truncation.
    EXPECT_EQ(StringCchCopyA(buffer, sizeof buffer, "longer"), STRSAFE_E_INSUFFICIENT_BUFFER);
    // The code is the Win32 error 122 (0x7A) wrapped as an HRESULT: 0x80070000 | 0x7A.
    EXPECT_EQ(static_cast<uint32_t>(STRSAFE_E_INSUFFICIENT_BUFFER), 0x8007007Au);
    EXPECT_STREQ(buffer, "longe");
}

TEST_F(BadInputTest, ClassIdTextIsUpperCaseInBraces) {
    // The text below shows the field order: Data1 as eight hex digits, Data2 and Data3 as four
    // each, then the first two bytes of Data4 and the remaining six.
    const GUID id = {0x8e3f2a71, 0x5c4d, 0x4b9e, {0xa1, 0xd2, 0x6f, 0x70, 0xc3, 0xb9, 0xe4, 0x15}};
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(id, &text), S_OK);
    char narrow[64];
    // A length of -1 converts the terminator too, so narrow ends up a C string and the returned
    // count includes that terminator.
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr), 0);
    EXPECT_STREQ(narrow, "{8E3F2A71-5C4D-4B9E-A1D2-6F70C3B9E415}");
    // The string from StringFromCLSID is allocated by COM and must be freed with CoTaskMemFree.
    CoTaskMemFree(text);
    EXPECT_TRUE(IsEqualGUID(id, id));
}

TEST_F(BadInputTest, CharLowerLowersInPlace) {
    char path[] = "C:\\Program Files\\MireltoASIO.DLL";
    // CharLowerA lowers the buffer in place and returns the pointer it was given, so path must be
    // a writable array.
    EXPECT_EQ(CharLowerA(path), path);
    EXPECT_STREQ(path, "c:\\program files\\mireltoasio.dll");
}

} // namespace
