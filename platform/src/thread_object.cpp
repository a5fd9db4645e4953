#include "thread_object.h"

#include "mutex_object.h"

#include <dlfcn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace mirelto::win32 {

struct ThreadObject::State {
    ~State() {
        if (exitFd >= 0)
            close(exitFd);
    }
    std::mutex mutex;
    std::condition_variable resumed;
    DWORD suspendCount = 0;
    std::atomic<DWORD> exitCode{STILL_ACTIVE};
    std::atomic<DWORD> threadId{0};
    int exitFd = -1; // written once at exit, never drained: the handle stays signalled
    LPTHREAD_START_ROUTINE routine = nullptr;
    LPVOID parameter = nullptr;
    Scheduling scheduling;
};

namespace {
struct StartArgument {
    std::shared_ptr<void> keepAlive;
};

// Set while a CreateThread thread runs; its State outlives the routine.
thread_local ThreadObject::Scheduling* runningScheduling = nullptr;

// What exitCurrent asked for. A thread not started by CreateThread drops the
// module when its thread-local objects go, after its stack has unwound.
struct PendingExit {
    bool requested = false;
    DWORD code = 0;
    void* module = nullptr;
    void dropModule() {
        if (module)
            dlclose(module);
        module = nullptr;
    }
    ~PendingExit() { dropModule(); }
};
thread_local PendingExit pendingExit;
} // namespace

std::shared_ptr<ThreadObject> ThreadObject::start(LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                                                  SIZE_T stackSize, bool suspended) {
    auto state = std::make_shared<State>();
    state->exitFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->exitFd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    state->routine = routine;
    state->parameter = parameter;
    state->suspendCount = suspended ? 1 : 0;

    std::shared_ptr<ThreadObject> object(new ThreadObject);
    object->state_ = state;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize != 0) {
        size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
        size_t size = stackSize < minimum ? minimum : stackSize;
        pthread_attr_setstacksize(&attributes, size);
    }
    auto* holder = new std::shared_ptr<State>(state);
    int rc = pthread_create(&object->thread_, &attributes, &ThreadObject::run, holder);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        delete holder;
        SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The identifier is known once the thread runs; wait for it so that
    // CreateThread can report it.
    while (state->threadId.load() == 0)
        sched_yield();
    return object;
}

void* ThreadObject::run(void* argument) {
    std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(argument));
    delete static_cast<std::shared_ptr<State>*>(argument);
    state->threadId.store(static_cast<DWORD>(syscall(SYS_gettid)));
    runningScheduling = &state->scheduling;
    {
        std::unique_lock lock(state->mutex);
        state->resumed.wait(lock, [&] { return state->suspendCount == 0; });
    }
    DWORD code;
    try {
        code = state->routine(state->parameter);
    } catch (...) {
        // exitCurrent unwinds the stack to here; the routine's frames are gone
        // now. (Caught as "..." because the unwinding carries no object.)
        if (pendingExit.requested)
            finish(*state, pendingExit.code);
        throw;
    }
    finish(*state, code);
    return nullptr;
}

// Windows abandons the thread's mutexes before its handle is signalled.
void ThreadObject::finish(State& state, DWORD code) {
    MutexObject::abandonOwnedByCurrentThread();
    pendingExit.dropModule();
    state.exitCode.store(code, std::memory_order_release);
    uint64_t one = 1;
    while (write(state.exitFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ThreadObject::exitCurrent(DWORD code, void* moduleToFree) {
    pendingExit.requested = true;
    pendingExit.code = code;
    pendingExit.module = moduleToFree;
    pthread_exit(nullptr);
}

ThreadObject::~ThreadObject() {
    // Closing the last handle does not end the thread; it runs on detached.
    pthread_detach(thread_);
}

int ThreadObject::waitFd() const {
    return state_->exitFd;
}

KernelObject::Acquired ThreadObject::acquire() {
    state_->exitCode.load(std::memory_order_acquire);
    return Acquired::Signal;
}

DWORD ThreadObject::resume() {
    std::lock_guard lock(state_->mutex);
    DWORD previous = state_->suspendCount;
    if (state_->suspendCount > 0 && --state_->suspendCount == 0)
        state_->resumed.notify_all();
    return previous;
}

DWORD ThreadObject::exitCode() const {
    return state_->exitCode.load();
}

DWORD ThreadObject::threadId() const {
    return state_->threadId.load();
}

ThreadObject::Scheduling& ThreadObject::scheduling() const {
    return state_->scheduling;
}

ThreadObject::Scheduling& ThreadObject::currentScheduling() {
    thread_local Scheduling own;
    return runningScheduling ? *runningScheduling : own;
}

} // namespace mirelto::win32
