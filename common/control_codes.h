// The bus driver's control codes. Free of Win32 types so that the virtual bus
// driver, a Linux program, uses the very same numbers.
#pragma once

#include "device_records.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace mirelto {

// Device type 0xFFDC, buffered transfer, any access: 0xFFDC2000 + 4 * (function - 0x800).
constexpr uint32_t busControlCode(uint32_t function) {
    return (0xFFDCu << 16) | (0u << 14) | (function << 2) | 0u;
}

} // namespace mirelto

// Streaming codes, sent by the ASIO driver.
#define IOCTL_ASIO_START mirelto::busControlCode(0x800)
#define IOCTL_ASIO_STOP mirelto::busControlCode(0x801)
#define IOCTL_ASIO_SET_EVENTS mirelto::busControlCode(0x802)
#define IOCTL_ASIO_GET_BUFFER_SIZE mirelto::busControlCode(0x805)
#define IOCTL_ASIO_GET_CHANNELS mirelto::busControlCode(0x806)
#define IOCTL_ASIO_SET_SAMPLE_RATE mirelto::busControlCode(0x807)
#define IOCTL_ASIO_GET_SAMPLE_RATE mirelto::busControlCode(0x808)
#define IOCTL_ASIO_GET_SHARED_MEMORY mirelto::busControlCode(0x80C)

// Sent by both deliverables.
#define IOCTL_GET_DEVICE_PID mirelto::busControlCode(0x821)

// Control codes, sent by the mixer.
#define IOCTL_MIXER_WRITE_MIX_TABLE mirelto::busControlCode(0x810)
#define IOCTL_MIXER_SET_BUFFER_SIZE mirelto::busControlCode(0x811)
#define IOCTL_MIXER_GET_BUFFER_SIZE mirelto::busControlCode(0x812)
#define IOCTL_MIXER_GET_USB_LATENCY mirelto::busControlCode(0x813)
#define IOCTL_MIXER_SET_USB_LATENCY mirelto::busControlCode(0x814)
#define IOCTL_MIXER_READ_METERS mirelto::busControlCode(0x81D)
#define IOCTL_MIXER_STOP_AUDIO mirelto::busControlCode(0x81E)
#define IOCTL_MIXER_START_AUDIO mirelto::busControlCode(0x820)
#define IOCTL_MIXER_ENABLE_USB_SLOW_MODE mirelto::busControlCode(0x824)
#define IOCTL_MIXER_DISABLE_USB_SLOW_MODE mirelto::busControlCode(0x825)
#define IOCTL_MIXER_SEND_COMMAND mirelto::busControlCode(0x827)
#define IOCTL_MIXER_QUERY_COMMAND mirelto::busControlCode(0x828)
#define IOCTL_MIXER_GET_STATUS mirelto::busControlCode(0x830)

