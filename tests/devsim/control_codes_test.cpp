// What the daemon answers on its wire: packets, firmware versions, shared state
// and refusals. Layouts, values and refusals of every code are in the
// conformance table (conformance/), which also runs against the kernel driver.
#include "wire_fixture.h"

#include <algorithm>
#include <cstdio>

namespace devsim::test {
namespace {

using wire::kErrorInvalidParameter;

using ControlCodeTest = WireTest;

// The bus is emptied first, so the device plugged with raw PID 77 is the one opened, and the PID
// code must answer 77.
TEST_F(ControlCodeTest, ARawPidIsReported) {
    control().unplugAll();
    const auto raw = control().plugPid(77);
    WireDevice device(dir(), kProcessA);
    ASSERT_EQ(device.open(raw["path"]), 0u);
    EXPECT_EQ(asU32(call(device, IOCTL_GET_DEVICE_PID, {}, 4).data), 77u);
}

TEST_F(ControlCodeTest, CommandPacketsAreRecordedAndMalformedOnesRefused) {
    auto device = openDevice();
    const auto micGain = packet(mirelto::kOpMicVolume, 2, 2, 84);
    EXPECT_EQ(call(*device, IOCTL_MIXER_SEND_COMMAND, micGain).error, 0u);
    EXPECT_EQ(call(*device, IOCTL_MIXER_SEND_COMMAND, packet(mirelto::kOpMic48V, 1, 1)).error, 0u);

    struct Bad {
        const char* why;
        std::vector<uint8_t> packet;
    };
    std::vector<uint8_t> wrongType = packet(mirelto::kOpMic20dB, 1, 1);
    wrongType[0] = 0x02;
    const Bad bad[] = {
        {"packet type", wrongType},
        {"mic channel 3 on a two-input model", packet(mirelto::kOpMicVolume, 2, 3, 10)},
        {"mic channel 0", packet(mirelto::kOpMic20dB, 1, 0)},
        {"switch state 2", packet(mirelto::kOpMic48V, 2, 1)},
        {"two-byte op without 0x02", packet(mirelto::kOpOutVolume, 1, 1, 100)},
        {"output 15 of 14", packet(mirelto::kOpOutVolume, 2, 15, 100)},
        {"unknown operation", packet(0x42, 0, 0)},
    };
    // Every malformed packet must be refused with invalid parameter; b.why names the case that
    // failed.
    for (const Bad& b : bad)
        EXPECT_EQ(call(*device, IOCTL_MIXER_SEND_COMMAND, b.packet).error, kErrorInvalidParameter) << b.why;

    const nlohmann::json d = control().device();
    // Refused packets are counted too: 2 accepted plus 7 refused gives 9.
    EXPECT_EQ(d["commandCount"], 2 + std::size(bad));
    const auto& packets = d["lastCommandPackets"];
    // The first recorded packet is micGain as hex: 01 07 00 02 02 54 00 followed by 30 zero bytes,
    // with 0x54 = 84.
    EXPECT_EQ(packets[0], "01070002025400" + std::string(2 * 30, '0')); // the mixer's setMicVolume(2, 84)
    // The value 84 sent to channel 2 shows up as 42.0 dB on mics[1], so channel 2 maps to index 1.
    EXPECT_EQ(d["mics"][1]["gainDb"], 42.0);
    EXPECT_EQ(d["mics"][0]["phantom"], true);
}

TEST_F(ControlCodeTest, FirmwareVersionSetInHexIsAnsweredByteForByte) {
    struct HexCase {
        const char* hex;
        std::vector<uint8_t> bytes; // empty: refused
    };
    const HexCase cases[] = {
        {"56310032000062ff0039", {'V', '1', 0x00, '2', 0x00, 0x00, 'b', 0xFF, 0x00, '9'}},
        {"56342E303100003031FF", {'V', '4', '.', '0', '1', 0x00, 0x00, '0', '1', 0xFF}},
        {"00000000000000000000", std::vector<uint8_t>(10, 0x00)},
        {"5631", {}},                   // too short
        {"56310032000062ff003900", {}}, // 11 bytes
        {"56310032000062ff003", {}},    // odd number of digits
        {"56310032000062ff003g", {}},   // not hex
        {"0x310032000062ff0039", {}},   // no prefixes
        {" 6310032000062ff0039", {}},
        {"", {}},
    };
    auto device = openDevice();
    std::vector<uint8_t> current;
    // The cases run in order against one device. A refused case leaves the last accepted bytes in
    // place, and before the first accepted case there is nothing to compare.
    for (const HexCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.hex + "\"");
        const bool accepted = !c.bytes.empty();
        std::string output;
        EXPECT_EQ(control().tryRun({"set", "--firmware-hex", c.hex}, &output), accepted) << output;
        if (accepted) {
            current = c.bytes;
        } else {
            // Every refusal, whatever its cause, mentions the required 20 hex digits.
            EXPECT_NE(output.find("20 hex digits"), std::string::npos) << output;
        }
        if (current.empty())
            continue; // nothing set yet
        const auto reply =
            call(*device, IOCTL_MIXER_QUERY_COMMAND, packet(mirelto::kOpFirmwareVersion, 0, 0), 32);
        ASSERT_EQ(reply.error, 0u);
        ASSERT_EQ(reply.data.size(), 32u);
        EXPECT_EQ(std::vector<uint8_t>(reply.data.begin(), reply.data.begin() + 10), current);
        EXPECT_TRUE(std::all_of(reply.data.begin() + 10, reply.data.end(), [](uint8_t b) { return b == 0; }));
        std::string hex;
        for (uint8_t b : current) {
            char digits[3];
            // State reports lowercase hex even for the uppercase 2E and FF of the second case.
            std::snprintf(digits, sizeof(digits), "%02x", b);
            hex += digits;
        }
        EXPECT_EQ(control().device()["firmwareVersionHex"], hex);
    }

