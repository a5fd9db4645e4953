// Streaming against the virtual device's clock: buffer switches with the
// right halves, sample positions and time info, start and stop in every order,
// and the device going away mid-stream.
#include "bus_interface.h"
#include "driverfixture.h"

#include <standin_test_hooks.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class StreamingTest : public DriverFixture {
  protected:
    StreamingTest() { createDriver(); }

    // As a host does: the device's preferred size, inputs 0 and 1, outputs 0 and 1.
    void prepare(int32_t frames, double rate, HostOptions options = {}) {
        control().set("buffer-size", std::to_string(frames));
        ASSERT_EQ(driver->init(nullptr), ASIOTrue);
        ASSERT_EQ(driver->setSampleRate(rate), ASE_OK);
        int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        ASSERT_EQ(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
        ASSERT_EQ(preferred, frames);
        TestHost& testHost = makeHost(options);
        testHost.attach(driver);
        buffers = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
        ASSERT_EQ(driver->createBuffers(buffers.data(), static_cast<int32_t>(buffers.size()), preferred,
                                        testHost.callbacks()),
                  ASE_OK);
        testHost.watchInputHalves(static_cast<int32_t*>(buffers[0].buffers[0]),
                                  static_cast<int32_t*>(buffers[0].buffers[1]), frames);
        this->frames = frames;
    }

    void startStreaming() {
        host->setStreaming(true);
        ASSERT_EQ(driver->start(), ASE_OK);
    }

    void stopStreaming() {
        EXPECT_EQ(driver->stop(), ASE_OK);
        host->setStreaming(false);
    }

    // Switches worth about `duration` of audio, at least `minimum`.
    int switchesFor(std::chrono::milliseconds duration, double rate, int minimum = 8) const {
        return std::max(minimum, static_cast<int>(rate * duration.count() / 1000 / frames));
    }

    std::vector<ASIOBufferInfo> buffers;
    int32_t frames = 0;
};

struct StreamCase {
    int32_t frames;
    double rate;
};

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.frames << " frames at " << c.rate << " Hz";
}

class EveryBufferTest : public StreamingTest, public testing::WithParamInterface<StreamCase> {};

TEST_P(EveryBufferTest, DeliversEveryHalfWithItsPosition) {
    const StreamCase c = GetParam();
    prepare(c.frames, c.rate);
    const int wanted = switchesFor(300ms, c.rate);
    const auto started = std::chrono::steady_clock::now();
    startStreaming();
    ASSERT_TRUE(host->waitForSwitches(wanted)) << host->switches() << " switches";
    // Every half the device announced reached the host, except those it saw
    // the host late for and the one or two in flight; none came from elsewhere.
    const int before = host->switches();
    const nlohmann::json state = device();
    const int after = host->switches();
    const int signalled = state["halvesSignalled"].get<int>();
    EXPECT_LE(before, signalled);
    EXPECT_LE(signalled - state["halvesMissed"].get<int>(), after + 2);
    stopStreaming();
    const auto streamed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

    const int total = std::min(host->switches(), static_cast<int>(TestHost::kMaxRecords));
    const DWORD streamingThread = host->record(0).thread;
    // The position counts every half the device played, the current one
    // included; halves the host missed are told with resync requests, at
    // most one per 500 ms.
    uint64_t lost = 0;
    EXPECT_EQ(host->orderViolation(0, total, c.frames, &lost), "");
    if (lost > 0) {
        EXPECT_GE(host->resyncRequests(), 1) << lost << " halves lost";
    }
    EXPECT_LE(host->resyncRequests(), 1 + streamed.count() / 500) << lost << " halves lost";
    for (int i = 0; i < total; ++i) {
        const SwitchRecord& record = host->record(i);
        ASSERT_TRUE(record.index == 0 || record.index == 1) << i;
        EXPECT_EQ(record.directProcess, ASIOTrue);
        EXPECT_TRUE(record.timeInfo);
        EXPECT_EQ(record.thread, streamingThread);
        EXPECT_EQ(record.sampleRate, c.rate);
    }
    // Each switch finds new samples in the half of its index, unless the device
    // saw the host late.
    EXPECT_LE(host->staleHalves(0, total), device()["halvesMissed"].get<int>());
    EXPECT_EQ(state["streaming"], true);
    EXPECT_EQ(device()["streaming"], false);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(host->outsideSwitches(), 0);
}

