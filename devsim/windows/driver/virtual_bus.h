// The Windows host of the device model: one virtual interface slot behind the
// root-enumerated device node. It owns the model while a device is plugged,
// the two sample-area sections, a view of them in every caller process, the
// stream owner's events (duplicated into this process) and the clock thread.
//
// Wine runs every dispatch routine of a driver on one loop in winedevice.exe
// with the caller's thread identity but winedevice's handle table and address
// space, so the caller's handles are duplicated and the sections are mapped
// into the caller by its process handle (see the notes in the README).
#pragma once

#include "kernel.h"

#include "bench_codes.h"
#include "model/device_core.h"

namespace devsim::kernel {

class VirtualBus {
  public:
    // One open of the device interface; stale once the device has left the bus.
    struct Open {
        uint32_t generation;
    };

    VirtualBus() = default;
    ~VirtualBus();
    VirtualBus(const VirtualBus&) = delete;
    VirtualBus& operator=(const VirtualBus&) = delete;

    // Sections, their views here and the clock thread.
    NTSTATUS start();

    // The device node: its interface was registered (AddDevice), the node
    // started, or it is being removed.
    void attachNode(const UNICODE_STRING& interfaceLink);
    void nodeStarted();
    void nodeRemoved();

    NTSTATUS open(Open** open);
    void close(Open* open);
    // A product control code; `buffer` holds the request and receives the reply.
    NTSTATUS control(Open* open, ULONG code, void* buffer, ULONG inSize, ULONG outSize, ULONG_PTR* returned);
    // A test-bench code on the control device.
    NTSTATUS benchControl(ULONG code, void* buffer, ULONG inSize, ULONG outSize, ULONG_PTR* returned);

  private:
    static constexpr uint32_t kMaxClients = 64;
    static constexpr uint32_t kLateBuckets = 20000; // microseconds; later goes to the last bucket
    static constexpr uint32_t kSignalRing = 8192;

    // A process that called the device: its handle (for duplicating its events
    // and mapping into it) and the sample areas' addresses there.
    struct Client {
        uint64_t pid;
        HANDLE process;
        void* input;
        void* output;
    };

    static void clockEntry(void* self);
    void clockLoop();
    // One period of a running clock; false when the plan changed.
    void clockTick(const model::DeviceCore::ClockPlan& plan, uint64_t tick, int64_t dueNs);
    void resetTiming(const model::DeviceCore::ClockPlan& plan);

    Client* clientFor(uint64_t pid);
    void reapClients();
    bool takeEvents(uint64_t pid, const void* request);
    void closeEvents();
    bool eventStillSet(HANDLE event);
    NTSTATUS shareAreas(uint64_t pid, void* reply);

    NTSTATUS plug(const bench::PlugRequest& request);
    void unplug();
    void arrived();
    void leaveBusLocked(bool reboot);
    void setInterface(bool on);
    void fillState(bench::StateReply* reply);
    void fillSignals(uint64_t from, bench::SignalsReply* reply);
    void noteTimingChange();

    Lock lock_;
    model::DeviceCore* core_ = nullptr;
    model::ModelInfo model_{};
    uint32_t generation_ = 0;
    uint32_t openHandles_ = 0;
    bool nodeStarted_ = false;
    bool interfaceOn_ = false;
    UNICODE_STRING interfaceLink_{};
    wchar_t interfaceLinkText_[260]{};

    // A firmware upgrade sent the device away: it returns at this time with the setup it had.
    int64_t rebootAtNs_ = 0;
    model::Setup rebootSetup_{};

    HANDLE inputSection_ = nullptr;
    HANDLE outputSection_ = nullptr;
    void* inputView_ = nullptr;
    void* outputView_ = nullptr;
    size_t areaBytes_ = 0;
    Client clients_[kMaxClients]{};

    uint64_t eventsOwner_ = 0;
    HANDLE events_[3]{};

    HANDLE clockThread_ = nullptr;
    volatile LONG quit_ = 0;
    volatile LONG timingChanged_ = 0;

    uint8_t* scratch_ = nullptr; // the request, copied out of the buffer the reply overwrites

    // Clock statistics of the current stream.
    uint64_t streamStarts_ = 0;
    bench::SignalTime signals_[kSignalRing]{};
    uint64_t signalled_ = 0; // signals of the current stream
    uint32_t lateUs_[kLateBuckets]{};
    uint64_t lateCount_ = 0;
    int64_t lateMaxNs_ = 0;
    int64_t lastSignalNs_ = 0;
    uint64_t periodCount_ = 0;
    double periodDeviationSum_ = 0;
    double periodDeviationSquares_ = 0;
    double nominalPeriodNs_ = 0;
};

} // namespace devsim::kernel
