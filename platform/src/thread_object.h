// A thread started by CreateThread. Its handle is signalled when the thread ends.
#pragma once

#include "kernel_object.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace mirelto::win32 {

class ThreadObject : public KernelObject {
  public:
    // Starts the thread (held back while suspended). Null with the error set when
    // it cannot be started.
    static std::shared_ptr<ThreadObject> start(LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                                               SIZE_T stackSize, bool suspended);
    ~ThreadObject() override;

    ObjectKind kind() const override { return ObjectKind::Thread; }
    int waitFd() const override;
    // Orders the waiter after everything the thread did: the exit code is stored
    // (release) before the exit descriptor is written, and read back here
    // (acquire), so a waiter may reuse what the thread touched.
    Acquired acquire() override;

    // Previous suspend count.
    DWORD resume();
    DWORD exitCode() const;
    DWORD threadId() const;
    pthread_t nativeHandle() const { return thread_; }

    // What the scheduling calls left on a thread, read back by the Get* calls;
    // the scheduling itself is applied by the caller.
    struct Scheduling {
        std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
        std::atomic<int> requestedPriority{THREAD_PRIORITY_NORMAL};
        std::atomic<BOOL> boostDisabled{FALSE};
    };
    Scheduling& scheduling() const;
    // The calling thread's: its CreateThread record, or one of its own for
    // threads started elsewhere.
    static Scheduling& currentScheduling();

    // Ends the calling thread with the exit code, as ExitThread does. A module
    // handle (may be null) is released once the thread has left the module's
    // frames, so that a thread may drop the last reference to its own code.
    [[noreturn]] static void exitCurrent(DWORD code, void* moduleToFree);

  private:
    struct State;
    ThreadObject() = default;
    static void* run(void* argument);
    static void finish(State& state, DWORD code);

    pthread_t thread_{};
    std::shared_ptr<State> state_;
};

} // namespace mirelto::win32
