// The mixer's connection to the bus driver: one synchronous handle to the
// device interface and one operation per control code. Every owner creates,
// opens and deletes its own instance.
#pragma once

#include <windows.h>

#include "commandpacket.h"
#include "device_records.h"
#include "devicestatus.h"

#include <cstdint>
#include <vector>

using MixTable = mirelto::MixTable;
using MeterRecord = mirelto::MeterRecord;

class MireltoIoControl {
  public:
    MireltoIoControl();
    ~MireltoIoControl();
    MireltoIoControl(const MireltoIoControl&) = delete;
    MireltoIoControl& operator=(const MireltoIoControl&) = delete;

    // Opens the first present device interface of the bus driver's class.
    bool openDevice();
    void closeDevice();

    bool writeMixTable(const MixTable& table);
    bool setBufferSize(uint32_t samples);
    bool getBufferSize(uint32_t& samples);
    bool getUsbLatency(uint32_t& frames);
    bool setUsbLatency(uint32_t frames);
    bool readMeters(MeterRecord& meters);
    bool stopAudio();
    bool startAudio();
    bool getDevicePid(uint32_t& pid);
    bool enableUsbSlowMode();
    bool disableUsbSlowMode();

    // Command packets: false when the device is not open, the driver refuses
    // the packet or an exception occurred.
    bool setOutVolume(uint8_t channel, uint16_t value);
    bool setMicVolume(uint8_t channel, uint16_t value);
    bool setMic20dB(uint8_t channel, uint8_t on);
    bool setMic48V(uint8_t channel, uint8_t on);
    bool switchMicInstrument(uint8_t channel, uint8_t mode);
    // True when the driver took the command; the device never confirms it.
    bool upgradeFirmware();

    // Sends `packet` and hands back exactly 32 response bytes.
    bool queryCommand(const std::vector<uint8_t>& packet, std::vector<uint8_t>& response);
    // Copies at most `length` and at most 10 bytes of the version text.
    bool getFirmwareVersion(uint8_t* destination, uint32_t length);
    // Fills `status` from the raw status even when the read fails.
    bool readDeviceStatus(DeviceStatus& status);

    // Decibels, clamped to -80..+6 with -80 meaning off, to linear gain.
    static double dbToGain(double db);
    // Signed meter level to dBFS; 0 gives negative infinity.
    static double levelToDb(int32_t level);

  private:
    bool isOpen() const { return device_ != INVALID_HANDLE_VALUE; }
    bool control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize);
    bool readValue(DWORD code, uint32_t& value);
    bool sendCommand(const CommandPacket& packet);

    HANDLE device_;
    uint8_t rawStatus_[mirelto::kDeviceStatusSize];
};
