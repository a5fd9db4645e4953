/*
 * Assembles the status fields from the raw bytes with shifts, so host byte order plays no part.
 */
#include "devicestatus.h"

DeviceStatus DeviceStatus::unpack(const uint8_t (&raw)[mirelto::kDeviceStatusSize]) {
    DeviceStatus status{};
    status.statusWord = static_cast<uint16_t>(raw[0] | raw[1] << 8);
    status.statusByte = raw[2];
    // E.g. bytes 3-6 of 01 02 00 00 give 513.
    status.usbErrorCount = static_cast<uint32_t>(raw[3]) | static_cast<uint32_t>(raw[4]) << 8 |
                           static_cast<uint32_t>(raw[5]) << 16 | static_cast<uint32_t>(raw[6]) << 24;
    return status;
}
