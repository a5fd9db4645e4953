// Orders in which hosts in the wild call the driver, replayed against the
// virtual device. Whatever the order: the right result codes, no crash, no
// hang, and no buffer switch outside start ... stop.
#include "asio_status_message.h"
#include "bus_interface.h"
#include "classid.h"
#include "driverfixture.h"
#include "secondhost.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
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
    WaitForReset, // the host hears of a hardware stop (or of the device gone silent)
    // Inside the next buffer switch, on the driver's thread: expects the call
    // to return at once and no switch after the callback.
    StopInCallback,
    DisposeInCallback,
    ReleaseInCallback,     // then the module may be unloaded
    DisposeWhileStreaming, // from the host's thread: no switch after it returns
    SlowSwitches,          // arg: every 7th switch takes arg ms longer
    CreateSecond,          // a second object in the same process, as a host probing drivers
    InitSecond,            // expects ASIOTrue, and the first object's stream goes on
    EnumerateSecond,
    StartSecond, // expects `expected`
    ReleaseSecond,
    KillDevice,    // the bus driver's process dies: no hardware-stop event
    RestartDevice, // a new bus driver with the device plugged
    // The mixer's settings dialog applies a buffer size (arg) at once: audio
    // stop, size, audio start, through its own handle.
    MixerSetsFrames,
    // The host hears of the new size while streaming, and no switch follows
    // but one already on its way.
    WaitForLayoutReset,
    AudioOff, // the mixer stops the audio engine: a running stream pauses
    AudioOn,
    WaitForSilenceReset,        // the host hears of the silence; the stream goes on
    ExpectResyncsSinceAudioOff, // exactly arg
    BlockNextSwitch,            // the next switch takes arg ms, as a host stuck in its callback
    // Start with buffers of another size than the device's now: ASE_InvalidMode,
    // a reset request, no switch.
    StartWithStaleBuffers,
    StartAgain,          // while streaming: ASE_OK, the device is not stopped
    SetSampleRate,       // arg: Hz
    CreateBuffersSecond, // the second object's buffers: expects `expected`
    // Another host process loads the driver and walks init, every query,
    // createBuffers, setSampleRate(44100), start, stop, disposeBuffers and
    // Release while this one streams: all it may do is refused, and the
    // device's rate, its stream and the sample areas stay as they were.
    SecondProcessWhileStreaming,
    SecondProcessHolds, // another host process creates buffers and keeps them
    KillSecondProcess,  // ... and dies without letting go
};

// This program, started again as the second host process, runs that and ends here.
const int secondHostRole = SecondHost::runIfAsked();

struct Step {
    Op op;
    int32_t arg = 0;
    ASIOError expected = ASE_OK;
};

struct Script {
    const char* name;
    HostOptions options;
    std::vector<Step> steps;
    int resets = 0; // reset requests the host hears in all
};

// At most one resync request per this many ms of a stream.
constexpr int kResyncIntervalMs = 500;

void PrintTo(const Script& script, std::ostream* out) {
    *out << script.name;
}

