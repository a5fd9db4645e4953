// Events and waits: reset behaviour, waits on several objects, time-outs, wake-ups.
#include "conformance.h"

#include <string>
#include <vector>

namespace {

using EventWaitTest = conformance::Test;

TEST_F(EventWaitTest, AutoResetEventReleasesOneWaitAndResets) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    // A second set on an event that is already signalled is not counted, so only one wait
    // succeeds.
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // The successful zero wait above reset the auto-reset event, so this wait times out.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

TEST_F(EventWaitTest, ManualResetEventStaysSignalledUntilReset) {
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // A successful wait leaves a manual-reset event signalled, so the second wait also returns at
    // once.
    EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // Resetting an event that is already reset still succeeds.
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

// Which of the four events to signal and what WaitForMultipleObjects must return; description
// becomes the name of the test case.
struct AnyOfCase {
    const char* description;
    std::vector<int> signalled;
    DWORD expected;
};

class WaitAnyTest : public conformance::Test, public ::testing::WithParamInterface<AnyOfCase> {};

TEST_P(WaitAnyTest, ReportsTheLowestSignalledIndex) {
    HANDLE events[4];
    for (HANDLE& event : events)
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (int index : GetParam().signalled)
        SetEvent(events[index]);
    // A wait for any reports the lowest signalled index: {3, 1} gives WAIT_OBJECT_0 + 1, an empty
    // list gives WAIT_TIMEOUT.
    EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, 0), GetParam().expected);
    // Only the reported auto-reset event was taken.
    for (int index : GetParam().signalled) {
        // Skips the event the wait consumed; in the None case the list is empty and nothing is
        // checked.
        if (WAIT_OBJECT_0 + static_cast<DWORD>(index) != GetParam().expected) {
            EXPECT_EQ(WaitForSingleObject(events[index], 0), WAIT_OBJECT_0) << index;
        }
    }
    for (HANDLE event : events)
        CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitAnyTest,
                         ::testing::Values(AnyOfCase{"None", {}, WAIT_TIMEOUT},
                                           AnyOfCase{"One", {2}, WAIT_OBJECT_0 + 2},
                                           AnyOfCase{"TwoOutOfOrder", {3, 1}, WAIT_OBJECT_0 + 1},
                                           AnyOfCase{"All", {0, 1, 2, 3}, WAIT_OBJECT_0}),
                         [](const auto& info) { return std::string(info.param.description); });

TEST_F(EventWaitTest, WaitTimesOutAfterItsTimeLimit) {
    HANDLE events[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr),
                        CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    DWORD before = timeGetTime();
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 30), WAIT_TIMEOUT);
    // Accepts 25 ms or more against the 30 ms limit, leaving 5 ms for clock granularity; waits
    // that run too long are not checked.
    EXPECT_GE(timeGetTime() - before, 25u);
    for (HANDLE event : events)
        CloseHandle(event);
}

TEST_F(EventWaitTest, SetEventFromAnotherThreadWakesAnInfiniteWait) {
    HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The setter cannot set ready until the main thread sets go, so the infinite wait on ready can
    // only end through another thread's SetEvent.
    conformance::Thread setter([&] {
        WaitForSingleObject(go, INFINITE);
        SetEvent(ready);
    });
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
    // Joined before the events are closed, since the thread uses both.
    setter.join();
    CloseHandle(ready);
    CloseHandle(go);
}

TEST_F(EventWaitTest, OneSetOfAnAutoResetEventWakesOnlyOneOfTwoWaiters) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    LONG woken = 0;
    LONG timedOut = 0;
    // Both threads may increment the same counter, hence the interlocked increments; each waiter
    // gives up after 500 ms.
    auto waiter = [&] {
        if (WaitForSingleObject(event, 500) == WAIT_OBJECT_0) {
            InterlockedIncrement(&woken);
        } else {
            InterlockedIncrement(&timedOut);
        }
    };
    {
        // The Thread destructors at the end of this scope join both threads, so the counts are
        // final when checked below.
        conformance::Thread first(waiter);
        conformance::Thread second(waiter);
        // Gives both threads time to start waiting; the one auto-reset signal wakes one of them
        // and the other runs out its 500 ms.
        Sleep(50);
        SetEvent(event);
    }
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(timedOut, 1);
    CloseHandle(event);
}

TEST_F(EventWaitTest, InterlockedOperationsReturnWindowsValues) {
    LONG value = 5;
    // Increment and decrement return the new value; exchange and exchange-add return the old one.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
    // The comparand 7 does not match the current 12 (9 + 3), so nothing is stored and 12 is
    // returned; with comparand 12 below, 1 is stored.
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 12);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
    EXPECT_EQ(value, 1);
    static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4 && sizeof(ULONG) == 4);
}

TEST_F(EventWaitTest, MultimediaClockNeverRunsBackwards) {
    DWORD previous = timeGetTime();
    for (int i = 0; i < 20; ++i) {
        Sleep(1);
        DWORD now = timeGetTime();
        EXPECT_GE(now - previous, 0u);
        // A clock that stepped back would make the unsigned difference wrap to a huge value, which
        // this bound catches.
        EXPECT_LT(now - previous, 1000u);
        previous = now;
    }
}

} // namespace