std::string caseName(const testing::TestParamInfo<StreamCase>& info) {
    return std::to_string(info.param.frames) + "_frames_" +
           std::to_string(static_cast<int>(info.param.rate)) + "_Hz";
}

INSTANTIATE_TEST_SUITE_P(SizesAndRates, EveryBufferTest, testing::ValuesIn([] {
                             std::vector<StreamCase> cases;
                             for (int32_t frames : {32, 48, 64, 128, 256, 512, 1024, 2048}) {
                                 for (double rate : {44100.0, 48000.0, 192000.0}) {
                                     cases.push_back({frames, rate});
                                 }
                             }
                             return cases;
                         }()),
                         caseName);

TEST_F(StreamingTest, FirstTimeInfoCarriesPositionAndTimeCode) {
    prepare(256, 48000.0);
    EXPECT_EQ(driver->future(kAsioEnableTimeCodeRead, nullptr), ASE_NotPresent);
    startStreaming();
    ASSERT_TRUE(host->waitForSwitches(2));
    stopStreaming();
    const SwitchRecord& first = host->record(0);
    EXPECT_TRUE(first.timeInfo);
    EXPECT_EQ(first.samplePosition, 256u);
    EXPECT_EQ(first.timeCodeHi, 0u);
    EXPECT_EQ(first.timeCodeLo, 256u + 48000u * 600u);
    EXPECT_EQ(first.timeCodeFlags, kTcValid | kTcRunning);
    EXPECT_EQ(first.timeInfoFlags, kSystemTimeValid | kSamplePositionValid | kSampleRateValid);
    EXPECT_EQ(first.sampleRate, 48000.0);
    // Milliseconds of the system clock, as nanoseconds.
    EXPECT_EQ(first.systemTime % 1000000, 0u);
    EXPECT_GT(first.systemTime, 0u);
    EXPECT_EQ(host->record(1).timeCodeLo, 512u + 48000u * 600u);
}

TEST_F(StreamingTest, TimeCodeIsValidOnlyWhileTheHostReadsIt) {
    prepare(256, 48000.0);
    startStreaming();
    ASSERT_TRUE(host->waitForSwitches(2));
    EXPECT_EQ(driver->future(kAsioEnableTimeCodeRead, nullptr), ASE_NotPresent);
    const int enabled = host->switches();
    ASSERT_TRUE(host->waitForSwitches(enabled + 3));
    EXPECT_EQ(driver->future(kAsioDisableTimeCodeRead, nullptr), ASE_NotPresent);
    const int disabled = host->switches();
    ASSERT_TRUE(host->waitForSwitches(disabled + 3));
    stopStreaming();
    EXPECT_EQ(host->record(0).timeCodeFlags, 0u);
    EXPECT_EQ(host->record(0).timeCodeLo, 0u);
    EXPECT_EQ(host->record(enabled + 1).timeCodeFlags, kTcValid | kTcRunning);
    EXPECT_EQ(host->record(disabled + 1).timeCodeFlags, 0u);
}

TEST_F(StreamingTest, AFreshObjectKnowsTheDevicesRate) {
    control().set("sample-rate", "96000");
    control().set("buffer-size", "256");
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    // Half a buffer plus 2 ms and 3 ms of frames at 96000 Hz, before any getSampleRate.
    int32_t input = 0, output = 0;
    ASSERT_EQ(driver->getLatencies(&input, &output), ASE_OK);
    EXPECT_EQ(input, 128 + 192);
    EXPECT_EQ(output, 128 + 288);
    TestHost& testHost = makeHost();
    buffers = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
    ASSERT_EQ(driver->createBuffers(buffers.data(), 2, 256, testHost.callbacks()), ASE_OK);
    startStreaming();
    ASSERT_TRUE(host->waitForSwitches(2));
    stopStreaming();
    EXPECT_EQ(host->record(0).sampleRate, 96000.0);
}

