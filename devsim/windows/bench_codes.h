// The test bench's own control codes of the Windows virtual bus driver, sent to
// its control device (never to the product's device interface): plug a model,
// unplug, set values, generators, loopback, faults, and the state dump. Their
// device type lies outside the product's 0xFFDC, so no product code can reach
// them by mistake. Shared by the kernel driver and its control tool.
#pragma once

#include "model/device_state.h"

#include <cstddef>
#include <cstdint>

namespace devsim::bench {

// The control device, always present while the driver is loaded.
inline constexpr wchar_t kControlDeviceName[] = L"\\Device\\MireltoDevsimBench";
inline constexpr wchar_t kControlLinkName[] = L"\\DosDevices\\MireltoDevsimBench";
inline constexpr char kControlPath[] = "\\\\.\\MireltoDevsimBench";

// Device type 0x8D5E, buffered transfer, any access.
constexpr uint32_t benchCode(uint32_t function) {
    return (0x8D5Eu << 16) | (function << 2);
}

inline constexpr uint32_t kPlug = benchCode(0x900);        // PlugRequest
inline constexpr uint32_t kUnplug = benchCode(0x901);      // none
inline constexpr uint32_t kSetValue = benchCode(0x902);    // ValueRequest -> TextReply (why, when refused)
inline constexpr uint32_t kGenerator = benchCode(0x903);   // GeneratorRequest -> TextReply
inline constexpr uint32_t kLoopback = benchCode(0x904);    // LoopbackRequest
inline constexpr uint32_t kAddFault = benchCode(0x905);    // model::Fault
inline constexpr uint32_t kClearFaults = benchCode(0x906); // none
inline constexpr uint32_t kState = benchCode(0x907);       // -> StateReply
inline constexpr uint32_t kUsbErrors = benchCode(0x908);   // uint32 count
inline constexpr uint32_t kSignals = benchCode(0x909);     // SignalsRequest -> SignalsReply

struct PlugRequest {
    char model[16]; // RV1, RV2, RV2MAX, QS
    uint32_t pid;   // 0: the model's own
    uint32_t reserved;
};

struct ValueRequest {
    char name[32];
    char value[64];
};

struct TextReply {
    char text[128];
};

struct GeneratorRequest {
    int32_t channel; // -1: every input
    uint32_t reserved;
    model::Generator generator;
};

struct LoopbackRequest {
    uint32_t on;
    uint32_t delayFrames;
};

// What only the kernel host knows, beside the model's state.
struct HostState {
    uint32_t plugged;
    uint32_t generation;      // arrivals since the driver started
    uint32_t openHandles;     // on the device interface
    uint32_t clientProcesses; // processes holding mapped sample areas
    uint32_t eventsHeld;      // event handles duplicated from the stream's owner
    uint32_t streamOwner;     // process id of the stream's owner, 0 for none
    // How late each half's event was set after its deadline, in microseconds.
    uint64_t signalLateCount;
    double signalLateMedianUs;
    double signalLateP99Us;
    double signalLateMaxUs;
    // Intervals between consecutive signals of one stream against the nominal period.
    uint64_t periodCount;
    double periodDeviationSumNs;
    double periodDeviationSquaresNs2;
    double nominalPeriodNs;
    wchar_t interfacePath[260]; // the device interface's symbolic link, "" while unplugged
};

// When the clock set each half's event, for timing the path from the device's
// signal to a host in another process. The performance counter is the one
// QueryPerformanceCounter reads.
struct SignalTime {
    int64_t signalNs; // performance counter in nanoseconds, just before the event was set
    uint64_t tick;    // tick of the stream (half = tick % 2)
};

struct SignalsRequest {
    uint64_t from; // index of the first signal wanted within the current stream
};

struct SignalsReply {
    static constexpr uint32_t kMax = 1024;
    uint64_t stream;    // streams begun since the device arrived
    uint64_t signalled; // signals of the current stream so far
    uint64_t first;     // index of entries[0]; older ones are gone from the ring
    uint32_t count;     // entries filled
    uint32_t reserved;
    SignalTime entries[kMax];
};

struct StateReply {
    HostState host;
    model::DeviceState device;
};

} // namespace devsim::bench
