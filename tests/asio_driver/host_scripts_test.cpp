// Orders in which hosts in the wild call the driver, replayed against the
// virtual device. Whatever the order: the right result codes, no crash, no
// hang, and no buffer switch outside start ... stop.
#include "asio_status_message.h"
#include "classid.h"
#include "driverfixture.h"

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

enum class Op {
    Create,        // a new driver object
    Release,       // the final release
    Init,          // expects ASIOTrue
    Enumerate,     // every query a host makes before streaming; all succeed
    CreateBuffers, // arg: frames (0: the preferred size); 2 inputs, 2 outputs
    Start,
    Stop,
    Dispose,
    Stream,          // arg: switches to wait for
    MixerReset,      // the mixer asks for a reset through its pipe; the host hears of it
    SetDeviceFrames, // the mixer sets the device's buffer size (arg)
    Unplug,
    Plug,
    WaitForReset, // the host hears of a hardware stop
};

struct Step {
    Op op;
    int32_t arg = 0;
    ASIOError expected = ASE_OK;
};

struct Script {
    const char* name;
    HostOptions options;
    std::vector<Step> steps;
};

void PrintTo(const Script& script, std::ostream* out) {
    *out << script.name;
}

class HostScriptTest : public DriverFixture, public testing::WithParamInterface<Script> {
  protected:
    void run(const Script& script) {
        TestHost& testHost = makeHost(script.options);
        for (size_t i = 0; i < script.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            perform(testHost, script.steps[i]);
            if (HasFatalFailure()) {
                return;
            }
        }
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(testHost.outsideSwitches(), 0);
        EXPECT_EQ(driver, nullptr) << "scripts end with the final release";
        EXPECT_EQ(module->canUnloadNow(), S_OK);
    }