TEST_F(StreamingTest, RateAndClockChangesAreReportedOnce) {
    prepare(256, 48000.0);
    startStreaming();
    ASSERT_TRUE(host->waitForSwitches(4));
    // The change is reported by the first switch that begins after it was made.
    const int rateBefore = host->switches();
    ASSERT_EQ(driver->setSampleRate(48000.0), ASE_OK);
    const int rateAfter = host->switches();
    ASSERT_TRUE(host->waitForSwitches(rateAfter + 4));
    const int clockBefore = host->switches();
    ASSERT_EQ(driver->setClockSource(0), ASE_OK);
    const int clockAfter = host->switches();
    ASSERT_TRUE(host->waitForSwitches(clockAfter + 4));
    stopStreaming();

    std::vector<int> rateChanged;
    std::vector<int> clockChanged;
    for (int i = 0; i < host->switches(); ++i) {
        if (host->record(i).timeInfoFlags & kSampleRateChanged) {
            rateChanged.push_back(i);
        }
        if (host->record(i).timeInfoFlags & kClockSourceChanged) {
            clockChanged.push_back(i);
        }
    }
    ASSERT_EQ(rateChanged.size(), 1u);
    EXPECT_GE(rateChanged[0], rateBefore);
    EXPECT_LE(rateChanged[0], rateAfter);
    ASSERT_EQ(clockChanged.size(), 1u);
    EXPECT_GE(clockChanged[0], clockBefore);
    EXPECT_LE(clockChanged[0], clockAfter);
    EXPECT_EQ(host->sampleRateChanges(), 1);
}

TEST_F(StreamingTest, HostWithoutTimeInfoGetsBufferSwitch) {
    prepare(128, 48000.0, HostOptions{.supportsTimeInfo = false});
    startStreaming();
    ASSERT_TRUE(host->waitForSwitches(6));
    stopStreaming();
    for (int i = 0; i < host->switches(); ++i) {
        EXPECT_FALSE(host->record(i).timeInfo);
        EXPECT_EQ(host->record(i).samplePosition, static_cast<uint64_t>(i + 1) * 128);
    }
    EXPECT_LE(host->staleHalves(0, host->switches()), device()["halvesMissed"].get<int>());
}

TEST_F(StreamingTest, TimeInfoHostWithoutTimeInfoCallbackStillGetsBuffers) {
    prepare(128, 48000.0, HostOptions{.supportsTimeInfo = true, .bufferSwitchTimeInfo = false});
    startStreaming();
    ASSERT_TRUE(host->waitForSwitches(6));
    stopStreaming();
    EXPECT_FALSE(host->record(0).timeInfo);
    EXPECT_EQ(host->record(5).samplePosition, 6u * 128);
}

TEST_F(StreamingTest, OutputHalvesReachTheDevice) {
    control().set("meter-interval", "50");
    prepare(256, 48000.0);
    host->playInto(static_cast<int32_t*>(buffers[3].buffers[0]), static_cast<int32_t*>(buffers[3].buffers[1]),
                   256, 0x20000000);
    startStreaming();
    nlohmann::json levels =
        control().waitFor([](const nlohmann::json& d) { return d["playbackLevels"][1].get<int64_t>() > 0; },
                          5s)["playbackLevels"];
    stopStreaming();
    EXPECT_EQ(levels[1].get<int64_t>(), 0x20000000);
    EXPECT_EQ(levels[0].get<int64_t>(), 0);
}

