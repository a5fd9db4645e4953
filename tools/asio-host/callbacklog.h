// What the host saw at each buffer switch, kept in memory reserved before
// streaming: the callback path must neither allocate nor lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace asiohost {

struct SwitchRecord {
    int64_t entryNs;        // host clock (steady) at the entry of the callback
    int64_t samplePosition; // as the driver reported it for this switch
    int64_t systemTimeNs;   // the driver's time stamp for this switch
    int32_t index;          // buffer half handed to the host
    uint32_t timeInfoFlags; // ASIOTime flags, 0 for plain bufferSwitch
};

class CallbackLog {
  public:
    explicit CallbackLog(size_t capacity) : records_(capacity) {}

    // From the callback. A full log still counts the switch.
    void append(const SwitchRecord& record) {
        const size_t slot = next_.fetch_add(1, std::memory_order_acq_rel);
        if (slot < records_.size())
            records_[slot] = record;
    }
    // Switches seen so far, recorded or not.
    size_t count() const { return next_.load(std::memory_order_acquire); }
    size_t recorded() const {
        const size_t n = count();
        return n < records_.size() ? n : records_.size();
    }
    const SwitchRecord& operator[](size_t i) const { return records_[i]; }
    size_t capacity() const { return records_.size(); }

  private:
    std::vector<SwitchRecord> records_;
    std::atomic<size_t> next_{0};
};

} // namespace asiohost
