// Threads: start, suspension, exit codes, waiting on threads, priorities.
#include "conformance.h"

#include <avrt.h>

namespace {

using ThreadTest = conformance::Test;

// Shared between a test and worker. When release is not null, it is an event the thread waits on
// before it ends. result becomes the thread's exit code. seenThreadId is the ID the thread reads
// for itself, so the test can compare it with the ID CreateThread gave.
struct Work {
    HANDLE release;
    DWORD result;
    DWORD seenThreadId;
};

DWORD WINAPI worker(LPVOID parameter) {
    auto* work = static_cast<Work*>(parameter);
    work->seenThreadId = GetCurrentThreadId();
    // A null release lets the thread run straight to its end, as the suspended-thread test needs.
    if (work->release)
        WaitForSingleObject(work->release, INFINITE);
    return work->result;
}

// Lets a test learn that the work finished without holding the thread's handle, through the done
// event that is set afterwards.
struct WorkThenSignal {
    Work* work;
    HANDLE done;
};

DWORD WINAPI workThenSignal(LPVOID parameter) {
    auto* pair = static_cast<WorkThenSignal*>(parameter);
    worker(pair->work);
    SetEvent(pair->done);
    return 0;
}

TEST_F(ThreadTest, ThreadRunsWithItsParameterAndSignalsItsHandleAtExit) {
    Work work{CreateEventA(nullptr, TRUE, FALSE, nullptr), 42, 0};
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, worker, &work, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    // The manual-reset release event is not set yet, so the thread is blocked in worker and
    // reports STILL_ACTIVE rather than an exit code.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    SetEvent(work.release);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // A thread's handle stays signalled.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(work.seenThreadId, id);
    EXPECT_NE(id, GetCurrentThreadId());
    CloseHandle(thread);
    CloseHandle(work.release);
}

TEST_F(ThreadTest, SuspendedThreadRunsOnlyAfterResume) {
    Work work{nullptr, 7, 0};
    HANDLE thread = CreateThread(nullptr, 0, worker, &work, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
    // Zero shows that worker never ran while the thread was suspended, since worker writes the
    // thread's ID first.
    EXPECT_EQ(work.seenThreadId, 0u);
    // ResumeThread returns the suspend count from before the call: 1 here because of
    // CREATE_SUSPENDED, and 0 on the exited thread below.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ResumeThread(thread), 0u);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(thread);
}

TEST_F(ThreadTest, ThreadsAndEventsMixInOneWait) {
    Work work{CreateEventA(nullptr, TRUE, FALSE, nullptr), 0, 0};
    HANDLE thread = CreateThread(nullptr, 0, worker, &work, 0, nullptr);
    // An auto-reset event that nothing sets, so only the thread can end the second wait. With
    // bWaitAll FALSE the result is WAIT_OBJECT_0 plus the thread's index, 1.
    HANDLE idle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE objects[2] = {idle, thread};
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 20), WAIT_TIMEOUT);
    SetEvent(work.release);
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    CloseHandle(thread);
    CloseHandle(idle);
    CloseHandle(work.release);
}

TEST_F(ThreadTest, ClosingTheHandleLeavesTheThreadRunning) {
    Work work{CreateEventA(nullptr, TRUE, FALSE, nullptr), 0, 0};
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WorkThenSignal pair{&work, done};
    HANDLE thread = CreateThread(nullptr, 0, workThenSignal, &pair, 0, nullptr);
    // The handle is closed while the thread is still blocked. The done event, not the handle, then
    // proves that the thread went on to finish.
    ASSERT_TRUE(CloseHandle(thread));
    SetEvent(work.release);
    EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
    Sleep(10);
    CloseHandle(done);
    CloseHandle(work.release);
}

TEST_F(ThreadTest, StreamingThreadSetupCallsSucceed) {
    Work work{CreateEventA(nullptr, TRUE, FALSE, nullptr), 0, 0};
    HANDLE thread = CreateThread(nullptr, 0, worker, &work, CREATE_SUSPENDED, nullptr);
    EXPECT_TRUE(SetThreadPriorityBoost(thread, TRUE));
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
    // The allowed processors as low bits: four or more processors give 0xF, the four lowest. Fewer
    // give (1 << n) - 1, so 2 processors give 0x3.
    DWORD_PTR mask = info.dwNumberOfProcessors >= 4 ? 0xF : (DWORD_PTR{1} << info.dwNumberOfProcessors) - 1;
    EXPECT_NE(SetThreadAffinityMask(thread, mask), 0u);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_NORMAL));
    ResumeThread(thread);
    SetEvent(work.release);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(work.release);

    DWORD taskIndex = 0;
    // Applies to the calling test thread, not the worker, and is reverted at once.
    HANDLE task = AvSetMmThreadCharacteristicsA("Pro Audio", &taskIndex);
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(AvRevertMmThreadCharacteristics(task));
}

TEST_F(ThreadTest, AffinityOutsideTheMachineIsRefused) {
    // Cleared first so the check below sees only the error from this call.
    SetLastError(0);
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    // Only the top bit of DWORD_PTR is set, bit 63 where it is 8 bytes wide.
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << (sizeof(DWORD_PTR) * 8 - 1)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ThreadTest, InvalidPriorityValuesAreRefused) {
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 99));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x12345));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
