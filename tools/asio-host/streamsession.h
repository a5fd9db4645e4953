// Streams through a driver as a host does: set the rate, create buffers for
// the chosen channels, start, play a test signal, and stop after the given
// time. Honours reset requests as hosts do when asked to (stop, dispose,
// re-read the preferred size, create the buffers again, start); each buffer
// configuration is one segment of the run. The callbacks are plain C functions
// without a context pointer, so one session at a time is active per process.
#pragma once

#include "asio/iasio.h"
#include "callbacklog.h"
#include "roundtripprobe.h"
#include "testsignal.h"

#include <atomic>
#include <string>
#include <vector>

namespace asiohost {

class StreamSession {
  public:
    // Called first thing in every buffer switch, on the driver's thread.
    using SwitchHook = void (*)(void* context, int32_t index, int64_t entryNs);

    struct Options {
        double seconds = 5.0;
        int32_t bufferSize = 0;  // 0: the driver's preferred size
        double sampleRate = 0.0; // 0: keep the driver's rate
        std::vector<int32_t> outputs{0, 1};
        std::vector<int32_t> inputs{0, 1};
        // Record the inputs numbered as the outputs, those the driver has.
        bool inputsFromOutputs = true;
        TestSignal::Kind signal = TestSignal::Kind::Sine;
        bool timeInfo = true;      // answer kAsioSupportsTimeInfo with 1
        bool followResets = false; // rebuild the buffers on a reset request
        bool controlPanel = false; // ask for the control panel once streaming
        // ... that long after the first start, as when a user clicks later;
        // right after start the mixer may still be busy with start's message.
        double controlPanelAfter = 0.0;
        bool probe = true; // measure the round trip
        SwitchHook hook = nullptr;
        void* hookContext = nullptr;
    };

    struct Segment {
        int32_t bufferSize = 0;
        ASIOError createResult = ASE_OK;
        ASIOError startResult = ASE_NotPresent;
        ASIOError latenciesResult = ASE_NotPresent;
        int32_t inputLatency = 0;
        int32_t outputLatency = 0;
        size_t firstSwitch = 0; // range in the callback log
        size_t endSwitch = 0;
        size_t firstRoundTrip = 0; // range in the probe's results
        size_t endRoundTrip = 0;
        uint32_t lostProbes = 0;
        int64_t startNs = 0; // host clock
        int64_t stopNs = 0;
    };

    struct Outcome {
        bool ok = false;   // streamed at least one segment without a setup error
        std::string error; // the first setup error
        double sampleRate = 0.0;
        int32_t preferredBufferSize = 0; // as getBufferSize reported it before the first segment
        bool timeInfoUsed = false;       // the driver asked and the host said yes
        std::vector<int32_t> outputChannels;
        std::vector<std::string> outputNames;
        std::vector<int32_t> inputChannels;
        std::vector<std::string> inputNames;
        std::vector<Segment> segments;
        uint32_t resetRequests = 0;
        std::vector<int64_t> resetRequestNs; // the first 64, host clock, relative to the first start
        uint32_t resetsFollowed = 0;
        uint32_t resyncRequests = 0;
        uint32_t latencyChanges = 0;
        uint32_t sampleRateChanges = 0;
        uint32_t callbacksOutsideStartStop = 0;
        uint32_t invalidIndexes = 0;
        bool controlPanelAsked = false;
        ASIOError controlPanelResult = ASE_OK;
        int64_t controlPanelNs = 0; // when it was asked, relative to the first start
        bool interrupted = false;   // ended early by a signal
        int64_t runNs = 0;          // from the first start to the last stop
    };

    StreamSession(IASIO* driver, Options options);
    ~StreamSession();
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    // Streams for the given time (or until requestStop).
    Outcome run();
    // Ends run() early; safe from a signal handler.
    static void requestStop();

    const CallbackLog& log() const { return log_; }
    const RoundTripProbe& probe() const { return probe_; }

  private:
    static void bufferSwitch(int32_t index, ASIOBool directProcess);
    static ASIOTime* bufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool directProcess);
    static void sampleRateDidChange(ASIOSampleRate rate);
    static int32_t asioMessage(int32_t selector, int32_t value, void* message, double* opt);

    void onSwitch(int32_t index, const ASIOTime* time);
    bool prepare(Outcome& outcome);
    bool beginSegment(int32_t bufferSize, Outcome& outcome);
    void endSegment(Outcome& outcome);
    void askForControlPanel(Outcome& outcome);

    IASIO* driver_;
    const Options options_;
    ASIOCallbacks callbacks_{};
    std::vector<ASIOBufferInfo> buffers_; // inputs first, then outputs
    size_t inputCount_ = 0;
    int32_t frames_ = 0;
    int probeInput_ = -1; // position in buffers_, -1: none
    int probeOutput_ = -1;
    TestSignal signal_;
    RoundTripProbe probe_;
    CallbackLog log_;
    int64_t firstStartNs_ = 0;
    uint32_t lostAtSegmentStart_ = 0;

    // Written by the callbacks, read by the main thread.
    std::atomic<bool> inWindow_{false}; // between start and the return of stop
    std::atomic<bool> resetPending_{false};
    std::atomic<bool> timeInfoAsked_{false};
    std::atomic<uint32_t> resetCount_{0};
    std::atomic<uint32_t> resyncCount_{0};
    std::atomic<uint32_t> latencyChangeCount_{0};
    std::atomic<uint32_t> rateChangeCount_{0};
    std::atomic<uint32_t> outsideCount_{0};
    std::atomic<uint32_t> invalidIndexCount_{0};
    static constexpr size_t kMaxResetTimes = 64;
    std::atomic<int64_t> resetTimes_[kMaxResetTimes] = {};
};

} // namespace asiohost
