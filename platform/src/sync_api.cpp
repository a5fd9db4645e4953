// Last error, handle closing, events and waits.
#include "event_object.h"
#include "deadline.h"
#include "handle_table.h"
#include "mutex_object.h"
#include "pseudo_handles.h"
#include "text_conversion.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

using namespace mirelto::win32;

namespace {

// Each thread keeps its own last error; GetLastError and SetLastError only read and write this
// thread's copy.
thread_local DWORD lastError = ERROR_SUCCESS;

HANDLE createEvent(BOOL manualReset, BOOL initialState, bool named) {
    if (named) {
        // Events are shared with other processes by handing over their descriptor,
        // not by name.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto event = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
    // A descriptor below zero means the event could not get its kernel resource.
    if (event->fd() < 0) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    HANDLE handle = HandleTable::instance().insert(std::move(event));
    // The error is cleared only once a handle exists; a failed insert returns null without this
    // function changing the error.
    if (handle)
        SetLastError(ERROR_SUCCESS);
    return handle;
}

// Shared by both create paths: a null mutex passes straight through, and a successful insert
// reports ERROR_ALREADY_EXISTS when the named mutex was already there, which CreateMutex callers
// check after success.
HANDLE insertMutex(std::shared_ptr<MutexObject> mutex, bool existed) {
    if (!mutex)
        return nullptr;
    HANDLE handle = HandleTable::instance().insert(std::move(mutex));
    if (handle)
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// An empty name makes an unnamed mutex, as on Windows.
HANDLE createMutex(BOOL initialOwner, const std::string* name) {
    if (name == nullptr || name->empty())
        return insertMutex(MutexObject::createUnnamed(initialOwner != FALSE), false);
    MutexName parsed;
    // A name MutexName::parse rejects fails with the error it returns, before any mutex is opened.
    if (DWORD error = MutexName::parse(*name, &parsed); error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    bool existed = false;
    // existed receives whether the named mutex was already there; OpenMutexW passes false where
    // this passes true.
    auto mutex = MutexObject::openNamed(parsed, true, initialOwner != FALSE, &existed);
    return insertMutex(std::move(mutex), existed);
}

// The objects of one wait. Kept on the stack: audio threads wait once per
// buffer and must not touch the heap.
using Waitables = std::array<std::shared_ptr<KernelObject>, MAXIMUM_WAIT_OBJECTS>;

// Waits until one of the objects is signalled and takes its signal; the lowest
// index wins when several are.
DWORD waitForAny(const Waitables& objects, DWORD count, DWORD milliseconds) {
    // retryMs ends as the smallest positive retry interval among the objects, or -1 if none; tried
    // records whether any object has a retry interval at all, which makes the first round a
    // zero-timeout look.
    std::array<pollfd, MAXIMUM_WAIT_OBJECTS> fds;
    int retryMs = -1;
    bool tried = false;
    for (size_t i = 0; i < count; ++i) {
        // Pseudo-handles (null entries) are never signalled: poll skips negative descriptors.
        fds[i] = pollfd{objects[i] ? objects[i]->waitFd() : -1, POLLIN, 0};
        int interval = objects[i] ? objects[i]->retryInterval() : -1;
        tried = tried || interval >= 0;
        if (interval > 0 && (retryMs < 0 || interval < retryMs))
            retryMs = interval;
    }
    Deadline deadline(milliseconds);
    // With a mutex among the objects the first round only looks: one the
    // caller owns already is taken at once.
    bool first = tried;
    for (;;) {
        timespec zero{0, 0};
        // Converts retryMs to a timespec: 1500 ms becomes 1 s and 500000000 ns.
        timespec retry{retryMs / 1000, static_cast<long>(retryMs % 1000) * 1000000L};
        const timespec* timeout = first ? &zero : deadline.remaining();
        // The wait is capped at the retry interval so that retry objects are looked at again: with
        // 250 ms and 2 s left ppoll waits 250 ms, with 100 ms left it waits 100 ms, and with no
        // deadline (null) it waits 250 ms.
        if (!first && retryMs > 0 &&
            (timeout == nullptr || timeout->tv_sec > retry.tv_sec ||
             (timeout->tv_sec == retry.tv_sec && timeout->tv_nsec > retry.tv_nsec)))
            timeout = &retry;
        first = false;
        int ready = ppoll(fds.data(), count, timeout, nullptr);
        if (ready < 0) {
            // An interrupted ppoll restarts with the remaining time recomputed, so signals do not
            // stretch the wait; any other failure ends it with WAIT_FAILED.
            if (errno == EINTR)
                continue;
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        for (size_t i = 0; i < count; ++i) {
            // Objects with a retry interval are tried every round whatever poll reported; the
            // others only when their descriptor is readable.
            if (!objects[i] || (!(fds[i].revents & POLLIN) && objects[i]->retryInterval() < 0))
                continue;
            switch (objects[i]->acquire()) {
            case KernelObject::Acquired::Signal:
                return WAIT_OBJECT_0 + static_cast<DWORD>(i);
            case KernelObject::Acquired::Abandoned:
                return WAIT_ABANDONED_0 + static_cast<DWORD>(i);
            // Nothing means the object could not be taken this round, for example because another
            // waiter took the signal first; the scan goes on to higher indices and then waits
            // again.
            case KernelObject::Acquired::Nothing:
                break;
            }
        }
        // The deadline is checked after the scan, so a signal found in the last round still wins
        // over the timeout.
        if (deadline.expired())
            return WAIT_TIMEOUT;
    }
}

// Resolves waitable handles; false with ERROR_INVALID_HANDLE for anything else.
bool resolveWaitable(const HANDLE* handles, DWORD count, Waitables* objects) {
    for (DWORD i = 0; i < count; ++i) {
        // Pseudo-handles leave their slot null, so waitForAny never sees them signalled.
        if (handles[i] == kCurrentProcess || handles[i] == kCurrentThread)
            continue;
        auto object = HandleTable::instance().lookup(handles[i]);
        // A handle is waitable only if it has a wait descriptor or a retry interval; anything else
        // fails the whole call before any wait starts.
        if (!object || (object->waitFd() < 0 && object->retryInterval() < 0)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        (*objects)[i] = std::move(object);
    }
    return true;
}

} // namespace

extern "C" {

DWORD WINAPI GetLastError(void) {
    return lastError;
}

void WINAPI SetLastError(DWORD dwErrCode) {
    lastError = dwErrCode;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    // Closing a pseudo-handle succeeds and does nothing.
    if (hObject == kCurrentProcess || hObject == kCurrentThread)
        return TRUE;
    auto& table = HandleTable::instance();
    auto object = table.lookup(hObject);
    // Registry keys, device sets and task handles have their own closing functions.
    if (!object || object->kind() == ObjectKind::RegistryKey ||
        object->kind() == ObjectKind::DeviceInfoList || object->kind() == ObjectKind::MmTask) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // remove can still come back empty if another thread closed the handle after the lookup.
    object = table.remove(hObject);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    return createEvent(bManualReset, bInitialState, lpName != nullptr);
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    return createEvent(bManualReset, bInitialState, lpName != nullptr);
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
    // name is passed only when lpName was given; createMutex treats an empty name like none.
    std::string name = lpName ? lpName : "";
    return createMutex(bInitialOwner, lpName ? &name : nullptr);
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
    // The wide name is converted to UTF-8 before taking the shared path.
    std::string name = lpName ? toUtf8(lpName) : "";
    return createMutex(bInitialOwner, lpName ? &name : nullptr);
}

HANDLE WINAPI OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
    if (lpName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MutexName parsed;
    if (DWORD error = MutexName::parse(toUtf8(lpName), &parsed); error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    bool existed = false;
    // Calls openNamed as createMutex does, but with false where createMutex passes true and as the
    // initial-owner flag; existed is not used here.
    auto mutex = MutexObject::openNamed(parsed, false, false, &existed);
    if (!mutex)
        return nullptr;
    return HandleTable::instance().insert(std::move(mutex));
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
    auto mutex = HandleTable::instance().lookupAs<MutexObject>(hMutex, ObjectKind::Mutex);
    if (!mutex)
        return FALSE;
    // A release the mutex refuses fails with the error release returns.
    if (DWORD error = mutex->release(); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    auto event = HandleTable::instance().lookupAs<EventObject>(hEvent, ObjectKind::Event);
    if (!event)
        return FALSE;
    // The result of set is passed through as the Win32 BOOL, as ResetEvent does with reset.
    return event->set() ? TRUE : FALSE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    auto event = HandleTable::instance().lookupAs<EventObject>(hEvent, ObjectKind::Event);
    if (!event)
        return FALSE;
    return event->reset() ? TRUE : FALSE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    Waitables objects;
    if (!resolveWaitable(&hHandle, 1, &objects))
        return WAIT_FAILED;
    // A single wait is a wait-for-any over one object.
    return waitForAny(objects, 1, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
    // At most MAXIMUM_WAIT_OBJECTS handles fit the fixed Waitables array, so larger counts are
    // refused.
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (bWaitAll) {
        // Waiting for all objects at once is not part of the subset.
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    Waitables objects;
    if (!resolveWaitable(lpHandles, nCount, &objects))
        return WAIT_FAILED;
    return waitForAny(objects, nCount, dwMilliseconds);
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    // Zero only yields the processor.
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    Deadline deadline(dwMilliseconds);
    // nanosleep can end early on a signal, and the loop then sleeps again for whatever the
    // deadline says is left; a null remaining time means no deadline, so the thread pauses until a
    // signal and then keeps pausing.
    while (!deadline.expired()) {
        const timespec* left = deadline.remaining();
        if (left == nullptr) {
            pause();
            continue;
        }
        timespec rest = *left;
        nanosleep(&rest, nullptr);
    }
}

} // extern "C"

namespace mirelto::win32 {

// Hands out a duplicate of an event's descriptor, which is how events reach other processes; the
// caller owns the copy and must close it, while the event keeps its own, and F_DUPFD_CLOEXEC marks
// the copy close-on-exec.
int duplicateEventFd(HANDLE event) {
    auto object = HandleTable::instance().lookupAs<EventObject>(event, ObjectKind::Event);
    if (!object)
        return -1;
    int fd = fcntl(object->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return fd;
}

} // namespace mirelto::win32
