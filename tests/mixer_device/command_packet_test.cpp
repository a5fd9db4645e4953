// The vendor command packets and queries, byte for byte as the device gets them,
// and the firmware version and upgrade built on them.
#include "device_fixture.h"

#include <windows.h>

#include "control_codes.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace mixertest {
namespace {

// Each case names one setter call and the leading bytes the device must receive. Two layouts show
// in the cases. For a switch, the fourth and fifth bytes are the value and then the channel. For a
// volume, they are 02 and the channel, followed by the 16-bit value low byte first, so
// setMicVolume(1, 0x1234) ends in 34 12.
struct PacketCase {
    const char* name;
    std::function<bool(MireltoIoControl&)> send;
    const char* leadingBytes; // the rest of the 37 bytes are zero
    friend void PrintTo(const PacketCase& c, std::ostream* out) { *out << c.name; }
};

class CommandPacketBytes : public OpenMixerDevice, public testing::WithParamInterface<PacketCase> {};

// The device records every command packet it gets. One setter call must produce exactly one
// command and one packet, and that packet is compared as hex with the expected leading bytes
// followed by zeros.
TEST_P(CommandPacketBytes, ReachTheDeviceExactly) {
    const PacketCase& c = GetParam();
    EXPECT_TRUE(c.send(io));
    const nlohmann::json state = device();
    EXPECT_EQ(state.at("commandCount"), 1);
    ASSERT_EQ(state.at("lastCommandPackets").size(), 1u);
    EXPECT_EQ(state.at("lastCommandPackets").at(0), packetHex(c.leadingBytes));
}

INSTANTIATE_TEST_SUITE_P(
    Setters, CommandPacketBytes,
    testing::Values(
        PacketCase{"SwitchMicInstrumentChannel1ToInstrument",
                   [](MireltoIoControl& io) { return io.switchMicInstrument(1, 1); }, "01 64 00 01 01"},
        PacketCase{"SwitchMicInstrumentChannel2ToMicrophone",
                   [](MireltoIoControl& io) { return io.switchMicInstrument(2, 0); }, "01 64 00 00 02"},
        PacketCase{"SetMicVolumeChannel2To84", [](MireltoIoControl& io) { return io.setMicVolume(2, 84); },
                   "01 07 00 02 02 54 00"},
        PacketCase{"SetMicVolumeHighByte", [](MireltoIoControl& io) { return io.setMicVolume(1, 0x1234); },
                   "01 07 00 02 01 34 12"},
        PacketCase{"SetOutVolumeChannel6To100", [](MireltoIoControl& io) { return io.setOutVolume(6, 100); },
                   "01 03 00 02 06 64 00"},
        PacketCase{"SetOutVolumeFullWord", [](MireltoIoControl& io) { return io.setOutVolume(1, 0xABCD); },
                   "01 03 00 02 01 cd ab"},
        PacketCase{"SetMic20dBOnChannel2", [](MireltoIoControl& io) { return io.setMic20dB(2, 1); },
                   "01 5a 00 01 02"},
        PacketCase{"SetMic20dBOffChannel1", [](MireltoIoControl& io) { return io.setMic20dB(1, 0); },
                   "01 5a 00 00 01"},
        PacketCase{"SetMic48VOnChannel1", [](MireltoIoControl& io) { return io.setMic48V(1, 1); },
                   "01 5b 00 01 01"},
        PacketCase{"SetMic48VOffChannel2", [](MireltoIoControl& io) { return io.setMic48V(2, 0); },
                   "01 5b 00 00 02"}));

// Checks that the device acts on the packets as well as recording them. Channels are 1-based in
// the calls but 0-based in the device's mics array, and a mic volume of 84 shows up as 42 dB of
// gain. Each flag must stay off on the channel it was not sent to.
TEST_F(OpenMixerDevice, DeviceActsOnTheMicPackets) {
    ASSERT_TRUE(io.setMicVolume(2, 84));
    ASSERT_TRUE(io.setMic48V(2, 1));
    ASSERT_TRUE(io.setMic20dB(1, 1));
    ASSERT_TRUE(io.switchMicInstrument(1, 1));
    const nlohmann::json mics = device().at("mics");
    EXPECT_EQ(mics.at(1).at("gainDb"), 42.0);
    EXPECT_EQ(mics.at(1).at("phantom"), true);
    EXPECT_EQ(mics.at(1).at("pad"), false);
    EXPECT_EQ(mics.at(0).at("pad"), true);
    EXPECT_EQ(mics.at(0).at("instrument"), true);
    EXPECT_EQ(mics.at(0).at("phantom"), false);
}

// The driver fails the first send and the device refuses the second, for channel 9. Both count as
// requests, and the refused packet is still the last one recorded, so a false return covers either
// kind of failure.
TEST_F(OpenMixerDevice, SettersReportWhatTheDriverAnswers) {
    control().failCode(IOCTL_MIXER_SEND_COMMAND, 1, ERROR_GEN_FAILURE);
    EXPECT_FALSE(io.setMic48V(1, 1));
    // A packet the device refuses: RV2 has no microphone on channel 9.
    EXPECT_FALSE(io.setMic48V(9, 1));
    const nlohmann::json state = device();
    EXPECT_EQ(requestsOf(state, IOCTL_MIXER_SEND_COMMAND), 2);
    EXPECT_EQ(state.at("lastCommandPackets").back(), packetHex("01 5b 00 01 09"));
}

TEST_F(OpenMixerDevice, UpgradeCommandIsSentAndTheDeviceReboots) {
    // A long reboot delay keeps the device in the rebooting list while the state is read. The
    // serial is taken before the upgrade because the device leaves the devices list once the
    // command arrives.
    control().set("reboot-delay", "600000");
    const std::string serial = device().at("serial");
    EXPECT_TRUE(io.upgradeFirmware());
    const nlohmann::json state = control().state();
    ASSERT_EQ(state.at("rebooting").size(), 1u);
    EXPECT_EQ(state.at("rebooting").at(0).at("serial"), serial);
    EXPECT_EQ(state.at("rebooting").at(0).at("command"), packetHex("01 60"));
    EXPECT_TRUE(state.at("devices").empty());
}

TEST_F(OpenMixerDevice, UpgradeReportsARefusal) {
    control().failCode(IOCTL_MIXER_SEND_COMMAND, 1, ERROR_GEN_FAILURE);
    EXPECT_FALSE(io.upgradeFirmware());
    // Only one request is made, so a refused upgrade is not retried.
    EXPECT_EQ(requestsOf(device(), IOCTL_MIXER_SEND_COMMAND), 1);
}

// The version request goes out as a query carrying 01 65, so it raises the query count and leaves
// the command count at zero.
TEST_F(OpenMixerDevice, FirmwareVersionRequestOnTheWire) {
    uint8_t version[10] = {};
    ASSERT_TRUE(io.getFirmwareVersion(version, sizeof(version)));
    const nlohmann::json state = device();
    EXPECT_EQ(state.at("queryCount"), 1);
    EXPECT_EQ(state.at("lastQueryPackets").back(), packetHex("01 65"));
    EXPECT_EQ(state.at("commandCount"), 0) << "the request is a query, not a command";
}

// length is the buffer size given to getFirmwareVersion, and copied is how many leading bytes
// should change. The cases 0, 4, 10 and 20 give 0, 4, 10 and 10: at most ten bytes are copied and
// the rest of the 0xEE buffer is untouched.
struct CopyCase {
    uint32_t length;
    size_t copied;
    friend void PrintTo(const CopyCase& c, std::ostream* out) { *out << "length " << c.length; }
};

class FirmwareVersionCopy : public OpenMixerDevice, public testing::WithParamInterface<CopyCase> {};

TEST_P(FirmwareVersionCopy, CopiesAtMostTenBytesAndLeavesTheRest) {
    const std::string version = "QS-7.0.1Rz";
    control().set("firmware", version);
    std::vector<uint8_t> destination(20, 0xEE);
    ASSERT_TRUE(io.getFirmwareVersion(destination.data(), GetParam().length));

    std::vector<uint8_t> expected(20, 0xEE);
    std::copy_n(version.begin(), GetParam().copied, expected.begin());
    EXPECT_EQ(destination, expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FirmwareVersionCopy,
                         testing::Values(CopyCase{0, 0}, CopyCase{4, 4}, CopyCase{10, 10}, CopyCase{20, 10}));

// The ten version bytes include interior zero bytes and a 0xFF. All ten must arrive in the 12-byte
// buffer, so a zero byte does not end the copy, and the last two bytes keep 0xEE.
TEST_F(OpenMixerDevice, FirmwareVersionKeepsZeroBytes) {
    const std::vector<uint8_t> version = {'V', '1', 0x00, '2', 0x00, 0x00, 'b', 0xFF, 0x00, '9'};
    control().set("firmware-hex", "56310032000062ff0039");
    std::vector<uint8_t> destination(12, 0xEE);
    ASSERT_TRUE(io.getFirmwareVersion(destination.data(), 12));
    std::vector<uint8_t> expected = version;
    expected.insert(expected.end(), {0xEE, 0xEE});
    EXPECT_EQ(destination, expected);
}

// A failed query makes the call return false, write the failure line to the log and leave the
// buffer as it was.
TEST_F(OpenMixerDevice, FailedVersionReadIsReported) {
    control().failCode(IOCTL_MIXER_QUERY_COMMAND, 1, ERROR_GEN_FAILURE);
    std::vector<uint8_t> destination(10, 0xEE);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(io.getFirmwareVersion(destination.data(), 10));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to read firmware version from device.\n");
    EXPECT_EQ(destination, std::vector<uint8_t>(10, 0xEE));
}

// The parameter is the response vector's size before the query. Sizes 0, 5, 32 and 100 all end as
// exactly 32 bytes, version first and zeros after, so no 0x77 byte survives.
class QueryResponse : public OpenMixerDevice, public testing::WithParamInterface<size_t> {};

TEST_P(QueryResponse, IsExactlyThirtyTwoBytes) {
    control().set("firmware", "AB-1.2.3.4");
    std::vector<uint8_t> response(GetParam(), 0x77);
    ASSERT_TRUE(io.queryCommand(CommandPacket::plain(mirelto::kOpFirmwareVersion).bytes(), response));
    std::vector<uint8_t> expected(32, 0);
    const std::string version = "AB-1.2.3.4";
    std::copy(version.begin(), version.end(), expected.begin());
    EXPECT_EQ(response, expected);
}

INSTANTIATE_TEST_SUITE_P(StartingSizes, QueryResponse, testing::Values(0, 5, 32, 100));

// Even when the driver's reply carries no bytes, the call succeeds and the response is 32 zero
// bytes.
TEST_F(OpenMixerDevice, QueryResponseStaysThirtyTwoBytesWhenTheDriverWritesNone) {
    control().zeroLengthReply(IOCTL_MIXER_QUERY_COMMAND, 1);
    std::vector<uint8_t> response;
    EXPECT_TRUE(io.queryCommand(CommandPacket::plain(mirelto::kOpFirmwareVersion).bytes(), response));
    EXPECT_EQ(response, std::vector<uint8_t>(32, 0));
}

TEST_F(OpenMixerDevice, QueryCarriesThePacketAsGiven) {
    std::vector<uint8_t> packet = CommandPacket::plain(mirelto::kOpFirmwareVersion).bytes();
    // This changes the last of the 37 bytes. Two hex digits per byte make 72 characters for bytes
    // 0 to 35, so the expected string ends in 5c, showing that the packet is forwarded as given.
    packet[36] = 0x5C;
    std::vector<uint8_t> response;
    EXPECT_TRUE(io.queryCommand(packet, response));
    EXPECT_EQ(device().at("lastQueryPackets").back(), packetHex("01 65").substr(0, 72) + "5c");
    EXPECT_EQ(response.size(), 32u);
}

} // namespace
} // namespace mixertest
