/*
 * Computes one device's audio block by block. Generators or the loopback line fill the inputs, and
 * host playback is kept in a ring for loopback. Sparse routes built from the mix table sum inputs
 * and playback into the outputs. Peaks of inputs, outputs and playback are held per meter interval
 * and then published. Setters only change per-channel parameters; process advances the stream
 * position and the meters.
 */
#include "daemon/signal_path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace devsim {

namespace {

constexpr uint32_t kLoopbackRing = 8192; // > 2 x largest block + largest delay
constexpr double kFullScale = 2147483647.0;

// This gives an amplitude ratio: 0 dB gives 1.0, and -18 dB gives about 0.126.
double dbToLinear(double db) {
    return std::pow(10.0, db / 20.0);
}

} // namespace

SignalPath::SignalPath(uint32_t inputs, uint32_t outputs, uint32_t sampleRate)
    : inputs_(inputs), outputs_(outputs), sampleRate_(sampleRate), generators_(inputs), phase_(inputs, 0.0),
      noiseState_(inputs), amplitude_(inputs, 0.0), inputGainDb_(inputs, 0.0), inputGain_(inputs, 1.0),
      outputVolume_(outputs, 1.0), loopbackLine_(static_cast<size_t>(outputs) * kLoopbackRing, 0.0),
      inputBlock_(static_cast<size_t>(inputs) * kMaxBlockFrames, 0.0),
      playbackBlock_(static_cast<size_t>(outputs) * kMaxBlockFrames, 0.0),
      outputBlock_(static_cast<size_t>(outputs) * kMaxBlockFrames, 0.0) {
    for (uint32_t ch = 0; ch < inputs; ++ch)
        noiseState_[ch] = 0x9e3779b97f4a7c15ull * (ch + 1);
    // Builds routes_ from the default table, so routes_ matches table_ from the start.
    setMixTable(table_);
}

void SignalPath::setSampleRate(uint32_t rate) {
    sampleRate_ = rate;
    // The interval's length in frames depends on the rate, so the count restarts.
    framesInInterval_ = 0;
}

void SignalPath::setGenerator(uint32_t channel, const Generator& generator) {
    // The channel must be below inputs; the vectors are indexed without checks.
    generators_[channel] = generator;
    amplitude_[channel] = dbToLinear(generator.levelDb);
    // The level is turned into a linear amplitude once here rather than on every block, and the
    // sine restarts at phase 0.
    phase_[channel] = 0.0;
}

void SignalPath::setInputGainDb(uint32_t channel, double db) {
    inputGainDb_[channel] = db;
    inputGain_[channel] = dbToLinear(db);
}

void SignalPath::setMixTable(const mirelto::MixTable& table) {
    table_ = table;
    routes_.clear();
    // Rows 64.. feed output (row - 64) from the hardware inputs, rows 128.. from
    // host playback; the remaining rows have no path in this device.
    const uint32_t outputs = std::min<uint32_t>(outputs_, 64);
    // Only nonzero gains become routes, so process touches only live paths. A gain of 0.5 at input
    // row o = 3 and column s = 1 becomes {3, false, 1, 0.5}: output 3 gets half of input 1.
    for (uint32_t o = 0; o < outputs; ++o) {
        for (uint32_t s = 0; s < 32; ++s) {
            if (s < inputs_ && table_.route[mirelto::kMixRowFromInputs + o][s] != 0.0) {
                routes_.push_back({o, false, s, table_.route[mirelto::kMixRowFromInputs + o][s]});
            }
            if (s < outputs_ && table_.route[mirelto::kMixRowFromPlayback + o][s] != 0.0) {
                routes_.push_back({o, true, s, table_.route[mirelto::kMixRowFromPlayback + o][s]});
            }
        }
    }
}

void SignalPath::setOutputVolume(uint32_t channel, double linear) {
    outputVolume_[channel] = linear;
}

void SignalPath::setLoopback(bool on, uint32_t delayFrames) {
    loopback_ = on;
    loopbackDelay_ = std::min(delayFrames, kMaxLoopbackDelay);
}