class HostScriptTest : public DriverFixture, public testing::WithParamInterface<Script> {
  protected:
    ~HostScriptTest() override {
        if (second != nullptr) {
            second->Release();
        }
    }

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
        EXPECT_EQ(testHost.overlappingSwitches(), 0);
        EXPECT_EQ(testHost.resetRequests(), script.resets);
        EXPECT_EQ(driver, nullptr) << "scripts end with the final release";
        EXPECT_EQ(second, nullptr);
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
            segmentStartTime = std::chrono::steady_clock::now();
            EXPECT_EQ(driver->start(), step.expected);
            break;
        case Op::StartWithStaleBuffers: {
            const int resets = testHost.resetRequests();
            EXPECT_EQ(driver->start(), ASE_InvalidMode);
            EXPECT_EQ(testHost.resetRequests(), resets + 1);
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(testHost.switches(), segmentStart);
            break;
        }
        case Op::StartAgain: {
            const int64_t stops = requests(IOCTL_ASIO_STOP);
            EXPECT_EQ(driver->start(), ASE_OK);
            EXPECT_EQ(requests(IOCTL_ASIO_STOP), stops);
            break;
        }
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
            resetsBefore = testHost.resetRequests();
            control().unplugAll();
            break;
        case Op::Plug:
            control().plug("RV2");
            break;
        case Op::WaitForReset:
            ASSERT_TRUE(testHost.waitForResetRequests(resetsBefore + 1));
            testHost.setStreaming(false);
            checkSegment(testHost);
            break;
        case Op::StopInCallback:
        case Op::DisposeInCallback:
        case Op::ReleaseInCallback:
            inCallback(testHost, step.op);
            break;
        case Op::DisposeWhileStreaming:
            EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
            testHost.setStreaming(false);
            checkSegment(testHost);
            break;
        case Op::SlowSwitches:
            testHost.slowSwitches(7, step.arg);
            break;
        case Op::CreateSecond:
            second = module->createDriver();
            ASSERT_NE(second, nullptr);
            break;
        case Op::InitSecond:
            EXPECT_EQ(second->init(nullptr), ASIOTrue);
            break;
        case Op::EnumerateSecond:
            enumerate(second);
            break;
        case Op::StartSecond:
            EXPECT_EQ(second->start(), step.expected);
            break;
        case Op::ReleaseSecond:
            EXPECT_EQ(second->Release(), 0u);
            second = nullptr;
            break;
        case Op::MixerSetsFrames: {
            resetsBefore = testHost.resetRequests();
            HANDLE device = CreateFileA(this->device()["path"].get<std::string>().c_str(),
                                        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(device, INVALID_HANDLE_VALUE);
            uint32_t size = static_cast<uint32_t>(step.arg);
            DWORD returned = 0;
            EXPECT_TRUE(
                DeviceIoControl(device, IOCTL_MIXER_STOP_AUDIO, nullptr, 0, nullptr, 0, &returned, nullptr));
            // The stream pauses here: what comes after is in flight or of the new size.
            switchesAtChange = testHost.switches();
            EXPECT_TRUE(DeviceIoControl(device, IOCTL_MIXER_SET_BUFFER_SIZE, &size, sizeof size, nullptr, 0,
                                        &returned, nullptr));
            EXPECT_TRUE(
                DeviceIoControl(device, IOCTL_MIXER_START_AUDIO, nullptr, 0, nullptr, 0, &returned, nullptr));
            CloseHandle(device);
            break;
        }
        case Op::WaitForLayoutReset: {
            ASSERT_TRUE(testHost.waitForResetRequests(resetsBefore + 1));
            const int switches = testHost.switches();
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(testHost.switches(), switches);
            // Signalled before the change at most, never one of the new size.
            EXPECT_LE(switches - switchesAtChange, 1);
            break;
        }
        case Op::AudioOff:
            resetsBefore = testHost.resetRequests();
            resyncsAtAudioOff = testHost.resyncRequests();
            control().set("audio", "off");
            break;
        case Op::AudioOn:
            control().set("audio", "on");
            break;
        case Op::WaitForSilenceReset:
            ASSERT_TRUE(testHost.waitForResetRequests(resetsBefore + 1));
            break;
        case Op::ExpectResyncsSinceAudioOff:
            EXPECT_EQ(testHost.resyncRequests() - resyncsAtAudioOff, step.arg);
            break;
        case Op::BlockNextSwitch: {
            const int ms = step.arg;
            testHost.inNextSwitch([ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
            ASSERT_TRUE(testHost.waitForSwitches(testHost.switches() + 1));
            break;
        }
        case Op::KillDevice:
            resetsBefore = testHost.resetRequests();
            daemon.kill();
            deviceGone = true;
            break;
        case Op::SetSampleRate:
            EXPECT_EQ(driver->setSampleRate(step.arg), step.expected);
            break;
        case Op::CreateBuffersSecond: {
            int32_t frames = 0, unused = 0;
            ASSERT_EQ(second->getBufferSize(&unused, &unused, &frames, &unused), ASE_OK);
            std::vector<ASIOBufferInfo> others = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
            EXPECT_EQ(second->createBuffers(others.data(), 2, frames, testHost.callbacks()), step.expected);
            break;
        }
        case Op::SecondProcessWhileStreaming:
            secondProcessWhileStreaming(testHost);
            break;
        case Op::SecondProcessHolds:
            secondProcess = std::make_unique<SecondHost>(SecondHost::Mode::Hold, secondLog());
            ASSERT_EQ(secondProcess->report(), "createBuffers=0 failures=0");
            break;
        case Op::KillSecondProcess:
            secondProcess->kill();
            secondProcess.reset();
            break;
        case Op::RestartDevice:
            daemon.restart();
            control().plug("RV2");
            deviceGone = false;
            break;
        }
    }

    std::string secondLog() const { return daemon.runtimeDir() + "/second-host.log"; }

    void secondProcessWhileStreaming(TestHost& testHost) {
        // Output halves this host does not play into: the device only reads
        // them, so whatever writes there is the other process.
        constexpr int32_t kMark = 0x5a5a5a5a;
        for (size_t entry = 2; entry < buffers.size(); ++entry) {
            for (void* half : buffers[entry].buffers) {
                std::fill_n(static_cast<int32_t*>(half), frames, kMark);
            }
        }
        const uint32_t streamCodes[] = {IOCTL_ASIO_START, IOCTL_ASIO_STOP, IOCTL_ASIO_SET_EVENTS,
                                        IOCTL_ASIO_SET_SAMPLE_RATE};
        std::vector<int64_t> before;
        for (uint32_t code : streamCodes) {
            before.push_back(requests(code));
        }
        const nlohmann::json rateBefore = device()["sampleRate"];
        const int rateChanges = testHost.sampleRateChanges();

        SecondHost other(SecondHost::Mode::Probe, secondLog());
        const std::string report = other.report();
        EXPECT_EQ(other.wait(), 0) << report;
        // Its queries all worked; each change of the stream was refused
        // (start finds no buffers of its own), and its stop, its dispose and
        // its release succeed without touching the device.
        EXPECT_EQ(report, "createBuffers=-1000 setSampleRate=-1000 start=-1000 stop=0 disposeBuffers=0 "
                          "release=0 failures=0");

        for (size_t i = 0; i < std::size(streamCodes); ++i) {
            EXPECT_EQ(requests(streamCodes[i]), before[i]) << std::hex << streamCodes[i];
        }
        EXPECT_EQ(device()["sampleRate"], rateBefore);
        EXPECT_EQ(device()["streaming"], true);
        EXPECT_EQ(testHost.sampleRateChanges(), rateChanges);
        for (size_t entry = 2; entry < buffers.size(); ++entry) {
            for (void* half : buffers[entry].buffers) {
                const int32_t* samples = static_cast<const int32_t*>(half);
                EXPECT_EQ(std::count(samples, samples + frames, kMark), frames)
                    << "output " << buffers[entry].channelNum << " was cleared by the other process";
            }
        }
        EXPECT_NE(countOf(debugLogOf(secondLog()), "Another driver object streams on this device"), 0);
    }

    static std::string debugLogOf(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The host stops, disposes or releases from inside its buffer switch.
    void inCallback(TestHost& testHost, Op op) {
        std::atomic<int> result{1};
        testHost.inNextSwitch([&, op] {
            if (op == Op::StopInCallback) {
                result = driver->stop();
            } else if (op == Op::DisposeInCallback) {
                result = driver->disposeBuffers();
            } else {
                testHost.attach(nullptr);
                result = static_cast<int>(driver->Release());
                driver = nullptr;
            }
            testHost.setStreaming(false);
        });
        ASSERT_TRUE(testHost.waitForSwitches(testHost.switches() + 1));
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (testHost.switchActionTime().count() < 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(result, 0);
        // Returns at once: the stream ends after the callback, not inside it.
        EXPECT_LT(testHost.switchActionTime(), 200ms);
        EXPECT_TRUE(waitForLog("End ASIO Audio Thread", countOf(debugLog(), "Start ASIO Audio Thread!\n")));
        const int switches = testHost.switches();
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(testHost.switches(), switches);
        if (op == Op::ReleaseInCallback) {
            testHost.attach(nullptr);
            // The thread leaves module code shortly after the callback returned.
            deadline = std::chrono::steady_clock::now() + 5s;
            while (module->canUnloadNow() != S_OK && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(2ms);
            }
            EXPECT_EQ(module->canUnloadNow(), S_OK);
        }
        checkSegment(testHost);
    }

    void enumerate(IASIO* object = nullptr) {
        IASIO* driver = object != nullptr ? object : this->driver;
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

    // The switches of one start ... stop: halves in the device's order, each
    // position one buffer on, or more where a half was lost; a loss is told,
    // in at most one resync request per kResyncIntervalMs; fresh halves
    // unless the device saw the host late (its counters start with the stream).
    void checkSegment(TestHost& testHost) {
        uint64_t lost = 0;
        EXPECT_EQ(testHost.orderViolation(segmentStart, testHost.switches(), frames, &lost), "");
        const int resyncs = testHost.resyncRequests() - resyncsSeen;
        if (lost > 0) {
            EXPECT_GE(resyncs, 1) << lost << " halves lost";
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - segmentStartTime);
        EXPECT_LE(resyncs, 1 + elapsed.count() / kResyncIntervalMs)
            << lost << " halves lost in " << elapsed.count() << " ms";
        resyncsSeen = testHost.resyncRequests();
        if (testHost.switches() > segmentStart && !deviceGone && !control().state()["devices"].empty()) {
            EXPECT_LE(testHost.staleHalves(segmentStart, testHost.switches()),
                      device()["halvesMissed"].get<int>());
        }
        segmentStart = testHost.switches();
    }

    std::vector<ASIOBufferInfo> buffers;
    int32_t frames = 0;
    int segmentStart = 0;
    int resetsBefore = 0;
    int resyncsSeen = 0;
    int resyncsAtAudioOff = 0;
    int switchesAtChange = 0;
    std::chrono::steady_clock::time_point segmentStartTime = std::chrono::steady_clock::now();
    bool deviceGone = false;
    IASIO* second = nullptr;
    std::unique_ptr<SecondHost> secondProcess;
};

TEST_P(HostScriptTest, Replays) {
    run(GetParam());
}

const Script kScripts[] = {
    {"EnumerationWithoutStreaming",
     {},
     {{Op::Create}, {Op::Enumerate}, {Op::Init}, {Op::Enumerate}, {Op::Release}}},
    {"ForeignBufferSizeThenTheDevicesOwn",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 64, ASE_InvalidMode},
      {Op::Start, 0, ASE_NotPresent},
      {Op::Stop},
      {Op::CreateBuffers, 0},
      {Op::SetDeviceFrames, 128},
      {Op::CreateBuffers, 256, ASE_InvalidMode},
      // The buffers of 256 stay, but the device now runs 128.
      {Op::StartWithStaleBuffers},
      {Op::Stop},
      {Op::Dispose},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 8},
      {Op::Stop},
      {Op::Dispose},
      {Op::Release}},
     1},
    {"MixerChangesTheSizeBeforeStart",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::MixerSetsFrames, 128},
      {Op::StartWithStaleBuffers},
      {Op::Stop},
      {Op::Dispose},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 8},
      {Op::Stop},
      {Op::Release}},
     1},
    {"MixerChangesTheSizeWhileStreaming",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 8},
      {Op::MixerSetsFrames, 128},
      {Op::WaitForLayoutReset},
      {Op::Stop},
      {Op::Dispose},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 8},
      {Op::Stop},
      {Op::Release}},
     1},
    {"DeviceSilentThenBackWithoutAReset",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::AudioOff},
      {Op::WaitForSilenceReset},
      {Op::AudioOn},
      {Op::Stream, 8},
      {Op::ExpectResyncsSinceAudioOff, 1},
      {Op::Stop},
      {Op::Release}},
     1},
    {"HostFallingBehindForASecond",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::SetDeviceFrames, 64},
      {Op::CreateBuffers, 0},
      // Late by more than three periods: a half is lost at each slow switch.
      {Op::SlowSwitches, 5},
      {Op::Start},
      {Op::Stream, 500},
      {Op::Stop},
      {Op::Release}}},
    {"StartAfterAStopThatGaveUp",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::BlockNextSwitch, 2600},
      {Op::Stop},
      {Op::Start},
      {Op::Stream, 8},
      {Op::Stop},
      {Op::Release}}},
    {"SecondStartKeepsTheStream",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::StartAgain},
      {Op::Stream, 8},
      {Op::Stop},
      {Op::Release}}},
    {"CreateBuffersTwiceInARow",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::CreateBuffers, 0},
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
      {Op::Release}},
     1},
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
      {Op::Release}},
     1},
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
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::Release},
      {Op::SecondProcessHolds},
      {Op::KillSecondProcess}}},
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
      {Op::SecondProcessHolds},
      {Op::KillSecondProcess},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::Stop},
      {Op::Release}},
     1},
    {"DeviceFallsSilentThenComesBack",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::KillDevice},
      {Op::WaitForReset},
      {Op::RestartDevice},
      {Op::Stop},
      {Op::Dispose},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::Stop},
      {Op::Release}},
     1},
    {"StopInsideTheCallback",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::StopInCallback},
      {Op::Start},
      {Op::Stream, 4},
      {Op::Stop},
      {Op::Release}}},
    {"StopInsideTheTimeInfoCallbackOfAPlainHost",
     {.supportsTimeInfo = false},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::StopInCallback},
      {Op::Release}}},
    {"DisposeInsideTheCallback",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::DisposeInCallback},
      {Op::Start, 0, ASE_InvalidMode},
      // Gone with the buffers: the device's stream is free for another host.
      {Op::SecondProcessHolds},
      {Op::KillSecondProcess},
      {Op::Release}}},
    {"ReleaseInsideTheCallbackThenUnload",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::ReleaseInCallback},
      {Op::SecondProcessHolds},
      {Op::KillSecondProcess}}},
    {"DisposeWhileStreaming",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::DisposeWhileStreaming},
      {Op::Start, 0, ASE_InvalidMode},
      {Op::Release}}},
    {"HostFallingBehind",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::SetDeviceFrames, 64},
      {Op::CreateBuffers, 0},
      {Op::SlowSwitches, 3},
      {Op::Start},
      {Op::Stream, 120},
      {Op::Stop},
      {Op::Release}}},
    {"SecondObjectLeavesTheStreamAlone",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::CreateSecond},
      {Op::ReleaseSecond},
      {Op::Stream, 4},
      {Op::CreateSecond},
      {Op::InitSecond},
      {Op::EnumerateSecond},
      {Op::StartSecond, 0, ASE_NotPresent},
      {Op::CreateBuffersSecond, 0, ASE_NotPresent},
      {Op::Stream, 4},
      {Op::ReleaseSecond},
      {Op::Stream, 8},
      {Op::Stop},
      {Op::Release}}},
    {"SecondProcessLeavesTheStreamAlone",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::SetSampleRate, 48000},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 4},
      {Op::SecondProcessWhileStreaming},
      {Op::Stream, 8},
      {Op::Stop},
      {Op::Dispose},
      {Op::Release}}},
    {"KilledHolderFreesTheDevice",
     {},
     {{Op::Create},
      {Op::Init},
      {Op::SecondProcessHolds},
      {Op::CreateBuffers, 0, ASE_NotPresent},
      {Op::Start, 0, ASE_NotPresent},
      {Op::KillSecondProcess},
      {Op::CreateBuffers, 0},
      {Op::Start},
      {Op::Stream, 8},
      {Op::Stop},
      {Op::Release}}},
};

INSTANTIATE_TEST_SUITE_P(Hosts, HostScriptTest, testing::ValuesIn(kScripts),
                         [](const testing::TestParamInfo<Script>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
