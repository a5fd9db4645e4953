// asio-host streaming through the real driver and a private virtual device:
// every buffer arrives, the round trip through the loopback, reset requests
// from the mixer's pipe and from an unplugged device, the control panel.
#include "hosttoolfixture.h"

#include "panelpipeserver.h"

namespace {

// Predicate for control().waitFor: true once the device reports that it is streaming.
bool streaming(const nlohmann::json& device) {
    return device["streaming"].get<bool>();
}

} // namespace

struct StreamCase {
    int buffer;
    int rate;
    bool timeInfo;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.buffer << " frames at " << c.rate << " Hz";
}

class HostStreamTest : public HostToolFixture, public ::testing::WithParamInterface<StreamCase> {
  protected:
    // Each case plugs an RV2 and registers the driver before the test body sets the buffer size.
    HostStreamTest() {
        control().plug("RV2");
        registerDriver();
    }
};

TEST_P(HostStreamTest, DeliversEveryBufferInOrder) {
    const StreamCase& c = GetParam();
    // The mixer sets the device's size first; the host then asks for it.
    control().set("buffer-size", std::to_string(c.buffer));
    // The host asks for the same size the device was set to; --no-time-info is added only for
    // cases without time info.
    std::vector<std::string> args{"stream",   "Mirelto Audio",          "--seconds", "0.5",
                                  "--buffer", std::to_string(c.buffer), "--rate",    std::to_string(c.rate)};
    if (!c.timeInfo)
        args.push_back("--no-time-info");
    // The snapshot taken before the run lets deviceTrouble count only the missed halves and late
    // ticks that happened during it.
    const nlohmann::json before = control().device();
    nlohmann::json r = runJson(args);
    const int64_t trouble = deviceTrouble(before);

    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["sampleRate"], c.rate);
    EXPECT_EQ(r["timeInfo"], c.timeInfo);
    ASSERT_EQ(r["segments"].size(), 1u) << r.dump();
    nlohmann::json& s = r["segments"][0];
    EXPECT_EQ(s["bufferSize"], c.buffer);
    EXPECT_EQ(s["start"], "ASE_OK");
    const int64_t switches = s["switches"];
    ASSERT_GT(switches, 0);
    // Positions step by one buffer. They jump only by what the device played
    // while no half reached the host: halves its clock skipped when it ran far
    // behind, which it counts as late ticks.
    if (trouble == 0) {
        EXPECT_EQ(s["missedBuffers"], 0) << s.dump();
        EXPECT_EQ(s["positionGaps"], 0);
        EXPECT_EQ(s["indexRepeats"], 0);
        // With no trouble each switch advanced one buffer, so 40 switches of 512 frames end at
        // 20480.
        EXPECT_EQ(s["lastSamplePosition"], switches * c.buffer);
    } else {
        // Under trouble, every position gap or repeated index must be matched by at least one
        // missed half or late tick that the device counted.
        EXPECT_LE(s["positionGaps"].get<int64_t>() + s["indexRepeats"].get<int64_t>(), trouble) << s.dump();
    }
    // The first switch already counts its own buffer.
    EXPECT_EQ(s["firstSamplePosition"], c.buffer);
    EXPECT_EQ(s["firstIndex"], 0);
    EXPECT_EQ(r["callbacksOutsideStartStop"], 0);
    EXPECT_EQ(r["resetRequests"], 0);
    EXPECT_EQ(r["release"]["canUnloadNow"], "S_OK");

    nlohmann::json device = control().device();
    EXPECT_EQ(device["sampleRate"], c.rate);
    EXPECT_EQ(device["streaming"], false);
    // The device may have signalled more halves than the host saw as switches, but never fewer.
    EXPECT_GE(device["halvesSignalled"].get<int64_t>(), switches);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HostStreamTest,
                         ::testing::Values(StreamCase{512, 48000, true}, StreamCase{1024, 44100, false},
                                           StreamCase{2048, 192000, true}),
                         [](const auto& info) {
                             // Builds names such as 512_48000_TimeInfo and 1024_44100_PlainSwitch
                             // from each case.
                             return std::to_string(info.param.buffer) + "_" +
                                    std::to_string(info.param.rate) +
                                    (info.param.timeInfo ? "_TimeInfo" : "_PlainSwitch");
                         });

