// Last error, handle closing, events and waits.
#include "event_object.h"
#include "deadline.h"
#include "handle_table.h"
#include "pseudo_handles.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

using namespace mirelto::win32;

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

HANDLE createEvent(BOOL manualReset, BOOL initialState, bool named) {
    if (named) {
        // Events are shared with other processes by handing over their descriptor,
        // not by name.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto event = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
    if (event->fd() < 0) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    HANDLE handle = HandleTable::instance().insert(std::move(event));
    if (handle)
        SetLastError(ERROR_SUCCESS);
    return handle;
}

// The objects of one wait. Kept on the stack: audio threads wait once per
// buffer and must not touch the heap.
using Waitables = std::array<std::shared_ptr<KernelObject>, MAXIMUM_WAIT_OBJECTS>;

// Waits until one of the objects is signalled and takes its signal; the lowest
// index wins when several are.
DWORD waitForAny(const Waitables& objects, DWORD count, DWORD milliseconds) {
    std::array<pollfd, MAXIMUM_WAIT_OBJECTS> fds;
    for (size_t i = 0; i < count; ++i) {
        // Pseudo-handles (null entries) are never signalled: poll skips negative descriptors.
        fds[i] = pollfd{objects[i] ? objects[i]->waitFd() : -1, POLLIN, 0};
    }
    Deadline deadline(milliseconds);
    for (;;) {
        int ready = ppoll(fds.data(), count, deadline.remaining(), nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        for (size_t i = 0; ready > 0 && i < count; ++i) {
            if ((fds[i].revents & POLLIN) && objects[i]->acquire())
                return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
        if (deadline.expired())
            return WAIT_TIMEOUT;
    }
}

// Resolves waitable handles; false with ERROR_INVALID_HANDLE for anything else.
bool resolveWaitable(const HANDLE* handles, DWORD count, Waitables* objects) {
    for (DWORD i = 0; i < count; ++i) {
        if (handles[i] == kCurrentProcess || handles[i] == kCurrentThread)
            continue;
        auto object = HandleTable::instance().lookup(handles[i]);
        if (!object || object->waitFd() < 0) {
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

BOOL WINAPI SetEvent(HANDLE hEvent) {
    auto event = HandleTable::instance().lookupAs<EventObject>(hEvent, ObjectKind::Event);
    if (!event)
        return FALSE;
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
    return waitForAny(objects, 1, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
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
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    Deadline deadline(dwMilliseconds);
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
