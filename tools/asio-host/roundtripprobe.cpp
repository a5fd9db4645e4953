/*
 * Runs a two-state machine once per callback. Waiting counts buffer switches down and then writes
 * an impulse at the start of the output half. Listening scans the input for a sample whose
 * magnitude reaches the threshold and stores the frame distance from the impulse. If none arrives
 * within the timeout, it counts a lost probe, and either way it goes back to Waiting.
 */
#include "roundtripprobe.h"

#include <cmath>

namespace asiohost {

void RoundTripProbe::configure(double sampleRate, int32_t bufferFrames) {
    const double frames = bufferFrames > 0 ? bufferFrames : 1;
    // Example: 48000 Hz with 256 frames gives ceil(4800 / 256) = 19 switches between probes. The
    // floor is 2.
    intervalSwitches_ = static_cast<int32_t>(std::ceil(sampleRate * 0.1 / frames));
    if (intervalSwitches_ < 2)
        intervalSwitches_ = 2;
    timeoutFrames_ = static_cast<int64_t>(sampleRate * 0.5);
    state_ = State::Waiting;
    countdown_ = intervalSwitches_;
}

void RoundTripProbe::process(int64_t position, const int32_t* input, int32_t* output, int32_t frames) {
    if (state_ == State::Listening) {
        if (input != nullptr) {
            for (int32_t i = 0; i < frames; ++i) {
                const int64_t x = input[i];
                if (x >= kThreshold || -x >= kThreshold) {
                    const size_t n = count_.load(std::memory_order_relaxed);
                    if (n < found_.size()) {
                        // Distance is the matching frame's position minus the position the impulse
                        // was written at. Results beyond capacity are dropped, but the state still
                        // resets.
                        found_[n] = position + i - emitted_;
                        // The release store pairs with the acquire in found(), so a reader sees
                        // the stored value before the count that covers it.
                        count_.store(n + 1, std::memory_order_release);
                    }
                    state_ = State::Waiting;
                    countdown_ = intervalSwitches_;
                    break;
                }
            }
        }
        if (state_ == State::Listening && position - emitted_ > timeoutFrames_) {
            lost_.fetch_add(1, std::memory_order_acq_rel);
            state_ = State::Waiting;
            countdown_ = intervalSwitches_;
        }
    }
    if (state_ == State::Waiting && output != nullptr && --countdown_ <= 0) {
        output[0] = kImpulse;
        emitted_ = position;
        state_ = State::Listening;
    }
}

} // namespace asiohost
