// The simple control codes: settings, PID, mix table, meters and status, as the
// device receives and answers them.
#include "device_fixture.h"

#include <windows.h>

#include "control_codes.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace mixertest {
namespace {

// Engine settings need a stopped engine. Each value is checked twice, in the device's own state
// and by reading it back through the instance, and the engine is restarted at the end.
TEST_F(OpenMixerDevice, BufferSizeAndUsbLatencyReachTheDeviceAndReadBack) {
    // The device refuses engine changes while its audio engine runs.
    ASSERT_TRUE(io.stopAudio());
    EXPECT_EQ(device().at("audioStarted"), false);

    for (uint32_t frames : {32u, 128u, 2048u}) {
        ASSERT_TRUE(io.setBufferSize(frames));
        EXPECT_EQ(device().at("bufferSize"), frames);
        uint32_t read = 0;
        ASSERT_TRUE(io.getBufferSize(read));
        EXPECT_EQ(read, frames);
    }
    for (uint32_t latency : {8u, 32u}) {
        ASSERT_TRUE(io.setUsbLatency(latency));
        EXPECT_EQ(device().at("usbLatency"), latency);
        uint32_t read = 0;
        ASSERT_TRUE(io.getUsbLatency(read));
        EXPECT_EQ(read, latency);
    }

    ASSERT_TRUE(io.startAudio());
    EXPECT_EQ(device().at("audioStarted"), true);
}

// There are three refusals. The device rejects 100 frames and a latency of 12 outright, and
// rejects 256 only because the engine runs again. The buffer size must never have become 100.
TEST_F(OpenMixerDevice, RefusedSettingIsReportedAsFalse) {
    ASSERT_TRUE(io.stopAudio());
    EXPECT_FALSE(io.setBufferSize(100)) << "not a size the device supports";
    EXPECT_FALSE(io.setUsbLatency(12));
    ASSERT_TRUE(io.startAudio());
    EXPECT_FALSE(io.setBufferSize(256)) << "the audio engine runs";
    EXPECT_NE(device().at("bufferSize"), 100);
}

TEST_F(OpenMixerDevice, SlowModeSwitchesOnAndOff) {
    ASSERT_TRUE(io.stopAudio());
    ASSERT_TRUE(io.enableUsbSlowMode());
    EXPECT_EQ(device().at("slowMode"), true);
    ASSERT_TRUE(io.disableUsbSlowMode());
    EXPECT_EQ(device().at("slowMode"), false);
}

struct PidCase {
    const char* model;
    uint32_t pid;
    friend void PrintTo(const PidCase& c, std::ostream* out) { *out << c.model; }
};

// This fixture is built on MixerDevice rather than OpenMixerDevice because each case plugs its own
// model before opening a fresh instance.
class DevicePid : public MixerDevice, public testing::WithParamInterface<PidCase> {};

TEST_P(DevicePid, ReportsThePidOfTheModel) {
    control().plug(GetParam().model);
    MireltoIoControl io;
    ASSERT_TRUE(io.openDevice());
    uint32_t pid = 0;
    ASSERT_TRUE(io.getDevicePid(pid));
    EXPECT_EQ(pid, GetParam().pid);
}

// Each model is expected to report its own PID: RV1 1, RV2 2, RV2MAX 18 and QS 15.
INSTANTIATE_TEST_SUITE_P(Models, DevicePid,
                         testing::Values(PidCase{"RV1", 1}, PidCase{"RV2", 2}, PidCase{"RV2MAX", 18},
                                         PidCase{"QS", 15}));

// Four distinct bytes mean that a swapped, dropped or truncated byte changes the result.
TEST_F(MixerDevice, RawPidArrivesWithAllFourBytesInOrder) {
    control().plugPid(0x12345678);
    MireltoIoControl io;
    ASSERT_TRUE(io.openDevice());
    uint32_t pid = 0;
    ASSERT_TRUE(io.getDevicePid(pid));
    EXPECT_EQ(pid, 0x12345678u);
}

// Route entries are set out of order and out to row 255 and column 31. The device reports only the
// nonzero route entries, as [row, column, value] sorted by row and then column. The whole
// three-by-32 tail is compared cell by cell.
TEST_F(OpenMixerDevice, MixTableArrivesWholeAtItsOffsets) {
    MixTable table{};
    table.route[0][0] = 1.0;
    table.route[1][0] = 0.5;
    table.route[0][1] = 0.25;
    table.route[137][19] = -0.125;
    table.route[255][31] = 1.9953;
    table.tail[0][0] = 0.75;
    table.tail[0][31] = 0.375;
    table.tail[1][5] = 3.0;
    table.tail[2][31] = -2.0;
    ASSERT_TRUE(io.writeMixTable(table));

    const nlohmann::json state = device();
    EXPECT_EQ(state.at("mixTableWrites"), 1);
    const nlohmann::json expectedRoute =
        nlohmann::json::parse("[[0,0,1.0],[0,1,0.25],[1,0,0.5],[137,19,-0.125],[255,31,1.9953]]");
    EXPECT_EQ(state.at("mixTable").at("route"), expectedRoute);
    const nlohmann::json& tail = state.at("mixTable").at("tail");
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 32; ++k) {
            EXPECT_EQ(tail.at(r).at(k).get<double>(), table.tail[r][k]) << "tail[" << r << "][" << k << "]";
        }
    }
}

