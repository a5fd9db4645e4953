// One virtual interface on the bus: its settings, the control codes it answers,
// its stream with the three events, its sample areas, its signal path and the
// clock thread that drives them. All members are guarded by one lock.
#pragma once

#include "daemon/device_model.h"
#include "daemon/fault_table.h"
#include "daemon/latency_histogram.h"
#include "daemon/pi_mutex.h"
#include "daemon/sample_areas.h"
#include "daemon/signal_path.h"
#include "daemon/stream_clock_file.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace devsim {

// What the simulation keeps of a device across a reboot (it is the test
// bench's setup, not device state).
struct SimulationSetup {
    std::vector<Generator> generators;
    bool loopback = false;
    uint32_t loopbackDelay = 64;
    uint32_t rebootDelayMs = 3000;
    uint32_t meterIntervalMs = 100;
    std::string firmwareVersion = "V1.2.3-b07";
    std::vector<Fault> faults;
};

class Device {
  public:
    struct Identity {
        DeviceModel model;
        uint32_t pid = 0;
        std::string serial;
        std::string path;
        uint64_t id = 0;         // unique within the daemon's life, new at every arrival
        uint32_t generation = 1; // arrivals of this serial (a reboot adds one)
    };

    struct Reply {
        uint32_t error = 0;
        std::vector<uint8_t> payload;
        std::vector<int> fds; // borrowed from the device, valid while it lives
        uint32_t delayMs = 0;
        bool leaveBus = false;             // the device reboots: it leaves now and comes back later
        std::vector<uint8_t> leaveCommand; // with leaveBus: the packet that sent it away
    };

    static constexpr uint32_t kDefaultBufferSize = 256;
    static constexpr uint32_t kDefaultSampleRate = 48000;
    static constexpr uint32_t kMinBufferSize = 32;
    static constexpr uint32_t kMaxBufferSize = 2048;
    static constexpr uint32_t kBufferGranularity = 16;
    static constexpr double kPadDb = -20.0;
    static constexpr double kInstrumentDb = -6.0;
    // Distinct unknown codes counted each by itself in requestCounts.
    static constexpr uint32_t kMaxUnknownCodesCounted = 16;

    // realtime: run the clock thread with SCHED_FIFO where permitted.
    // streamClockPath: where the stream clock record appears (empty: none).
    Device(Identity identity, SimulationSetup setup, uint64_t daemonId, bool realtime,
           std::string streamClockPath = {});
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    static SimulationSetup defaultSetup(const DeviceModel& model);
    // Lower-case hex, two digits a byte, as the state shows packets.
    static std::string toHex(const std::vector<uint8_t>& bytes);

    const Identity& identity() const { return identity_; }
    bool present() const;
    // Leaves the bus: a running stream gets the hardware-stopped event and the
    // clock stops. Idempotent.
    void detach();
    // The stream clock file leaves the runtime directory (the device left the
    // bus); readers keep their mappings.
    void removeStreamClock();

    // One control code from process `token`; takes ownership of `fds`.
    Reply control(uint64_t token, uint32_t code, const uint8_t* in, size_t inSize, uint32_t outSize,
                  std::vector<int> fds);
    FaultTable::Effect takeOpenFault();
    void handleOpened();
    void handleClosed();
    // The process `token` is gone: its stream and events are released.
    void releaseOwner(uint64_t token);

    // Test-bench controls; false with a reason when refused.
    bool setValue(const std::string& name, const std::string& value, std::string* why);
    bool setGenerator(int channel, const Generator& generator, std::string* why);
    void setLoopback(bool on, uint32_t delayFrames);
    void addFault(const Fault& fault);
    void clearFaults();
    void addUsbErrors(uint32_t count);

    SimulationSetup setup() const;

  private:
    friend class DeviceStateView;
    using Lock = std::unique_lock<PiMutex>;

