// Threads, priorities, processor information and the multimedia task.
#include "handle_table.h"
#include "pseudo_handles.h"
#include "thread_object.h"

#include <avrt.h>
#include <standin_test_hooks.h>

#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace mirelto::win32;

namespace {

// Time-critical threads run SCHED_FIFO at this priority: above ordinary
// real-time helpers, below the kernel's own threads and watchdogs.
constexpr int kTimeCriticalFifoPriority = 70;

// The class GetPriorityClass reports; it changes only when SetPriorityClass succeeds, and is
// recorded rather than applied to the process's scheduling.
std::atomic<DWORD> priorityClass{NORMAL_PRIORITY_CLASS};
// The last valid class asked for, stored even when real-time is refused, for
// MireltoTestRequestedPriorityClass.
std::atomic<DWORD> requestedPriorityClass{NORMAL_PRIORITY_CLASS};

// A table entry that only marks a task; CloseHandle refuses this kind, so
// AvRevertMmThreadCharacteristics is its only way out of the table.
class MmTaskObject : public KernelObject {
  public:
    ObjectKind kind() const override { return ObjectKind::MmTask; }
};

// Which thread joined which task, until AvRevertMmThreadCharacteristics.
struct MmTaskMembership {
    HANDLE task;
    // Kernel thread id, from GetCurrentThreadId, of the thread that joined.
    DWORD threadId;
    // Task name as the caller spelled it, not as the list spells it.
    std::string name;
};
// Guards mmTaskMemberships, which any thread can reach through the Av functions and the test hook.
std::mutex mmTaskMutex;
std::vector<MmTaskMembership> mmTaskMemberships;

// Only the single class values listed pass; combined bits fail.
bool validPriorityClass(DWORD value) {
    switch (value) {
    case IDLE_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS:
        return true;
    default:
        return false;
    }
}

bool validThreadPriority(int value) {
    switch (value) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        return true;
    default:
        return false;
    }
}

// Whether this process may use real-time scheduling: tried on a short-lived
// thread so that no thread of the caller changes.
bool realtimePermitted() {
    // PTHREAD_EXPLICIT_SCHED makes the probe use the FIFO policy given here instead of inheriting
    // the caller's, so pthread_create fails exactly when real-time scheduling is not allowed and
    // its success is the answer.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
    sched_param parameter{};
    parameter.sched_priority = 1;
    pthread_attr_setschedparam(&attributes, &parameter);
    pthread_t probe;
    int rc = pthread_create(
        &probe, &attributes, [](void*) -> void* { return nullptr; }, nullptr);
    pthread_attr_destroy(&attributes);
    // Each check creates and joins a thread, so callers pay that cost every time.
    if (rc != 0)
        return false;
    pthread_join(probe, nullptr);
    return true;
}

// The thread a handle names: a CreateThread handle or the current-thread pseudo-handle.
bool resolveThread(HANDLE handle, pthread_t* thread, std::shared_ptr<ThreadObject>* object) {
    // For the pseudo-handle *object stays empty, which callers use to choose currentScheduling; a
    // filled object keeps a table thread alive while the caller holds it.
    if (handle == kCurrentThread) {
        *thread = pthread_self();
        return true;
    }
    auto found = HandleTable::instance().lookupAs<ThreadObject>(handle, ObjectKind::Thread);
    if (!found)
        return false;
    *thread = found->nativeHandle();
    *object = std::move(found);
    return true;
}

// The scheduling record of the thread a handle names; null with the error set.
ThreadObject::Scheduling* schedulingOf(HANDLE handle) {
    pthread_t thread;
    std::shared_ptr<ThreadObject> object;
    if (!resolveThread(handle, &thread, &object))
        return nullptr;
    // An empty object means the current thread, whose record is currentScheduling.
    return object ? &object->scheduling() : &ThreadObject::currentScheduling();
}

} // namespace