// A NaN anywhere in the table makes the device refuse it, so the call returns false and no write
// is counted.
TEST_F(OpenMixerDevice, MixTableTheDeviceRefusesIsReportedAsFalse) {
    MixTable table{};
    table.route[3][4] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(io.writeMixTable(table));
    EXPECT_EQ(device().at("mixTableWrites"), 0);
}

TEST_F(OpenMixerDevice, MeterRecordHoldsTheDevicesLevels) {
    // Distinct levels on the two inputs, routed to two outputs, so that the
    // record's input and output entries all differ. The device feeds output o
    // from row 64 + o.
    control().generator("0", "sine", 1000.0, -6.0);
    control().generator("1", "sine", 1000.0, -20.0);
    // Row 64 feeds output 0 from column 0 at unity, and row 65 feeds output 1 from column 1 at
    // half gain. Output 1 should therefore read -20 dB plus 20·log10(0.5), about -26.02 dB, which
    // is within near's 0.1 dB.
    MixTable table{};
    table.route[64][0] = 1.0;
    table.route[65][1] = 0.5;
    table.tail[0][0] = 1.0;
    table.tail[0][1] = 1.0;
    ASSERT_TRUE(io.writeMixTable(table));
    // Wait for a whole meter interval measured with these settings.
    const auto near = [](const nlohmann::json& db, double expected) {
        return db.is_number() && std::fabs(db.get<double>() - expected) < 0.1;
    };
    // waitFor polls the device state until all four levels match the generators and the table.
    control().waitFor([&](const nlohmann::json& d) {
        const auto& in = d.at("inputLevelsDb");
        const auto& out = d.at("outputLevelsDb");
        return near(in.at(0), -6.0) && near(in.at(1), -20.0) && near(out.at(0), -6.0) &&
               near(out.at(1), -26.0);
    });
    // Hold the last completed interval still while it is compared.
    control().set("meter-interval", "600000");
    // This is read after the interval is frozen, so it is the record readMeters returns.
    const nlohmann::json expected = device().at("meterLevels");

    MeterRecord meters;
    // Every entry starts at -12345, so any of the 192 that readMeters leaves unwritten shows as a
    // mismatch.
    std::fill(std::begin(meters.level), std::end(meters.level), -12345);
    ASSERT_TRUE(io.readMeters(meters));
    ASSERT_EQ(expected.size(), 192u);
    for (size_t i = 0; i < 192; ++i) {
        EXPECT_EQ(meters.level[i], expected.at(i).get<int32_t>()) << "level[" << i << "]";
    }
    // Entry 0 carries the -6 dB input and entry 1 the -20 dB input, and each converts back through
    // levelToDb.
    EXPECT_GT(meters.level[0], meters.level[1]);
    EXPECT_NEAR(MireltoIoControl::levelToDb(meters.level[0]), -6.0, 0.1);
    EXPECT_NEAR(MireltoIoControl::levelToDb(meters.level[1]), -20.0, 0.1);
}