    // One control code of process `token`, its size already checked.
    struct Request {
        uint64_t token;
        uint32_t code;
        const uint8_t* in;
        size_t inSize;
        std::vector<int>& fds; // a handler that keeps descriptors takes them out
    };
    // One handler per control code, mutex_ held.
    using CodeHandler = Reply (Device::*)(const Request&);

    Reply dispatch(const Request& request, uint32_t outSize);
    static CodeHandler handlerFor(uint32_t code);
    Reply startStream(const Request& request);
    Reply stopStream(const Request& request);
    Reply setEvents(const Request& request);
    Reply getBufferSize(const Request& request);
    Reply getChannels(const Request& request);
    Reply setSampleRate(const Request& request);
    Reply getSampleRate(const Request& request);
    Reply getSharedMemory(const Request& request);
    Reply getPid(const Request& request);
    Reply writeMixTable(const Request& request);
    Reply setBufferSize(const Request& request);
    Reply getUsbLatency(const Request& request);
    Reply setUsbLatency(const Request& request);
    Reply readMeters(const Request& request);
    Reply stopAudio(const Request& request);
    Reply startAudio(const Request& request);
    Reply setSlowMode(const Request& request);
    Reply command(const Request& request);
    Reply query(const Request& request);
    Reply getStatus(const Request& request);
    bool ownedByOther(uint64_t token) const { return owner_ != 0 && owner_ != token; }
    void closeEvents();
    void dropOwnerIfIdle();
    void countRequest(uint32_t code);
    // The settings of setValue; empty, or why the value is refused.
    std::string setTextSetting(const std::string& name, const std::string& value, bool* handled);
    std::string setNumberSetting(const std::string& name, uint32_t value);
    void applyMicSettings();
    void changeTiming();
    void resetStreamCounters();

    void clockLoop();
    void streamTick(uint64_t tick, int64_t deadlineNs);

    const Identity identity_;
    const uint64_t daemonId_;
    const bool realtime_;
    mutable PiMutex mutex_;
    std::condition_variable_any wake_;
    bool present_ = true;
    bool quit_ = false;

    // Device settings.
    uint32_t bufferSize_ = kDefaultBufferSize;
    uint32_t sampleRate_ = kDefaultSampleRate;
    uint32_t usbLatency_ = 8;
    bool slowMode_ = false;
    bool audioStarted_ = true;
    uint32_t usbErrorCount_ = 0;
    uint32_t pid_;
    std::string firmwareVersion_;
    uint32_t rebootDelayMs_;

    // Preamps, per command-packet channel (1-based in packets).
    struct Mic {
        double gainDb = 0.0;
        bool pad = false;
        bool phantom = false;
        bool instrument = false;
    };
    std::vector<Mic> mics_;
    std::vector<uint16_t> outVolume_;

    // Stream.
    uint64_t owner_ = 0;
    std::array<int, 3> events_{-1, -1, -1};
    bool streaming_ = false;
    uint64_t timingEpoch_ = 0;
    uint64_t halvesSignalled_ = 0;
    uint64_t halvesMissed_ = 0;
    uint64_t ticks_ = 0;
    uint64_t ticksLate_ = 0;
    uint64_t hardwareStops_ = 0;
    LatencyHistogram latency_;

    // What the device received.
    uint64_t commandCount_ = 0;
    std::deque<std::vector<uint8_t>> lastCommands_;
    uint64_t queryCount_ = 0;
    std::deque<std::vector<uint8_t>> lastQueries_;
    uint64_t mixTableWrites_ = 0;
    std::map<uint32_t, uint64_t> requestCounts_;
    uint32_t unknownCodesCounted_ = 0;
    uint64_t otherRequests_ = 0; // unknown codes beyond kMaxUnknownCodesCounted
    int openHandles_ = 0;

    FaultTable faults_;
    SampleAreas areas_;
    SignalPath signal_;
    StreamClockFile streamClock_;
    std::thread clock_;
};

} // namespace devsim
