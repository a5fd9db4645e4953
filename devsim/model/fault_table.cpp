/*
 * Keeps one device's injected faults in a fixed array that belongs to the device state. It reaches
 * the array and its count only through pointers, so every FaultTable built over the same state
 * shares one table. Each open or control-code request walks the table in order and merges what
 * applies into one Effect. Spent entries are then dropped.
 */
#include "model/fault_table.h"

#include "model/numeric.h"

namespace devsim::model {

bool FaultTable::add(const Fault& fault) {
    // A full table refuses the fault and returns false without changing the count.
    if (*count_ >= kMaxFaults)
        return false;
    faults_[(*count_)++] = fault;
    return true;
}

FaultTable::Effect FaultTable::take(bool open, uint32_t code) {
    Effect effect;
    for (uint32_t i = 0; i < *count_; ++i) {
        Fault& f = faults_[i];
        // Open faults match only opens, never a control code. For requests, a fault matches either
        // every code or exactly this code.
        const bool applies =
            open ? f.target == Fault::Target::Open
                 : f.target == Fault::Target::AllCodes || (f.target == Fault::Target::Code && f.code == code);
        if (!applies || f.remaining == 0)
            continue;
        // A fault with after > 0 lets that many matching calls pass untouched before it first
        // acts.
        if (f.after > 0) {
            --f.after;
            continue;
        }
        switch (f.action) {
        case Fault::Action::Fail:
            // Only the first fail or zero-length fault in table order acts on a call. A later one
            // is skipped without losing a use, so it can act on a following call.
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
            // Delay faults do not exclude each other, and each matching one is used up. The
            // longest wins: delays of 20 and 50 ms give 50.
            effect.delayMs = maxOf(effect.delayMs, f.delayMs);
            break;
        }
        if (f.remaining > 0)
            --f.remaining;
    }
    // Spent faults leave; the others keep their order.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < *count_; ++i) {
        if (faults_[i].remaining != 0)
            faults_[kept++] = faults_[i];
    }
    *count_ = kept;
    return effect;
}

} // namespace devsim::model