// Each case sets slow mode, the engine, the latency and the USB error count, then gives the
// expected word and byte. For example, both slow mode and the engine on gives the word 0x0005, and
// the byte repeats the latency.
struct StatusCase {
    const char* name;
    bool slowMode;
    bool audio;
    uint32_t usbLatency;
    // The counts make all four count bytes nonzero, set the top bit, and with 65536 cross the
    // 16-bit boundary.
    uint32_t usbErrors;
    // The device reports its audio engine in bit 0 and slow mode in bit 2 of
    // the word, and the USB latency in the byte.
    uint16_t statusWord;
    uint8_t statusByte;
    friend void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }
};

class DeviceStatusRead : public OpenMixerDevice, public testing::WithParamInterface<StatusCase> {};

// The seven bytes are two for the word, one for the byte and four for the count. Latency and slow
// mode are set while the engine is stopped, and the engine starts only if the case asks. The
// record starts at all ones so each field must really be written.
TEST_P(DeviceStatusRead, UnpacksTheSevenBytes) {
    const StatusCase& c = GetParam();
    ASSERT_TRUE(io.stopAudio());
    ASSERT_TRUE(io.setUsbLatency(c.usbLatency));
    ASSERT_TRUE(c.slowMode ? io.enableUsbSlowMode() : io.disableUsbSlowMode());
    if (c.audio) {
        ASSERT_TRUE(io.startAudio());
    }
    control().set("usb-errors", std::to_string(c.usbErrors));

    DeviceStatus status{0xFFFF, 0xFF, 0xFFFFFFFF};
    ASSERT_TRUE(io.readDeviceStatus(status));
    EXPECT_EQ(status.statusWord, c.statusWord);
    EXPECT_EQ(status.statusByte, c.statusByte);
    EXPECT_EQ(status.usbErrorCount, c.usbErrors);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceStatusRead,
    testing::Values(StatusCase{"Idle", false, false, 8, 0, 0x0000, 8},
                    StatusCase{"AllFourCountBytes", true, true, 24, 0x01020304, 0x0005, 24},
                    StatusCase{"TopBitOfTheCount", true, false, 32, 0xFEDCBA98, 0x0004, 32},
                    StatusCase{"AudioOnly", false, true, 16, 65536, 0x0001, 16}));

// After a failed read the record holds the last successful values, 77 rather than the 99 set
// before the failure. The call still returns false.
TEST_F(OpenMixerDevice, FailedStatusReadStillFillsTheRecordFromTheLastRead) {
    control().set("usb-errors", "77");
    DeviceStatus status{};
    ASSERT_TRUE(io.readDeviceStatus(status));
    ASSERT_EQ(status.usbErrorCount, 77u);

    control().set("usb-errors", "99");
    control().failCode(IOCTL_MIXER_GET_STATUS, 1, ERROR_GEN_FAILURE);
    DeviceStatus after{0x1111, 0x22, 0x33333333};
    EXPECT_FALSE(io.readDeviceStatus(after));
    EXPECT_EQ(after.usbErrorCount, 77u);
    EXPECT_EQ(after.statusWord, status.statusWord);
    EXPECT_EQ(after.statusByte, status.statusByte);
}

// With no earlier successful read, a failure zeroes every field instead of keeping the caller's
// values.
TEST_F(OpenMixerDevice, StatusFailureBeforeAnyReadGivesZeros) {
    control().set("usb-errors", "5");
    control().failCode(IOCTL_MIXER_GET_STATUS, 1, ERROR_GEN_FAILURE);
    DeviceStatus status{0x1111, 0x22, 0x33333333};
    EXPECT_FALSE(io.readDeviceStatus(status));
    EXPECT_EQ(status.statusWord, 0);
    EXPECT_EQ(status.statusByte, 0);
    EXPECT_EQ(status.usbErrorCount, 0u);
}

// A control code that fails in the driver is reported as false, and a read
// leaves the caller's value as it was.
struct FailingCase {
    const char* name;
    uint32_t code;
    std::function<bool(MireltoIoControl&, uint32_t&)> call;
    friend void PrintTo(const FailingCase& c, std::ostream* out) { *out << c.name; }
};

