/*
 * Implements the conformance bench on Linux by passing each TestBench call to the Control of the
 * ScopedDaemon the bench holds as a member. plug reads the interface path from the daemon's plug
 * reply, and the other calls return whatever the Control returns. runProbe runs the probe binary
 * through a shell pipe and collects what it writes to stdout.
 */
#include "test_bench.h"

#include "client/scoped_daemon.h"

#include <cstdio>

#include <sys/wait.h>

namespace devsim::conformance {

namespace {

class DaemonBench : public TestBench {
  public:
    // The "path" field of the plug reply converts to std::string, and nlohmann throws if that
    // field is not a string.
    std::string plug(const std::string& model) override { return control().plug(model)["path"]; }
    void unplug() override { control().unplug(); }
    nlohmann::json device() override { return control().device(); }
    void set(const std::string& setting, const std::string& value) override { control().set(setting, value); }
    void loopback(bool on, uint32_t delayFrames) override { control().loopback(on, delayFrames); }
    void failCode(uint32_t code, uint32_t times, uint32_t error) override {
        control().failCode(code, times, error);
    }
    void zeroLengthReply(uint32_t code, uint32_t times) override { control().zeroLengthReply(code, times); }
    void clearFaults() override { control().clearFaults(); }

  private:
    const Control& control() const { return daemon_.control(); }
    ScopedDaemon daemon_;
};

} // namespace

std::unique_ptr<TestBench> TestBench::make() {
    return std::make_unique<DaemonBench>();
}

int runProbe(const std::string& args, std::string* output) {
    // The command passes through the shell unquoted, so the shell splits args into words; the
    // probe's stderr is not captured.
    FILE* pipe = ::popen((std::string(DEVSIM_PROBE_PATH) + " " + args).c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buf[256];
    std::string text;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0)
        text.append(buf, n);
    const int status = ::pclose(pipe);
    if (output != nullptr)
        *output = text;
    // pclose gives a wait status. A probe killed by a signal reports -1, as a failed popen does;
    // otherwise its exit code is returned.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace devsim::conformance
