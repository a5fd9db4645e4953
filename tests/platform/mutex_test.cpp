// Mutexes: names and namespaces, ownership by thread, recursion, abandonment by
// a thread or a process that ends holding one.
#include "conformance.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using MutexTest = conformance::Test;

// Each char becomes one wchar_t of the same value, so "mtx-1" widens to L"mtx-1".
std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Replaces every '%' of a pattern with the test's unique name.
std::wstring named(const char* pattern, const std::string& unique) {
    // For example, the pattern "Local\%" with unique "mtx-1" gives "Local\mtx-1". A pattern
    // without '%' passes through unchanged.
    std::string name;
    for (const char* c = pattern; *c; ++c) {
        if (*c == '%')
            name += unique;
        else
            name.push_back(*c);
    }
    return wide(name);
}

// Two name patterns for two CreateMutexW calls, plus the last error that the second call must
// leave.
struct NameCase {
    const char* description;
    const char* first;
    const char* second;
    DWORD secondError; // ERROR_ALREADY_EXISTS: the same object; ERROR_SUCCESS: another one
};

class MutexNameTest : public conformance::Test, public ::testing::WithParamInterface<NameCase> {};

TEST_P(MutexNameTest, SecondCreateFindsTheObjectTheNameMeans) {
    const NameCase& c = GetParam();
    // Each case gets its own unique name, so the cases' mutexes never share an object.
    std::string unique = conformance::uniqueName("mtx");
    HANDLE first = CreateMutexW(nullptr, FALSE, named(c.first, unique).c_str());
    ASSERT_NE(first, nullptr) << GetLastError();
    // A freshly made mutex leaves ERROR_SUCCESS, and an existing one leaves ERROR_ALREADY_EXISTS.
    // This is the only way to tell "found" from "made".
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE second = CreateMutexW(nullptr, FALSE, named(c.second, unique).c_str());
    // The last error is read straight after the second create, before any other call can overwrite
    // it.
    EXPECT_EQ(GetLastError(), c.secondError);
    // The ERROR_PATH_NOT_FOUND cases make no handle at all, so only these two errors continue to
    // the ownership check.
    if (c.secondError == ERROR_SUCCESS || c.secondError == ERROR_ALREADY_EXISTS) {
        ASSERT_NE(second, nullptr);
        // The same object shows in ownership: a thread that owns it through one
        // handle keeps the other handle's waiters out.
        ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
        DWORD seen = 0;
        // The second wait must run on another thread. A mutex is recursive for its owner, so the
        // owning thread would get it through either handle and could not tell one object from two.
        conformance::Thread([&] { seen = WaitForSingleObject(second, 0); }).join();
        // One object means the other thread finds it owned and times out. Two objects mean the
        // second mutex is free and is taken at once.
        EXPECT_EQ(seen, c.secondError == ERROR_ALREADY_EXISTS ? WAIT_TIMEOUT : WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(first));
        CloseHandle(second);
    } else {
        EXPECT_EQ(second, nullptr);
    }
    CloseHandle(first);
}

// For example, "PrefixIsCaseSensitive" shows that "local\" is not the Local namespace. It is
// refused as a path, whereas "%-a" and "%-A" simply name two objects.
INSTANTIATE_TEST_SUITE_P(
    Cases, MutexNameTest,
    ::testing::Values(NameCase{"LocalIsTheSessionNamespace", "Local\\%", "%", ERROR_ALREADY_EXISTS},
                      NameCase{"SameNameTwice", "%", "%", ERROR_ALREADY_EXISTS},
                      NameCase{"GlobalIsAnotherNamespace", "Local\\%", "Global\\%", ERROR_SUCCESS},
                      NameCase{"GlobalTwice", "Global\\%", "Global\\%", ERROR_ALREADY_EXISTS},
                      NameCase{"NamesAreCaseSensitive", "%-a", "%-A", ERROR_SUCCESS},
                      NameCase{"SlashesAndDotsAreJustName", "../%/x", "../%/x", ERROR_ALREADY_EXISTS},
                      NameCase{"DotsDoNotReachAnotherName", "%", "./%", ERROR_SUCCESS},
                      NameCase{"PrefixIsCaseSensitive", "%", "local\\%", ERROR_PATH_NOT_FOUND},
                      NameCase{"BackslashAfterThePrefix", "%", "Local\\x\\%", ERROR_PATH_NOT_FOUND},
                      NameCase{"UnknownNamespace", "%", "Elsewhere\\%", ERROR_PATH_NOT_FOUND}),
    [](const auto& info) { return std::string(info.param.description); });

