// The two pipes to the mixer: status messages the driver sends, and the reset
// request the mixer's connection stands for. The test plays the mixer.
#include "asio_status_message.h"
#include "driverfixture.h"
#include "mixerpipeserver.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Words {
    uint32_t bufferSize, sampleRate, driverActive, openPanel;
};

void expectMessage(const mirelto::AsioStatusMessage& message, Words words) {
    EXPECT_EQ(message.tag, 8u);
    EXPECT_EQ(message.bufferSize, words.bufferSize);
    EXPECT_EQ(message.sampleRate, words.sampleRate);
    EXPECT_EQ(message.driverActive, words.driverActive);
    EXPECT_EQ(message.openPanel, words.openPanel);
}

class PanelLinkTest : public DriverFixture {
  protected:
    PanelLinkTest() { createDriver(); }

    // The mixer's side of the reset pipe: open, write "1", and keep or close.
    static HANDLE openResetPipe() {
        return CreateFileA(mirelto::kPanelToAsioPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    }

    // Waits for the listener to be past its pipe's creation, then connects.
    HANDLE connectToListener(int listenerNumber = 1) {
        EXPECT_TRUE(waitForLog("Pipe Created, Waiting for client connection...\n", listenerNumber));
        // The listener's first connect attempt follows right after its message.
        std::this_thread::sleep_for(100ms);
        HANDLE pipe = openResetPipe();
        EXPECT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
        if (pipe != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            EXPECT_TRUE(WriteFile(pipe, "1", 1, &written, nullptr));
        }
        return pipe;
    }

    ASIOError createBuffers(int32_t frames) {
        ASIOBufferInfo buffer{ASIOFalse, 0, {}};
        return driver->createBuffers(&buffer, 1, frames, host->callbacks());
    }
};

TEST_F(PanelLinkTest, StartTellsTheMixerBufferSizeAndRate) {
    MixerPipeServer mixer;
    makeHost();
    control().set("buffer-size", "128");
    ASSERT_EQ(driver->setSampleRate(48000.0), ASE_OK);
    ASSERT_EQ(createBuffers(128), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(mixer.waitForMessages(1));
    EXPECT_EQ(driver->stop(), ASE_OK);
    expectMessage(mixer.messages()[0], {128, 48000, 1, 0});
    EXPECT_EQ(mixer.sizes()[0], 20u);
}

TEST_F(PanelLinkTest, ControlPanelBeforeBuffersAsksForThePanel) {
    MixerPipeServer mixer;
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    ASSERT_TRUE(mixer.waitForMessages(1));
    expectMessage(mixer.messages()[0], {0, 44100, 1, 1});
    EXPECT_NE(debugLog().find("Connected to the pipe.\n"), std::string::npos);
}

TEST_F(PanelLinkTest, ReleaseTellsTheMixerTheDriverWentAway) {
    MixerPipeServer mixer;
    makeHost();
    control().set("buffer-size", "512");
    ASSERT_EQ(createBuffers(512), ASE_OK);
    EXPECT_EQ(driver->Release(), 0u);
    driver = nullptr;
    ASSERT_TRUE(mixer.waitForMessages(1));
    expectMessage(mixer.messages()[0], {512, 44100, 0, 0});
}

TEST_F(PanelLinkTest, ControlPanelWithoutMixerFailsAndStartsNoListener) {
    EXPECT_EQ(driver->controlPanel(), ASE_InvalidParameter);
    EXPECT_NE(debugLog().find("Failed to connect to the pipe.\n"), std::string::npos);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(openResetPipe(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PanelLinkTest, StartWithoutBuffersStillTellsTheMixerAndListens) {
    MixerPipeServer mixer;
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    ASSERT_TRUE(mixer.waitForMessages(1));
    expectMessage(mixer.messages()[0], {0, 44100, 1, 0});
    HANDLE pipe = connectToListener();
    CloseHandle(pipe);
}

TEST_F(PanelLinkTest, StartWithoutMixerSucceeds) {
    makeHost();
    ASSERT_EQ(createBuffers(256), ASE_OK);
    EXPECT_EQ(driver->start(), ASE_OK);
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(debugLog().find("Failed to write to the pipe"), std::string::npos);
}

TEST_F(PanelLinkTest, EveryConnectionIsOneResetRequest) {
    TestHost& testHost = makeHost();
    ASSERT_EQ(createBuffers(256), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    // The listener serves one connection after the other until it is stopped.
    for (int request = 1; request <= 3; ++request) {
        HANDLE pipe = connectToListener();
        ASSERT_TRUE(testHost.waitForResetRequests(request));
        CloseHandle(pipe);
    }
    EXPECT_EQ(countOf(debugLog(), "pipeReadThead exit.\n"), 0);
    EXPECT_EQ(testHost.resetRequests(), 3);
    EXPECT_EQ(driver->stop(), ASE_OK);
}

TEST_F(PanelLinkTest, ClientKeepingThePipeOpenCostsNoSpinning) {
    TestHost& testHost = makeHost();
    ASSERT_EQ(createBuffers(256), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    HANDLE pipe = connectToListener();
    ASSERT_TRUE(testHost.waitForResetRequests(1));
    std::this_thread::sleep_for(1500ms);
    // One request for one connection, and the listener waits on its one connect.
    EXPECT_LE(countOf(debugLog(), "Client already connected.\n"), 1);
    EXPECT_EQ(countOf(debugLog(), "Failed to connect to the pipe"), 0);
    EXPECT_EQ(testHost.resetRequests(), 1);
    CloseHandle(pipe);
    pipe = connectToListener();
    EXPECT_TRUE(testHost.waitForResetRequests(2));
    CloseHandle(pipe);
    EXPECT_EQ(driver->stop(), ASE_OK);
}

TEST_F(PanelLinkTest, AClientAheadOfTheListenersConnectIsServed) {
    TestHost& testHost = makeHost();
    ASSERT_EQ(createBuffers(256), ASE_OK);
    // The mixer opens, writes and closes as soon as the pipe exists, before
    // the listener's first connect as often as not.
    std::atomic<bool> served{false};
    std::thread mixer([&] {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!served && std::chrono::steady_clock::now() < deadline) {
            HANDLE pipe = openResetPipe();
            if (pipe != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                WriteFile(pipe, "1", 1, &written, nullptr);
                CloseHandle(pipe);
                served = true;
            }
        }
    });
    ASSERT_EQ(driver->start(), ASE_OK);
    mixer.join();
    ASSERT_TRUE(served);
    EXPECT_TRUE(testHost.waitForResetRequests(1));
    // The listener lives on for the next request.
    HANDLE pipe = connectToListener();
    EXPECT_TRUE(testHost.waitForResetRequests(2));
    CloseHandle(pipe);
    EXPECT_EQ(countOf(debugLog(), "pipeReadThead exit.\n"), 0);
    EXPECT_EQ(driver->stop(), ASE_OK);
}

TEST_F(PanelLinkTest, ASquattedResetPipeIsNotShared) {
    // Another local process got the name first: the driver never becomes a
    // second instance of its pipe.
    HANDLE squatter =
        CreateNamedPipeA(mirelto::kPanelToAsioPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                         PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, nullptr);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
    makeHost();
    ASSERT_EQ(createBuffers(256), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    EXPECT_TRUE(waitForLog("Failed to create the pipe: 5\n"));
    EXPECT_EQ(countOf(debugLog(), "Pipe Created, Waiting for client connection...\n"), 0);
    EXPECT_EQ(driver->stop(), ASE_OK);
    CloseHandle(squatter);
}

TEST_F(PanelLinkTest, ReleaseWaitsForTheListener) {
    makeHost();
    ASSERT_EQ(createBuffers(256), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(waitForLog("Pipe Created, Waiting for client connection...\n"));
    EXPECT_EQ(driver->Release(), 0u);
    driver = nullptr;
    // Gone with the object, not some time later.
    EXPECT_NE(debugLog().find("pipeReadThead exit.\n"), std::string::npos);
    EXPECT_EQ(openResetPipe(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(module->canUnloadNow(), S_OK);
}

TEST_F(PanelLinkTest, ControlPanelRestartsTheListener) {
    MixerPipeServer mixer;
    TestHost& testHost = makeHost();
    ASSERT_EQ(createBuffers(256), ASE_OK);
    ASSERT_EQ(driver->controlPanel(), ASE_OK);
    ASSERT_TRUE(mixer.waitForMessages(1));
    HANDLE pipe = connectToListener();
    ASSERT_TRUE(testHost.waitForResetRequests(1));
    CloseHandle(pipe);
    // A new listener for the next request.
    ASSERT_EQ(driver->controlPanel(), ASE_OK);
    pipe = connectToListener(2);
    ASSERT_TRUE(testHost.waitForResetRequests(2));
    CloseHandle(pipe);
}

TEST_F(PanelLinkTest, HostRebuildingInsideTheResetCallback) {
    TestHost& testHost = makeHost();
    testHost.attach(driver);
    // The host stops, rebuilds and starts again from inside asioMessage, on the
    // listener's own thread; the restart of the listener must not wait for itself.
    testHost.onResetRequest([this] {
        driver->stop();
        driver->disposeBuffers();
        ASIOBufferInfo buffer{ASIOFalse, 0, {}};
        driver->createBuffers(&buffer, 1, 256, host->callbacks());
        driver->start();
    });
    ASSERT_EQ(createBuffers(256), ASE_OK);
    testHost.setStreaming(true);
    ASSERT_EQ(driver->start(), ASE_OK);
    HANDLE pipe = connectToListener();
    ASSERT_TRUE(testHost.waitForResetRequests(1));
    CloseHandle(pipe);
    // Streaming goes on with the rebuilt buffers, and the new listener serves the next request.
    ASSERT_TRUE(testHost.waitForSwitches(testHost.switches() + 8));
    pipe = connectToListener(2);
    ASSERT_TRUE(testHost.waitForResetRequests(2));
    CloseHandle(pipe);
    ASSERT_TRUE(testHost.waitForSwitches(testHost.switches() + 8));
    EXPECT_EQ(driver->Release(), 0u);
    driver = nullptr;
    testHost.setStreaming(false);
    EXPECT_EQ(module->canUnloadNow(), S_OK);
}

// A mixer that accepts every connection and never reads, as one hung in its
// GUI thread: its pipe takes no byte, so a writer waits until it gives up.
class SilentMixer {
  public:
    SilentMixer() {
        next = createInstance();
        if (next == INVALID_HANDLE_VALUE) {
            throw std::runtime_error("cannot create the mixer's pipe, error " +
                                     std::to_string(GetLastError()));
        }
        server = std::thread([this] {
            while (!stopping) {
                HANDLE pipe = next;
                ConnectNamedPipe(pipe, nullptr);
                connections.push_back(pipe);
                next = createInstance();
                if (next == INVALID_HANDLE_VALUE) {
                    return;
                }
            }
        });
    }
    ~SilentMixer() {
        stopping = true;
        HANDLE wake = CreateFileA(mirelto::kAsioToPanelPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        server.join();
        if (wake != INVALID_HANDLE_VALUE) {
            CloseHandle(wake);
        }
        for (HANDLE pipe : connections) {
            CloseHandle(pipe);
        }
        if (next != INVALID_HANDLE_VALUE) {
            CloseHandle(next);
        }
    }

  private:
    static HANDLE createInstance() {
        return CreateNamedPipeA(mirelto::kAsioToPanelPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
    }

    HANDLE next = INVALID_HANDLE_VALUE;
    std::atomic<bool> stopping{false};
    std::vector<HANDLE> connections;
    std::thread server;
};

enum class MixerCall { Start, ControlPanel, Release };

struct SilentMixerCase {
    const char* name;
    MixerCall call;
    long expected;
};

class SilentMixerTest : public PanelLinkTest, public testing::WithParamInterface<SilentMixerCase> {};

TEST_P(SilentMixerTest, TheStatusMessageGivesUpAndTheCallReturns) {
    const SilentMixerCase& c = GetParam();
    auto mixer = std::make_unique<SilentMixer>();
    std::atomic<bool> returned{false};
    std::atomic<long> result{1};
    std::thread hostThread([&] {
        switch (c.call) {
        case MixerCall::Start:
            result = driver->start();
            break;
        case MixerCall::ControlPanel:
            result = driver->controlPanel();
            break;
        case MixerCall::Release:
            result = static_cast<long>(driver->Release());
            driver = nullptr;
            break;
        }
        returned = true;
    });
    // Not a measure of speed: without a limit the call waits for as long as
    // the mixer stays silent, which here is for ever.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!returned && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(returned) << "the call waits for a mixer that never reads";
    mixer.reset();
    hostThread.join();
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(countOf(debugLog(), "Connected to the pipe.\n"), c.call == MixerCall::Start ? 0 : 1);
    EXPECT_NE(debugLog().find("Failed to write to the pipe: 995\n"), std::string::npos) << debugLog();
}

const SilentMixerCase kSilentMixerCases[] = {
    {"Start", MixerCall::Start, ASE_InvalidParameter},
    {"ControlPanel", MixerCall::ControlPanel, ASE_InvalidParameter},
    {"Release", MixerCall::Release, 0},
};

INSTANTIATE_TEST_SUITE_P(Calls, SilentMixerTest, testing::ValuesIn(kSilentMixerCases),
                         [](const testing::TestParamInfo<SilentMixerCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
