// Records that cross to the bus driver. All fields little-endian, fixed width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mirelto {

// Reply of IOCTL_ASIO_GET_CHANNELS.
struct ChannelCounts {
    uint32_t inputs;
    uint32_t outputs;
};
static_assert(sizeof(ChannelCounts) == 8);

// Reply of IOCTL_ASIO_GET_SHARED_MEMORY: the sample areas mapped into the caller.
// Our bus driver also reports the size in bytes of each area in `areaBytes`, so
// that the ASIO driver can refuse buffer layouts that would not fit.
struct SharedMemoryInfo {
    uint64_t inputArea;
    uint64_t outputArea;
    uint64_t areaBytes;
    uint64_t reserved;
};
static_assert(sizeof(SharedMemoryInfo) == 32);
static_assert(offsetof(SharedMemoryInfo, areaBytes) == 16);

// The routing and gain table, always sent whole with IOCTL_MIXER_WRITE_MIX_TABLE.
struct MixTable {
    double route[256][32]; // route[destination][source], linear gain
    double tail[3][32];    // row 0 holds the output volumes
};
static_assert(sizeof(MixTable) == 66304);
static_assert(offsetof(MixTable, tail) == 65536);

// Rows of MixTable::route: output channel k (from 0) is fed from the hardware
// inputs in row kMixRowFromInputs + k and from the host's playback in row
// kMixRowFromPlayback + k (column j: playback channel j).
inline constexpr uint32_t kMixRowFromInputs = 64;
inline constexpr uint32_t kMixRowFromPlayback = 128;
// Columns of the rows fed from the hardware inputs.
inline constexpr uint32_t kMixColumnInput1 = 0;
inline constexpr uint32_t kMixColumnInput2 = 1;
inline constexpr uint32_t kMixColumnPhoneLeft = 2;
inline constexpr uint32_t kMixColumnPhoneRight = 3;

// Reply of IOCTL_MIXER_READ_METERS; full scale is 2147483647.
struct MeterRecord {
    int32_t level[192];
};
static_assert(sizeof(MeterRecord) == 768);

inline constexpr int32_t kMeterFullScale = 2147483647;

// Vendor command and query packets (IOCTL_MIXER_SEND_COMMAND / IOCTL_MIXER_QUERY_COMMAND).
inline constexpr size_t kCommandPacketSize = 37;
inline constexpr size_t kQueryResponseSize = 32;
// Raw reply of IOCTL_MIXER_GET_STATUS.
inline constexpr size_t kDeviceStatusSize = 7;

// Command packet operation codes.
enum CommandOp : uint8_t {
    kOpOutVolume = 0x03,
    kOpMicVolume = 0x07,
    kOpMic20dB = 0x5A,
    kOpMic48V = 0x5B,
    kOpUpgradeFirmware = 0x60,
    kOpMicInstrument = 0x64,
    kOpFirmwareVersion = 0x65,
};

inline constexpr size_t kFirmwareVersionLength = 10;

// Device PIDs reported by IOCTL_GET_DEVICE_PID.
enum DevicePid : uint32_t {
    kPidRv1 = 1,
    kPidRv2 = 2,
    kPidQs = 15,
    kPidRv2Max = 18,
};

// The models the mixer knows.
struct DeviceModelInfo {
    DevicePid pid;
    const char* name;      // as the mixer's title shows it
    const char* panel;     // the panel class, also the state file's stem
    const char* stateFile; // in the mixer's data directory
};

inline constexpr DeviceModelInfo kDeviceModels[] = {
    {kPidRv1, "RV1", "rv1", "/rv1.ini"},
    {kPidRv2, "RV2", "rv2", "/rv2.ini"},
    {kPidRv2Max, "RV2 MAX", "rv2max", "/rv2max.ini"},
    {kPidQs, "QS", "qs", "/qs.ini"},
};

// The model of a PID, or null for a device the mixer does not know.
constexpr const DeviceModelInfo* findDeviceModel(uint32_t pid) {
    for (const DeviceModelInfo& m : kDeviceModels) {
        if (m.pid == pid)
            return &m;
    }
    return nullptr;
}

} // namespace mirelto
