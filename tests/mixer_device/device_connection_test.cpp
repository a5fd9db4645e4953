// Finding and opening the device, and what an instance that is not open does.
#include "device_fixture.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mixertest {
namespace {

// Every operation of an instance that is not open: the reads and
// upgradeFirmware fail, and so do the command-packet setters, which send nothing.
void expectNotOpenBehaviour(MireltoIoControl& io) {
    // The sentinel shows that a failed read must not touch the caller's value.
    uint32_t value = 0x5A5A5A5A;
    EXPECT_FALSE(io.getBufferSize(value));
    EXPECT_FALSE(io.getUsbLatency(value));
    EXPECT_FALSE(io.getDevicePid(value));
    EXPECT_EQ(value, 0x5A5A5A5Au);
    EXPECT_FALSE(io.setBufferSize(128));
    EXPECT_FALSE(io.setUsbLatency(16));
    EXPECT_FALSE(io.stopAudio());
    EXPECT_FALSE(io.startAudio());
    EXPECT_FALSE(io.enableUsbSlowMode());
    EXPECT_FALSE(io.disableUsbSlowMode());
    MixTable table{};
    EXPECT_FALSE(io.writeMixTable(table));
    MeterRecord meters{};
    EXPECT_FALSE(io.readMeters(meters));
    DeviceStatus status{};
    EXPECT_FALSE(io.readDeviceStatus(status));
    // On an instance that is not open, queryCommand leaves the response vector at its five 0x77
    // bytes instead of resizing it.
    std::vector<uint8_t> response(5, 0x77);
    EXPECT_FALSE(io.queryCommand(CommandPacket::plain(mirelto::kOpFirmwareVersion).bytes(), response));
    EXPECT_EQ(response, std::vector<uint8_t>(5, 0x77));

    // The command-packet setters and upgradeFirmware fail without logging. getFirmwareVersion
    // below still writes its failure line.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(io.setOutVolume(1, 100));
    EXPECT_FALSE(io.setMicVolume(1, 84));
    EXPECT_FALSE(io.setMic20dB(1, 1));
    EXPECT_FALSE(io.setMic48V(1, 1));
    EXPECT_FALSE(io.switchMicInstrument(1, 1));
    EXPECT_FALSE(io.upgradeFirmware());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    uint8_t version[10] = {};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(io.getFirmwareVersion(version, sizeof(version)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to read firmware version from device.\n");
}

// The daemon learns of a closed handle when it sees the connection end.
void expectHandlesReleased(const devsim::Control& control) {
    // EXPECT_NO_THROW turns a waitFor that throws into a failure of this check rather than an
    // exception that ends the test.
    EXPECT_NO_THROW(control.waitFor([](const nlohmann::json& d) { return d.at("openHandles") == 0; }));
}

// No device is plugged, so opening fails and the instance acts as not open.
TEST_F(MixerDevice, NoDeviceMeansNoOpen) {
    MireltoIoControl io;
    EXPECT_FALSE(io.openDevice());
    expectNotOpenBehaviour(io);
}

// With the daemon stopped, open fails the same way.
TEST_F(MixerDevice, NoBusDriverMeansNoOpen) {
    daemon().stop();
    MireltoIoControl io;
    EXPECT_FALSE(io.openDevice());
    expectNotOpenBehaviour(io);
}

// The instance is created before the device is plugged and is never opened. The device must see no
// request and no command, and it stays in generation 1, which an upgrade would change.
TEST_F(MixerDevice, InstanceNeverOpenedSendsNothingToAPresentDevice) {
    MireltoIoControl io;
    control().plug("RV2");
    expectNotOpenBehaviour(io);
    const nlohmann::json state = device();
    EXPECT_EQ(state.at("requestCounts"), nlohmann::json::object());
    EXPECT_EQ(state.at("commandCount"), 0);
    EXPECT_EQ(state.at("generation"), 1) << "no upgrade command reached the device";
}

// The first open attempt is refused with access denied. No handle stays open and nothing is sent.
TEST_F(MixerDevice, RefusedOpenLeavesInstanceNotOpen) {
    control().plug("RV2");
    control().failOpen(1, ERROR_ACCESS_DENIED);
    MireltoIoControl io;
    EXPECT_FALSE(io.openDevice());
    expectNotOpenBehaviour(io);
    const nlohmann::json state = device();
    EXPECT_EQ(state.at("openHandles"), 0);
    EXPECT_EQ(state.at("requestCounts"), nlohmann::json::object());
    EXPECT_EQ(state.at("commandCount"), 0);
}

TEST_F(MixerDevice, OpensTheDeviceAndTalksToIt) {
    control().plug("RV2");
    MireltoIoControl io;
    ASSERT_TRUE(io.openDevice());
    EXPECT_EQ(device().at("openHandles"), 1);
    uint32_t pid = 0;
    EXPECT_TRUE(io.getDevicePid(pid));
    EXPECT_EQ(pid, 2u);
}

// RV1 is plugged before QS. PID 1 and the per-device handle counts show that only the first device
// is opened.
TEST_F(MixerDevice, OnlyTheFirstOfTwoDevicesIsOpened) {
    const std::string first = control().plug("RV1").at("serial");
    const std::string second = control().plug("QS").at("serial");
    MireltoIoControl io;
    ASSERT_TRUE(io.openDevice());
    uint32_t pid = 0;
    ASSERT_TRUE(io.getDevicePid(pid));
    EXPECT_EQ(pid, 1u);
    EXPECT_EQ(device(first).at("openHandles"), 1);
    EXPECT_EQ(device(second).at("openHandles"), 0);
}

// closeDevice runs twice. Once closed, reads and setters fail and the device counts no command.
TEST_F(MixerDevice, CloseReleasesTheHandleAndMayRunTwice) {
    control().plug("RV2");
    MireltoIoControl io;
    ASSERT_TRUE(io.openDevice());
    io.closeDevice();
    expectHandlesReleased(control());
    io.closeDevice();
    uint32_t pid = 0;
    EXPECT_FALSE(io.getDevicePid(pid));
    EXPECT_FALSE(io.setMic48V(1, 1));
    EXPECT_EQ(device().at("commandCount"), 0);
}

// Leaving the inner scope destroys the instance, which must release its handle.
TEST_F(MixerDevice, DestructionClosesTheHandle) {
    control().plug("RV2");
    {
        MireltoIoControl io;
        ASSERT_TRUE(io.openDevice());
        EXPECT_EQ(device().at("openHandles"), 1);
    }
    expectHandlesReleased(control());
}

// Two instances hold separate handles to one device, so a buffer size set through one reads back
// through the other.
TEST_F(MixerDevice, SeveralInstancesShareTheDeviceSettings) {
    control().plug("RV2");
    MireltoIoControl settings;
    MireltoIoControl panel;
    ASSERT_TRUE(settings.openDevice());
    ASSERT_TRUE(panel.openDevice());
    EXPECT_EQ(device().at("openHandles"), 2);
    ASSERT_TRUE(settings.stopAudio());
    ASSERT_TRUE(settings.setBufferSize(512));
    uint32_t frames = 0;
    EXPECT_TRUE(panel.getBufferSize(frames));
    EXPECT_EQ(frames, 512u);
}

// After the device is unplugged, the still-open instance's reads and setters fail.
TEST_F(MixerDevice, UnpluggedDeviceMakesCallsFail) {
    control().plug("RV2");
    MireltoIoControl io;
    ASSERT_TRUE(io.openDevice());
    control().unplugAll();
    uint32_t pid = 0;
    EXPECT_FALSE(io.getDevicePid(pid));
    DeviceStatus status{};
    EXPECT_FALSE(io.readDeviceStatus(status));
    EXPECT_FALSE(io.setMic48V(1, 1)) << "a packet that cannot reach the device is a failure";
}

} // namespace
} // namespace mixertest