    void perform(TestHost& testHost, const Step& step) {
        switch (step.op) {
        case Op::Create:
            ASSERT_NE(createDriver(), nullptr);
            testHost.attach(driver);
            break;
        case Op::Release:
            // Streaming, if on, ends inside the release.
            EXPECT_EQ(driver->Release(), 0u);
            testHost.setStreaming(false);
            driver = nullptr;
            testHost.attach(nullptr);
            break;
        case Op::Init:
            EXPECT_EQ(driver->init(nullptr), ASIOTrue);
            break;
        case Op::Enumerate:
            enumerate();
            break;
        case Op::CreateBuffers: {
            int32_t frames = step.arg;
            if (frames == 0) {
                int32_t minimum = 0, maximum = 0, granularity = 0;
                ASSERT_EQ(driver->getBufferSize(&minimum, &maximum, &frames, &granularity), ASE_OK);
            }
            buffers = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
            EXPECT_EQ(driver->createBuffers(buffers.data(), 4, frames, testHost.callbacks()), step.expected);
            if (step.expected == ASE_OK) {
                testHost.watchInputHalves(static_cast<int32_t*>(buffers[0].buffers[0]),
                                          static_cast<int32_t*>(buffers[0].buffers[1]), frames);
                this->frames = frames;
            }
            break;
        }
        case Op::Start:
            testHost.setStreaming(true);
            segmentStart = testHost.switches();
            EXPECT_EQ(driver->start(), step.expected);
            break;
        case Op::Stop:
            EXPECT_EQ(driver->stop(), ASE_OK);
            testHost.setStreaming(false);
            checkSegment(testHost);
            break;
        case Op::Dispose:
            EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
            break;
        case Op::Stream:
            ASSERT_TRUE(testHost.waitForSwitches(testHost.switches() + step.arg)) << testHost.switches();
            break;
        case Op::MixerReset: {
            const int resets = testHost.resetRequests();
            const int listeners = countOf(debugLog(), "Pipe Created, Waiting for client connection...\n");
            ASSERT_GE(listeners, 1);
            std::this_thread::sleep_for(100ms);
            HANDLE pipe = CreateFileA(mirelto::kPanelToAsioPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
            DWORD written = 0;
            WriteFile(pipe, "1", 1, &written, nullptr);
            CloseHandle(pipe);
            ASSERT_TRUE(testHost.waitForResetRequests(resets + 1));
            break;
        }
        case Op::SetDeviceFrames:
            control().set("buffer-size", std::to_string(step.arg));
            break;
        case Op::Unplug:
            control().unplugAll();
            break;
        case Op::Plug:
            control().plug("RV2");
            break;
        case Op::WaitForReset:
            ASSERT_TRUE(testHost.waitForResetRequests(testHost.resetRequests() + 1));
            testHost.setStreaming(false);
            checkSegment(testHost);
            break;
        }
    }

    void enumerate() {
        int32_t inputs = 0, outputs = 0;
        ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
        for (int32_t direction = 0; direction < 2; ++direction) {
            for (int32_t channel = 0; channel < (direction ? inputs : outputs); ++channel) {
                ASIOChannelInfo info{};
                info.channel = channel;
                info.isInput = direction;
                EXPECT_EQ(driver->getChannelInfo(&info), ASE_OK);
                EXPECT_GT(strlen(info.name), 0u);
            }
        }
        int32_t a = 0, b = 0, c = 0, d = 0;
        EXPECT_EQ(driver->getLatencies(&a, &b), ASE_OK);
        EXPECT_EQ(driver->getBufferSize(&a, &b, &c, &d), ASE_OK);
        ASIOSampleRate rate = 0;
        EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
        EXPECT_EQ(driver->canSampleRate(rate), ASE_OK);
        ASIOClockSource clock{};
        int32_t clocks = 1;
        EXPECT_EQ(driver->getClockSources(&clock, &clocks), ASE_OK);
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
    }

    // The switches of one start ... stop: consecutive positions, and fresh
    // halves unless the device saw the host late (its counters start with the stream).
    void checkSegment(TestHost& testHost) {
        for (int i = segmentStart; i < testHost.switches(); ++i) {
            EXPECT_EQ(testHost.record(i).samplePosition, static_cast<uint64_t>(i - segmentStart + 1) * frames)
                << i;
        }
        if (testHost.switches() > segmentStart && !control().state()["devices"].empty()) {
            EXPECT_LE(testHost.staleHalves(segmentStart, testHost.switches()),
                      device()["halvesMissed"].get<int>());
        }
        segmentStart = testHost.switches();
    }

    std::vector<ASIOBufferInfo> buffers;
    int32_t frames = 0;
    int segmentStart = 0;
};

TEST_P(HostScriptTest, Replays) {
    run(GetParam());
}

const Script kScripts[] = {
    {"EnumerationWithoutStreaming",
     {},
     {{Op::Create}, {Op::Enumerate}, {Op::Init}, {Op::Enumerate}, {Op::Release}}},
    {"DummyBuffersThenRealOnes",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 64},
      {Op::Start},
      {Op::Stream, 2},
      {Op::Stop},
      {Op::Dispose},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 8},
      {Op::Stop},
      {Op::Dispose},
      {Op::Release}}},
    {"CreateBuffersTwiceInARow",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 128},
      {Op::CreateBuffers, 256},
      {Op::Start},
      {Op::Stream, 8},
      {Op::Stop},
      {Op::Release}}},
    {"DisposeWithoutBuffers",
     {},
     {{Op::Create}, {Op::Dispose}, {Op::Dispose}, {Op::Init}, {Op::Dispose}, {Op::Release}}},
    {"StartBeforeBuffers",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::Start, 0, ASE_NotPresent},
      {Op::Stop},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::Stop},
      {Op::Release}}},
    {"StopAndStartAgainWithTheSameBuffers",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::Stop},
      {Op::Start},
      {Op::Stream, 4},
      {Op::Stop},
      {Op::Dispose},
      {Op::Release}}},
    {"ResetAnsweredByANewObject",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::MixerReset},
      {Op::Stop},
      {Op::Dispose},
      {Op::Release},
      {Op::SetDeviceFrames, 128},
      {Op::Create},
      {Op::Init},
      {Op::Enumerate},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 8},
      {Op::Stop},
      {Op::Release}}},
    {"ResetAnsweredInPlace",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::MixerReset},
      {Op::Stop},
      {Op::Dispose},
      {Op::SetDeviceFrames, 512},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::Stop},
      {Op::Dispose},
      {Op::Release}}},
    {"TimeInfoHostWithoutTimeInfoCallback",
     {.supportsTimeInfo = true, .bufferSwitchTimeInfo = false},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 8},
      {Op::Stop},
      {Op::Release}}},
    {"HostWithoutTimeInfo",
     {.supportsTimeInfo = false},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 8},
      {Op::Stop},
      {Op::Release}}},
    {"HostWithoutMessageCallback",
     {.asioMessage = false},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 8},
      {Op::Stop},
      {Op::Release}}},
    {"ReleaseWhileStreaming",
     {},
     {{Op::Create}, {Op::Init}, {Op::CreateBuffers, 0}, {Op::Start}, {Op::Stream, 4}, {Op::Release}}},
    {"UnplugMidStreamThenRebuild",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::Unplug},
      {Op::WaitForReset},
      {Op::Start, 0, ASE_NotPresent},
      {Op::Plug},
      {Op::Stop},
      {Op::Dispose},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::Stop},
      {Op::Release}}},
};

INSTANTIATE_TEST_SUITE_P(Hosts, HostScriptTest, testing::ValuesIn(kScripts),
                         [](const testing::TestParamInfo<Script>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