void SignalPath::setMeterIntervalMs(uint32_t ms) {
    // Clamping to 1 ms keeps the interval at one frame or more.
    meterIntervalMs_ = std::max<uint32_t>(ms, 1);
    framesInInterval_ = 0;
}

void SignalPath::restartStream() {
    std::fill(loopbackLine_.begin(), loopbackLine_.end(), 0.0);
    // Clearing the line keeps the last stream's playback out of the new stream's loopback. The
    // meters are left as they are.
    streamFrame_ = 0;
}

void SignalPath::generate(uint32_t channel, double* out, uint32_t frames) {
    const Generator& g = generators_[channel];
    const double amplitude = amplitude_[channel];
    switch (g.signal) {
    case Generator::Signal::Silence:
        std::fill(out, out + frames, 0.0);
        break;
    case Generator::Signal::Sine: {
        // A rotating phasor per block: one sine and cosine per block, not per sample.
        const double step = 2.0 * std::numbers::pi * g.frequency / sampleRate_;
        const double phase = phase_[channel];
        const double c = std::cos(step);
        const double s = std::sin(step);
        double re = std::cos(phase);
        double im = std::sin(phase);
        // Each step rotates (re, im) by step, so im equals sin(phase + i·step).
        for (uint32_t i = 0; i < frames; ++i) {
            out[i] = amplitude * im;
            const double next = re * c - im * s;
            im = re * s + im * c;
            re = next;
        }
        // The saved phase carries into the next block. At 1000 Hz and 48000 Hz, a 64-frame block
        // advances it by 2π·64/48, which reduces to 2π·16/48.
        phase_[channel] = std::fmod(phase + step * frames, 2.0 * std::numbers::pi);
        break;
    }
    case Generator::Signal::Noise: {
        // The state persists per channel, so the noise runs on across blocks. The shifted value
        // divided by the constant lies in [0, 1), so out stays within ±amplitude.
        uint64_t s = noiseState_[channel];
        for (uint32_t i = 0; i < frames; ++i) {
            s ^= s >> 12;
            s ^= s << 25;
            s ^= s >> 27;
            const double unit = static_cast<double>((s * 0x2545f4914f6cdd1dull) >> 11) / 9007199254740992.0;
            out[i] = amplitude * (2.0 * unit - 1.0);
        }
        noiseState_[channel] = s;
        break;
    }
    }
}

int32_t SignalPath::toSample(double x) {
    const double scaled = std::clamp(x, -1.0, 1.0) * kFullScale;
    // Values round half away from zero: 1.0 becomes 2147483647 and 0.5 becomes 1073741824.
    return static_cast<int32_t>(scaled < 0.0 ? scaled - 0.5 : scaled + 0.5);
}

