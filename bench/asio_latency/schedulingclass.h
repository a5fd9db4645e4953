// A thread's scheduling policy and priority, so that the floor measurement can
// run at exactly the priorities the real path got.
#pragma once

#include <string>

#include <sys/types.h>

struct SchedulingClass {
    int policy = 0; // SCHED_OTHER, SCHED_FIFO, SCHED_RR
    int priority = 0;

    std::string text() const;
    // Of the calling thread.
    static SchedulingClass ofCurrentThread();
    // Applies to the calling thread; false where not permitted.
    bool applyToCurrentThread() const;
    // The highest real-time class among the threads of a process (its clock
    // thread in the virtual device's case); SCHED_OTHER when none has one.
    static SchedulingClass highestOfProcess(pid_t pid);
};