TEST_F(StreamingTest, UnplugBecomesAResetRequestAtOnce) {
    prepare(256, 48000.0);
    startStreaming();
    ASSERT_TRUE(host->waitForSwitches(4));
    const auto unplugged = std::chrono::steady_clock::now();
    control().unplugAll();
    ASSERT_TRUE(host->waitForResetRequests(1));
    // The streaming thread only tells the host; the teardown is the host's next call's.
    EXPECT_LT(host->firstResetAt() - unplugged, 900ms);
    const int switches = host->switches();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host->switches(), switches);
    EXPECT_EQ(host->resetRequests(), 1);
    EXPECT_NE(debugLog().find("Hardware Stop! Envent is 2\n"), std::string::npos);
    EXPECT_NE(debugLog().find("Hardware stop.\n"), std::string::npos);

    // The callbacks are forgotten until the host creates its buffers again.
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    control().plug("RV2");
    ASSERT_EQ(driver->createBuffers(buffers.data(), 4, 256, host->callbacks()), ASE_OK);
    EXPECT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(host->waitForSwitches(switches + 4));
    stopStreaming();
}

TEST_F(StreamingTest, HostReleasingTheDriverInsideTheResetCallback) {
    prepare(256, 48000.0);
    // Some hosts drop the driver at once when asked for a reset, on the
    // driver's own streaming thread; nothing of the object is used afterwards.
    host->onResetRequest([this] {
        host->attach(nullptr);
        driver->Release();
        driver = nullptr;
    });
    startStreaming();
    ASSERT_TRUE(host->waitForSwitches(4));
    control().unplugAll();
    ASSERT_TRUE(host->waitForResetRequests(1));
    host->setStreaming(false);
    EXPECT_TRUE(waitForLog("End ASIO Audio Thread"));
    EXPECT_EQ(module->canUnloadNow(), S_OK);
    // The thread returns from its procedure before the module may go.
    std::this_thread::sleep_for(100ms);
}

