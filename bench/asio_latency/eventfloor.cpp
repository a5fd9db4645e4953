/*
 * Measures how soon a thread of this process wakes after the bus driver's own half events fire on
 * Windows. run opens the device and creates four auto-reset events, then starts a waiter thread.
 * The waiter takes the streaming thread's process class, priority, affinity and "Pro Audio" task,
 * and stamps each wake on half 0 or 1. run hands the first three events to the driver and starts
 * the stream only after the waiter is ready. At the end it withdraws the events, stops the stream
 * and sets the fourth event, which ends the wait loop before the handles close.
 */
#include "eventfloor.h"

#include "perfcounter.h"

#include <avrt.h>
#include <windows.h>

#include "bus_interface.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// Reads GetLastError, so it must be called straight after the failing call. The message is cut to
// 159 characters.
std::string errorText(const char* what) {
    char text[160];
    std::snprintf(text, sizeof(text), "%s (error %lu)", what, static_cast<unsigned long>(GetLastError()));
    return text;
}

// As the ASIO driver sets up its streaming thread.
void takeDriverThreadSettings() {
    SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
    HANDLE self = GetCurrentThread();
    SetThreadPriorityBoost(self, TRUE);
    SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL);
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const DWORD processors = system.dwNumberOfProcessors;
    // With four or more processors the mask is the first four. With fewer it covers all of them:
    // for example, 2 processors give (1 << 2) - 1 = 0x3.
    SetThreadAffinityMask(self, processors >= 4 ? 0xF : (static_cast<DWORD_PTR>(1) << processors) - 1);
}

} // namespace

EventFloor::Result EventFloor::run(const std::wstring& devicePath, double seconds, size_t room) {
    Result r;
    // Both vectors get at least room entries up front, and the waiter stops recording at capacity.
    // No reallocation happens on the timed path, and wakes past capacity are dropped.
    r.wakeNs.reserve(room);
    r.index.reserve(room);
    HANDLE device =
        CreateFileW(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        r.error = errorText("cannot open the device");
        return r;
    }
    // Half 0, half 1, hardware stop, as the ASIO driver hands them over; then our quit.
    HANDLE events[4] = {};
    for (HANDLE& e : events)
        e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    BYTE reply = 0;
    DWORD returned = 0;
    std::atomic<bool> ready{false};
    std::thread waiter([&] {
        takeDriverThreadSettings();
        DWORD taskIndex = 0;
        HANDLE task = AvSetMmThreadCharacteristicsA("Pro Audio", &taskIndex);
        r.proAudioTask = task != nullptr;
        r.threadPriority = GetThreadPriority(GetCurrentThread());
        ready = true;
        for (;;) {
            const DWORD waited = WaitForMultipleObjects(4, events, FALSE, 2000);
            const int64_t now = perfCounterNs();
            // Any result other than half 0 or 1 ends the loop: the hardware stop, the quit event,
            // the 2-second time-out or a failed wait.
            if (waited != WAIT_OBJECT_0 && waited != WAIT_OBJECT_0 + 1)
                break;
            if (r.wakeNs.size() < r.wakeNs.capacity()) {
                r.wakeNs.push_back(now);
                r.index.push_back(static_cast<int32_t>(waited - WAIT_OBJECT_0));
            }
        }
        if (task != nullptr)
            AvRevertMmThreadCharacteristics(task);
    });
    // The driver gets the events only once the waiter holds its priorities, so no half is taken at
    // default settings.
    while (!ready)
        Sleep(1);
    // Only the first three handles go to the driver. events[3] stays private as the quit signal.
    if (!DeviceIoControl(device, IOCTL_ASIO_SET_EVENTS, events, 3 * sizeof(HANDLE), &reply, 1, &returned,
                         nullptr)) {
        r.error = errorText("IOCTL_ASIO_SET_EVENTS failed");
    } else if (!DeviceIoControl(device, IOCTL_ASIO_START, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        r.error = errorText("IOCTL_ASIO_START failed");
    } else {
        Sleep(static_cast<DWORD>(seconds * 1000.0));
        r.ok = true;
    }
    // Withdrawn before the stop, in the ASIO driver's order.
    DeviceIoControl(device, IOCTL_ASIO_SET_EVENTS, nullptr, 0, &reply, 1, &returned, nullptr);
    DeviceIoControl(device, IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0, &returned, nullptr);
    // Lets the waiter leave at once instead of at its time-out, including when the stream never
    // started.
    SetEvent(events[3]);
    waiter.join();
    for (HANDLE e : events)
        CloseHandle(e);
    CloseHandle(device);
    return r;
}
