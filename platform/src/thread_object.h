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

    // Previous suspend count.
    DWORD resume();
    DWORD exitCode() const;
    DWORD threadId() const;
    pthread_t nativeHandle() const { return thread_; }

    // Priority bookkeeping; the scheduling itself is applied by the caller.
    int priority() const { return priority_.load(); }
    void setPriority(int value) { priority_.store(value); }

  private:
    struct State;
    ThreadObject() = default;
    static void* run(void* argument);

    pthread_t thread_{};
    std::shared_ptr<State> state_;
    std::atomic<int> priority_{THREAD_PRIORITY_NORMAL};
};

} // namespace mirelto::win32