    // The client's convenience sets the same bytes; text and hex never both.
    control().setFirmwareVersion({'V', '2', '.', '0', '0', '-', 'r', 'c', '1', 0x00});
    EXPECT_EQ(control().device()["firmwareVersionHex"], "56322e30302d72633100");
    // Text and hex given in one set are refused together, and the value set before stays.
    EXPECT_FALSE(
        control().tryRun({"set", "--firmware", "V1.2.3-b07", "--firmware-hex", "00000000000000000000"}));
    // firmwareVersion keeps its trailing NUL, so the string holds all 10 bytes.
    EXPECT_EQ(control().device()["firmwareVersion"], std::string("V2.00-rc1\0", 10));
}

TEST_F(ControlCodeTest, HandlesShareOneDeviceState) {
    auto mixer = openDevice(kProcessA);
    auto driver = openDevice(kProcessB);
    // Audio is stopped before the buffer size is set, in the same order devsim_probe uses.
    ASSERT_EQ(call(*mixer, IOCTL_MIXER_STOP_AUDIO).error, 0u);
    ASSERT_EQ(call(*mixer, IOCTL_MIXER_SET_BUFFER_SIZE, u32(192)).error, 0u);
    EXPECT_EQ(asU32(call(*driver, IOCTL_ASIO_GET_BUFFER_SIZE, {}, 4).data), 192u);
    EXPECT_EQ(asU32(call(*mixer, IOCTL_MIXER_GET_BUFFER_SIZE, {}, 4).data), 192u);
    ASSERT_EQ(call(*driver, IOCTL_ASIO_SET_SAMPLE_RATE, u32(44100)).error, 0u);
    EXPECT_EQ(asU32(call(*mixer, IOCTL_ASIO_GET_SAMPLE_RATE, {}, 4).data), 44100u);
    // openHandles counts both handles, opened under two process ids.
    EXPECT_EQ(control().device()["openHandles"], 2);
}

TEST_F(ControlCodeTest, MixTablesWithNonFiniteGainsAreRefused) {
    auto device = openDevice();
    mirelto::MixTable table{};
    // Only one route entry is NaN and the rest stay zero; the whole table is refused.
    table.route[64][0] = std::numeric_limits<double>::quiet_NaN();
    std::vector<uint8_t> bytes(sizeof(table));
    std::memcpy(bytes.data(), &table, sizeof(table));
    EXPECT_EQ(call(*device, IOCTL_MIXER_WRITE_MIX_TABLE, bytes).error, kErrorInvalidParameter);
    // The route is made finite again, so only the infinity in tail can cause the second refusal.
    table.route[64][0] = 0.5;
    table.tail[0][0] = std::numeric_limits<double>::infinity();
    std::memcpy(bytes.data(), &table, sizeof(table));
    EXPECT_EQ(call(*device, IOCTL_MIXER_WRITE_MIX_TABLE, bytes).error, kErrorInvalidParameter);
    // Neither refused write counts as a mix table write.
    EXPECT_EQ(control().device()["mixTableWrites"], 0);
}

} // namespace
} // namespace devsim::test