class HostStreamEventsTest : public HostToolFixture {
  protected:
    HostStreamEventsTest() {
        control().plug("RV2");
        registerDriver();
    }
};

TEST_F(HostStreamEventsTest, MeasuresTheRoundTripThroughTheLoopback) {
    control().set("buffer-size", "512");
    control().loopback(true, 64);
    // The delay is read back from the device, not taken from the argument passed to loopback.
    const int delay = control().device()["loopback"]["delayFrames"];
    nlohmann::json r =
        runJson({"stream", "Mirelto Audio", "--seconds", "1.5", "--buffer", "512", "--rate", "48000"});
    ASSERT_EQ(r["segments"].size(), 1u);
    nlohmann::json& s = r["segments"][0];
    nlohmann::json& trip = s["roundTrip"];
    ASSERT_GE(trip["probes"].get<int>(), 1) << s.dump();
    // The device plays a half one period after the host filled it and
    // returns it `delay` frames later in the input of the same number.
    EXPECT_EQ(trip["frames"], 512 + delay) << s.dump();
    // If the device reports a delay of 64, the measured trip must be 576 frames; the driver's
    // reported latencies only have to add up to reportedFrames.
    EXPECT_EQ(trip["reportedFrames"],
              s["latencies"]["input"].get<int>() + s["latencies"]["output"].get<int>());
}

TEST_F(HostStreamEventsTest, WithoutLoopbackNoImpulseComesBack) {
    control().set("buffer-size", "256");
    nlohmann::json r = runJson({"stream", "Mirelto Audio", "--seconds", "0.8"});
    ASSERT_EQ(r["segments"].size(), 1u);
    // Without loopback no probe returns, and frames is null rather than zero.
    EXPECT_EQ(r["segments"][0]["roundTrip"]["probes"], 0);
    EXPECT_TRUE(r["segments"][0]["roundTrip"]["frames"].is_null());
}

TEST_F(HostStreamEventsTest, RefusesARateTheDriverCannotRun) {
    const nlohmann::json before = control().device();
    // 22050 Hz is refused at canSampleRate, so no segment is made and the device keeps its earlier
    // rate.
    nlohmann::json r = runJson({"stream", "Mirelto Audio", "--rate", "22050"}, 1);
    EXPECT_EQ(r["ok"], false);
    EXPECT_NE(r["error"].get<std::string>().find("cannot run at 22050 Hz (canSampleRate: ASE_NoClock)"),
              std::string::npos)
        << r.dump();
    EXPECT_TRUE(r["segments"].empty());
    EXPECT_EQ(control().device()["sampleRate"], before["sampleRate"]);
}

TEST_F(HostStreamEventsTest, FollowsAResetRequestToTheNewPreferredSize) {
    control().set("buffer-size", "1024");
    const nlohmann::json before = control().device();
    // The host runs in the background so the test can change the device while it streams; --json
    // is passed here because runJson is not used.
    ToolProcess host({"stream", "Mirelto Audio", "--seconds", "4", "--follow-resets", "--json"});
    control().waitFor(streaming, std::chrono::seconds(10));
    // The device size changes to 512 before the reset request, so following the reset rebuilds at
    // the new preferred size and opens a second segment.
    changeDeviceBufferSize(512);
    ASSERT_TRUE(sendResetRequest());
    const ToolProcess::Result result = host.wait();
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    nlohmann::json r = nlohmann::json::parse(result.out);

    EXPECT_EQ(r["resetRequests"], 1) << r.dump();
    EXPECT_EQ(r["resetsFollowed"], 1);
    ASSERT_EQ(r["segments"].size(), 2u);
    EXPECT_EQ(r["segments"][0]["bufferSize"], 1024);
    nlohmann::json& after = r["segments"][1];
    EXPECT_EQ(after["bufferSize"], 512);
    EXPECT_EQ(after["createBuffers"], "ASE_OK");
    EXPECT_EQ(after["start"], "ASE_OK");
    EXPECT_GT(after["switches"].get<int>(), 0);
    if (deviceTrouble(before) == 0) {
        EXPECT_EQ(after["missedBuffers"], 0) << after.dump();
    }
    // The new segment counts positions from zero again, so its first switch reads one buffer of
    // 512.
    EXPECT_EQ(after["firstSamplePosition"], 512);
    EXPECT_EQ(control().device()["bufferSize"], 512);
}

