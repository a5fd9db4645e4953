// The device status as the mixer hands it on, unpacked from the 7 raw bytes of
// IOCTL_MIXER_GET_STATUS.
#pragma once

#include "device_records.h"

#include <cstdint>

struct DeviceStatus {
    uint16_t statusWord;
    uint8_t statusByte;
    uint32_t usbErrorCount;

    // Raw bytes 0-1 little-endian, byte 2, bytes 3-6 little-endian.
    static DeviceStatus unpack(const uint8_t (&raw)[mirelto::kDeviceStatusSize]);
};
