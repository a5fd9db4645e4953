/*
 * Produces sine or silence per output, carrying each output's phase across buffers.
 */
#include "testsignal.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace asiohost {

void TestSignal::configure(Kind kind, double sampleRate, size_t outputs) {
    kind_ = kind;
    // Radians per frame: 1000 Hz at 48000 Hz is 2π/48.
    step_ = 2.0 * std::numbers::pi * kFrequency / sampleRate;
    // -20 dB is 0.1 of int32 full scale.
    amplitude_ = std::pow(10.0, kLevelDb / 20.0) * 2147483647.0;
    phase_.assign(outputs, 0.0);
}

void TestSignal::fill(size_t slot, int32_t* samples, int32_t frames) {
    // Slots beyond the configured outputs get silence.
    if (kind_ == Kind::Silence || slot >= phase_.size()) {
        std::memset(samples, 0, sizeof(int32_t) * static_cast<size_t>(frames));
        return;
    }
    double phase = phase_[slot];
    for (int32_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<int32_t>(std::lround(amplitude_ * std::sin(phase)));
        phase += step_;
    }
    // Wrapping keeps the phase small, so precision holds over long runs.
    phase_[slot] = std::fmod(phase, 2.0 * std::numbers::pi);
}

} // namespace asiohost
