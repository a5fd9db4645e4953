// Distribution of how late the clock signalled, in whole microseconds.
#pragma once

#include <cstdint>
#include <vector>

namespace devsim {

class LatencyHistogram {
  public:
    static constexpr uint32_t kBuckets = 20000; // 0..19.999 ms; later goes to the last bucket

    LatencyHistogram() : counts_(kBuckets, 0) {}

    void clear();
    void add(int64_t lateNs);
    uint64_t count() const { return total_; }
    // Microseconds at quantile q (0..1); 0 when empty.
    double quantileUs(double q) const;
    double maxUs() const { return static_cast<double>(maxNs_) / 1000.0; }

  private:
    std::vector<uint32_t> counts_;
    uint64_t total_ = 0;
    int64_t maxNs_ = 0;
};

} // namespace devsim
