// Plain data of the device model: the models, the test bench's setup, the
// state a dump shows and the signal path's working memory. Fixed-size and
// trivially copyable, so that a kernel driver holds them without a heap and
// copies DeviceState whole to its control tool.
#pragma once

#include "device_records.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace devsim::model {

// The largest model has 14 outputs; more would only grow every device's
// working memory (about 2 MB at 16).
inline constexpr uint32_t kMaxChannels = 16;
inline constexpr uint32_t kMeterEntries = 192;
// Meter entries: inputs from 0, outputs from 64, host playback from 128.
inline constexpr uint32_t kOutputMeterBase = 64;
inline constexpr uint32_t kPlaybackMeterBase = 128;
inline constexpr uint32_t kLastPackets = 16;
inline constexpr uint32_t kKnownCodes = 22;
// Distinct unknown codes counted each by itself; further ones count as other.
inline constexpr uint32_t kMaxUnknownCodesCounted = 16;
inline constexpr uint32_t kMaxFaults = 64;
inline constexpr uint32_t kFirmwareBytes = mirelto::kFirmwareVersionLength;
inline constexpr uint32_t kMaxLoopbackDelay = 4096;

inline constexpr uint32_t kDefaultBufferSize = 256;
inline constexpr uint32_t kDefaultSampleRate = 48000;
inline constexpr uint32_t kMinBufferSize = 32;
inline constexpr uint32_t kMaxBufferSize = 2048;
inline constexpr uint32_t kBufferGranularity = 16;

struct ModelInfo {
    char name[16];        // as devsimctl spells it: RV1, RV2, RV2MAX, QS
    uint32_t pid;         // reported by IOCTL_GET_DEVICE_PID
    uint32_t inputs;      // hardware inputs = host recording channels
    uint32_t outputs;     // hardware outputs = host playback channels
    uint32_t micChannels; // command-packet channels of the microphone preamps
    uint32_t stereoMic;   // 1: one preamp drives the input pair 0 and 1 (RV1, QS)
    uint32_t reserved;
    double maxMicGainDb; // gain range of the preamps
};
static_assert(sizeof(ModelInfo) == 48);

// The model by devsimctl name (case-insensitive, blanks ignored), or null.
const ModelInfo* findModel(const char* name);
// The model of a PID, or null.
const ModelInfo* findModelByPid(uint32_t pid);

struct Generator {
    enum class Signal : uint32_t { Silence, Sine, Noise };
    Signal signal = Signal::Silence;
    uint32_t reserved = 0;
    double frequency = 1000.0; // Hz, sine only
    double levelDb = -18.0;    // peak level in dBFS
};
static_assert(sizeof(Generator) == 24);

// Injected into one device: failing, empty or slow replies to chosen control
// codes, and refused opens.
struct Fault {
    enum class Target : uint32_t { Code, AllCodes, Open };
    enum class Action : uint32_t { Fail, ZeroLength, Delay };
    Target target = Target::Code;
    uint32_t code = 0;
    Action action = Action::Fail;
    uint32_t error = 0;   // Fail
    uint32_t delayMs = 0; // Delay
    uint32_t reserved = 0;
    int64_t remaining = 1; // requests still affected; negative = until cleared
    uint64_t after = 0;    // matching requests still let through before it acts
};
static_assert(sizeof(Fault) == 40);

// What the simulation keeps of a device across a reboot: the test bench's
// setup, not device state.
struct Setup {
    Generator generators[kMaxChannels]; // per input
    uint32_t loopback = 0;
    uint32_t loopbackDelay = 64;
    uint32_t rebootDelayMs = 3000;
    uint32_t meterIntervalMs = 100;
    uint8_t firmwareVersion[kFirmwareBytes] = {'V', '1', '.', '2', '.', '3', '-', 'b', '0', '7'};
    uint8_t reserved[2] = {};
    uint32_t faultCount = 0;
    Fault faults[kMaxFaults];
};

// Power-on setup of a model: tones on the microphone and phone inputs.
Setup defaultSetup(const ModelInfo& model);

struct MicState {
    double gainDb;
    uint8_t pad;
    uint8_t phantom;
    uint8_t instrument;
    uint8_t reserved[5];
};
static_assert(sizeof(MicState) == 16);

// The last command or query packets, oldest first.
struct PacketRing {
    uint32_t count; // held, at most kLastPackets
    uint32_t next;  // slot of the next packet
    uint8_t packets[kLastPackets][mirelto::kCommandPacketSize];
    uint8_t reserved[8];

    const uint8_t* at(uint32_t i) const {
        const uint32_t first = count < kLastPackets ? 0 : next;
        return packets[(first + i) % kLastPackets];
    }
    void push(const uint8_t* packet) {
        for (size_t b = 0; b < mirelto::kCommandPacketSize; ++b)
            packets[next][b] = packet[b];
        next = (next + 1) % kLastPackets;
        if (count < kLastPackets)
            ++count;
    }
};
static_assert(sizeof(PacketRing) == 8 + kLastPackets * mirelto::kCommandPacketSize + 8);

struct RequestCount {
    uint32_t code;
    uint32_t reserved;
    uint64_t count;
};

// Everything a state dump shows of the device model. Zero-filled at power-on,
// so padding never carries stale bytes.
struct DeviceState {
    static constexpr uint32_t kMagic = 0x54535644; // "DVST" little-endian
    static constexpr uint32_t kVersion = 1;

