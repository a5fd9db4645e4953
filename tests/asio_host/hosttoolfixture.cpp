/*
 * Implements the fixture's helpers around a private ScopedDaemon. Its runtime directory also holds
 * the registry file named through MIRELTO_REGISTRY_FILE, which the constructor sets and the
 * destructor clears. The helpers run asio-host through ToolProcess, drive the virtual device over
 * its wire interface as the mixer would, write to the driver's reset pipe, and compare device
 * counters taken before and after a run.
 */
#include "hosttoolfixture.h"

#include "asio_status_message.h"
#include "client/wire_device.h"
#include "control_codes.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

HostToolFixture::HostToolFixture() : modulePath_(ToolProcess::driverPath()) {
    // daemon is declared before modulePath_ and so is already constructed here; the last argument
    // 1 overwrites any earlier value, pointing every test at its own registry file.
    setenv("MIRELTO_REGISTRY_FILE", (daemon.runtimeDir() + "/registry.txt").c_str(), 1);
}

HostToolFixture::~HostToolFixture() {
    unsetenv("MIRELTO_REGISTRY_FILE");
}

void HostToolFixture::registerDriver() {
    const ToolProcess::Result r = ToolProcess::run({"register", modulePath()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

nlohmann::json HostToolFixture::runJson(std::vector<std::string> args, int expectedExit) {
    args.push_back("--json");
    const ToolProcess::Result r = ToolProcess::run(args);
    EXPECT_EQ(r.exitCode, expectedExit) << r.out << r.err;
    // Parses without exceptions: output that is not JSON yields a discarded value, reported as a
    // test failure instead of throwing out of the test.
    nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << "not JSON: " << r.out;
    return report;
}

void HostToolFixture::changeDeviceBufferSize(uint32_t frames) {
    // Uses the first device the daemon lists; stop, resize and start must each succeed in that
    // order, and the first failure leaves the helper through ASSERT.
    const std::vector<std::string> paths = devsim::WireDevice::list(daemon.runtimeDir());
    ASSERT_FALSE(paths.empty());
    devsim::WireDevice mixer(daemon.runtimeDir());
    ASSERT_EQ(mixer.open(paths.front()), 0u);
    ASSERT_EQ(mixer.control(IOCTL_MIXER_STOP_AUDIO, nullptr, 0, 0).error, 0u);
    ASSERT_EQ(mixer.control(IOCTL_MIXER_SET_BUFFER_SIZE, &frames, sizeof(frames), 0).error, 0u);
    ASSERT_EQ(mixer.control(IOCTL_MIXER_START_AUDIO, nullptr, 0, 0).error, 0u);
}

bool HostToolFixture::sendResetRequest() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // A failed open is retried every 20 ms until ten seconds have passed.
        HANDLE pipe = CreateFileA(mirelto::kPanelToAsioPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            const BOOL ok = WriteFile(pipe, "1", 1, &written, nullptr);
            CloseHandle(pipe);
            // Succeeds only when the one byte was fully written; the handle is closed before
            // returning either way.
            return ok && written == 1;
        }
        // The listener may not be up yet, or busy with the last client.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int64_t HostToolFixture::deviceTrouble(const nlohmann::json& before) const {
    const nlohmann::json after = control().device();
    const auto delta = [&](const char* key) {
        // Example: halvesMissedTotal 3 before and 5 after, ticksLateTotal 0 then 1, gives 2 + 1 =
        // 3.
        return after[key].get<int64_t>() - before[key].get<int64_t>();
    };
    // The totals: the per-stream counts start again when a host restarts.
    return delta("halvesMissedTotal") + delta("ticksLateTotal");
}
