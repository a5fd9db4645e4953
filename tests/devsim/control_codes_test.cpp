// Every control code's request and reply layout, and what the device refuses.
#include "wire_fixture.h"

#include <algorithm>
#include <cstdio>

namespace devsim::test {
namespace {

using wire::kErrorBusy;
using wire::kErrorInsufficientBuffer;
using wire::kErrorInvalidFunction;
using wire::kErrorInvalidParameter;

struct CodeCase {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> request; // a valid request
    uint32_t replySize;
};

std::vector<CodeCase> codeCases() {
    std::vector<uint8_t> table(sizeof(mirelto::MixTable), 0);
    return {
        {"ASIO_START", IOCTL_ASIO_START, {}, 0},
        {"ASIO_STOP", IOCTL_ASIO_STOP, {}, 0},
        {"ASIO_SET_EVENTS (withdraw)", IOCTL_ASIO_SET_EVENTS, {}, 1},
        {"ASIO_GET_BUFFER_SIZE", IOCTL_ASIO_GET_BUFFER_SIZE, {}, 4},
        {"ASIO_GET_CHANNELS", IOCTL_ASIO_GET_CHANNELS, {}, 8},
        {"ASIO_SET_SAMPLE_RATE", IOCTL_ASIO_SET_SAMPLE_RATE, u32(48000), 0},
        {"ASIO_GET_SAMPLE_RATE", IOCTL_ASIO_GET_SAMPLE_RATE, {}, 4},
        {"GET_DEVICE_PID", IOCTL_GET_DEVICE_PID, {}, 4},
        {"MIXER_WRITE_MIX_TABLE", IOCTL_MIXER_WRITE_MIX_TABLE, table, 0},
        {"MIXER_SET_BUFFER_SIZE", IOCTL_MIXER_SET_BUFFER_SIZE, u32(128), 0},
        {"MIXER_GET_BUFFER_SIZE", IOCTL_MIXER_GET_BUFFER_SIZE, {}, 4},
        {"MIXER_GET_USB_LATENCY", IOCTL_MIXER_GET_USB_LATENCY, {}, 4},
        {"MIXER_SET_USB_LATENCY", IOCTL_MIXER_SET_USB_LATENCY, u32(16), 0},
        {"MIXER_READ_METERS", IOCTL_MIXER_READ_METERS, {}, 768},
        {"MIXER_STOP_AUDIO", IOCTL_MIXER_STOP_AUDIO, {}, 0},
        {"MIXER_START_AUDIO", IOCTL_MIXER_START_AUDIO, {}, 0},
        {"MIXER_ENABLE_USB_SLOW_MODE", IOCTL_MIXER_ENABLE_USB_SLOW_MODE, {}, 0},
        {"MIXER_DISABLE_USB_SLOW_MODE", IOCTL_MIXER_DISABLE_USB_SLOW_MODE, {}, 0},
        {"MIXER_SEND_COMMAND", IOCTL_MIXER_SEND_COMMAND, packet(mirelto::kOpOutVolume, 2, 1, 100), 0},
        {"MIXER_QUERY_COMMAND", IOCTL_MIXER_QUERY_COMMAND, packet(mirelto::kOpFirmwareVersion, 0, 0), 32},
        {"MIXER_GET_STATUS", IOCTL_MIXER_GET_STATUS, {}, 7},
    };
}

using ControlCodeTest = WireTest;

TEST_F(ControlCodeTest, EveryCodeAnswersItsLayoutAndRefusesWrongSizes) {
    auto device = openDevice();
    for (const CodeCase& c : codeCases()) {
        SCOPED_TRACE(c.name);
        // Settings can change only while the audio engine is stopped.
        ASSERT_EQ(call(*device, IOCTL_MIXER_STOP_AUDIO).error, 0u);

        const auto ok = call(*device, c.code, c.request, c.replySize);
        EXPECT_EQ(ok.error, 0u);
        EXPECT_EQ(ok.data.size(), c.replySize);

        // A larger output buffer is fine; the reply keeps its size.
        const auto roomy = call(*device, c.code, c.request, c.replySize + 64);
        EXPECT_EQ(roomy.error, 0u);
        EXPECT_EQ(roomy.data.size(), c.replySize);

        std::vector<uint8_t> longer = c.request;
        longer.push_back(0);
        EXPECT_EQ(call(*device, c.code, longer, c.replySize).error, kErrorInvalidParameter);
        if (!c.request.empty()) {
            std::vector<uint8_t> shorter(c.request.begin(), c.request.end() - 1);
            EXPECT_EQ(call(*device, c.code, shorter, c.replySize).error, kErrorInvalidParameter);
        }
        if (c.replySize > 0) {
            EXPECT_EQ(call(*device, c.code, c.request, c.replySize - 1).error, kErrorInsufficientBuffer);
            EXPECT_EQ(call(*device, c.code, c.request, 0).error, kErrorInsufficientBuffer);
        }
    }
}

TEST_F(ControlCodeTest, UnknownCodesAreInvalidFunctions) {
    auto device = openDevice();
    for (uint32_t code : {0xFFDC200Cu, 0xFFDC2010u, 0xFFDC2034u, 0xFFDC2088u, 0xFFDC20C4u, 0x00220000u, 0u}) {
        EXPECT_EQ(call(*device, code, {}, 64).error, kErrorInvalidFunction) << std::hex << code;
    }
}

TEST_F(ControlCodeTest, RepliesCarryTheDeviceValues) {
    auto device = openDevice();
    EXPECT_EQ(asU32(call(*device, IOCTL_GET_DEVICE_PID, {}, 4).data), 2u);
    const auto channels = call(*device, IOCTL_ASIO_GET_CHANNELS, {}, 8).data;
    EXPECT_EQ(asU32(channels, 0), 12u);
    EXPECT_EQ(asU32(channels, 4), 14u);
    EXPECT_EQ(asU32(call(*device, IOCTL_ASIO_GET_SAMPLE_RATE, {}, 4).data), 48000u);
    EXPECT_EQ(asU32(call(*device, IOCTL_ASIO_GET_BUFFER_SIZE, {}, 4).data), 256u);
    EXPECT_EQ(asU32(call(*device, IOCTL_MIXER_GET_USB_LATENCY, {}, 4).data), 8u);

    const auto version =
        call(*device, IOCTL_MIXER_QUERY_COMMAND, packet(mirelto::kOpFirmwareVersion, 0, 0), 32).data;
    const std::string expected = control().device()["firmwareVersion"];
    ASSERT_EQ(expected.size(), 10u);
    EXPECT_EQ(std::string(version.begin(), version.begin() + 10), expected);
    EXPECT_TRUE(std::all_of(version.begin() + 10, version.end(), [](uint8_t b) { return b == 0; }));

    control().addUsbErrors(5);
    const auto status = call(*device, IOCTL_MIXER_GET_STATUS, {}, 7).data;
    EXPECT_EQ(asU32(status, 3), 5u);
    EXPECT_EQ(status[2], 8u); // the USB latency
}

struct ModelCase {
    const char* model;
    uint32_t pid;
    uint32_t inputs;
    uint32_t outputs;
};

TEST_F(ControlCodeTest, EachModelReportsItsPidAndChannels) {
    control().unplugAll();
    for (const ModelCase& m : {ModelCase{"RV1", 1, 12, 12}, ModelCase{"RV2", 2, 12, 14},
                               ModelCase{"RV2MAX", 18, 12, 14}, ModelCase{"QS", 15, 8, 8}}) {
        SCOPED_TRACE(m.model);
        const auto plugged = control().plug(m.model);
        WireDevice device(dir(), kProcessA);
        ASSERT_EQ(device.open(plugged["path"]), 0u);
        EXPECT_EQ(asU32(call(device, IOCTL_GET_DEVICE_PID, {}, 4).data), m.pid);
        const auto channels = call(device, IOCTL_ASIO_GET_CHANNELS, {}, 8).data;
        EXPECT_EQ(asU32(channels, 0), m.inputs);
        EXPECT_EQ(asU32(channels, 4), m.outputs);
        control().unplugAll();
    }
    const auto raw = control().plugPid(77);
    WireDevice device(dir(), kProcessA);
    ASSERT_EQ(device.open(raw["path"]), 0u);
    EXPECT_EQ(asU32(call(device, IOCTL_GET_DEVICE_PID, {}, 4).data), 77u);
}

struct ValueCase {
    uint32_t code;
    uint32_t value;
    bool accepted;
};

TEST_F(ControlCodeTest, RefusesValuesTheDeviceCannotTake) {
    auto device = openDevice();
    ASSERT_EQ(call(*device, IOCTL_MIXER_STOP_AUDIO).error, 0u);
    const ValueCase cases[] = {
        {IOCTL_ASIO_SET_SAMPLE_RATE, 44100, true},  {IOCTL_ASIO_SET_SAMPLE_RATE, 88200, true},
        {IOCTL_ASIO_SET_SAMPLE_RATE, 96000, true},  {IOCTL_ASIO_SET_SAMPLE_RATE, 176400, true},
        {IOCTL_ASIO_SET_SAMPLE_RATE, 192000, true}, {IOCTL_ASIO_SET_SAMPLE_RATE, 48000, true},
        {IOCTL_ASIO_SET_SAMPLE_RATE, 0, false},     {IOCTL_ASIO_SET_SAMPLE_RATE, 22050, false},
        {IOCTL_ASIO_SET_SAMPLE_RATE, 50000, false}, {IOCTL_ASIO_SET_SAMPLE_RATE, 384000, false},
        {IOCTL_MIXER_SET_USB_LATENCY, 8, true},     {IOCTL_MIXER_SET_USB_LATENCY, 16, true},
        {IOCTL_MIXER_SET_USB_LATENCY, 24, true},    {IOCTL_MIXER_SET_USB_LATENCY, 32, true},
        {IOCTL_MIXER_SET_USB_LATENCY, 0, false},    {IOCTL_MIXER_SET_USB_LATENCY, 12, false},
        {IOCTL_MIXER_SET_USB_LATENCY, 64, false},   {IOCTL_MIXER_SET_BUFFER_SIZE, 32, true},
        {IOCTL_MIXER_SET_BUFFER_SIZE, 48, true},    {IOCTL_MIXER_SET_BUFFER_SIZE, 2048, true},
        {IOCTL_MIXER_SET_BUFFER_SIZE, 192, true},   {IOCTL_MIXER_SET_BUFFER_SIZE, 0, false},
        {IOCTL_MIXER_SET_BUFFER_SIZE, 16, false},   {IOCTL_MIXER_SET_BUFFER_SIZE, 40, false},
        {IOCTL_MIXER_SET_BUFFER_SIZE, 2064, false}, {IOCTL_MIXER_SET_BUFFER_SIZE, 4096, false},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << std::dec << " value " << c.value);
        EXPECT_EQ(call(*device, c.code, u32(c.value)).error, c.accepted ? 0u : kErrorInvalidParameter);
    }
    // The last accepted values hold.
    const nlohmann::json d = control().device();
    EXPECT_EQ(d["sampleRate"], 48000);
    EXPECT_EQ(d["usbLatency"], 32);
    EXPECT_EQ(d["bufferSize"], 192);
}

TEST_F(ControlCodeTest, EngineSettingsAreBusyWhileAudioRuns) {
    auto device = openDevice();
    const auto busyAll = [&](uint32_t expected) {
        EXPECT_EQ(call(*device, IOCTL_MIXER_SET_BUFFER_SIZE, u32(128)).error, expected);
        EXPECT_EQ(call(*device, IOCTL_MIXER_SET_USB_LATENCY, u32(16)).error, expected);
        EXPECT_EQ(call(*device, IOCTL_MIXER_ENABLE_USB_SLOW_MODE).error, expected);
        EXPECT_EQ(call(*device, IOCTL_MIXER_DISABLE_USB_SLOW_MODE).error, expected);
    };
    ASSERT_TRUE(control().device()["audioStarted"].get<bool>()); // a device powers up running
    busyAll(kErrorBusy);
    ASSERT_EQ(call(*device, IOCTL_MIXER_STOP_AUDIO).error, 0u);
    busyAll(0);
    ASSERT_EQ(call(*device, IOCTL_MIXER_ENABLE_USB_SLOW_MODE).error, 0u);
    ASSERT_EQ(call(*device, IOCTL_MIXER_START_AUDIO).error, 0u);
    busyAll(kErrorBusy);
    const nlohmann::json d = control().device();
    EXPECT_EQ(d["bufferSize"], 128);
    EXPECT_EQ(d["usbLatency"], 16);
    EXPECT_EQ(d["slowMode"], true);
    // The sample rate follows the host even while audio runs.
    EXPECT_EQ(call(*device, IOCTL_ASIO_SET_SAMPLE_RATE, u32(96000)).error, 0u);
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
    for (const Bad& b : bad)
        EXPECT_EQ(call(*device, IOCTL_MIXER_SEND_COMMAND, b.packet).error, kErrorInvalidParameter) << b.why;

    const nlohmann::json d = control().device();
    EXPECT_EQ(d["commandCount"], 2 + std::size(bad));
    const auto& packets = d["lastCommandPackets"];
    EXPECT_EQ(packets[0], "01070002025400" + std::string(2 * 30, '0')); // the mixer's setMicVolume(2, 84)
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
    for (const HexCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.hex + "\"");
        const bool accepted = !c.bytes.empty();
        std::string output;
        EXPECT_EQ(control().tryRun({"set", "--firmware-hex", c.hex}, &output), accepted) << output;
        if (accepted) {
            current = c.bytes;
        } else {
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
            std::snprintf(digits, sizeof(digits), "%02x", b);
            hex += digits;
        }
        EXPECT_EQ(control().device()["firmwareVersionHex"], hex);
    }