extern "C" {

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    // Flags other than CREATE_SUSPENDED and STACK_SIZE_PARAM_IS_A_RESERVATION are refused;
    // dwStackSize goes to ThreadObject::start unchanged.
    if (lpStartAddress == nullptr ||
        (dwCreationFlags & ~(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread =
        ThreadObject::start(lpStartAddress, lpParameter, dwStackSize, dwCreationFlags & CREATE_SUSPENDED);
    if (!thread)
        return nullptr;
    // The id is read before the table takes its reference.
    DWORD id = thread->threadId();
    HANDLE handle = HandleTable::instance().insert(thread);
    if (!handle) {
        // The thread exists already; without a handle nobody can resume it, so let
        // it run rather than leave it parked for ever.
        thread->resume();
        return nullptr;
    }
    if (lpThreadId)
        *lpThreadId = id;
    return handle;
}

DWORD WINAPI ResumeThread(HANDLE hThread) {
    auto thread = HandleTable::instance().lookupAs<ThreadObject>(hThread, ObjectKind::Thread);
    // (DWORD)-1 is the Win32 failure value of ResumeThread.
    if (!thread)
        return static_cast<DWORD>(-1);
    return thread->resume();
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    // The calling thread is running by definition, so its pseudo-handle reports STILL_ACTIVE.
    if (hThread == kCurrentThread) {
        if (lpExitCode)
            *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto thread = HandleTable::instance().lookupAs<ThreadObject>(hThread, ObjectKind::Thread);
    if (!thread)
        return FALSE;
    if (lpExitCode == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    *lpExitCode = thread->exitCode();
    return TRUE;
}

DWORD WINAPI GetCurrentThreadId(void) {
    // The kernel thread id, unique across the system while the thread lives; the task memberships
    // are keyed by it.
    return static_cast<DWORD>(syscall(SYS_gettid));
}

HANDLE WINAPI GetCurrentThread(void) {
    return kCurrentThread;
}

DWORD WINAPI GetCurrentProcessId(void) {
    return static_cast<DWORD>(getpid());
}

HANDLE WINAPI GetCurrentProcess(void) {
    return kCurrentProcess;
}

// The real-time class is granted only where the process may schedule real-time
// threads; elsewhere the call fails with ERROR_PRIVILEGE_NOT_HELD (Windows would
// silently give the high class instead) so that the caller's log tells the truth.
BOOL WINAPI SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass) {
    if (hProcess != kCurrentProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!validPriorityClass(dwPriorityClass)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    requestedPriorityClass.store(dwPriorityClass);
    // The requested class is stored first, so a refused real-time request is still visible to the
    // test hook while priorityClass keeps its old value.
    if (dwPriorityClass == REALTIME_PRIORITY_CLASS && !realtimePermitted()) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    priorityClass.store(dwPriorityClass);
    return TRUE;
}

DWORD WINAPI GetPriorityClass(HANDLE hProcess) {
    if (hProcess != kCurrentProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return priorityClass.load();
}

// Time-critical maps to SCHED_FIFO; every other level to the ordinary time-sharing
// policy. Without the right to real-time scheduling, time-critical fails with
// ERROR_PRIVILEGE_NOT_HELD.
BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
    pthread_t thread;
    std::shared_ptr<ThreadObject> object;
    if (!resolveThread(hThread, &thread, &object))
        return FALSE;
    if (!validThreadPriority(nPriority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The requested level is stored before the attempt and the effective one only after
    // pthread_setschedparam succeeds, so the two differ after a refused time-critical request.
    ThreadObject::Scheduling& scheduling = object ? object->scheduling() : ThreadObject::currentScheduling();
    scheduling.requestedPriority.store(nPriority);
    // Zero-initialized because SCHED_OTHER requires a static priority of 0; every level but
    // time-critical thus schedules alike and differs only in what GetThreadPriority reports.
    sched_param parameter{};
    int policy = SCHED_OTHER;
    if (nPriority == THREAD_PRIORITY_TIME_CRITICAL) {
        policy = SCHED_FIFO;
        parameter.sched_priority = kTimeCriticalFifoPriority;
    }
    int rc = pthread_setschedparam(thread, policy, &parameter);
    if (rc != 0) {
        // EPERM means real-time scheduling is not allowed; any other failure is reported as a bad
        // handle.
        SetLastError(rc == EPERM ? ERROR_PRIVILEGE_NOT_HELD : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    scheduling.priority.store(nPriority);
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
    ThreadObject::Scheduling* scheduling = schedulingOf(hThread);
    // Reports the last level set successfully, not a value read back from the kernel.
    return scheduling ? scheduling->priority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

// Linux has no dynamic priority boost to disable; the setting is only kept for
// GetThreadPriorityBoost.
BOOL WINAPI SetThreadPriorityBoost(HANDLE hThread, BOOL bDisablePriorityBoost) {
    ThreadObject::Scheduling* scheduling = schedulingOf(hThread);
    if (scheduling == nullptr)
        return FALSE;
    scheduling->boostDisabled.store(bDisablePriorityBoost ? TRUE : FALSE);
    return TRUE;
}

BOOL WINAPI GetThreadPriorityBoost(HANDLE hThread, PBOOL pDisablePriorityBoost) {
    ThreadObject::Scheduling* scheduling = schedulingOf(hThread);
    if (scheduling == nullptr)
        return FALSE;
    if (pDisablePriorityBoost == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    *pDisablePriorityBoost = scheduling->boostDisabled.load();
    return TRUE;
}

DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE hThread, DWORD_PTR dwThreadAffinityMask) {
    pthread_t thread;
    std::shared_ptr<ThreadObject> object;
    if (!resolveThread(hThread, &thread, &object))
        return 0;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // sched_getaffinity with 0 reads the calling thread's set, which bounds the request even when
    // another thread is the target.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Windows refuses an empty mask and processors outside the process's own set.
    cpu_set_t requested;
    CPU_ZERO(&requested);
    // Each set bit names a CPU, and one outside the allowed set fails the call before anything
    // changes: with CPUs 0 to 3 allowed, 0b101 requests CPUs 0 and 2, while 0b10000 fails.
    for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * 8; ++cpu) {
        if (!(dwThreadAffinityMask & (DWORD_PTR{1} << cpu)))
            continue;
        if (!CPU_ISSET(cpu, &allowed)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        CPU_SET(cpu, &requested);
    }
    if (CPU_COUNT(&requested) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    cpu_set_t previous;
    CPU_ZERO(&previous);
    // The old set is read before the new one is applied so that it can be returned as the previous
    // mask.
    if (pthread_getaffinity_np(thread, sizeof previous, &previous) != 0 ||
        pthread_setaffinity_np(thread, sizeof requested, &requested) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD_PTR mask = 0;
    // Only CPUs below 64 fit in the returned mask.
    for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * 8; ++cpu) {
        if (CPU_ISSET(cpu, &previous))
            mask |= DWORD_PTR{1} << cpu;
    }
    return mask;
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
    if (lpSystemInfo == nullptr)
        return;
    *lpSystemInfo = SYSTEM_INFO{};
    // A processor count below one from sysconf, including its -1 error, is raised to 1.
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    if (processors < 1)
        processors = 1;
    lpSystemInfo->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    lpSystemInfo->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
    lpSystemInfo->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    lpSystemInfo->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7ffffffeffffULL);
    lpSystemInfo->dwNumberOfProcessors = static_cast<DWORD>(processors);
    // 4 processors give (1<<4)-1 = 0xF; 64 or more set every bit, because shifting by 64 or more
    // is undefined.
    lpSystemInfo->dwActiveProcessorMask = processors >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << processors) - 1;
    lpSystemInfo->dwProcessorType = 8664;
    lpSystemInfo->dwAllocationGranularity = 65536;
}

// The task is remembered only; the thread's scheduling is what SetThreadPriority gave it.
HANDLE WINAPI AvSetMmThreadCharacteristicsA(LPCSTR TaskName, LPDWORD TaskIndex) {
    static const char* const tasks[] = {"Audio",    "Capture",   "Distribution",  "Games",
                                        "Playback", "Pro Audio", "Window Manager"};
    if (TaskName == nullptr) {
        SetLastError(ERROR_INVALID_TASK_NAME);
        return nullptr;
    }
    if (TaskIndex == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    bool known = false;
    // Names match the fixed list ignoring case.
    for (const char* task : tasks)
        known = known || strcasecmp(task, TaskName) == 0;
    if (!known) {
        SetLastError(ERROR_INVALID_TASK_NAME);
        return nullptr;
    }
    static std::atomic<DWORD> nextIndex{1};
    // A zero index gets a fresh one from a counter starting at 1; a nonzero index is left as
    // given.
    if (*TaskIndex == 0)
        *TaskIndex = nextIndex.fetch_add(1);
    // Each call makes a new handle and a new membership for the calling thread, so a thread that
    // calls twice has two.
    HANDLE task = HandleTable::instance().insert(std::make_shared<MmTaskObject>());
    if (task != nullptr) {
        std::lock_guard lock(mmTaskMutex);
        mmTaskMemberships.push_back({task, GetCurrentThreadId(), TaskName});
    }
    return task;
}

BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE AvrtHandle) {
    // removeIf only removes MmTask handles, so handles of other kinds passed here stay open.
    if (!HandleTable::instance().removeIf(AvrtHandle, ObjectKind::MmTask)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(mmTaskMutex);
    // Drops the membership recorded with this handle.
    std::erase_if(mmTaskMemberships, [&](const MmTaskMembership& m) { return m.task == AvrtHandle; });
    return TRUE;
}

BOOL WINAPI MireltoTestThreadMmTask(DWORD threadId, LPSTR name, DWORD size) {
    std::lock_guard lock(mmTaskMutex);
    // Searches from the newest membership, so a thread's latest task wins.
    for (auto m = mmTaskMemberships.rbegin(); m != mmTaskMemberships.rend(); ++m) {
        if (m->threadId != threadId)
            continue;
        if (name != nullptr && size > 0) {
            // The name is cut to size-1 bytes and always terminated: "Pro Audio" with size 4 gives
            // "Pro"; a null buffer still returns TRUE when the thread has a task.
            size_t length = std::min<size_t>(m->name.size(), size - 1);
            std::memcpy(name, m->name.data(), length);
            name[length] = '\0';
        }
        return TRUE;
    }
    return FALSE;
}

DWORD WINAPI MireltoTestRequestedPriorityClass(void) {
    return requestedPriorityClass.load();
}

int WINAPI MireltoTestRequestedThreadPriority(HANDLE hThread) {
    ThreadObject::Scheduling* scheduling = schedulingOf(hThread);
    // The last valid level asked for, stored even when pthread_setschedparam refused it.
    return scheduling ? scheduling->requestedPriority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL WINAPI MireltoTestRealtimePermitted(void) {
    // Runs the probe anew on each call.
    return realtimePermitted() ? TRUE : FALSE;
}

} // extern "C"
