// The host side of the ASIO callbacks: records what the driver calls, from
// whichever thread, without allocating (the streaming path is measured for
// allocations). One TestHost at a time per process, as the callbacks carry no
// context.
#pragma once

#include "asio/iasio.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

struct HostOptions {
    // Answer to kAsioSupportsTimeInfo.
    bool supportsTimeInfo = true;
    // Leave bufferSwitchTimeInfo (or bufferSwitch) empty, as some hosts do.
    bool bufferSwitchTimeInfo = true;
    bool bufferSwitch = true;
    bool asioMessage = true;
};

// One buffer switch as the host saw it.
struct SwitchRecord {
    int32_t index;
    ASIOBool directProcess;
    bool timeInfo;           // through bufferSwitchTimeInfo
    uint64_t samplePosition; // from the time info, or getSamplePosition inside bufferSwitch
    uint64_t systemTime;
    uint32_t timeInfoFlags;
    double sampleRate;
    uint32_t timeCodeLo;
    uint32_t timeCodeHi;
    uint32_t timeCodeFlags;
    bool inputHalfFresh; // the input half of this index held new samples
    DWORD thread;
};

class TestHost {
  public:
    static constexpr size_t kMaxRecords = 8192;

    explicit TestHost(HostOptions options = {});
    ~TestHost();

    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    ASIOCallbacks* callbacks() { return &hostCallbacks; }

    // The driver bufferSwitch asks for the sample position, as hosts do.
    void attach(IASIO* driver) { attached = driver; }
    // Checks, at each switch, that the input half of its index holds new
    // samples, then clears it for the next round.
    void watchInputHalves(int32_t* half0, int32_t* half1, int32_t frames);
    // Fills the output half of each switch's index with `value`, as playback.
    void playInto(int32_t* half0, int32_t* half1, int32_t frames, int32_t value);

    // Runs inside the host's asioMessage for kAsioResetRequest, on the driver's
    // thread, as hosts that rebuild at once do. Set before streaming starts.
    void onResetRequest(std::function<void()> action) { resetAction = std::move(action); }
    // Runs once inside the next buffer switch, on the driver's thread, as
    // hosts that stop or drop the driver from their callback do.
    void inNextSwitch(std::function<void()> action);
    // How long that action took inside the callback.
    std::chrono::milliseconds switchActionTime() const { return std::chrono::milliseconds(actionMs.load()); }
    // Every `every`-th switch takes `ms` longer, as a host that falls behind.
    void slowSwitches(int every, int ms) {
        slowMs = ms;
        slowEvery = every;
    }

    // Between start() and the return of stop(): callbacks outside count as violations.
    void setStreaming(bool on) { streaming = on; }
    int outsideSwitches() const { return outside; }
    // Callbacks entered while another was still running: two threads at once.
    int overlappingSwitches() const { return overlaps; }

    int switches() const { return switchCount; }
    // Switches in [from, to) whose input half held no new samples. A host two
    // periods late clears a half the device has just refilled; the device
    // counts such lateness as missed halves.
    int staleHalves(int from, int to) const;
    const SwitchRecord& record(int i) const { return records[static_cast<size_t>(i)]; }
    // Checks switches [from, to) of one stream: each position `frames` or a
    // multiple on from the last (the first from 0), and the index flipping
    // exactly when an odd number of halves passed, which is the device's order.
    // Empty when they are, else what is wrong; `lost` counts the halves skipped.
    std::string orderViolation(int from, int to, int32_t frames, uint64_t* lost) const;
    int resetRequests() const { return resets; }
    int resyncRequests() const { return resyncs; }
    int timeInfoQueries() const { return timeInfoAsked; }
    int messages() const { return messageCount; }
    int sampleRateChanges() const { return rateChanges; }
    double lastRateChange() const { return lastRate; }
    std::chrono::steady_clock::time_point firstResetAt() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(firstReset.load()));
    }

    // Wait for a count; false on time-out.
    bool waitForSwitches(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForResetRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  private:
    static void onBufferSwitch(int32_t index, ASIOBool directProcess);
    static ASIOTime* onBufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool directProcess);
    static void onSampleRateDidChange(ASIOSampleRate rate);
    static int32_t onAsioMessage(int32_t selector, int32_t value, void* message, double* opt);

    void recordSwitch(SwitchRecord& record);

    static TestHost* current;

    HostOptions options;
    ASIOCallbacks hostCallbacks{};
    IASIO* attached = nullptr;
    std::function<void()> resetAction;
    std::function<void()> switchAction;
    std::atomic<bool> switchActionArmed{false};
    std::atomic<int64_t> actionMs{-1};
    std::atomic<int> slowEvery{0};
    std::atomic<int> slowMs{0};
    std::atomic<int> resyncs{0};
    std::atomic<int32_t*> inputHalves[2] = {};
    std::atomic<int32_t*> outputHalves[2] = {};
    int32_t playbackValue = 0;
    int32_t halfFrames = 0;
    std::atomic<bool> streaming{false};
    std::atomic<int> outside{0};
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::array<SwitchRecord, kMaxRecords> records{};
    std::atomic<int> switchCount{0};
    std::atomic<int> resets{0};
    std::atomic<int> timeInfoAsked{0};
    std::atomic<int> messageCount{0};
    std::atomic<int> rateChanges{0};
    std::atomic<double> lastRate{0.0};
    std::atomic<std::chrono::steady_clock::rep> firstReset{0};
};
