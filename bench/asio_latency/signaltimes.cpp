/*
 * Copies the device's stream clock entries into a vector on a background thread, then pairs host
 * callback times with them. start resets the copy and notes the current stream and signal index.
 * The thread then calls collect every 100 ms, and once more after stop clears running_, so signals
 * up to the stop are kept. match reads entries_ without a lock, so it needs stop to have joined
 * the thread first.
 */
#include "signaltimes.h"

#include <algorithm>
#include <chrono>

SignalTimes::SignalTimes(devsim::StreamClockMapping clock) : clock_(std::move(clock)) {}

SignalTimes::~SignalTimes() {
    stop();
}

void SignalTimes::start() {
    entries_.clear();
    lost_ = 0;
    stream_ = clock_.stream();
    // Starting at the current signalled index leaves out signals from before start.
    next_ = clock_.signalled();
    running_ = true;
    thread_ = std::thread([this] {
        while (running_.load()) {
            collect();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        collect();
    });
}

void SignalTimes::stop() {
    if (thread_.joinable()) {
        running_ = false;
        thread_.join();
    }
}

// A new stream (the host's start, a rate change) restarts the count: only the
// latest stream's signals are kept.
void SignalTimes::collect() {
    devsim::StreamClockMapping::Snapshot snap = clock_.read(next_);
    if (snap.stream != stream_) {
        stream_ = snap.stream;
        entries_.clear();
        lost_ = 0;
        next_ = 0;
        // Rereads the new stream from index 0, so its earliest entries still held are kept.
        snap = clock_.read(0);
        if (snap.stream != stream_) {
            return; // restarted again meanwhile; the next round takes it
        }
    }
    // A gap between next_ and the first returned index counts as lost. For example, next_ 100 and
    // first 140 adds 40.
    if (snap.first > next_) {
        lost_ += snap.first - next_;
    }
    entries_.insert(entries_.end(), snap.entries.begin(), snap.entries.end());
    next_ = snap.first + snap.entries.size();
}

SignalTimes::Match SignalTimes::match(const std::vector<int64_t>& entryNs,
                                      const std::vector<int32_t>& index) const {
    Match m;
    m.latencyUs.reserve(entryNs.size());
    for (size_t i = 0; i < entryNs.size(); ++i) {
        // upper_bound needs entries_ in signal-time order. after points just past the last signal
        // at or before this entry time.
        auto after = std::upper_bound(
            entries_.begin(), entries_.end(), entryNs[i],
            [](int64_t t, const devsim::wire::StreamClockEntry& e) { return t < e.signalNs; });
        bool found = false;
        // The signal of this half is the latest one or the one before it.
        for (int back = 0; back < 2 && after != entries_.begin(); ++back) {
            --after;
            if (static_cast<int32_t>(after->tick & 1) == index[i]) {
                m.latencyUs.push_back(static_cast<double>(entryNs[i] - after->signalNs) / 1e3);
                found = true;
                break;
            }
        }
        if (!found) {
            ++m.unmatched;
        }
    }
    return m;
}
