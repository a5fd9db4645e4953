// Measures the round trip through a loopback: now and then an impulse goes out
// on one output and the host looks for it in the input stream. The distance in
// sample positions is the round trip as the host experiences it, to set beside
// the latencies the driver reports. Runs inside the callback: no allocation.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace asiohost {

class RoundTripProbe {
  public:
    static constexpr int32_t kImpulse = 0x40000000;   // -6 dBFS
    static constexpr int64_t kThreshold = 0x20000000; // -12 dBFS, above the test sine and the device's tones

    RoundTripProbe() : found_(kCapacity) {}

    // Before streaming: one probe every ~100 ms once the last came back, given
    // up after 500 ms. Often enough that the few a late half swallows (the host
    // wrote the impulse after the device had played that half) leave plenty.
    void configure(double sampleRate, int32_t bufferFrames);
    // From the callback, after the output half was written: scans the input
    // half (null: none) and may put an impulse at the start of the output half.
    void process(int64_t position, const int32_t* input, int32_t* output, int32_t frames);

    // After streaming. Round trips found so far, in frames.
    size_t found() const { return count_.load(std::memory_order_acquire); }
    int64_t roundTrip(size_t i) const { return found_[i]; }
    uint32_t lost() const { return lost_.load(std::memory_order_acquire); }

  private:
    static constexpr size_t kCapacity = 4096;

    enum class State { Waiting, Listening };
    State state_ = State::Waiting;
    int32_t countdown_ = 0;
    int32_t intervalSwitches_ = 1;
    int64_t timeoutFrames_ = 0;
    int64_t emitted_ = 0;
    std::vector<int64_t> found_;
    std::atomic<size_t> count_{0};
    std::atomic<uint32_t> lost_{0};
};

} // namespace asiohost