    uint32_t magic;
    uint32_t version;
    uint32_t size; // sizeof(DeviceState)
    uint32_t reserved0;
    ModelInfo model;

    // Settings.
    uint32_t pid;
    uint32_t sampleRate;
    uint32_t bufferSize;
    uint32_t usbLatency;
    uint32_t usbErrorCount;
    uint32_t rebootDelayMs;
    uint8_t slowMode;
    uint8_t audioStarted;
    uint8_t present;
    uint8_t streaming;
    uint8_t eventsSet; // the owner's three events are held
    uint8_t loopback;
    uint8_t firmwareVersion[kFirmwareBytes];
    int32_t openHandles;
    uint32_t meterIntervalMs;
    uint32_t loopbackDelay;
    uint32_t reserved2;

    // Stream.
    uint64_t owner; // the process that owns stream and events, 0 = none
    uint64_t timingEpoch;
    uint64_t halvesSignalled;
    uint64_t halvesMissed; // a half whose event was still set at the next tick
    uint64_t ticks;
    uint64_t ticksLate;
    uint64_t hardwareStops;
    uint64_t streamStarts; // host streams begun: a host keeping timing figures resets them
    // The same two counts over every stream since power-on: a test that saw a
    // host stop and start again (a reset followed) judges all its streams.
    uint64_t halvesMissedTotal;
    uint64_t ticksLateTotal;

    // Preamps per command-packet channel (1-based in packets), output volumes.
    MicState mics[kMaxChannels];
    uint16_t outVolume[kMaxChannels];

    // What the device received.
    uint64_t commandCount;
    uint64_t queryCount;
    uint64_t mixTableWrites;
    PacketRing lastCommands;
    PacketRing lastQueries;
    mirelto::MixTable mixTable;

    // Signal path.
    Generator generators[kMaxChannels];
    double inputGainDb[kMaxChannels];
    double peaks[kMeterEntries]; // of the last complete meter interval, 0..1

    // Known codes and the first unknown ones, in order of first arrival.
    uint32_t requestCountEntries;
    uint32_t unknownCodesCounted;
    uint64_t otherRequests; // unknown codes beyond kMaxUnknownCodesCounted
    RequestCount requestCounts[kKnownCodes + kMaxUnknownCodesCounted];

    uint32_t faultCount;
    uint32_t reserved1;
    Fault faults[kMaxFaults];
};
static_assert(std::is_trivially_copyable_v<DeviceState> && std::is_standard_layout_v<DeviceState>);
static_assert(offsetof(DeviceState, model) == 16);
static_assert(offsetof(DeviceState, owner) % 8 == 0 && offsetof(DeviceState, mixTable) % 8 == 0);
static_assert(sizeof(DeviceState) % 8 == 0);

// A peak (0..1) as a meter reads it: full scale 2147483647, rounded.
inline int32_t meterLevel(double peak) {
    const double x = peak < -1.0 ? -1.0 : peak > 1.0 ? 1.0 : peak;
    const double scaled = x * mirelto::kMeterFullScale;
    return static_cast<int32_t>(scaled < 0.0 ? scaled - 0.5 : scaled + 0.5);
}

// The shared sample areas (input and output): half h of channel k at byte
// (k * 2 + h) * bufferFrames * 4.
struct SampleAreaLayout {
    static constexpr uint32_t kChannels = 128;
    static constexpr uint32_t kMaxFrames = kMaxBufferSize;
    static constexpr size_t kAreaBytes = size_t{kChannels} * 2 * kMaxFrames * sizeof(int32_t);

    static constexpr size_t sampleOffset(uint32_t channel, uint32_t half, uint32_t bufferFrames) {
        return (size_t{channel} * 2 + half) * bufferFrames;
    }
    static constexpr size_t byteOffset(uint32_t channel, uint32_t half, uint32_t bufferFrames) {
        return sampleOffset(channel, half, bufferFrames) * sizeof(int32_t);
    }
};
static_assert(SampleAreaLayout::kAreaBytes == 2 * 1024 * 1024);

// One path from a source to an output with its gain.
struct Route {
    uint32_t output;
    uint32_t fromPlayback; // 1: host playback, 0: a hardware input
    uint32_t source;
    uint32_t reserved;
    double gain;
};

// The signal path's working memory: derived values, blocks and the loopback line.
struct SignalWork {
    static constexpr uint32_t kMaxBlockFrames = kMaxBufferSize;
    static constexpr uint32_t kLoopbackRing = 8192; // a block and the longest delay behind it
    static constexpr uint32_t kMaxRoutes = kMaxChannels * kMaxChannels * 2;

    double phase[kMaxChannels];
    uint64_t noiseState[kMaxChannels];
    double amplitude[kMaxChannels]; // of each generator, linear
    double inputGain[kMaxChannels]; // linear
    double outputVolume[kMaxChannels];
    Route routes[kMaxRoutes];
    uint32_t routeCount;
    uint32_t framesInInterval;
    int64_t streamFrame;
    double current[kMeterEntries];   // peaks of the meter interval under way
    double blockPeak[kMeterEntries]; // peaks of the block under way
    double loopbackLine[kMaxChannels][kLoopbackRing];
    double inputBlock[kMaxChannels][kMaxBlockFrames];
    double playbackBlock[kMaxChannels][kMaxBlockFrames];
    double outputBlock[kMaxChannels][kMaxBlockFrames];
};
static_assert(SignalWork::kLoopbackRing >= SignalWork::kMaxBlockFrames + kMaxLoopbackDelay);

} // namespace devsim::model
