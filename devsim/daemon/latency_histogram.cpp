/*
 * Collects how late the clock signalled into one-microsecond buckets. add only counts, quantileUs
 * walks the cumulative counts, and clear resets everything so a new stream starts fresh.
 */
#include "daemon/latency_histogram.h"

#include <algorithm>
#include <cmath>

namespace devsim {

void LatencyHistogram::clear() {
    std::fill(counts_.begin(), counts_.end(), 0);
    total_ = 0;
    maxNs_ = 0;
}

void LatencyHistogram::add(int64_t lateNs) {
    // An early signal counts as on time, in bucket 0.
    lateNs = std::max<int64_t>(lateNs, 0);
    // For example, 1500 ns goes to bucket 1, and 25 ms goes to the last bucket. maxNs_ still keeps
    // the exact value.
    const uint64_t bucket = std::min<uint64_t>(static_cast<uint64_t>(lateNs) / 1000, kBuckets - 1);
    ++counts_[bucket];
    ++total_;
    maxNs_ = std::max(maxNs_, lateNs);
}

double LatencyHistogram::quantileUs(double q) const {
    if (total_ == 0)
        return 0.0;
    // For example, with 10 samples and q = 0.99 the rank is 10, the last sample. The result is
    // that sample's bucket midpoint, such as 1.5 µs for bucket 1.
    const uint64_t rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(total_)));
    uint64_t seen = 0;
    for (uint32_t b = 0; b < kBuckets; ++b) {
        seen += counts_[b];
        if (seen >= std::max<uint64_t>(rank, 1))
            return b + 0.5;
    }
    return maxUs();
}

} // namespace devsim
