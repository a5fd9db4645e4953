/*
 * Stands between the code under test and the system DeviceIoControl. Each call is first checked
 * against the list of command packets set to throw. It is then passed on, and its code, a copy of
 * its input bytes and whether the driver succeeded are appended to a shared record. recorded()
 * filters that record by code and clear() empties it, while throwOnCommand() and clearThrows()
 * fill and empty the throw list. One mutex guards both vectors, and a call that throws is neither
 * passed on nor recorded.
 */
#include "devicecalls.h"

#include <windows.h>

#include "control_codes.h"
#include "device_records.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

// With the --wrap=DeviceIoControl link option this name resolves to the system function, so
// calling it bypasses the wrapper below.
extern "C" BOOL WINAPI __real_DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                              DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped);

namespace {

std::mutex guard;
std::vector<devicecalls::Call> calls;
std::vector<std::pair<uint8_t, uint8_t>> throwing;

bool shouldThrow(DWORD code, const void* in, DWORD inSize) {
    if (code != IOCTL_MIXER_SEND_COMMAND || in == nullptr || inSize < mirelto::kCommandPacketSize) {
        return false;
    }
    const auto* packet = static_cast<const uint8_t*>(in);
    // Byte 1 is compared with the op and byte 4 with the channel given to throwOnCommand; packets
    // shorter than kCommandPacketSize or of another control code never throw.
    const std::pair<uint8_t, uint8_t> key{packet[1], packet[4]};
    const std::lock_guard<std::mutex> lock(guard);
    return std::find(throwing.begin(), throwing.end(), key) != throwing.end();
}

} // namespace

extern "C" BOOL WINAPI __wrap_DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                              DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
    if (shouldThrow(code, in, inSize)) {
        throw std::runtime_error("connection to the bus driver lost");
    }
    // The lock is taken only after the driver returns, so the record is appended in order of
    // completion rather than of entry.
    const BOOL result = __real_DeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
    const auto* first = static_cast<const uint8_t*>(in);
    const std::lock_guard<std::mutex> lock(guard);
    // A null input buffer is recorded as empty bytes; ok holds only the driver's BOOL result and
    // nothing of the output buffer.
    calls.push_back({code, first ? std::vector<uint8_t>(first, first + inSize) : std::vector<uint8_t>{},
                     result != FALSE});
    return result;
}

namespace devicecalls {

std::vector<Call> recorded(const std::vector<uint32_t>& codes) {
    const std::lock_guard<std::mutex> lock(guard);
    std::vector<Call> wanted;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(wanted), [&](const Call& call) {
        return std::find(codes.begin(), codes.end(), call.code) != codes.end();
    });
    return wanted;
}

void clear() {
    const std::lock_guard<std::mutex> lock(guard);
    calls.clear();
}

void throwOnCommand(uint8_t op, uint8_t channel) {
    const std::lock_guard<std::mutex> lock(guard);
    throwing.emplace_back(op, channel);
}

void clearThrows() {
    const std::lock_guard<std::mutex> lock(guard);
    throwing.clear();
}

} // namespace devicecalls
