// The virtual bus driver's wire protocol between devsimd and its clients (the
// in-process half inside the Win32 stand-in, devsimctl and the test client).
//
// Transport: a Unix seqpacket socket at <runtime dir>/devsim.sock, so every
// message keeps its boundaries and may carry file descriptors (SCM_RIGHTS).
// Every message is a fixed 32-byte header followed by exactly `payloadSize`
// bytes. A connection is one open device handle, one control-tool session, one
// discovery query or one process session; the first bound request decides.
#pragma once

#include <cstddef>
#include <cstdint>

namespace devsim::wire {

inline constexpr uint32_t kMagic = 0x4d535644; // "DVSM" little-endian
inline constexpr uint16_t kVersion = 1;

inline constexpr char kSocketName[] = "devsim.sock";

// A client gives up on a daemon that has not answered within this time and
// treats the device as gone, so that a stopped or wedged daemon hangs nobody.
inline constexpr int kReplyTimeoutMs = 5000;

// Largest request payload the daemon accepts (the mix table is the largest code).
inline constexpr uint32_t kMaxRequestPayload = 128 * 1024;
// Largest reply payload a client accepts (the JSON state of many devices).
inline constexpr uint32_t kMaxReplyPayload = 8 * 1024 * 1024;

enum class Kind : uint16_t {
    // Lists the interface paths of present devices, in plug order.
    // Reply payload: zero-terminated paths one after the other.
    ListDevices = 1,
    // Binds the connection to the device whose path is the payload (no terminator).
    OpenDevice = 2,
    // One control code on a bound connection: `code`, input bytes as payload,
    // `outSize` = the caller's output capacity. Reply payload: the output bytes.
    Control = 3,
    // Control-tool command: payload = arguments, each zero-terminated.
    // Reply payload: text (JSON for queries), error = 0 on success.
    Admin = 4,
    // Makes this connection the life line of the process `token`: when it
    // closes, the daemon releases whatever that process owned (its stream).
    Session = 5,
};

struct RequestHeader {
    uint32_t magic;
    uint16_t version;
    uint16_t kind;
    uint32_t sequence; // echoed in the reply
    uint32_t code;     // control code for Kind::Control
    uint32_t payloadSize;
    uint32_t outSize; // caller's output capacity for Kind::Control
    uint64_t token;   // process token of the caller
};
static_assert(sizeof(RequestHeader) == 32);
static_assert(offsetof(RequestHeader, token) == 24);

// A reply longer than kReplyPartSize comes in parts, one message each, every
// part with its own header (same sequence and error); `more` is 1 on all but
// the last. A message on a seqpacket socket cannot exceed the socket's send
// buffer, so the JSON state of many devices would not fit in one.
struct ReplyHeader {
    uint32_t magic;
    uint16_t version;
    uint16_t kind;
    uint32_t sequence;
    uint32_t error; // Win32 error code, 0 on success
    uint32_t payloadSize;
    uint32_t more;
    uint64_t reserved;
};
static_assert(sizeof(ReplyHeader) == 32);

inline constexpr uint32_t kReplyPartSize = 64 * 1024;

// Reply payload of IOCTL_ASIO_GET_SHARED_MEMORY, carried with two descriptors
// (input area, output area). The in-process half maps them and writes the
// caller's SharedMemoryInfo; daemonId and deviceId name the mapping so a process
// maps each device's areas once.
struct SharedAreaReply {
    uint64_t areaBytes;
    uint64_t daemonId;
    uint64_t deviceId;
};
static_assert(sizeof(SharedAreaReply) == 24);

// Win32 error codes the daemon reports (values of winerror.h).
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;
inline constexpr uint32_t kErrorRevisionMismatch = 1306;

} // namespace devsim::wire
