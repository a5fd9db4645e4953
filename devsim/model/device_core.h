// The virtual interface itself, free of any host: its settings, every control
// code with its exact request and reply layouts, command and query packets,
// the mix table, meters, the signal path and the clock's arithmetic.
//
// Two hosts run it: devsimd on Linux (a mutex, a clock thread, descriptors for
// events and sample areas) and the Windows kernel driver (a kernel mutex, a
// system thread, duplicated event handles, sections). What only a host can do
// (take the caller's events, map the sample areas, leave the bus) comes back
// as a HostStep for the host to carry out.
//
// Rules that let the kernel driver compile this: no exceptions, no RTTI, no
// allocation (the object is allocated whole by its host), no standard library
// beyond freestanding headers, no libm. Not thread-safe: the host serialises
// every call.
#pragma once

#include "model/device_state.h"
#include "model/fault_table.h"
#include "model/signal_path.h"

#include <cstddef>
#include <cstdint>

namespace devsim::model {

// Win32 error codes the device answers (values of winerror.h).
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;

class DeviceCore {
  public:
    // What the host must do after a control code answered by the core.
    enum class HostStep : uint32_t {
        None,
        AcceptEvents,  // take the three event handles of the request, then eventsTaken()
        ReleaseEvents, // close the caller's events (empty IOCTL_ASIO_SET_EVENTS)
        ShareAreas,    // fill inputArea/outputArea of the SharedMemoryInfo reply
        LeaveBus,      // the firmware upgrade: the device leaves now, returns after rebootDelayMs
    };

    struct Result {
        uint32_t error = 0;    // Win32 error code; 0 = success
        uint32_t returned = 0; // reply bytes written to `out`
        uint32_t delayMs = 0;  // injected delay before the reply
        HostStep step = HostStep::None;
    };

    // What the clock must do now; a new epoch restarts the clock at tick 0.
    struct ClockPlan {
        bool running;    // audio engine started
        bool streaming;  // a host stream runs: ticks of bufferSize, else engine blocks
        uint32_t frames; // frames per tick
        uint32_t rate;   // Hz
        uint64_t epoch;  // changes whenever timing changes
    };

    // Power-on state of `model` with the test bench's `setup`.
    DeviceCore(const ModelInfo& model, const Setup& setup);
    DeviceCore(const DeviceCore&) = delete;
    DeviceCore& operator=(const DeviceCore&) = delete;

    // One control code from the caller `owner` (a process). `out` has outSize bytes.
    Result control(uint64_t owner, uint32_t code, const void* in, uint32_t inSize, void* out,
                   uint32_t outSize);
    // After AcceptEvents: whether the host could take the handles (ok = false:
    // the request fails with ERROR_INVALID_HANDLE and nothing changes).
    void eventsTaken(uint64_t owner, bool ok);
    // Consumes an injected fault for an open; error 0 = the open goes through.
    uint32_t takeOpenFault(uint32_t* delayMs);
    void handleOpened();
    void handleClosed();
    // The caller `owner` is gone: its stream and events are released. True when
    // the host must close events it holds for that owner.
    bool releaseOwner(uint64_t owner);
    // The device leaves the bus. True when a running stream must get the
    // hardware-stop event; the host closes the events afterwards.
    bool leaveBus();
    bool present() const { return state_.present != 0; }

    ClockPlan clockPlan() const;
    // Further behind than this many periods, the clock gives up catching up and
    // resumes at the present period (the ticks in between count as late).
    static constexpr uint64_t kMaxCatchUp = 8;

    // Nanoseconds from the clock's start to the deadline of tick n.
    static int64_t deadlineNs(uint64_t n, uint32_t frames, uint32_t rate);
    // The tick whose period contains `elapsedNs` after the clock's start (the
    // period of tick n runs from its deadline to the next one).
    static uint64_t tickAt(int64_t elapsedNs, uint32_t frames, uint32_t rate);
    // Ticks skipped by a late clock: counted as late (when streaming).
    void countLate(uint64_t ticks);
    // The clock woke for tick n `elapsedNs` after its start. More than a period
    // late: counted, and when too far behind it resumes at the present tick.
    // Returns the tick to run now.
    uint64_t catchUp(uint64_t n, int64_t elapsedNs, const ClockPlan& plan);
    // A tick of a stream: fills the input half the host reads next, takes the
    // output half it filled during the last period. Areas are laid out as
    // SampleAreaLayout says; null areas: the signal path runs without them.
    // `previousStillSet`: the other half's event was not consumed yet.
    // Returns the half (0 or 1) whose event the host sets, or -1 for none.
    int streamTick(uint64_t tick, int32_t* inputArea, const int32_t* outputArea, bool eventsSet,
                   bool previousStillSet);
    // A block of the engine without a stream (meters and monitoring go on).
    void engineBlock(uint32_t frames);
    void restartClock(); // a new epoch begins: the stream's history is forgotten

    // Test-bench controls; false with a reason in `why` when refused.
    bool setValue(const char* name, const char* value, char* why, size_t whySize);
    bool setGenerator(int channel, const Generator& generator, char* why, size_t whySize);
    void setLoopback(bool on, uint32_t delayFrames);
    bool addFault(const Fault& fault); // false: the table is full
    void clearFaults();
    void addUsbErrors(uint32_t count);
    Setup setup() const;

    // Everything a state dump shows, as plain data.
    const DeviceState& state() const { return state_; }
    // Whether an injected fault still waits for `code` (or for every code).
    bool faultWaitsFor(uint32_t code) const;
    // Adds `count` requests of a known code answered outside the model (in the
    // caller's process) to the counts of a state.
    static void addRequests(DeviceState& state, uint32_t code, uint64_t count);

  private:
    // One control code, its sizes already checked.
    struct Call {
        uint64_t owner;
        uint32_t code;
        const uint8_t* in;
        uint32_t inSize;
        uint8_t* out;
    };
    using Handler = Result (DeviceCore::*)(const Call&);

    static Handler handlerFor(uint32_t code);
    Result startStream(const Call& call);
    Result stopStream(const Call& call);
    Result setEvents(const Call& call);
    Result getBufferSize(const Call& call);
    Result getChannels(const Call& call);
    Result setSampleRate(const Call& call);
    Result getSampleRate(const Call& call);
    Result getSharedMemory(const Call& call);
    Result getPid(const Call& call);
    Result writeMixTable(const Call& call);
    Result setBufferSize(const Call& call);
    Result getUsbLatency(const Call& call);
    Result setUsbLatency(const Call& call);
    Result readMeters(const Call& call);
    Result stopAudio(const Call& call);
    Result startAudio(const Call& call);
    Result setSlowMode(const Call& call);
    Result command(const Call& call);
    Result query(const Call& call);
    Result getStatus(const Call& call);

    bool ownedByOther(uint64_t owner) const { return state_.owner != 0 && state_.owner != owner; }
    void dropOwnerIfIdle();
    void countRequest(uint32_t code);
    // The settings of setValue: true when `name` is one of them; `*why` set when refused.
    bool setTextSetting(const char* name, const char* value, const char** why);
    const char* setNumberSetting(const char* name, uint32_t value, bool* unknown);
    void setAudio(bool on);
    void applyMicSettings();
    void changeTiming();

    DeviceState state_;
    SignalWork work_; // the signal path's working memory (blocks, loopback line)
    SignalPath signal_{state_, work_};
    FaultTable faults_{state_.faults, &state_.faultCount};
};

} // namespace devsim::model
