/*
 * Wraps the handle to the bus driver: reopen and close manage it, and control sends one
 * synchronous DeviceIoControl. Each typed request builds on control and maps its outcome to an
 * ASIO error, with readValue sharing that pattern for 32-bit reads. Streaming uses three events
 * handed over with setEvents and a start request. stopStreaming sends the event request with no
 * input, then the stop request.
 */
#include "devicesession.h"

#include "bus_interface.h"
#include "busdevice.h"
#include "debugprint.h"

#include <cmath>
#include <iterator>

namespace {

// What the bus driver accepts for IOCTL_ASIO_SET_SAMPLE_RATE.
constexpr uint32_t kDeviceRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// Called as an argument to debugPrint, so the error is read before the print runs and can
// overwrite it.
int lastError() {
    return static_cast<int>(GetLastError());
}

} // namespace

DeviceSession::~DeviceSession() {
    close();
}

bool DeviceSession::reopen() {
    // Any handle held before is closed first, so a failed open leaves the session with none.
    close();
    handle = openBusDevice(devicePath);
    if (!isDeviceHandle(handle)) {
        // INVALID_HANDLE_VALUE is stored as null, so the session has a single empty state.
        handle = nullptr;
        return false;
    }
    return true;
}

void DeviceSession::close() {
    if (isDeviceHandle(handle)) {
        CloseHandle(handle);
    }
    handle = nullptr;
}

bool DeviceSession::control(DWORD code, const void* request, DWORD requestSize, void* reply, DWORD replySize,
                            DWORD* returned) {
    DWORD bytes = 0;
    // The cast only suits DeviceIoControl's non-const input pointer; with no OVERLAPPED the call
    // blocks until the driver answers.
    BOOL ok = DeviceIoControl(handle, code, const_cast<void*>(request), requestSize, reply, replySize, &bytes,
                              nullptr);
    if (returned != nullptr) {
        *returned = bytes;
    }
    return ok != FALSE;
}

ASIOError DeviceSession::readValue(DWORD code, uint32_t* value, const char* failureFormat) {
    *value = 0;
    if (!control(code, nullptr, 0, value, sizeof *value)) {
        debugPrint(failureFormat, lastError());
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

ASIOError DeviceSession::readSampleRate(uint32_t* rate) {
    return readValue(IOCTL_ASIO_GET_SAMPLE_RATE, rate, "Failed to get  Samplerate Failed: %d\n");
}

ASIOError DeviceSession::writeSampleRate(uint32_t rate) {
    if (!control(IOCTL_ASIO_SET_SAMPLE_RATE, &rate, sizeof rate, nullptr, 0)) {
        debugPrint("Failed to set  Samplerate Failed: %d\n", lastError());
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

ASIOError DeviceSession::readBufferSize(uint32_t* frames) {
    return readValue(IOCTL_ASIO_GET_BUFFER_SIZE, frames, "Failed to get buffer size Failed: %d\n");
}

ASIOError DeviceSession::readChannels(mirelto::ChannelCounts* counts) {
    *counts = {};
    DWORD returned = 0;
    if (!control(IOCTL_ASIO_GET_CHANNELS, nullptr, 0, counts, sizeof *counts, &returned)) {
        debugPrint("send IOCTL_ASIO_GET_CHANNELS failed!!!!! 0x%x\n", static_cast<unsigned>(GetLastError()));
        return ASE_HWMalfunction;
    }
    // DeviceIoControl can succeed while writing no bytes; that counts as having no channel counts.
    return returned == 0 ? ASE_HWMalfunction : ASE_OK;
}

ASIOError DeviceSession::readPid(uint32_t* pid) {
    return readValue(IOCTL_GET_DEVICE_PID, pid, "Failed to get  PID Failed: %d\n");
}

ASIOError DeviceSession::readSharedMemory(mirelto::SharedMemoryInfo* areas) {
    *areas = {};
    if (!control(IOCTL_ASIO_GET_SHARED_MEMORY, nullptr, 0, areas, sizeof *areas)) {
        debugPrint("failed to set input buffers: 0x%x\n", static_cast<unsigned>(GetLastError()));
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

ASIOError DeviceSession::setEvents(const HANDLE events[3]) {
    // Copied into a local array so that the request is exactly three handles, sizeof request
    // bytes.
    HANDLE request[3] = {events[0], events[1], events[2]};
    BYTE reply = 0;
    if (!control(IOCTL_ASIO_SET_EVENTS, request, sizeof request, &reply, sizeof reply)) {
        debugPrint("failed to set event: 0x%x\n", static_cast<unsigned>(GetLastError()));
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

ASIOError DeviceSession::startStreaming() {
    if (!control(IOCTL_ASIO_START, nullptr, 0, nullptr, 0)) {
        debugPrint("failed to Start input buffers: 0x%x\n", static_cast<unsigned>(GetLastError()));
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

void DeviceSession::stopStreaming() {
    BYTE reply = 0;
    // An empty event request withdraws the events; its outcome is ignored so that the stop request
    // is sent either way.
    control(IOCTL_ASIO_SET_EVENTS, nullptr, 0, &reply, sizeof reply);
    if (!control(IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0)) {
        debugPrint("failed to stop: 0x%x\n", static_cast<unsigned>(GetLastError()));
    }
}

bool DeviceSession::acceptsRate(double rate) {
    // Non-finite, non-positive and above-table rates fail before the loop.
    if (!std::isfinite(rate) || rate <= 0.0 || rate > kDeviceRates[std::size(kDeviceRates) - 1]) {
        return false;
    }
    for (uint32_t accepted : kDeviceRates) {
        // The fraction is dropped before comparing: 48000.7 truncates to 48000 and is accepted,
        // while 47999.9 truncates to 47999 and is not.
        if (static_cast<double>(accepted) == std::trunc(rate)) {
            return true;
        }
    }
    return false;
}
