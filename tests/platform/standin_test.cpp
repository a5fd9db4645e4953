// Behaviour of the Linux stand-in that Wine has no counterpart for: the runtime
// directory, leftovers of crashed servers, the registry file, debug output,
// the shell and event descriptors handed to other processes.
#include "conformance.h"
#include "device_backend.h"

#include <avrt.h>
#include <shellapi.h>
#include <standin_test_hooks.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using StandInTest = conformance::Test;

// Reads the whole file as text. A file that cannot be opened yields an empty string, so the
// comparisons that use it fail and print what was read.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Windows file names ignore case and a module's file name is always a full
// path: a host loads a driver by the lower-cased path its registration wrote,
// and a module loaded by a relative path still registers an absolute one.
TEST_F(StandInTest, ModulesAreFoundIgnoringCaseAndNamedByTheirFullPath) {
    namespace fs = std::filesystem;
    // The modules sit in a directory with a space and mixed case, so each lookup must match every
    // path component ignoring case.
    fs::path root = fs::path(mirelto::win32::runtimeDirectory()) / "Modules";
    fs::create_directories(root / "Driver Dir");
    struct Case {
        const char* file;  // the module's real name under root/"Driver Dir"
        std::string asked; // the name given to LoadLibraryA
        bool relative;     // asked from root's parent as working directory
    };
    // The first two cases ask by absolute paths spelled in other cases. The last two ask relative
    // to the working directory, one through a ".." step and a lower-cased component, one through
    // "./".
    const Case cases[] = {
        {"MireltoTestModule.dll", (root / "driver dir" / "mireltotestmodule.dll").string(), false},
        {"SecondCopy.DLL", (root / "DRIVER DIR" / "secondcopy.dll").string(), false},
        {"ThirdCopy.dll", "modules/Driver Dir/../driver dir/thirdcopy.dll", true},
        {"FourthCopy.dll", "./Modules/Driver Dir/FourthCopy.dll", true},
    };
    // Saved so the working directory is restored straight after each load, before any ASSERT can
    // end the test early.
    fs::path previous = fs::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        fs::path real = root / "Driver Dir" / c.file;
        // Each case copies the test module under its own name, so every load finds a distinct file
        // rather than a module that is already loaded.
        fs::copy_file(MIRELTO_TEST_MODULE, real);
        if (c.relative)
            fs::current_path(root.parent_path());
        HMODULE module = LoadLibraryA(c.asked.c_str());
        fs::current_path(previous);
        ASSERT_NE(module, nullptr) << GetLastError();
        auto answer = reinterpret_cast<int (*)()>(
            reinterpret_cast<void*>(GetProcAddress(module, "MireltoTestModuleAnswer")));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), 42);
        char name[MAX_PATH] = {};
        ASSERT_GT(GetModuleFileNameA(module, name, sizeof name), 0u);
        // The reported name is the real file's canonical path, with its real case and no "..",
        // whatever spelling was asked for.
        EXPECT_EQ(std::string(name), fs::canonical(real).string());
        // The bare real file name, without a directory, finds the module that is already loaded.
        EXPECT_EQ(GetModuleHandleA(c.file), module);
        // Freed before the next case, so each case starts without this module loaded.
        EXPECT_TRUE(FreeLibrary(module));
    }
    // A name no component matches, even ignoring case, is still missing.
    std::string missing = (root / "driver dir" / "mireltotestmodul.dll").string();
    EXPECT_EQ(LoadLibraryA(missing.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(StandInTest, RuntimeDirectoryIsPrivateAndAWiderOneIsRefused) {
    std::string dir = mirelto::win32::runtimeDirectory();
    ASSERT_FALSE(dir.empty());
    struct stat info;
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    // Only the owner may read, write or enter the runtime directory.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::string name = conformance::pipeName();
    EXPECT_EQ(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// A named object lives in the runtime directory it was made in: a process
// that moves to another one (as a test moving to a world of its own does)
// meets that directory's objects, not the ones it holds elsewhere.
TEST_F(StandInTest, NamedMutexesBelongToTheirRuntimeDirectory) {
    const char* kName = "Local\\Mirelto.Directory";
    // held is created owned by this thread, so a zero-timeout wait on it from another thread would
    // not succeed.
    HANDLE held = CreateMutexA(nullptr, TRUE, kName);
    ASSERT_NE(held, nullptr);
    // The runtime directory comes from MIRELTO_RUNTIME_DIR. Pointing that variable at a fresh
    // sibling directory moves this process to another set of named objects.
    const std::string saved = std::getenv("MIRELTO_RUNTIME_DIR");
    const std::string other = saved + "-other";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    setenv("MIRELTO_RUNTIME_DIR", other.c_str(), 1);

    HANDLE elsewhere = CreateMutexA(nullptr, FALSE, kName);
    // Read at once, before another call can change the last error. A newly made object leaves
    // something other than ERROR_ALREADY_EXISTS.
    const DWORD created = GetLastError();
    DWORD waited = WAIT_FAILED;
    // Another thread: the holder's own wait would succeed on the held object too.
    std::thread([&] {
        // With a zero timeout, the wait returns WAIT_OBJECT_0 only if elsewhere is a new, unowned
        // mutex rather than held.
        waited = WaitForSingleObject(elsewhere, 0);
        if (waited == WAIT_OBJECT_0) {
            ReleaseMutex(elsewhere);
        }
    }).join();
    // Restored before the checks, so the rest of the test and the fixture use the original
    // directory.
    setenv("MIRELTO_RUNTIME_DIR", saved.c_str(), 1);
    EXPECT_NE(elsewhere, nullptr);
    EXPECT_NE(created, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0));

    // held is still owned by this thread, so releasing it succeeds.
    EXPECT_TRUE(ReleaseMutex(held));
    CloseHandle(elsewhere);
    CloseHandle(held);
    std::filesystem::remove_all(other);
}

TEST_F(StandInTest, ACrashedServersSocketNeitherBlocksNorAnswers) {
    std::string name = conformance::pipeName();
    HANDLE first = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // What a killed server leaves: its socket file without a listener.
    std::string pipeDir = mirelto::win32::runtimeDirectory() + "/pipe";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(pipeDir))
        files.push_back(entry.path().filename());
    // Only the socket of first is expected, so files[0] shows how this pipe's socket files are
    // named.
    ASSERT_EQ(files.size(), 1u);
    // Keeps the name up to '@' and appends another suffix, which makes a socket file that looks
    // like one more server of the same pipe.
    std::string leftover = pipeDir + "/" + files[0].substr(0, files[0].find('@')) + "@999999.1";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", leftover.c_str());
    // bind creates the socket file. Closing the socket without listen leaves the file with nothing
    // accepting on it.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    CloseHandle(first);

    HANDLE client =
        CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Opening must neither hang on nor connect to the leftover. It fails with ERROR_FILE_NOT_FOUND
    // and the stale file must be gone afterwards.
    EXPECT_EQ(client, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_NE(access(leftover.c_str(), F_OK), 0) << "stale socket left in place";
    // A new server under the same name is unaffected by the leftover and accepts a client.
    HANDLE next = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr);
    ASSERT_NE(next, INVALID_HANDLE_VALUE);
    client = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE);
    CloseHandle(client);
    CloseHandle(next);
}

TEST_F(StandInTest, AStaleHandleNeverReachesANewerObject) {
    HANDLE old = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(old);
    std::vector<HANDLE> fresh;
    // old is already closed. Making many events means that if a newer object reused its handle
    // value, the check below would catch it.
    for (int i = 0; i < 600; ++i)
        fresh.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // The closed handle must fail instead of signalling whichever event now has the same value.
    EXPECT_FALSE(SetEvent(old));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    for (HANDLE event : fresh) {
        EXPECT_NE(event, old);
        // Every fresh event is still unsignalled, so SetEvent on old reached none of them.
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        CloseHandle(event);
    }
}

TEST_F(StandInTest, AnEventSignalledThroughItsDescriptorWakesOneWaiter) {
    // This is an auto-reset event, so a successful wait clears it.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    int fd = mirelto::win32::duplicateEventFd(event);
    ASSERT_GE(fd, 0);
    uint64_t one = 1;
    // Writing the 8-byte value 1 to the descriptor signals the event.
    ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    pollfd check{fd, POLLIN, 0};
    EXPECT_EQ(poll(&check, 1, 0), 1);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // One successful wait consumes the signal. The descriptor is then no longer ready and a second
    // wait times out.
    EXPECT_EQ(poll(&check, 1, 0), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    close(fd);
    HANDLE notEvent = GetCurrentThread();
    // A handle that is not an event has no descriptor and yields -1.
    EXPECT_EQ(mirelto::win32::duplicateEventFd(notEvent), -1);
    CloseHandle(event);
}

TEST_F(StandInTest, RegistryFileIsReadableText) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Mirelto Audio", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // 16 bytes, the 15 characters of the quoted text and its terminator.
    RegSetValueExA(key, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>("Mirelto \"Audio\""), 16);
    DWORD number = 10;
    RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    RegCloseKey(key);
    // The file must already hold the values by the time RegCloseKey has returned.
    std::string text = readFile(std::getenv("MIRELTO_REGISTRY_FILE"));
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\Mirelto Audio]\n"), std::string::npos) << text;
    // Inner quotes are escaped with a backslash, and the terminator does not appear in the text.
    EXPECT_NE(text.find("\"Description\"=\"Mirelto \\\"Audio\\\"\"\n"), std::string::npos) << text;
    // A DWORD is written as eight lower-case hex digits, so 10 becomes 0000000a.
    EXPECT_NE(text.find("\"Count\"=dword:0000000a\n"), std::string::npos) << text;
}

