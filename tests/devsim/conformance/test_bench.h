// The virtual interface as a conformance test drives it: devsimd through its
// client API on Linux, the kernel driver through its control device under
// Wine. The device itself is reached only through the Win32 API, as the
// product reaches it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace devsim::conformance {

class TestBench {
  public:
    // A bench of this platform's kind; no device is plugged.
    static std::unique_ptr<TestBench> make();
    virtual ~TestBench() = default;

    // The device arrives; returns its interface path.
    virtual std::string plug(const std::string& model) = 0;
    virtual void unplug() = 0;
    // The device model's state, with the field names of devsimctl's state.
    virtual nlohmann::json device() = 0;
    virtual void set(const std::string& setting, const std::string& value) = 0;
    virtual void loopback(bool on, uint32_t delayFrames) = 0;
    virtual void failCode(uint32_t code, uint32_t times, uint32_t error) = 0;
    virtual void zeroLengthReply(uint32_t code, uint32_t times) = 0;
    virtual void clearFaults() = 0;
};

// A second process using the device through the Win32 API (devsim_probe):
// its exit status, and what it printed in `output`.
int runProbe(const std::string& args, std::string* output = nullptr);

} // namespace devsim::conformance
