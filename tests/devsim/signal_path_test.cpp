// The signal path: preamps, mix table and output gains move the meters and the
// output levels as computed.
#include "wire_fixture.h"

#include <cmath>

namespace devsim::test {
namespace {

double gainDb(double linear) {
    return 20.0 * std::log10(linear);
}

class SignalPathTest : public WireTest {
  protected:
    void writeTable(WireDevice& device, const mirelto::MixTable& table) {
        std::vector<uint8_t> bytes(sizeof(table));
        std::memcpy(bytes.data(), &table, sizeof(table));
        ASSERT_EQ(call(device, IOCTL_MIXER_WRITE_MIX_TABLE, bytes).error, 0u);
    }

    // Waits until output `o` (and input `i`) read the expected dBFS.
    nlohmann::json waitLevels(int i, double inputDb, int o, double outputDb) {
        return control().waitFor([&](const nlohmann::json& d) {
            const auto& in = d["inputLevelsDb"][i];
            const auto& out = d["outputLevelsDb"][o];
            return in.is_number() && out.is_number() && std::fabs(in.get<double>() - inputDb) < 0.05 &&
                   std::fabs(out.get<double>() - outputDb) < 0.05;
        });
    }

    static mirelto::MixTable unityTable() {
        mirelto::MixTable table{};
        for (auto& row : table.tail)
            std::fill(std::begin(row), std::end(row), 1.0);
        return table;
    }
};

TEST_F(SignalPathTest, TableAndOutputGainSetOutputLevels) {
    auto device = openDevice();
    mirelto::MixTable table = unityTable();
    table.route[64][0] = 0.5; // input 1 to output 1 at -6.02 dB
    table.route[65][2] = 1.0; // phone left to output 2
    table.route[65][3] = 1.0; // phone right to output 2: the same tone adds up
    table.tail[0][1] = 0.1;   // output 2 gain -20 dB
    writeTable(*device, table);
    const nlohmann::json d = waitLevels(0, -18.0, 0, -18.0 + gainDb(0.5));
    EXPECT_NEAR(d["outputLevelsDb"][1].get<double>(), -24.0 + gainDb(2.0) - 20.0, 0.05);
    EXPECT_TRUE(d["outputLevelsDb"][2].is_null()); // nothing routed
    EXPECT_EQ(d["mixTableWrites"], 1);
    // The state lists the cells as received.
    const auto& route = d["mixTable"]["route"];
    EXPECT_NE(std::find(route.begin(), route.end(), nlohmann::json::array({64, 0, 0.5})), route.end());
    EXPECT_EQ(d["mixTable"]["tail"][0][1], 0.1);

    // A muted output (the panels send gain 0.0) goes silent.
    table.tail[0][0] = 0.0;
    writeTable(*device, table);
    control().waitFor([](const nlohmann::json& s) { return s["outputLevelsDb"][0].is_null(); });
}

TEST_F(SignalPathTest, PreampSettingsActOnTheInput) {
    auto device = openDevice();
    mirelto::MixTable table = unityTable();
    table.route[64][0] = 1.0;
    writeTable(*device, table);
    struct Step {
        std::vector<uint8_t> packet;
        double inputDb;
    };
    const Step steps[] = {
        {packet(mirelto::kOpMicVolume, 2, 1, 24), -18.0 + 12.0},  // +12 dB (the panel sends 2 x dB)
        {packet(mirelto::kOpMic20dB, 1, 1), -18.0 + 12.0 - 20.0}, // pad
        {packet(mirelto::kOpMic20dB, 0, 1), -6.0},                // pad off
        {packet(mirelto::kOpMicVolume, 2, 1, 60), 0.0},           // +30 dB clips at full scale
        {packet(mirelto::kOpMicVolume, 2, 1, 0), -18.0},
        {packet(mirelto::kOpMicInstrument, 1, 1), -18.0 - 6.0}, // instrument input
    };
    for (const Step& s : steps) {
        ASSERT_EQ(call(*device, IOCTL_MIXER_SEND_COMMAND, s.packet).error, 0u);
        waitLevels(0, s.inputDb, 0, s.inputDb);
    }
    // Input 2 has its own preamp on this model.
    const nlohmann::json d = control().device();
    EXPECT_NEAR(d["inputLevelsDb"][1].get<double>(), -18.0, 0.05);

    // The hardware output volume scales the output.
    ASSERT_EQ(call(*device, IOCTL_MIXER_SEND_COMMAND, packet(mirelto::kOpOutVolume, 2, 1, 50)).error, 0u);
    waitLevels(0, -24.0, 0, -24.0 + gainDb(0.5));
}

TEST_F(SignalPathTest, MetersReportPeaksAndSilenceWhileAudioIsStopped) {
    auto device = openDevice();
    control().generator("1", "sine", 500.0, -6.0);
    control().generator("3", "noise", 1000.0, -12.0);
    mirelto::MixTable table = unityTable();
    table.route[64][1] = 1.0;
    writeTable(*device, table);
    waitLevels(1, -6.0, 0, -6.0);

    const auto meters = call(*device, IOCTL_MIXER_READ_METERS, {}, 768).data;
    ASSERT_EQ(meters.size(), 768u);
    const auto level = [&](int i) {
        int32_t v;
        std::memcpy(&v, meters.data() + 4 * i, 4);
        return v;
    };
    const auto dbfs = [](int32_t v) { return 20.0 * std::log10(std::fabs(v) / 2147483647.0); };
    EXPECT_NEAR(dbfs(level(0)), -18.0, 0.05);
    EXPECT_NEAR(dbfs(level(1)), -6.0, 0.05);
    EXPECT_NEAR(dbfs(level(2)), -24.0, 0.05);
    EXPECT_LE(dbfs(level(3)), -12.0);
    EXPECT_GT(dbfs(level(3)), -13.0);
    EXPECT_EQ(level(4), 0);
    EXPECT_NEAR(dbfs(level(64)), -6.0, 0.05); // output 1

    ASSERT_EQ(call(*device, IOCTL_MIXER_STOP_AUDIO).error, 0u);
    const auto stopped = call(*device, IOCTL_MIXER_READ_METERS, {}, 768).data;
    EXPECT_TRUE(std::all_of(stopped.begin(), stopped.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(SignalPathTest, StereoPreampOfSingleInputModelsDrivesTheInputPair) {
    control().unplugAll();
    const auto rv1 = control().plug("RV1");
    WireDevice device(dir(), kProcessA);
    ASSERT_EQ(device.open(rv1["path"]), 0u);
    ASSERT_EQ(call(device, IOCTL_MIXER_SEND_COMMAND, packet(mirelto::kOpMicVolume, 2, 1, 12)).error, 0u);
    control().waitFor([](const nlohmann::json& d) {
        const auto near = [](const nlohmann::json& v) {
            return v.is_number() && std::fabs(v.get<double>() + 12.0) < 0.05;
        };
        return near(d["inputLevelsDb"][0]) && near(d["inputLevelsDb"][1]);
    });
    EXPECT_EQ(call(device, IOCTL_MIXER_SEND_COMMAND, packet(mirelto::kOpMicVolume, 2, 2, 12)).error,
              wire::kErrorInvalidParameter);
}

} // namespace
} // namespace devsim::test