TEST_F(StandInTest, DebugOutputIsSilentByDefaultAndWritesGbkTextAsUtf8) {
    std::string file = std::string(std::getenv("MIRELTO_RUNTIME_DIR")) + "-debug.txt";
    unsetenv("MIRELTO_DEBUG_OUTPUT");
    // With MIRELTO_DEBUG_OUTPUT unset, the text goes nowhere and must not appear in the file read
    // below.
    OutputDebugStringA("nobody listens\n");
    setenv("MIRELTO_DEBUG_OUTPUT", file.c_str(), 1);
    // "设置进程优先级失败" in code page 936.
    OutputDebugStringA("\xC9\xE8\xD6\xC3\xBD\xF8\xB3\xCC\xD3\xC5\xCF\xC8\xBC\xB6\xCA\xA7\xB0\xDC\n");
    OutputDebugStringA("asio start.\n");
    unsetenv("MIRELTO_DEBUG_OUTPUT");
    // The file holds the two later lines in order: the code page 936 line converted to UTF-8 and
    // the ASCII line unchanged.
    EXPECT_EQ(readFile(file), "设置进程优先级失败\nasio start.\n");
    unlink(file.c_str());
}

TEST_F(StandInTest, SoundSettingsOpenOnlyWithAToolOnThePath) {
    std::string dir = std::string(std::getenv("MIRELTO_RUNTIME_DIR")) + "-bin";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string marker = dir + "/started";
    std::string savedPath = std::getenv("PATH");
    // The private directory becomes the whole PATH, so only tools placed in it can be found.
    setenv("PATH", dir.c_str(), 1);
    // ShellExecuteA reports failure with a value of 32 or less. With no tool on PATH, opening the
    // sound settings fails.
    EXPECT_LE(
        reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "control.exe", "mmsys.cpl", nullptr, 1)),
        32);
    // A shell script named pavucontrol whose only job is to create the marker file; it is made
    // executable before the next call.
    std::ofstream(dir + "/pavucontrol") << "#!/bin/sh\n: > '" << marker << "'\n";
    chmod((dir + "/pavucontrol").c_str(), 0700);
    EXPECT_GT(
        reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "control.exe", "mmsys.cpl", nullptr, 1)),
        32);
    // Running the tool through cmd.exe is refused, even though the tool is now on PATH.
    EXPECT_LE(
        reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "cmd.exe", "/c pavucontrol", nullptr, 1)),
        32);
    setenv("PATH", savedPath.c_str(), 1);
    // The tool runs apart from this process, so the marker is awaited for up to 500 tries of 10
    // ms, five seconds in all.
    for (int i = 0; i < 500 && access(marker.c_str(), F_OK) != 0; ++i)
        Sleep(10);
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
    std::filesystem::remove_all(dir);
}