namespace mirelto {

// The three event handles of IOCTL_ASIO_SET_EVENTS, in the caller's pointer width.
inline constexpr uint32_t kEventRequestSize = 3 * sizeof(void*);

// Every code the bus driver knows, with its request and reply sizes.
struct ControlCode {
    uint32_t code;
    const char* name;     // the IOCTL_ name
    uint32_t requestSize; // exact input bytes (IOCTL_ASIO_SET_EVENTS also takes none)
    uint32_t replySize;   // output bytes the caller must offer at least
};

inline constexpr ControlCode kControlCodes[] = {
    {IOCTL_ASIO_START, "IOCTL_ASIO_START", 0, 0},
    {IOCTL_ASIO_STOP, "IOCTL_ASIO_STOP", 0, 0},
    {IOCTL_ASIO_SET_EVENTS, "IOCTL_ASIO_SET_EVENTS", kEventRequestSize, 1},
    {IOCTL_ASIO_GET_BUFFER_SIZE, "IOCTL_ASIO_GET_BUFFER_SIZE", 0, 4},
    {IOCTL_ASIO_GET_CHANNELS, "IOCTL_ASIO_GET_CHANNELS", 0, sizeof(ChannelCounts)},
    {IOCTL_ASIO_SET_SAMPLE_RATE, "IOCTL_ASIO_SET_SAMPLE_RATE", 4, 0},
    {IOCTL_ASIO_GET_SAMPLE_RATE, "IOCTL_ASIO_GET_SAMPLE_RATE", 0, 4},
    {IOCTL_ASIO_GET_SHARED_MEMORY, "IOCTL_ASIO_GET_SHARED_MEMORY", 0, sizeof(SharedMemoryInfo)},
    {IOCTL_GET_DEVICE_PID, "IOCTL_GET_DEVICE_PID", 0, 4},
    {IOCTL_MIXER_WRITE_MIX_TABLE, "IOCTL_MIXER_WRITE_MIX_TABLE", sizeof(MixTable), 0},
    {IOCTL_MIXER_SET_BUFFER_SIZE, "IOCTL_MIXER_SET_BUFFER_SIZE", 4, 0},
    {IOCTL_MIXER_GET_BUFFER_SIZE, "IOCTL_MIXER_GET_BUFFER_SIZE", 0, 4},
    {IOCTL_MIXER_GET_USB_LATENCY, "IOCTL_MIXER_GET_USB_LATENCY", 0, 4},
    {IOCTL_MIXER_SET_USB_LATENCY, "IOCTL_MIXER_SET_USB_LATENCY", 4, 0},
    {IOCTL_MIXER_READ_METERS, "IOCTL_MIXER_READ_METERS", 0, sizeof(MeterRecord)},
    {IOCTL_MIXER_STOP_AUDIO, "IOCTL_MIXER_STOP_AUDIO", 0, 0},
    {IOCTL_MIXER_START_AUDIO, "IOCTL_MIXER_START_AUDIO", 0, 0},
    {IOCTL_MIXER_ENABLE_USB_SLOW_MODE, "IOCTL_MIXER_ENABLE_USB_SLOW_MODE", 0, 0},
    {IOCTL_MIXER_DISABLE_USB_SLOW_MODE, "IOCTL_MIXER_DISABLE_USB_SLOW_MODE", 0, 0},
    {IOCTL_MIXER_SEND_COMMAND, "IOCTL_MIXER_SEND_COMMAND", kCommandPacketSize, 0},
    {IOCTL_MIXER_QUERY_COMMAND, "IOCTL_MIXER_QUERY_COMMAND", kCommandPacketSize, kQueryResponseSize},
    {IOCTL_MIXER_GET_STATUS, "IOCTL_MIXER_GET_STATUS", 0, kDeviceStatusSize},
};

// The entry of a code, or null for a code the bus driver does not know.
constexpr const ControlCode* findControlCode(uint32_t code) {
    for (const ControlCode& c : kControlCodes) {
        if (c.code == code)
            return &c;
    }
    return nullptr;
}

// The largest request of any code.
constexpr uint32_t largestControlRequest() {
    uint32_t largest = 0;
    for (const ControlCode& c : kControlCodes)
        largest = c.requestSize > largest ? c.requestSize : largest;
    return largest;
}

} // namespace mirelto

static_assert(IOCTL_ASIO_START == 0xFFDC2000u);
static_assert(IOCTL_ASIO_STOP == 0xFFDC2004u);
static_assert(IOCTL_ASIO_SET_EVENTS == 0xFFDC2008u);
static_assert(IOCTL_ASIO_GET_BUFFER_SIZE == 0xFFDC2014u);
static_assert(IOCTL_ASIO_GET_CHANNELS == 0xFFDC2018u);
static_assert(IOCTL_ASIO_SET_SAMPLE_RATE == 0xFFDC201Cu);
static_assert(IOCTL_ASIO_GET_SAMPLE_RATE == 0xFFDC2020u);
static_assert(IOCTL_ASIO_GET_SHARED_MEMORY == 0xFFDC2030u);
static_assert(IOCTL_GET_DEVICE_PID == 0xFFDC2084u);
static_assert(IOCTL_MIXER_WRITE_MIX_TABLE == 0xFFDC2040u);
static_assert(IOCTL_MIXER_SET_BUFFER_SIZE == 0xFFDC2044u);
static_assert(IOCTL_MIXER_GET_BUFFER_SIZE == 0xFFDC2048u);
static_assert(IOCTL_MIXER_GET_USB_LATENCY == 0xFFDC204Cu);
static_assert(IOCTL_MIXER_SET_USB_LATENCY == 0xFFDC2050u);
static_assert(IOCTL_MIXER_READ_METERS == 0xFFDC2074u);
static_assert(IOCTL_MIXER_STOP_AUDIO == 0xFFDC2078u);
static_assert(IOCTL_MIXER_START_AUDIO == 0xFFDC2080u);
static_assert(IOCTL_MIXER_ENABLE_USB_SLOW_MODE == 0xFFDC2090u);
static_assert(IOCTL_MIXER_DISABLE_USB_SLOW_MODE == 0xFFDC2094u);
static_assert(IOCTL_MIXER_SEND_COMMAND == 0xFFDC209Cu);
static_assert(IOCTL_MIXER_QUERY_COMMAND == 0xFFDC20A0u);
static_assert(IOCTL_MIXER_GET_STATUS == 0xFFDC20C0u);

// The table holds each code once, every one of the scheme's device type.
static_assert([] {
    for (size_t i = 0; i < std::size(mirelto::kControlCodes); ++i) {
        if ((mirelto::kControlCodes[i].code >> 16) != 0xFFDCu)
            return false;
        for (size_t j = 0; j < i; ++j) {
            if (mirelto::kControlCodes[i].code == mirelto::kControlCodes[j].code)
                return false;
        }
    }
    return std::size(mirelto::kControlCodes) == 22;
}());
