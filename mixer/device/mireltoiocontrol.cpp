/*
 * Opens the bus driver's device interface through SetupAPI and issues every mixer operation as a
 * synchronous DeviceIoControl on that one handle. Each operation funnels into control, which
 * returns false while no handle is open, so calls before openDevice or after closeDevice fail
 * without reaching the driver. Command-packet operations build a CommandPacket and send it through
 * sendCommand, or through queryCommand when a reply is read, inside guarded, so that an exception
 * becomes a logged false. The static helpers convert between decibels, linear gain and meter
 * levels without touching the device.
 */
#include "mireltoiocontrol.h"

#include <setupapi.h>

#include "bus_interface.h"
#include "debuglog.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <memory>

namespace {

constexpr double kMuteDb = -80.0;
constexpr double kMaxDb = 6.0;

// The command-packet and firmware operations never let an exception out: they
// report it on one standard-error line and return false.
template <typename Body> bool guarded(const char* prefix, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        std::cerr << prefix << e.what() << std::endl;
    } catch (...) {
        std::cerr << prefix << "Unknown error" << std::endl;
    }
    return false;
}

struct DeviceInfoSetCloser {
    // Frees the device information set on every return path of openDevice.
    void operator()(void* set) const { SetupDiDestroyDeviceInfoList(set); }
};
using DeviceInfoSet = std::unique_ptr<void, DeviceInfoSetCloser>;

struct LocalFreer {
    // The detail buffer comes from LocalAlloc, so it has to go back through LocalFree.
    void operator()(void* memory) const { LocalFree(memory); }
};
using InterfaceDetail = std::unique_ptr<SP_DEVICE_INTERFACE_DETAIL_DATA_W, LocalFreer>;

} // namespace

// Starts closed; rawStatus_ is zeroed, so a first failed status read unpacks zeros.
MireltoIoControl::MireltoIoControl() : device_(INVALID_HANDLE_VALUE), rawStatus_{} {}

MireltoIoControl::~MireltoIoControl() {
    // Releases the handle, so an owner need not call closeDevice itself.
    closeDevice();
}

bool MireltoIoControl::openDevice() {
    const GUID* interfaceClass = &mirelto::kBusInterfaceClass;
    HDEVINFO rawSet =
        SetupDiGetClassDevsW(interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (rawSet == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DeviceInfoSet deviceInfo(rawSet);

    // Only the first interface is used; a second connected unit is never reached.
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof(interfaceData);
    // Fails when no interface of the class is present, and the handle stays closed.
    if (!SetupDiEnumDeviceInterfaces(rawSet, nullptr, interfaceClass, 0, &interfaceData)) {
        return false;
    }

    DWORD detailSize = 0;
    // This first call has no buffer and only asks for the size it needs; its failure is expected,
    // and a size of 0 means there is no usable interface.
    SetupDiGetDeviceInterfaceDetailW(rawSet, &interfaceData, nullptr, 0, &detailSize, nullptr);
    if (detailSize == 0) {
        return false;
    }
    const InterfaceDetail detail(
        static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(LocalAlloc(LMEM_ZEROINIT, detailSize)));
    if (!detail) {
        return false;
    }
    // cbSize must be the fixed struct size, not detailSize, which also covers the variable device
    // path.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(rawSet, &interfaceData, detail.get(), detailSize, nullptr,
                                          nullptr)) {
        return false;
    }

    // Opened for reading and writing with sharing, so other handles to the device can stay open;
    // on failure CreateFileW returns INVALID_HANDLE_VALUE, which isOpen reads as closed.
    device_ =
        CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return isOpen();
}

void MireltoIoControl::closeDevice() {
    if (isOpen()) {
        CloseHandle(device_);
        // Resetting the handle makes a second close, and the one in the destructor, do nothing.
        device_ = INVALID_HANDLE_VALUE;
    }
}

bool MireltoIoControl::control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
    // Every operation passes through here, so all of them fail while no handle is open.
    if (!isOpen()) {
        return false;
    }
    // The byte count is required for a synchronous call but never examined.
    DWORD returned = 0;
    // No OVERLAPPED is passed, so the call blocks until the driver completes it.
    return DeviceIoControl(device_, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr) !=
           FALSE;
}

bool MireltoIoControl::readValue(DWORD code, uint32_t& value) {
    // The caller's value is written only on success, so it keeps its old content when the read
    // fails.
    uint32_t buffer = 0;
    if (!control(code, nullptr, 0, &buffer, sizeof(buffer))) {
        return false;
    }
    value = buffer;
    return true;
}

bool MireltoIoControl::writeMixTable(const MixTable& table) {
    return control(IOCTL_MIXER_WRITE_MIX_TABLE, &table, sizeof(table), nullptr, 0);
}

bool MireltoIoControl::setBufferSize(uint32_t samples) {
    return control(IOCTL_MIXER_SET_BUFFER_SIZE, &samples, sizeof(samples), nullptr, 0);
}

bool MireltoIoControl::getBufferSize(uint32_t& samples) {
    if (!readValue(IOCTL_MIXER_GET_BUFFER_SIZE, samples)) {
        return false;
    }
    debugLog("Buffer size:", samples);
    return true;
}

bool MireltoIoControl::getUsbLatency(uint32_t& frames) {
    return readValue(IOCTL_MIXER_GET_USB_LATENCY, frames);
}

bool MireltoIoControl::setUsbLatency(uint32_t frames) {
    return control(IOCTL_MIXER_SET_USB_LATENCY, &frames, sizeof(frames), nullptr, 0);
}