TEST_F(MutexTest, UnnamedAndEmptyNamesMakeNewMutexes) {
    HANDLE unnamed = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(unnamed, nullptr);
    // An empty name acts like no name. Each call makes a new unnamed mutex, so both creates report
    // ERROR_SUCCESS rather than ERROR_ALREADY_EXISTS.
    HANDLE empty = CreateMutexW(nullptr, FALSE, L"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE again = CreateMutexW(nullptr, FALSE, L"");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(WaitForSingleObject(empty, 0), WAIT_OBJECT_0);
    DWORD seen = 0;
    // Another thread takes `again` at once while this thread holds `empty`, which proves that the
    // two are separate objects.
    conformance::Thread([&] { seen = WaitForSingleObject(again, 0); }).join();
    EXPECT_EQ(seen, WAIT_OBJECT_0);
    for (HANDLE h : {unnamed, empty, again})
        CloseHandle(h);
}

TEST_F(MutexTest, OwnerTakesItRecursivelyAndOnlyTheOwnerReleases) {
    // The initial-owner argument TRUE makes this thread the owner from creation, with a count of
    // 1.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, wide(conformance::uniqueName("mtx")).c_str());
    ASSERT_NE(mutex, nullptr);
    DWORD otherWait = 0;
    BOOL otherRelease = TRUE;
    DWORD otherError = 0;
    // The other thread both waits with no timeout and tries to release. Since it never owns the
    // mutex, the wait times out and the release fails.
    auto other = [&] {
        otherWait = WaitForSingleObject(mutex, 0);
        otherRelease = ReleaseMutex(mutex);
        otherError = GetLastError();
    };
    conformance::Thread(other).join();
    EXPECT_EQ(otherWait, static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(otherRelease);
    EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_NOT_OWNER));
    // Created owned, then taken twice more: three releases.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ReleaseMutex(mutex)) << i;
    // A fourth release fails because three releases brought the count back to zero, so this thread
    // no longer owns the mutex.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    // The mutex is now free, so another thread takes it. That thread releases it before ending, so
    // the mutex is not left abandoned.
    conformance::Thread([&] {
        otherWait = WaitForSingleObject(mutex, 0);
        ReleaseMutex(mutex);
    }).join();
    EXPECT_EQ(otherWait, WAIT_OBJECT_0);
    CloseHandle(mutex);
}