TEST_F(StreamingTest, HostUnloadingTheDriverWhileItsThreadIsInACallback) {
    prepare(256, 48000.0);
    startStreaming();
    ASSERT_TRUE(host->waitForSwitches(4));
    // A callback that does not return in time (a host busy in its GUI, a
    // debugger): the host gives up on it, releases the driver and unloads it.
    // Heap-held, so that a thread left blocked never touches freed memory.
    struct Gate {
        std::atomic<bool> entered{false};
        std::atomic<bool> open{false};
    };
    auto* gate = new Gate;
    host->inNextSwitch([gate] {
        gate->entered = true;
        while (!gate->open) {
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(host->waitForSwitches(host->switches() + 1));
    while (!gate->entered) {
        std::this_thread::sleep_for(1ms);
    }
    host->attach(nullptr);
    EXPECT_EQ(driver->Release(), 0u);
    driver = nullptr;
    module.reset();
    // The thread in the callback holds the module, so it can still return into it.
    if (GetModuleHandleA("MireltoASIO.dll") == nullptr) {
        ADD_FAILURE() << "the module was unloaded under a thread of it";
        return; // the thread stays in the callback: letting it return would crash
    }
    host->setStreaming(false);
    gate->open = true;
    EXPECT_TRUE(waitForLog("End ASIO Audio Thread"));
    // Its last reference goes with the thread's end.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (GetModuleHandleA("MireltoASIO.dll") != nullptr && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(GetModuleHandleA("MireltoASIO.dll"), nullptr);
    delete gate;
}

// A host whose audio callback stops or disposes while its GUI thread is in
// another call: the callback's call waits for that one to finish, so neither
// sees the object halfway through the other.
enum class CallbackCall { Stop, DisposeBuffers };

class CallbackSerialisationTest : public StreamingTest, public testing::WithParamInterface<CallbackCall> {};

TEST_P(CallbackSerialisationTest, WaitsForTheHostsCallInProgress) {
    prepare(256, 48000.0);
    startStreaming();
    ASSERT_TRUE(host->waitForSwitches(4));
    // The GUI thread asks about an active channel and the device takes its time.
    control().delayReplies(IOCTL_GET_DEVICE_PID, 300, 1);
    const int64_t asked = requests(IOCTL_GET_DEVICE_PID);
    std::atomic<bool> callbackDone{false};
    std::atomic<bool> doneBeforeAnswer{true};
    std::atomic<int> answer{1};
    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = ASIOTrue;
    std::thread gui([&] {
        answer = driver->getChannelInfo(&info);
        doneBeforeAnswer = callbackDone.load();
    });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (requests(IOCTL_GET_DEVICE_PID) == asked && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    std::atomic<int> result{1};
    const CallbackCall call = GetParam();
    host->inNextSwitch([&] {
        result = call == CallbackCall::Stop ? driver->stop() : driver->disposeBuffers();
        host->setStreaming(false);
        callbackDone = true;
    });
    gui.join();
    EXPECT_EQ(answer, ASE_OK);
    EXPECT_FALSE(doneBeforeAnswer) << "the callback's call ran inside the GUI thread's";
    EXPECT_EQ(info.isActive, ASIOTrue);
    deadline = std::chrono::steady_clock::now() + 10s;
    while (!callbackDone && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(callbackDone);
    EXPECT_EQ(result, ASE_OK);
    EXPECT_TRUE(waitForLog("End ASIO Audio Thread"));
    EXPECT_EQ(host->overlappingSwitches(), 0);
    EXPECT_EQ(host->outsideSwitches(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, CallbackSerialisationTest,
                         testing::Values(CallbackCall::Stop, CallbackCall::DisposeBuffers),
                         [](const testing::TestParamInfo<CallbackCall>& info) {
                             return std::string(info.param == CallbackCall::Stop ? "Stop" : "DisposeBuffers");
                         });

TEST_F(StreamingTest, HardwareStopRacingTheHostsStopAndRelease) {
    // The device's stop and the host's stop or final release at the same
    // moment: one side tears down, the other finds nothing left to close.
    control().set("buffer-size", "64");
    TestHost& testHost = makeHost();
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        if (driver == nullptr) {
            createDriver();
        }
        buffers = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
        ASSERT_EQ(driver->createBuffers(buffers.data(), 2, 64, testHost.callbacks()), ASE_OK);
        ASSERT_EQ(driver->start(), ASE_OK);
        std::thread device([this] { control().unplugAll(); });
        if (round % 2 == 0) {
            EXPECT_EQ(driver->stop(), ASE_OK);
        } else {
            EXPECT_EQ(driver->Release(), 0u);
            driver = nullptr;
        }
        device.join();
        control().plug("RV2");
        control().set("buffer-size", "64");
    }
    if (driver != nullptr) {
        EXPECT_EQ(driver->Release(), 0u);
        driver = nullptr;
    }
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (module->canUnloadNow() != S_OK && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(module->canUnloadNow(), S_OK);
}

TEST_F(StreamingTest, SecondStartWithoutStopKeepsOneStream) {
    prepare(256, 48000.0);
    startStreaming();
    ASSERT_TRUE(host->waitForSwitches(4));
    const int64_t stops = requests(IOCTL_ASIO_STOP);
    const int64_t starts = requests(IOCTL_ASIO_START);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(host->waitForSwitches(host->switches() + 8));
    // The device was neither stopped nor started again: a restart is heard.
    EXPECT_EQ(requests(IOCTL_ASIO_STOP), stops);
    EXPECT_EQ(requests(IOCTL_ASIO_START), starts);
    stopStreaming();
    // One stream: positions go on from before the second start, on one thread.
    for (int i = 1; i < host->switches(); ++i) {
        EXPECT_GT(host->record(i).samplePosition, host->record(i - 1).samplePosition) << i;
        EXPECT_EQ(host->record(i).samplePosition % 256, 0u) << i;
        EXPECT_EQ(host->record(i).thread, host->record(0).thread);
    }
}

TEST_F(StreamingTest, StopWithoutStartStillStopsTheDevice) {
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(requests(IOCTL_ASIO_SET_EVENTS), 1);
    EXPECT_EQ(requests(IOCTL_ASIO_STOP), 1);
    EXPECT_TRUE(waitForOpenHandles(0)) << device()["openHandles"];
    ASIOSamples position{7, 7};
    ASIOTimeStamp stamp{7, 7};
    EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.hi, 0u);
    EXPECT_EQ(position.lo, 0u);
    EXPECT_EQ(stamp.lo, 0u);
}

TEST_F(StreamingTest, StartFailuresAreCleanedUpByStop) {
    prepare(256, 48000.0);
    control().failCode(IOCTL_ASIO_SET_EVENTS, 1, ERROR_GEN_FAILURE);
    EXPECT_EQ(driver->start(), ASE_HWMalfunction);
    EXPECT_NE(debugLog().find("failed to set event: 0x1f\n"), std::string::npos);
    EXPECT_EQ(driver->stop(), ASE_OK);

    control().failCode(IOCTL_ASIO_START, 1, ERROR_GEN_FAILURE);
    EXPECT_EQ(driver->start(), ASE_HWMalfunction);
    EXPECT_NE(debugLog().find("failed to Start input buffers: 0x1f\n"), std::string::npos);
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(host->switches(), 0);

    startStreaming();
    ASSERT_TRUE(host->waitForSwitches(4));
    stopStreaming();
    EXPECT_EQ(device()["eventsSet"], false);
}

// The streaming thread's scheduling as its host sees it from a callback.
struct SeenScheduling {
    DWORD thread = 0;
    DWORD priorityClass = 0;
    DWORD requestedClass = 0;
    int priority = THREAD_PRIORITY_ERROR_RETURN;
    int requestedPriority = THREAD_PRIORITY_ERROR_RETURN;
    BOOL boostRead = FALSE;
    BOOL boostDisabled = FALSE;
    DWORD_PTR affinity = 0;
    BOOL inTask = FALSE;
    char task[32] = {};
};

TEST_F(StreamingTest, StreamingThreadRunsRealTimeOnTheFirstFourProcessorsAsProAudio) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const DWORD processors = std::min<DWORD>(system.dwNumberOfProcessors, 4);
    const DWORD_PTR firstFour = (DWORD_PTR{1} << processors) - 1;

    prepare(256, 48000.0);
    SeenScheduling seen;
    std::atomic<bool> read{false};
    host->inNextSwitch([&] {
        const HANDLE self = GetCurrentThread();
        seen.thread = GetCurrentThreadId();
        seen.priorityClass = GetPriorityClass(GetCurrentProcess());
        seen.requestedClass = MireltoTestRequestedPriorityClass();
        seen.priority = GetThreadPriority(self);
        seen.requestedPriority = MireltoTestRequestedThreadPriority(self);
        seen.boostRead = GetThreadPriorityBoost(self, &seen.boostDisabled);
        // Windows reads a thread's affinity back only as the previous mask of a
        // set; setting the expected mask leaves it as it was when it is right.
        seen.affinity = SetThreadAffinityMask(self, firstFour);
        seen.inTask = MireltoTestThreadMmTask(seen.thread, seen.task, sizeof seen.task);
        read = true;
    });
    startStreaming();
    ASSERT_TRUE(host->waitForSwitches(4));
    stopStreaming();
    ASSERT_TRUE(read);

    EXPECT_NE(seen.thread, GetCurrentThreadId());
    EXPECT_EQ(seen.requestedClass, static_cast<DWORD>(REALTIME_PRIORITY_CLASS));
    EXPECT_EQ(seen.requestedPriority, THREAD_PRIORITY_TIME_CRITICAL);
    if (MireltoTestRealtimePermitted()) {
        EXPECT_EQ(seen.priorityClass, static_cast<DWORD>(REALTIME_PRIORITY_CLASS));
        EXPECT_EQ(seen.priority, THREAD_PRIORITY_TIME_CRITICAL);
    } else {
        // Refused as Windows refuses: the calls fail and nothing changes.
        EXPECT_NE(seen.priorityClass, static_cast<DWORD>(REALTIME_PRIORITY_CLASS));
        EXPECT_EQ(seen.priority, THREAD_PRIORITY_NORMAL);
    }
    EXPECT_TRUE(seen.boostRead);
    EXPECT_TRUE(seen.boostDisabled);
    EXPECT_EQ(seen.affinity, firstFour);
    EXPECT_TRUE(seen.inTask);
    EXPECT_STREQ(seen.task, "Pro Audio");
    // The thread left the task before it ended.
    EXPECT_FALSE(MireltoTestThreadMmTask(seen.thread, nullptr, 0));
}

} // namespace