class FailingControlCode : public OpenMixerDevice, public testing::WithParamInterface<FailingCase> {};

// The engine is stopped before the failure is armed, so setters the device refuses while it runs
// still reach the driver. The 0xA5A5A5A5 sentinel shows that a failed read leaves the value alone.
TEST_P(FailingControlCode, IsReportedAsFalse) {
    const FailingCase& c = GetParam();
    ASSERT_TRUE(io.stopAudio());
    control().failCode(c.code, 1, ERROR_GEN_FAILURE);
    uint32_t value = 0xA5A5A5A5;
    EXPECT_FALSE(c.call(io, value));
    EXPECT_EQ(value, 0xA5A5A5A5u);
    // StopAudio alone counts two requests: the test's own stopAudio succeeds first, then the armed
    // failure hits the second.
    EXPECT_EQ(requestsOf(device(), c.code), c.code == IOCTL_MIXER_STOP_AUDIO ? 2 : 1);
}

// Cases whose call reads nothing ignore the uint32_t argument.
INSTANTIATE_TEST_SUITE_P(
    Codes, FailingControlCode,
    testing::Values(FailingCase{"WriteMixTable", IOCTL_MIXER_WRITE_MIX_TABLE,
                                [](MireltoIoControl& io, uint32_t&) {
                                    MixTable table{};
                                    return io.writeMixTable(table);
                                }},
                    FailingCase{"SetBufferSize", IOCTL_MIXER_SET_BUFFER_SIZE,
                                [](MireltoIoControl& io, uint32_t&) { return io.setBufferSize(256); }},
                    FailingCase{"GetBufferSize", IOCTL_MIXER_GET_BUFFER_SIZE,
                                [](MireltoIoControl& io, uint32_t& v) { return io.getBufferSize(v); }},
                    FailingCase{"GetUsbLatency", IOCTL_MIXER_GET_USB_LATENCY,
                                [](MireltoIoControl& io, uint32_t& v) { return io.getUsbLatency(v); }},
                    FailingCase{"SetUsbLatency", IOCTL_MIXER_SET_USB_LATENCY,
                                [](MireltoIoControl& io, uint32_t&) { return io.setUsbLatency(16); }},
                    FailingCase{"ReadMeters", IOCTL_MIXER_READ_METERS,
                                [](MireltoIoControl& io, uint32_t&) {
                                    MeterRecord meters{};
                                    return io.readMeters(meters);
                                }},
                    FailingCase{"StopAudio", IOCTL_MIXER_STOP_AUDIO,
                                [](MireltoIoControl& io, uint32_t&) { return io.stopAudio(); }},
                    FailingCase{"StartAudio", IOCTL_MIXER_START_AUDIO,
                                [](MireltoIoControl& io, uint32_t&) { return io.startAudio(); }},
                    FailingCase{"GetDevicePid", IOCTL_GET_DEVICE_PID,
                                [](MireltoIoControl& io, uint32_t& v) { return io.getDevicePid(v); }},
                    FailingCase{"EnableUsbSlowMode", IOCTL_MIXER_ENABLE_USB_SLOW_MODE,
                                [](MireltoIoControl& io, uint32_t&) { return io.enableUsbSlowMode(); }},
                    FailingCase{"DisableUsbSlowMode", IOCTL_MIXER_DISABLE_USB_SLOW_MODE,
                                [](MireltoIoControl& io, uint32_t&) { return io.disableUsbSlowMode(); }},
                    FailingCase{"ReadDeviceStatus", IOCTL_MIXER_GET_STATUS,
                                [](MireltoIoControl& io, uint32_t&) {
                                    DeviceStatus status{};
                                    return io.readDeviceStatus(status);
                                }},
                    FailingCase{"QueryCommand", IOCTL_MIXER_QUERY_COMMAND,
                                [](MireltoIoControl& io, uint32_t&) {
                                    std::vector<uint8_t> response;
                                    return io.queryCommand(
                                        CommandPacket::plain(mirelto::kOpFirmwareVersion).bytes(), response);
                                }}));

} // namespace
} // namespace mixertest
