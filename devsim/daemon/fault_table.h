// Faults injected into one device: failing, empty or slow replies to chosen
// control codes, and refused opens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

struct Fault {
    enum class Target { Code, AllCodes, Open };
    enum class Action { Fail, ZeroLength, Delay };
    Target target = Target::Code;
    uint32_t code = 0;
    Action action = Action::Fail;
    uint32_t error = 0;    // Fail
    uint32_t delayMs = 0;  // Delay
    int64_t remaining = 1; // requests still affected; negative = until cleared
    uint64_t after = 0;    // matching requests still let through before it acts
};

class FaultTable {
  public:
    struct Effect {
        bool fail = false;
        uint32_t error = 0;
        bool zeroLength = false;
        uint32_t delayMs = 0;
    };

    void add(const Fault& fault) { faults_.push_back(fault); }
    void clear() { faults_.clear(); }
    const std::vector<Fault>& faults() const { return faults_; }

    // Consumes what applies to one control code request.
    Effect takeForCode(uint32_t code);
    // Consumes what applies to one open.
    Effect takeForOpen();

  private:
    Effect take(bool open, uint32_t code);

    std::vector<Fault> faults_;
};

} // namespace devsim