    // The client's convenience sets the same bytes; text and hex never both.
    control().setFirmwareVersion({'V', '2', '.', '0', '0', '-', 'r', 'c', '1', 0x00});
    EXPECT_EQ(control().device()["firmwareVersionHex"], "56322e30302d72633100");
    EXPECT_FALSE(
        control().tryRun({"set", "--firmware", "V1.2.3-b07", "--firmware-hex", "00000000000000000000"}));
    EXPECT_EQ(control().device()["firmwareVersion"], std::string("V2.00-rc1\0", 10));
}

TEST_F(ControlCodeTest, HandlesShareOneDeviceState) {
    auto mixer = openDevice(kProcessA);
    auto driver = openDevice(kProcessB);
    ASSERT_EQ(call(*mixer, IOCTL_MIXER_STOP_AUDIO).error, 0u);
    ASSERT_EQ(call(*mixer, IOCTL_MIXER_SET_BUFFER_SIZE, u32(192)).error, 0u);
    EXPECT_EQ(asU32(call(*driver, IOCTL_ASIO_GET_BUFFER_SIZE, {}, 4).data), 192u);
    EXPECT_EQ(asU32(call(*mixer, IOCTL_MIXER_GET_BUFFER_SIZE, {}, 4).data), 192u);
    ASSERT_EQ(call(*driver, IOCTL_ASIO_SET_SAMPLE_RATE, u32(44100)).error, 0u);
    EXPECT_EQ(asU32(call(*mixer, IOCTL_ASIO_GET_SAMPLE_RATE, {}, 4).data), 44100u);
    EXPECT_EQ(control().device()["openHandles"], 2);
}

TEST_F(ControlCodeTest, MixTablesWithNonFiniteGainsAreRefused) {
    auto device = openDevice();
    mirelto::MixTable table{};
    table.route[64][0] = std::numeric_limits<double>::quiet_NaN();
    std::vector<uint8_t> bytes(sizeof(table));
    std::memcpy(bytes.data(), &table, sizeof(table));
    EXPECT_EQ(call(*device, IOCTL_MIXER_WRITE_MIX_TABLE, bytes).error, kErrorInvalidParameter);
    table.route[64][0] = 0.5;
    table.tail[0][0] = std::numeric_limits<double>::infinity();
    std::memcpy(bytes.data(), &table, sizeof(table));
    EXPECT_EQ(call(*device, IOCTL_MIXER_WRITE_MIX_TABLE, bytes).error, kErrorInvalidParameter);
    EXPECT_EQ(control().device()["mixTableWrites"], 0);
}

} // namespace
} // namespace devsim::test