TEST_F(MutexTest, InitialOwnershipIsOnlyForTheCreator) {
    std::wstring name = wide(conformance::uniqueName("mtx"));
    HANDLE mine = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(mine, nullptr);
    HANDLE theirs = nullptr;
    DWORD createError = 0;
    BOOL released = TRUE;
    DWORD releaseError = 0;
    conformance::Thread([&] {
        // A create that asks for initial ownership of an existing name returns a handle to the
        // existing mutex with ERROR_ALREADY_EXISTS. It grants no ownership, so the release below
        // fails with ERROR_NOT_OWNER.
        theirs = CreateMutexW(nullptr, TRUE, name.c_str());
        createError = GetLastError();
        released = ReleaseMutex(theirs);
        releaseError = GetLastError();
    }).join();
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(createError, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(released);
    EXPECT_EQ(releaseError, static_cast<DWORD>(ERROR_NOT_OWNER));
    // `mine` was never owned by anyone, so this thread gets it without waiting.
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
    ReleaseMutex(mine);
    CloseHandle(theirs);
    CloseHandle(mine);
}

TEST_F(MutexTest, OpenFindsOnlyAnExistingMutexAndTheNameGoesWithItsLastHandle) {
    std::wstring name = wide(conformance::uniqueName("mtx"));
    // The name has not been created yet, so opening it fails.
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE created = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(created, nullptr);
    HANDLE opened = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
    ASSERT_NE(opened, nullptr) << GetLastError();
    // The creator owns it, whichever handle names it.
    EXPECT_TRUE(ReleaseMutex(opened));
    CloseHandle(opened);
    CloseHandle(created);
    // With both handles closed, the object and its name are gone. Opening fails again, and a
    // create makes a new mutex with ERROR_SUCCESS.
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE fresh = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(fresh);
}

TEST_F(MutexTest, WaiterGetsTheMutexWhenTheOwnerReleasesIt) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(conformance::uniqueName("mtx")).c_str());
    HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE letGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The owner thread holds the mutex until letGo is set, then releases it before returning.
    conformance::Thread owner([&] {
        WaitForSingleObject(mutex, INFINITE);
        SetEvent(taken);
        WaitForSingleObject(letGo, INFINITE);
        ReleaseMutex(mutex);
    });
    ASSERT_EQ(WaitForSingleObject(taken, 10000), WAIT_OBJECT_0);
    // A 20 ms wait must time out while the other thread owns the mutex.
    EXPECT_EQ(WaitForSingleObject(mutex, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(letGo);
    // The owner released the mutex properly, so the waiter gets WAIT_OBJECT_0 rather than
    // WAIT_ABANDONED.
    EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    owner.join();
    for (HANDLE h : {mutex, taken, letGo})
        CloseHandle(h);
}

// `named` decides whether the mutex has a name. `waitForMultiple` decides whether abandonment is
// seen through WaitForMultipleObjects or WaitForSingleObject.
struct AbandonCase {
    const char* description;
    bool named;
    bool waitForMultiple;
};

class MutexAbandonTest : public conformance::Test, public ::testing::WithParamInterface<AbandonCase> {};

// The thread procedure takes the mutex and returns the wait result as its exit code without
// releasing, so the thread ends as the owner.
DWORD WINAPI takeAndLeave(LPVOID mutex) {
    return WaitForSingleObject(static_cast<HANDLE>(mutex), 0);
}

TEST_P(MutexAbandonTest, ThreadThatEndsHoldingItAbandonsIt) {
    const AbandonCase& c = GetParam();
    std::wstring name = wide(conformance::uniqueName("mtx"));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, c.named ? name.c_str() : nullptr);
    ASSERT_NE(mutex, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, takeAndLeave, mutex, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    // The exit code starts at 1 so that a failed GetExitCodeThread cannot pass for WAIT_OBJECT_0,
    // which is 0.
    DWORD taken = 1;
    GetExitCodeThread(thread, &taken);
    EXPECT_EQ(taken, WAIT_OBJECT_0);
    CloseHandle(thread);
    // Abandoned by the time the thread's handle is signalled; reported once.
    HANDLE idle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The idle auto-reset event is never signalled and sits at index 0. The mutex is therefore
    // index 1, and its abandonment reads as WAIT_ABANDONED_0 + 1.
    HANDLE both[2] = {idle, mutex};
    DWORD first =
        c.waitForMultiple ? WaitForMultipleObjects(2, both, FALSE, 0) : WaitForSingleObject(mutex, 0);
    // An abandoned wait still hands ownership to the waiter, which is why a release follows.
    EXPECT_EQ(first, c.waitForMultiple ? WAIT_ABANDONED_0 + 1 : WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    // The next wait returns plain WAIT_OBJECT_0, because abandonment is reported to one wait only.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(idle);
    CloseHandle(mutex);
}

INSTANTIATE_TEST_SUITE_P(Cases, MutexAbandonTest,
                         ::testing::Values(AbandonCase{"Unnamed", false, false},
                                           AbandonCase{"Named", true, false},
                                           AbandonCase{"NamedInAMultipleWait", true, true}),
                         [](const auto& info) { return std::string(info.param.description); });

// Another process holds the mutex and ends, releasing it or not. The child's
// part is MutexChildProcess below, run as this program's second process.
constexpr const char* kChildVariable = "MIRELTO_MUTEX_CHILD";

// `releases` tells the child whether to release the held mutex before it ends. `expected` is the
// parent's wait result afterwards.
struct ProcessCase {
    const char* description;
    bool releases;
    DWORD expected;
};

class MutexProcessTest : public conformance::Test, public ::testing::WithParamInterface<ProcessCase> {};

TEST_P(MutexProcessTest, WaiterInAnotherProcessSeesHowTheHolderEnded) {
    const ProcessCase& c = GetParam();
    std::string held = conformance::uniqueName("mtx-held");
    std::string gate = conformance::uniqueName("mtx-gate");
    // The parent creates the gate and owns it. The child waits on the gate, so it cannot end until
    // the parent releases the gate below.
    HANDLE gateMutex = CreateMutexW(nullptr, TRUE, wide(gate).c_str());
    ASSERT_NE(gateMutex, nullptr);
    // The setting is "held|gate|release" or "held|gate|keep". The child splits it at the first and
    // the last '|', so the held name must contain no '|'.
    conformance::ChildProcess child("MutexChildProcess.HoldsTheMutexThenEnds", kChildVariable,
                                    held + "|" + gate + "|" + (c.releases ? "release" : "keep"));
    ASSERT_TRUE(child.started());
    HANDLE heldMutex = nullptr;
    // The parent polls up to 2000 times, 10 ms apart, about 20 s in all, for the child to create
    // the held mutex.
    for (int i = 0; i < 2000 && heldMutex == nullptr; ++i) {
        heldMutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, wide(held).c_str());
        if (heldMutex == nullptr)
            Sleep(10);
    }
    ASSERT_NE(heldMutex, nullptr) << "the child never made the mutex";
    EXPECT_EQ(WaitForSingleObject(heldMutex, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    // A process cannot release a mutex that a thread of another process owns.
    EXPECT_FALSE(ReleaseMutex(heldMutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    ASSERT_TRUE(ReleaseMutex(gateMutex));
    // The child exits with 0 only if every step it took succeeded, and with 3 otherwise.
    EXPECT_EQ(child.wait(30000), 0);
    // A released mutex gives WAIT_OBJECT_0. A process that ends while owning the mutex leaves it
    // abandoned, giving WAIT_ABANDONED, and either way the parent becomes the owner.
    EXPECT_EQ(WaitForSingleObject(heldMutex, 10000), c.expected);
    EXPECT_TRUE(ReleaseMutex(heldMutex));
    // Taking the mutex again nests its ownership, so one more release follows.
    EXPECT_EQ(WaitForSingleObject(heldMutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(heldMutex);
    CloseHandle(heldMutex);
    CloseHandle(gateMutex);
}

INSTANTIATE_TEST_SUITE_P(Cases, MutexProcessTest,
                         ::testing::Values(ProcessCase{"Released", true, WAIT_OBJECT_0},
                                           ProcessCase{"DiedHoldingIt", false, WAIT_ABANDONED}),
                         [](const auto& info) { return std::string(info.param.description); });

// The second process of MutexProcessTest: makes the held mutex (owning it),
// waits at the gate until the parent lets it through, then ends at once, with
// no clean-up of any kind, as a killed process would.
TEST(MutexChildProcess, HoldsTheMutexThenEnds) {
    // The setting is empty when the child was not launched by MutexProcessTest, so a normal run
    // skips this test.
    std::string setting = conformance::childSetting(kChildVariable);
    if (setting.empty())
        GTEST_SKIP() << "runs only as the child of MutexProcessTest";
    // For example, "a|b|keep" gives bar 1 and last 3, so held is "a", gate is substr(2, 1), which
    // is "b", and the flag is "keep".
    size_t bar = setting.find('|');
    size_t last = setting.rfind('|');
    std::wstring held = wide(setting.substr(0, bar));
    std::wstring gate = wide(setting.substr(bar + 1, last - bar - 1));
    bool release = setting.substr(last + 1) == "release";
    HANDLE heldMutex = CreateMutexW(nullptr, TRUE, held.c_str());
    // Requiring ERROR_SUCCESS makes sure the child made the held mutex itself and so owns it,
    // rather than opening an existing one.
    bool ok = heldMutex != nullptr && GetLastError() == ERROR_SUCCESS;
    HANDLE gateMutex = CreateMutexW(nullptr, FALSE, gate.c_str());
    // The gate must already exist, made by the parent, or the handshake has gone wrong.
    ok = ok && gateMutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    // This blocks until the parent releases the gate, which is the parent's signal that the child
    // may end.
    ok = ok && WaitForSingleObject(gateMutex, 30000) == WAIT_OBJECT_0;
    if (release)
        ok = ok && ReleaseMutex(heldMutex);
    // std::_Exit does not flush stdio buffers, so pending output is written out here first.
    std::fflush(nullptr);
    // _Exit runs no destructors, atexit handlers or test teardown, so nothing releases the held
    // mutex on the way out. The exit code is what the parent's child.wait returns.
    std::_Exit(ok ? 0 : 3);
}

} // namespace