TEST_F(HostStreamEventsTest, AnUnpluggedDeviceReachesTheHostAsAResetRequest) {
    ToolProcess host({"stream", "Mirelto Audio", "--seconds", "3", "--json"});
    control().waitFor(streaming, std::chrono::seconds(10));
    // Unplugging while streaming reaches the host as one reset request; without --follow-resets
    // the host does not rebuild and still exits 0.
    control().unplugAll();
    const ToolProcess::Result result = host.wait();
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    nlohmann::json r = nlohmann::json::parse(result.out);
    EXPECT_EQ(r["resetRequests"], 1) << r.dump();
    EXPECT_EQ(r["resetsFollowed"], 0);
    EXPECT_EQ(r["callbacksOutsideStartStop"], 0);
}

TEST_F(HostStreamEventsTest, FollowingAResetFromAnUnpluggedDeviceEndsTheStream) {
    ToolProcess host({"stream", "Mirelto Audio", "--seconds", "5", "--follow-resets", "--json"});
    control().waitFor(streaming, std::chrono::seconds(10));
    // With --follow-resets the host tries to rebuild, getBufferSize fails with no device plugged,
    // and the run exits 1 before its five seconds are up.
    control().unplugAll();
    const ToolProcess::Result result = host.wait();
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    nlohmann::json r = nlohmann::json::parse(result.out);
    EXPECT_EQ(r["resetRequests"], 1);
    EXPECT_NE(r["error"].get<std::string>().find("after a reset request, getBufferSize failed"),
              std::string::npos)
        << r.dump();
    EXPECT_LT(r["runSeconds"].get<double>(), 5.0);
}

TEST_F(HostStreamEventsTest, AsksForTheControlPanelLater) {
    // The fake mixer must be listening before the host starts, since the driver sends its status
    // messages to this pipe.
    PanelPipeServer mixer;
    ASSERT_TRUE(mixer.ready());
    nlohmann::json r =
        runJson({"stream", "Mirelto Audio", "--seconds", "0.8", "--control-panel-after", "0.4"});
    EXPECT_EQ(r["controlPanel"], "ASE_OK");
    // --control-panel-after delays the request, so controlPanelSeconds is at least 0.4.
    EXPECT_GE(r["controlPanelSeconds"].get<double>(), 0.4);
    std::vector<mirelto::AsioStatusMessage> messages = mixer.messages();
    ASSERT_GE(messages.size(), 2u);
    // start's message first, then the panel request.
    EXPECT_EQ(messages[0].openPanel, 0u);
    EXPECT_EQ(messages[1].openPanel, 1u);
}

TEST_F(HostStreamEventsTest, AsksForTheControlPanel) {
    // Without a mixer the driver refuses; the host says so and streams on.
    nlohmann::json r = runJson({"stream", "Mirelto Audio", "--seconds", "0.3", "--control-panel"});
    EXPECT_EQ(r["controlPanel"], "ASE_InvalidParameter");
    EXPECT_EQ(r["ok"], true);

    PanelPipeServer mixer;
    ASSERT_TRUE(mixer.ready());
    r = runJson({"stream", "Mirelto Audio", "--seconds", "0.3", "--control-panel"});
    EXPECT_EQ(r["controlPanel"], "ASE_OK");
    bool panelAsked = false;
    for (const mirelto::AsioStatusMessage& m : mixer.messages()) {
        if (m.openPanel == 1) {
            panelAsked = true;
            // The panel request carries the stream's state: a 256-frame buffer, as this test set
            // no size, and the driver marked active.
            EXPECT_EQ(m.bufferSize, 256u);
            EXPECT_EQ(m.driverActive, 1u);
        }
    }
    EXPECT_TRUE(panelAsked);
}