bool MireltoIoControl::readMeters(MeterRecord& meters) {
    return control(IOCTL_MIXER_READ_METERS, nullptr, 0, &meters, sizeof(meters));
}

bool MireltoIoControl::stopAudio() {
    return control(IOCTL_MIXER_STOP_AUDIO, nullptr, 0, nullptr, 0);
}

bool MireltoIoControl::startAudio() {
    return control(IOCTL_MIXER_START_AUDIO, nullptr, 0, nullptr, 0);
}

bool MireltoIoControl::getDevicePid(uint32_t& pid) {
    return readValue(IOCTL_GET_DEVICE_PID, pid);
}

bool MireltoIoControl::enableUsbSlowMode() {
    return control(IOCTL_MIXER_ENABLE_USB_SLOW_MODE, nullptr, 0, nullptr, 0);
}

bool MireltoIoControl::disableUsbSlowMode() {
    return control(IOCTL_MIXER_DISABLE_USB_SLOW_MODE, nullptr, 0, nullptr, 0);
}

bool MireltoIoControl::sendCommand(const CommandPacket& packet) {
    // The driver's answer is the only word on whether the packet reached the device.
    return control(IOCTL_MIXER_SEND_COMMAND, &packet, sizeof(packet), nullptr, 0);
}

bool MireltoIoControl::setOutVolume(uint8_t channel, uint16_t value) {
    // Fails without sending when the device is closed, because control checks the handle.
    return guarded("Failed to set out volume: ", [&] {
        return sendCommand(CommandPacket::withWord(mirelto::kOpOutVolume, channel, value));
    });
}

bool MireltoIoControl::setMicVolume(uint8_t channel, uint16_t value) {
    return guarded("Failed to set mic volume: ", [&] {
        return sendCommand(CommandPacket::withWord(mirelto::kOpMicVolume, channel, value));
    });
}

bool MireltoIoControl::setMic20dB(uint8_t channel, uint8_t on) {
    // One-byte operations carry the setting in argument, so on is sent exactly as given.
    return guarded("Failed to set mic 20dB: ",
                   [&] { return sendCommand(CommandPacket::withByte(mirelto::kOpMic20dB, channel, on)); });
}

bool MireltoIoControl::setMic48V(uint8_t channel, uint8_t on) {
    return guarded("Failed to set mic 48V: ",
                   [&] { return sendCommand(CommandPacket::withByte(mirelto::kOpMic48V, channel, on)); });
}

bool MireltoIoControl::switchMicInstrument(uint8_t channel, uint8_t mode) {
    return guarded("Failed to switch mic instruction: ", [&] {
        return sendCommand(CommandPacket::withByte(mirelto::kOpMicInstrument, channel, mode));
    });
}

bool MireltoIoControl::upgradeFirmware() {
    return guarded("Failed to upgrade firmware: ", [&] {
        if (!isOpen()) {
            return false;
        }
        // plain sends no channel or value; only the driver's acceptance is reported.
        return sendCommand(CommandPacket::plain(mirelto::kOpUpgradeFirmware));
    });
}

bool MireltoIoControl::queryCommand(const std::vector<uint8_t>& packet, std::vector<uint8_t>& response) {
    if (!isOpen()) {
        return false;
    }
    // Sized before the call, so response holds 32 bytes even when the driver fails.
    response.resize(mirelto::kQueryResponseSize);
    return control(IOCTL_MIXER_QUERY_COMMAND, packet.data(), static_cast<DWORD>(packet.size()),
                   response.data(), static_cast<DWORD>(response.size()));
}

bool MireltoIoControl::getFirmwareVersion(uint8_t* destination, uint32_t length) {
    return guarded("Failed to get firmware version: ", [&] {
        // The version request is a plain packet sent as raw bytes through the query path.
        const std::vector<uint8_t> request = CommandPacket::plain(mirelto::kOpFirmwareVersion).bytes();
        std::vector<uint8_t> response;
        if (!queryCommand(request, response)) {
            std::cerr << "Failed to read firmware version from device." << std::endl;
            return false;
        }
        // Example: length 4 copies the first 4 response bytes, length 64 copies 10 and length 0
        // copies none.
        const size_t count = std::min<size_t>(length, mirelto::kFirmwareVersionLength);
        std::copy_n(response.begin(), count, destination);
        return true;
    });
}

bool MireltoIoControl::readDeviceStatus(DeviceStatus& status) {
    if (!isOpen()) {
        return false;
    }
    // The raw bytes live in a member buffer, so the unpack below reads whatever that buffer last
    // held.
    const bool ok = control(IOCTL_MIXER_GET_STATUS, nullptr, 0, rawStatus_, sizeof(rawStatus_));
    status = DeviceStatus::unpack(rawStatus_);
    return ok;
}

double MireltoIoControl::dbToGain(double db) {
    // Example: 0 dB gives 1.0, -20 dB gives 0.1 and +6 dB about 1.995; +10 clamps to +6, and
    // anything at or below -80 gives 0.
    const double clamped = std::clamp(db, kMuteDb, kMaxDb);
    if (clamped == kMuteDb) {
        return 0.0;
    }
    return std::pow(10.0, clamped / 20.0);
}

double MireltoIoControl::levelToDb(int32_t level) {
    // Through double, so that the most negative level has a magnitude too.
    const double magnitude = std::fabs(static_cast<double>(level));
    return 20.0 * std::log10(magnitude / static_cast<double>(mirelto::kMeterFullScale));
}
