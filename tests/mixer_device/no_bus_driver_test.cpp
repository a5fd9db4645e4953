// The device layer on a Windows system without the bus driver (Wine): the
// device-interface enumeration finds nothing and the instance stays closed.
#include "mireltoiocontrol.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(MixerDeviceWithoutBusDriver, OpenFailsAndEveryReadFails) {
    MireltoIoControl io;
    ASSERT_FALSE(io.openDevice());

    uint32_t value = 0x5A5A5A5A;
    EXPECT_FALSE(io.getDevicePid(value));
    EXPECT_FALSE(io.getBufferSize(value));
    EXPECT_FALSE(io.getUsbLatency(value));
    EXPECT_EQ(value, 0x5A5A5A5Au) << "a failed read leaves the caller's value alone";
    MeterRecord meters{};
    EXPECT_FALSE(io.readMeters(meters));
    DeviceStatus status{};
    EXPECT_FALSE(io.readDeviceStatus(status));
    EXPECT_FALSE(io.setBufferSize(128));
    EXPECT_FALSE(io.stopAudio());
    EXPECT_FALSE(io.upgradeFirmware());
}

TEST(MixerDeviceWithoutBusDriver, EveryOwnerFailsOnItsOwn) {
    MireltoIoControl first;
    MireltoIoControl second;
    EXPECT_FALSE(first.openDevice());
    EXPECT_FALSE(second.openDevice());
    EXPECT_FALSE(first.openDevice()) << "a second attempt finds no device either";
}