TEST_F(StandInTest, MessageBoxWritesToStandardErrorAndAnswersOk) {
    testing::internal::CaptureStderr();
    // MessageBoxA does not wait for a user. It prints caption, colon and text as one line on
    // standard error and answers IDOK.
    EXPECT_EQ(MessageBoxA(nullptr, "Register Server failed ! (-101)", "Mirelto Audio Driver", MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Mirelto Audio Driver: Register Server failed ! (-101)\n");
}

// What a thread's scheduling was set to through its handle is what the thread
// reads through its own pseudo-handle, and a task is recorded until reverted.
struct SelfView {
    HANDLE ready;
    HANDLE release;
    // priority, boostDisabled and threadId are what the thread reads about itself. inTask and
    // leftTask hold the task hook's answers before and after reverting.
    int priority;
    BOOL boostDisabled;
    DWORD threadId;
    BOOL inTask;
    BOOL leftTask;
    // Receives the recorded task name; 16 bytes hold "pro audio" and its terminator.
    char task[16];
};

// Runs inside the new thread and reads its scheduling only through the pseudo-handle from
// GetCurrentThread, never through the handle the test holds.
DWORD WINAPI readOwnScheduling(LPVOID parameter) {
    auto* view = static_cast<SelfView*>(parameter);
    view->priority = GetThreadPriority(GetCurrentThread());
    GetThreadPriorityBoost(GetCurrentThread(), &view->boostDisabled);
    view->threadId = GetCurrentThreadId();
    DWORD index = 0;
    HANDLE task = AvSetMmThreadCharacteristicsA("pro audio", &index);
    view->inTask = MireltoTestThreadMmTask(view->threadId, view->task, sizeof view->task);
    AvRevertMmThreadCharacteristics(task);
    view->leftTask = !MireltoTestThreadMmTask(view->threadId, nullptr, 0);
    return 0;
}

TEST_F(StandInTest, AThreadReadsTheSchedulingItsHandleWasGiven) {
    SelfView view{};
    // Created suspended so that priority and boost can be set through its handle before the thread
    // reads them.
    HANDLE thread = CreateThread(nullptr, 0, readOwnScheduling, &view, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    BOOL boost = TRUE;
    // A new thread starts with boost not disabled, which reads back as FALSE.
    ASSERT_TRUE(GetThreadPriorityBoost(thread, &boost));
    EXPECT_FALSE(boost);
    // TRUE disables the boost, which the thread must then read back as boostDisabled.
    EXPECT_TRUE(SetThreadPriorityBoost(thread, TRUE));
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL));
    // The hook shows that the requested priority is kept even though the thread has not run yet.
    EXPECT_EQ(MireltoTestRequestedThreadPriority(thread), THREAD_PRIORITY_ABOVE_NORMAL);
    ResumeThread(thread);
    // The view is read only after the thread has ended, waiting at most five seconds.
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(view.priority, THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_TRUE(view.boostDisabled);
    EXPECT_TRUE(view.inTask);
    EXPECT_STREQ(view.task, "pro audio");
    EXPECT_TRUE(view.leftTask);
    // A value that is not a thread handle makes the query fail.
    EXPECT_FALSE(GetThreadPriorityBoost(reinterpret_cast<HANDLE>(0x7777), &boost));
}

} // namespace
