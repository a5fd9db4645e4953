/*
 * Applies injected faults to one request at a time. Each call walks the table in insertion order,
 * counts down the faults that match, merges their effects into one Effect, and then drops every
 * fault whose remaining count has reached zero.
 */
#include "daemon/fault_table.h"

#include <algorithm>

namespace devsim {

FaultTable::Effect FaultTable::takeForCode(uint32_t code) {
    return take(false, code);
}

FaultTable::Effect FaultTable::takeForOpen() {
    return take(true, 0);
}

FaultTable::Effect FaultTable::take(bool open, uint32_t code) {
    Effect effect;
    for (Fault& f : faults_) {
        // Open faults match only takeForOpen; Code and AllCodes faults match only control
        // requests.
        const bool applies =
            open ? f.target == Fault::Target::Open
                 : f.target == Fault::Target::AllCodes || (f.target == Fault::Target::Code && f.code == code);
        if (!applies || f.remaining == 0)
            continue;
        // Each matching request uses up one of the fault's pass-throughs. With after = 2 and
        // remaining = 1, two requests pass, the third is hit, and the fault is then removed.
        if (f.after > 0) {
            --f.after;
            continue;
        }
        switch (f.action) {
        case Fault::Action::Fail:
            // The first Fail or ZeroLength fault wins. A later one is skipped without being
            // counted down, so it stays for a later request.
            if (effect.fail || effect.zeroLength)
                continue;
            effect.fail = true;
            effect.error = f.error;
            break;
        case Fault::Action::ZeroLength:
            if (effect.fail || effect.zeroLength)
                continue;
            effect.zeroLength = true;
            break;
        case Fault::Action::Delay:
            // Delays merge by maximum, and every matching delay fault is consumed.
            effect.delayMs = std::max(effect.delayMs, f.delayMs);
            break;
        }
        // A negative remaining count is never decremented, so that fault stays until cleared.
        if (f.remaining > 0)
            --f.remaining;
    }
    std::erase_if(faults_, [](const Fault& f) { return f.remaining == 0; });
    return effect;
}

} // namespace devsim
