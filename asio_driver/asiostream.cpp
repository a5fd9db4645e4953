#include "asiostream.h"

#include "bus_interface.h"
#include "busdevice.h"
#include "debugprint.h"

#include <avrt.h>
#include <mmsystem.h>

#include <new>

namespace {

constexpr DWORD kStreamWaitMs = 500;
// Waits without any half before the device counts as gone (its bus driver
// died or hangs): about 2 s.
constexpr int kSilentWaits = 4;
constexpr DWORD kFinishWaitMs = 2000;
constexpr DWORD kQuitIndex = 3;
// A host restarts its engine at each resync request: under steady overruns one
// per lost half (26/s at 64 frames) would keep it restarting.
constexpr DWORD kResyncIntervalMs = 500;

// Streaming threads of this process still running, abandoned ones included.
std::atomic<int> liveThreads{0};
thread_local bool isStreamingThread = false;

// Index of the "Pro Audio" task, 0 until a streaming thread has joined it once.
std::atomic<DWORD> mmTaskIndex{0};

} // namespace

AsioStream::Owner AsioStream::create(const StreamSetup& setup) {
    Owner stream(new (std::nothrow) AsioStream(setup), finish);
    if (!stream) {
        return stream;
    }
    for (HANDLE& event : stream->events) {
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    stream->quit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (HANDLE event : {stream->events[0], stream->events[1], stream->events[2], stream->quit}) {
        if (event == nullptr) {
            return {nullptr, finish};
        }
    }
    return stream;
}

AsioStream::AsioStream(const StreamSetup& setup)
    : callbacks(setup.callbacks), timeInfoMode(setup.timeInfoMode), frames(setup.frames),
      timeline(setup.timeline), sampleRate(setup.sampleRate), timeCodeRead(setup.timeCodeRead),
      pendingTimeInfoFlags(setup.pendingTimeInfoFlags) {
    asioTime.timeInfo.speed = 1.0;
    asioTime.timeInfo.sampleRate = setup.sampleRate;
    asioTime.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    asioTime.timeCode.speed = 1.0;
}

AsioStream::~AsioStream() {
    for (HANDLE event : {events[0], events[1], events[2], quit}) {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
}

bool AsioStream::waitForNoThread(DWORD ms) {
    const DWORD startMs = timeGetTime();
    while (liveThreads.load() > 0) {
        if (timeGetTime() - startMs >= ms) {
            return false;
        }
        Sleep(5);
    }
    return true;
}

bool AsioStream::onStreamingThread() {
    return isStreamingThread;
}

bool AsioStream::launch() {
    ++liveThreads;
    if (!thread.create(threadProcedure, this, CREATE_SUSPENDED)) {
        --liveThreads;
        // "创建线程失败 Created ID is %d!\n"
        debugPrint("\xb4\xb4\xbd\xa8\xcf\xdf\xb3\xcc\xca\xa7\xb0\xdc Created ID is %d!\n", 0);
        return false;
    }
    HANDLE handle = thread.handle();
    debugPrint("ASIOThreadHandle Created ID is %d!, Task Id is %d\n", static_cast<int>(thread.id()),
               static_cast<int>(mmTaskIndex.load()));

    // Each failure is only logged: streaming goes on with whatever was set.
    if (!SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS)) {
        debugPrint(
            "\xc9\xe8\xd6\xc3\xbd\xf8\xb3\xcc\xd3\xc5\xcf\xc8\xbc\xb6\xca\xa7\xb0\xdc"); // "设置进程优先级失败"
    }
    if (!SetThreadPriorityBoost(handle, TRUE)) {
        debugPrint(
            "\xbd\xfb\xd3\xc3\xd3\xc5\xcf\xc8\xbc\xb6\xcc\xe1\xc9\xfd\xca\xa7\xb0\xdc"); // "禁用优先级提升失败"
    }
    if (!SetThreadPriority(handle, THREAD_PRIORITY_TIME_CRITICAL)) {
        debugPrint(
            "\xc9\xe8\xd6\xc3\xcf\xdf\xb3\xcc\xd3\xc5\xcf\xc8\xbc\xb6\xca\xa7\xb0\xdc"); // "设置线程优先级失败"
    }
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    DWORD processors = system.dwNumberOfProcessors;
    DWORD_PTR mask = processors >= 4 ? 0xF : (static_cast<DWORD_PTR>(1) << processors) - 1;
    if (SetThreadAffinityMask(handle, mask) == 0) {
        debugPrint("SetThreadAffinityMask failed: %d\n", static_cast<int>(GetLastError()));
    }
    ResumeThread(handle);
    debugPrint("Timer On Func!\n");
    return true;
}

void AsioStream::noteSampleRate(double rate) {
    sampleRate = rate;
    pendingTimeInfoFlags |= kSampleRateChanged;
}

void AsioStream::noteTimeInfoChange(uint32_t flags) {
    pendingTimeInfoFlags |= flags;
}

void AsioStream::finish(AsioStream* stream) {
    if (stream == nullptr) {
        return;
    }
    stream->ending = true;
    if (stream->quit != nullptr) {
        SetEvent(stream->quit);
    }
    if (stream->thread.handle() == nullptr) {
        debugPrint("Timer Off ASIOThreadHandle is NULL!\n");
    } else {
        debugPrint("Timer Off ASIOThreadHandle is not NULL!\n");
        // Not ended in time (a blocking host callback), or this is the thread
        // itself: it frees the stream when it leaves.
        stream->thread.join(kFinishWaitMs);
        debugPrint("Timer Off ASIOThreadHandle is not NULL need Close Handle!\n");
        debugPrint("Timer Off ASIOThreadHandle Close Handle Success!\n");
    }
    if (stream->thread.ownerLetsGo()) {
        delete stream;
    }
}

DWORD WINAPI AsioStream::threadProcedure(LPVOID parameter) {
    AsioStream* stream = static_cast<AsioStream*>(parameter);
    isStreamingThread = true;
    stream->run();
    --liveThreads;
    if (stream->thread.threadLetsGo()) {
        delete stream;
    }
    return 0;
}

void AsioStream::run() {
    DWORD taskIndex = 0;
    HANDLE task = AvSetMmThreadCharacteristicsA("Pro Audio", &taskIndex);
    if (task == nullptr) {
        debugPrint("AvSetMmThreadCharacteristics failed: %d\n", static_cast<int>(GetLastError()));
    } else {
        mmTaskIndex = taskIndex;
    }
    debugPrint("Start ASIO Audio Thread!\n");

    sizeReader = openBusDevice();

    const HANDLE waits[4] = {events[0], events[1], events[2], quit};
    // The first half sets the order: it is never a loss.
    int32_t expected = -1;
    int silentWaits = 0;
    while (!ending) {
        DWORD waited = WaitForMultipleObjects(4, waits, FALSE, kStreamWaitMs);
        if (ending || waited == WAIT_OBJECT_0 + kQuitIndex) {
            break;
        }
        if (waited == WAIT_TIMEOUT) {
            // The host hears of the silence once and the stream waits on: a
            // host that defers the reset gets its halves when the device is back.
            if (++silentWaits == kSilentWaits) {
                debugPrint("No buffer from the device for 2 s: asking the host for a reset.\n");
                askForReset();
            }
            continue;
        }
        const bool resumed = silentWaits >= kSilentWaits;
        silentWaits = 0;
        if (waited == WAIT_OBJECT_0 + 2) {
            debugPrint("Hardware Stop! Envent is %d\n", 2);
            debugPrint("Hardware stop.\n");
            endByDevice();
            break;
        }
        if (waited != WAIT_OBJECT_0 && waited != WAIT_OBJECT_0 + 1) {
            break; // a failed wait: the host only ever sees the indexes 0 and 1
        }
        const int32_t index = static_cast<int32_t>(waited - WAIT_OBJECT_0);
        if (!layoutHolds()) {
            continue;
        }
        if (expected < 0 || index == expected) {
            if (resumed) {
                noteLoss(true);
            }
            deliver(index, static_cast<uint64_t>(frames));
        } else if (!resumed && WaitForSingleObject(events[expected], 0) == WAIT_OBJECT_0) {
            // Both halves were ready (a late callback): the older one first.
            deliver(expected, static_cast<uint64_t>(frames));
            deliver(index, static_cast<uint64_t>(frames));
        } else {
            // The expected half came and went while the host was busy: the
            // position counts what the device played, and the host hears of it.
            noteLoss(resumed);
            deliver(index, 2 * static_cast<uint64_t>(frames));
        }
        if (resyncHeld) {
            noteLoss(false);
        }
        expected = 1 - index;
    }

    if (isDeviceHandle(sizeReader)) {
        CloseHandle(sizeReader);
    }
    if (task != nullptr) {
        AvRevertMmThreadCharacteristics(task);
    }
    debugPrint("End ASIO Audio Thread %d!\n", static_cast<int>(reinterpret_cast<intptr_t>(task)));
}

void AsioStream::endByDevice() {
    deviceEnded = true;
    askForReset();
}

void AsioStream::askForReset() {
    if (!ending && callbacks->asioMessage != nullptr) {
        callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
}

void AsioStream::noteLoss(bool force) {
    const DWORD now = timeGetTime();
    if (!force && resyncSent && now - lastResyncMs < kResyncIntervalMs) {
        resyncHeld = true;
        return;
    }
    resyncHeld = false;
    resyncSent = true;
    lastResyncMs = now;
    if (!ending && callbacks->asioMessage != nullptr) {
        callbacks->asioMessage(kAsioResyncRequest, 0, nullptr, nullptr);
    }
}

// Why no switch of the wrong layout gets through: the size is read after the
// half's event, so the answer is the device's size at a moment after it
// signalled the half. The device changes its size only with its engine
// stopped, and the first half of a new size comes a whole period of audio
// after the engine started again. An answer of the prepared size therefore
// means the half was signalled under the prepared layout, unless the size went
// away and came back between the signal and this read: two changes, six
// control codes and a period at the other size, within one wake-up of this
// thread. The bus driver answers the read in this thread, a kernel call with
// no other thread or process to wait for, so the check costs the half next to
// nothing.
bool AsioStream::layoutHolds() {
    if (layoutBroken) {
        return false;
    }
    if (!isDeviceHandle(sizeReader)) {
        // Lost with a device that went away: a fresh handle, only ever after a failure.
        sizeReader = openBusDevice();
    }
    uint32_t deviceFrames = 0;
    DWORD returned = 0;
    if (!isDeviceHandle(sizeReader) ||
        !DeviceIoControl(sizeReader, IOCTL_ASIO_GET_BUFFER_SIZE, nullptr, 0, &deviceFrames,
                         sizeof deviceFrames, &returned, nullptr)) {
        if (isDeviceHandle(sizeReader)) {
            CloseHandle(sizeReader); // a handle the device dropped stays useless
        }
        sizeReader = INVALID_HANDLE_VALUE;
        return false; // unread: the device is going, its hardware stop follows
    }
    if (returned != sizeof deviceFrames || deviceFrames == 0) {
        return false;
    }
    if (deviceFrames != static_cast<uint32_t>(frames)) {
        // The host's buffers no longer fit the device's halves: not one more
        // switch with them, and the host rebuilds.
        debugPrint("The device's buffer size changed from %d to %d: asking the host for a reset.\n",
                   static_cast<int>(frames), static_cast<int>(deviceFrames));
        layoutBroken = true;
        askForReset();
        return false;
    }
    return true;
}

// The streaming path: no allocation, no logging, no control code.
void AsioStream::deliver(int32_t index, uint64_t advance) {
    if (ending) {
        return;
    }
    const uint64_t now = static_cast<uint64_t>(timeGetTime()) * 1000000u;
    timeline->advance(advance, now);
    if (!timeInfoMode) {
        if (callbacks->bufferSwitch != nullptr) {
            callbacks->bufferSwitch(index, ASIOTrue);
        }
        return;
    }
    const uint32_t changes = pendingTimeInfoFlags.exchange(0);
    asioTime.timeInfo.flags |= changes;
    if (changes & kSampleRateChanged) {
        asioTime.timeInfo.sampleRate = sampleRate;
    }
    timeline->read(&asioTime.timeInfo.samplePosition, &asioTime.timeInfo.systemTime);
    if (timeCodeRead) {
        // The time code runs 600 seconds of frames ahead of the sample position.
        asioTime.timeCode.flags = kTcValid | kTcRunning;
        asioTime.timeCode.timeCodeSamples.hi = 0;
        asioTime.timeCode.timeCodeSamples.lo = asioTime.timeInfo.samplePosition.lo +
                                               static_cast<uint32_t>(static_cast<int64_t>(sampleRate * 600));
    } else {
        asioTime.timeCode.flags = 0;
        asioTime.timeCode.timeCodeSamples = {};
    }
    // A host that answers kAsioSupportsTimeInfo but leaves bufferSwitchTimeInfo
    // empty still gets its buffers.
    if (callbacks->bufferSwitchTimeInfo != nullptr) {
        callbacks->bufferSwitchTimeInfo(&asioTime, index, ASIOTrue);
    } else if (callbacks->bufferSwitch != nullptr) {
        callbacks->bufferSwitch(index, ASIOTrue);
    }
    // Each change is reported once.
    asioTime.timeInfo.flags &= ~(kSampleRateChanged | kClockSourceChanged);
}
