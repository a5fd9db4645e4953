// One virtual interface on the bus: the device model (model/device_core.h)
// hosted on Linux. The host adds what the model cannot do itself: the lock,
// the clock thread and its sleeping, the callers' event descriptors, the
// memory-file sample areas, the stream clock file and the latency histogram.
#pragma once

#include "daemon/latency_histogram.h"
#include "daemon/pi_mutex.h"
#include "daemon/sample_areas.h"
#include "daemon/status_page_file.h"
#include "daemon/stream_clock_file.h"
#include "model/device_core.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace devsim {

class Device {
  public:
    struct Identity {
        model::ModelInfo model{};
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

    // What an injected fault does to an open: error 0 lets it through.
    struct OpenFault {
        uint32_t error = 0;
        uint32_t delayMs = 0;
    };

    // The model's state with the host's timing figures, taken at one moment.
    struct Snapshot {
        std::unique_ptr<model::DeviceState> state;
        uint64_t latencyCount = 0;
        double latencyMedianUs = 0.0;
        double latencyP99Us = 0.0;
        double latencyMaxUs = 0.0;
    };

    // realtime: run the clock thread with SCHED_FIFO where permitted.
    // streamClockPath: where the stream clock record appears (empty: none).
    Device(Identity identity, const model::Setup& setup, uint64_t daemonId, bool realtime,
           std::string streamClockPath = {});
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const Identity& identity() const { return identity_; }
    // The status page handed to each process that opens the device (-1: none).
    int statusPageFd() const { return statusPage_.fd(); }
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
    OpenFault takeOpenFault();
    void handleOpened();
    void handleClosed();
    // The process `token` is gone: its stream and events are released.
    void releaseOwner(uint64_t token);

    // Test-bench controls; false with a reason when refused.
    bool setValue(const std::string& name, const std::string& value, std::string* why);
    bool setGenerator(int channel, const model::Generator& generator, std::string* why);
    void setLoopback(bool on, uint32_t delayFrames);
    bool addFault(const model::Fault& fault); // false: the table is full
    void clearFaults();
    void addUsbErrors(uint32_t count);

    model::Setup setup() const;
    Snapshot snapshot() const;

  private:
    using Lock = std::unique_lock<PiMutex>;

    // After a call into the model: the clock learns of new timing, a new
    // stream forgets the latencies of the last one.
    class Change {
      public:
        explicit Change(Device& device);
        ~Change();

      private:
        Device& device_;
        uint64_t epoch_;
        uint64_t streamStarts_;
    };

    void closeEvents();
    // What the status page says, from the model's state (mutex_ held).
    void publishStatus();
    void clockLoop();
    void streamTick(uint64_t tick, int64_t deadlineNs);

    const Identity identity_;
    const uint64_t daemonId_;
    const bool realtime_;
    mutable PiMutex mutex_;
    std::condition_variable_any wake_;
    bool quit_ = false;

    const std::unique_ptr<model::DeviceCore> core_;
    std::array<int, 3> events_{-1, -1, -1};
    LatencyHistogram latency_;
    SampleAreas areas_;
    StatusPageFile statusPage_;
    StreamClockFile streamClock_;
    std::thread clock_;
};

} // namespace devsim
