// The faults injected into one device, kept in a fixed table: what applies to
// a request or an open is consumed, spent faults leave the table.
#pragma once

#include "model/device_state.h"

#include <cstdint>

namespace devsim::model {

class FaultTable {
  public:
    struct Effect {
        bool fail = false;
        uint32_t error = 0;
        bool zeroLength = false;
        uint32_t delayMs = 0;
    };

    // Works on the table of the device's state.
    FaultTable(Fault* faults, uint32_t* count) : faults_(faults), count_(count) {}

    bool add(const Fault& fault);
    void clear() { *count_ = 0; }

    // Consumes what applies to one control code request.
    Effect takeForCode(uint32_t code) { return take(false, code); }
    // Consumes what applies to one open.
    Effect takeForOpen() { return take(true, 0); }

  private:
    Effect take(bool open, uint32_t code);

    Fault* faults_;
    uint32_t* count_;
};

} // namespace devsim::model
