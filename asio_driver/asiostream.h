// One running stream: the three events the bus driver signals, the
// time-critical thread that waits on them and hands halves to the host in the
// device's order, and the time info it reports. The thread touches only this
// object, the timeline and the host's callbacks, never the driver object, so
// that a host may stop or release the driver from inside a callback. With a
// device handle of its own, the thread reads the device's buffer size for each
// half before the host gets it.
#pragma once

#include "asio/iasio.h"
#include "driverthread.h"
#include "timeline.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

struct StreamSetup {
    ASIOCallbacks* callbacks;
    bool timeInfoMode;
    int32_t frames;
    double sampleRate;
    bool timeCodeRead;
    uint32_t pendingTimeInfoFlags;
    std::shared_ptr<Timeline> timeline;
};

class AsioStream {
  public:
    // Null when an event cannot be created.
    using Owner = std::unique_ptr<AsioStream, void (*)(AsioStream*)>;
    static Owner create(const StreamSetup& setup);

    // Half 0 ready, half 1 ready, hardware stopped: the request of IOCTL_ASIO_SET_EVENTS.
    const HANDLE* deviceEvents() const { return events; }
    // Creates the thread suspended, sets its scheduling and resumes it; false
    // when the thread cannot be created.
    bool launch();

    // From the host's threads while streaming.
    void noteSampleRate(double rate);
    void noteTimeInfoChange(uint32_t flags);
    void setTimeCodeRead(bool on) { timeCodeRead = on; }

    // The device stopped (hardware-stop event) and the host was asked for a reset.
    bool endedByDevice() const { return deviceEnded.load(); }

    // Waits at most `ms` until no streaming thread of this process is left
    // (one whose stop gave up waiting may still be inside the host's callback).
    static bool waitForNoThread(DWORD ms);
    // True on a streaming thread, which can never wait for itself.
    static bool onStreamingThread();

    // Ends the thread and lets go of the stream. Waits a bounded time, and not
    // at all on the streaming thread itself: the thread then frees the stream
    // once the host's callback returned.
    static void finish(AsioStream* stream);

  private:
    explicit AsioStream(const StreamSetup& setup);
    ~AsioStream();

    static DWORD WINAPI threadProcedure(LPVOID parameter);
    void run();
    void deliver(int32_t index, uint64_t frames);
    void endByDevice();
    void askForReset();
    // Reports lost halves, at most once per kResyncIntervalMs; one held back
    // goes out with the first half after the interval.
    void noteLoss(bool force);
    // Whether the device still runs halves of the prepared size.
    bool layoutHolds();

    HANDLE events[3] = {};
    HANDLE quit = nullptr;
    DriverThread thread;
    // The streaming thread's own: the driver object's may be closed by the host's threads.
    HANDLE sizeReader = INVALID_HANDLE_VALUE;
    bool layoutBroken = false;
    bool resyncSent = false;
    bool resyncHeld = false;
    DWORD lastResyncMs = 0;
    std::atomic<bool> ending{false};
    std::atomic<bool> deviceEnded{false};

    ASIOCallbacks* const callbacks;
    const bool timeInfoMode;
    const int32_t frames;
    const std::shared_ptr<Timeline> timeline;
    std::atomic<double> sampleRate;
    std::atomic<bool> timeCodeRead;
    // Time-info change bits from the host's threads, merged at the next buffer.
    std::atomic<uint32_t> pendingTimeInfoFlags;
    // Owned by the streaming thread; handed to bufferSwitchTimeInfo.
    ASIOTime asioTime{};
};