void SignalPath::process(uint32_t frames, const int32_t* const* playback, int32_t* const* capture) {
    // Longer blocks are cut to the scratch buffers' size; the remaining frames are not processed.
    frames = std::min(frames, kMaxBlockFrames);
    std::array<double, 192> peak{};

    // Host playback of the block just delivered, also into the loopback line at
    // the stream positions it was written for.
    for (uint32_t k = 0; k < outputs_; ++k) {
        double* pb = &playbackBlock_[static_cast<size_t>(k) * kMaxBlockFrames];
        double* line = &loopbackLine_[static_cast<size_t>(k) * kLoopbackRing];
        const int32_t* src = playback != nullptr ? playback[k] : nullptr;
        double p = 0.0;
        for (uint32_t i = 0; i < frames; ++i) {
            pb[i] = src != nullptr ? src[i] / kFullScale : 0.0;
            p = std::max(p, std::fabs(pb[i]));
            // Playback is stored at the positions just before streamFrame_. On the first 64-frame
            // block, frame 0 is at position -64, which wraps to slot 8128.
            const int64_t position = streamFrame_ - frames + i;
            line[static_cast<uint64_t>(position + kLoopbackRing) % kLoopbackRing] = pb[i];
        }
        if (kPlaybackMeterBase + k < peak.size())
            peak[kPlaybackMeterBase + k] = std::min(p, 1.0);
    }

    for (uint32_t ch = 0; ch < inputs_; ++ch) {
        double* x = &inputBlock_[static_cast<size_t>(ch) * kMaxBlockFrames];
        if (loopback_ && ch < outputs_) {
            const double* line = &loopbackLine_[static_cast<size_t>(ch) * kLoopbackRing];
            for (uint32_t i = 0; i < frames; ++i) {
                // Input reads lag the stored playback by loopbackDelay_. With streamFrame_ 1024,
                // frames 64 and delay 64, frame 0 reads position 896, which the previous block
                // stored. Positions before the stream began give silence.
                const int64_t position = streamFrame_ + i - frames - loopbackDelay_;
                x[i] = position < 0 ? 0.0 : line[static_cast<uint64_t>(position) % kLoopbackRing];
            }
        } else {
            // Only generated input goes through the preamp gain and is clipped at full scale;
            // looped-back playback keeps its level.
            generate(ch, x, frames);
            const double gain = inputGain_[ch];
            for (uint32_t i = 0; i < frames; ++i)
                x[i] = std::clamp(x[i] * gain, -1.0, 1.0);
        }
        double p = 0.0;
        int32_t* out = capture != nullptr ? capture[ch] : nullptr;
        for (uint32_t i = 0; i < frames; ++i) {
            p = std::max(p, std::fabs(x[i]));
            if (out != nullptr)
                out[i] = toSample(x[i]);
        }
        // Inputs from 64 upward have no meter entry.
        if (ch < kOutputMeterBase)
            peak[ch] = p;
    }

    // Outputs: inputs and playback through the table, then the output gains.
    const uint32_t outputs = std::min<uint32_t>(outputs_, 64);
    for (uint32_t o = 0; o < outputs; ++o)
        std::fill_n(&outputBlock_[static_cast<size_t>(o) * kMaxBlockFrames], frames, 0.0);
    for (const Route& r : routes_) {
        const double* src = r.fromPlayback ? &playbackBlock_[static_cast<size_t>(r.source) * kMaxBlockFrames]
                                           : &inputBlock_[static_cast<size_t>(r.source) * kMaxBlockFrames];
        double* y = &outputBlock_[static_cast<size_t>(r.output) * kMaxBlockFrames];
        for (uint32_t i = 0; i < frames; ++i)
            y[i] += r.gain * src[i];
    }
    for (uint32_t o = 0; o < outputs; ++o) {
        // The output meter scales the mixed peak by the table's tail gain for outputs below 32 and
        // by the output volume. Here the mixed outputs feed only these meters.
        const double gain = std::fabs((o < 32 ? table_.tail[0][o] : 1.0) * outputVolume_[o]);
        const double* y = &outputBlock_[static_cast<size_t>(o) * kMaxBlockFrames];
        double p = 0.0;
        for (uint32_t i = 0; i < frames; ++i)
            p = std::max(p, std::fabs(y[i]));
        peak[kOutputMeterBase + o] = std::min(p * gain, 1.0);
    }

    // Peaks are held across blocks until the interval completes.
    for (size_t i = 0; i < peak.size(); ++i)
        current_[i] = std::max(current_[i], peak[i]);
    streamFrame_ += frames;
    framesInInterval_ += frames;
    // At 48000 Hz and 100 ms the interval is 4800 frames. With 256-frame blocks, the 19th block
    // (4864 frames) completes it.
    const uint64_t intervalFrames = static_cast<uint64_t>(sampleRate_) * meterIntervalMs_ / 1000;
    if (framesInInterval_ >= intervalFrames) {
        completed_ = current_;
        current_.fill(0.0);
        framesInInterval_ = 0;
    }
}

void SignalPath::silenceMeters() {
    current_.fill(0.0);
    // Both sets are cleared so the published meters read zero at once, not one interval later.
    completed_.fill(0.0);
    framesInInterval_ = 0;
}

mirelto::MeterRecord SignalPath::meterRecord() const {
    mirelto::MeterRecord record{};
    // Peaks are scaled to full scale: 0.5 gives 1073741824.
    for (size_t i = 0; i < completed_.size(); ++i)
        record.level[i] = toSample(completed_[i]);
    return record;
}

} // namespace devsim
