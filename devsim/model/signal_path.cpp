/*
 * Computes one device's audio block by block. Settings are kept in DeviceState and their derived
 * forms in SignalWork. The setters turn settings into ready numbers (linear gains, a route list,
 * cached amplitudes), so process reads only precomputed values. process converts host playback and
 * writes it into a loopback ring. It fills inputs from that ring or from generators, then mixes
 * outputs through the route list. Block peaks accumulate and are published to state.peaks once per
 * meter interval. Any change to state.mixTable needs mixTableChanged before the next block.
 */
#include "model/signal_path.h"

#include "model/numeric.h"

namespace devsim::model {

namespace {

// Dividing an int32 sample by this maps it to about [-1, 1]; INT32_MIN gives slightly below -1.
constexpr double kFullScale = 2147483647.0;

double dbToLinear(double db) {
    // Amplitude ratio at 20 dB per decade: 0 dB gives 1, -6 dB about 0.501, -20 dB 0.1.
    return pow10Of(db / 20.0);
}

} // namespace

void SignalPath::reset() {
    for (uint32_t ch = 0; ch < kMaxChannels; ++ch) {
        state_.generators[ch] = Generator{};
        state_.inputGainDb[ch] = 0.0;
        work_.phase[ch] = 0.0;
        // The odd constant times ch + 1 is never zero modulo 2^64. A xorshift state of zero would
        // stay zero forever, and the distinct seeds keep the channels' noise apart.
        work_.noiseState[ch] = 0x9e3779b97f4a7c15ull * (ch + 1);
        work_.amplitude[ch] = 0.0;
        work_.inputGain[ch] = 1.0;
        work_.outputVolume[ch] = 1.0;
    }
    for (uint32_t i = 0; i < kMeterEntries; ++i) {
        state_.peaks[i] = 0.0;
        work_.current[i] = 0.0;
    }
    work_.framesInInterval = 0;
    work_.streamFrame = 0;
    // reset cleared the generators but not the table, so the routes are rebuilt from the current
    // mix table.
    mixTableChanged();
}

void SignalPath::setSampleRate(uint32_t rate) {
    state_.sampleRate = rate;
    // The meter interval is counted in frames that depend on the rate, so the count restarts.
    work_.framesInInterval = 0;
}

void SignalPath::setGenerator(uint32_t channel, const Generator& generator) {
    state_.generators[channel] = generator;
    // The linear amplitude is cached for generate. The phase restarts, so a new sine begins at
    // zero.
    work_.amplitude[channel] = dbToLinear(generator.levelDb);
    work_.phase[channel] = 0.0;
}

void SignalPath::setInputGainDb(uint32_t channel, double db) {
    state_.inputGainDb[channel] = db;
    work_.inputGain[channel] = dbToLinear(db);
}

void SignalPath::mixTableChanged() {
    const mirelto::MixTable& table = state_.mixTable;
    // Rows 64.. feed output (row - 64) from the hardware inputs, rows 128.. from
    // host playback; the remaining rows have no path in this device.
    uint32_t n = 0;
    for (uint32_t o = 0; o < state_.model.outputs; ++o) {
        for (uint32_t s = 0; s < 32; ++s) {
            const double fromInput = table.route[mirelto::kMixRowFromInputs + o][s];
            const double fromPlayback = table.route[mirelto::kMixRowFromPlayback + o][s];
            // Input rows are limited by the input count, playback rows by the output count, since
            // playback has one channel per output.
            if (s < state_.model.inputs && fromInput != 0.0)
                work_.routes[n++] = {o, 0, s, 0, fromInput};
            if (s < state_.model.outputs && fromPlayback != 0.0)
                work_.routes[n++] = {o, 1, s, 0, fromPlayback};
        }
    }
    work_.routeCount = n;
}

void SignalPath::setOutputVolume(uint32_t channel, double linear) {
    work_.outputVolume[channel] = linear;
}

void SignalPath::setLoopback(bool on, uint32_t delayFrames) {
    state_.loopback = on ? 1 : 0;
    state_.loopbackDelay = minOf(delayFrames, kMaxLoopbackDelay);
}

void SignalPath::setMeterIntervalMs(uint32_t ms) {
    // A request of 0 ms becomes 1 ms.
    state_.meterIntervalMs = maxOf<uint32_t>(ms, 1);
    work_.framesInInterval = 0;
}

void SignalPath::restartStream() {
    // Only the first outputs lines are ever written or read, so only those are cleared.
    for (uint32_t k = 0; k < state_.model.outputs; ++k) {
        for (double& x : work_.loopbackLine[k])
            x = 0.0;
    }
    work_.streamFrame = 0;
}

void SignalPath::generate(uint32_t channel, double* out, uint32_t frames) {
    const Generator& g = state_.generators[channel];
    const double amplitude = work_.amplitude[channel];
    switch (g.signal) {
    case Generator::Signal::Sine: {
        // A rotating phasor per block: one sine and cosine per block, not per sample.
        const double step = 2.0 * kPi * g.frequency / state_.sampleRate;
        const double phase = work_.phase[channel];
        double c;
        double s;
        sinCos(step, &s, &c);
        double re;
        double im;
        sinCos(phase, &im, &re);
        // Each sample rotates (re, im) by the step angle, with im the sine of the current phase.
        // Rounding drift cannot build up past one block, since each block restarts from sinCos of
        // the stored phase.
        for (uint32_t i = 0; i < frames; ++i) {
            out[i] = amplitude * im;
            const double next = re * c - im * s;
            im = re * s + im * c;
            re = next;
        }
        // The next phase comes from the exact advance, wrapped into [0, 2 pi) so it stays small.
        work_.phase[channel] = wrapPhase(phase + step * frames);
        break;
    }
    case Generator::Signal::Noise: {
        uint64_t s = work_.noiseState[channel];
        for (uint32_t i = 0; i < frames; ++i) {
            // xorshift64* step. The top 53 bits of the scrambled product over 2^53 give a value in
            // [0, 1), mapped to [-1, 1) before scaling.
            s ^= s >> 12;
            s ^= s << 25;
            s ^= s >> 27;
            const double unit = static_cast<double>((s * 0x2545f4914f6cdd1dull) >> 11) / 9007199254740992.0;
            out[i] = amplitude * (2.0 * unit - 1.0);
        }
        work_.noiseState[channel] = s;
        break;
    }
    case Generator::Signal::Silence:
    default:
        for (uint32_t i = 0; i < frames; ++i)
            out[i] = 0.0;
        break;
    }
}

void SignalPath::process(uint32_t frames, const int32_t* const* playback, int32_t* const* capture) {
    // At most kMaxBlockFrames are processed; any frames beyond that are not touched.
    frames = minOf(frames, SignalWork::kMaxBlockFrames);
    constexpr uint32_t kRing = SignalWork::kLoopbackRing;
    const uint32_t inputs = state_.model.inputs;
    const uint32_t outputs = state_.model.outputs;
    double* peak = work_.blockPeak;
    for (uint32_t i = 0; i < kMeterEntries; ++i)
        peak[i] = 0.0;

    // Host playback of the block just delivered, also into the loopback line at
    // the stream positions it was written for.
    for (uint32_t k = 0; k < outputs; ++k) {
        double* pb = work_.playbackBlock[k];
        double* line = work_.loopbackLine[k];
        const int32_t* src = playback != nullptr ? playback[k] : nullptr;
        double p = 0.0;
        for (uint32_t i = 0; i < frames; ++i) {
            pb[i] = src != nullptr ? src[i] / kFullScale : 0.0;
            p = maxOf(p, absOf(pb[i]));
            // The block fills stream positions streamFrame - frames to streamFrame - 1, since
            // streamFrame advances only at the end. In the first block position starts at -frames,
            // and adding kRing keeps the index nonnegative.
            const int64_t position = work_.streamFrame - frames + i;
            line[static_cast<uint64_t>(position + kRing) % kRing] = pb[i];
        }
        // Playback peaks are capped at 1 because INT32_MIN scales to slightly beyond it.
        peak[kPlaybackMeterBase + k] = minOf(p, 1.0);
    }

    for (uint32_t ch = 0; ch < inputs; ++ch) {
        double* x = work_.inputBlock[ch];
        // Loopback only feeds inputs that have an output of the same number. Its samples bypass
        // the preamp gain and clamp.
        if (state_.loopback != 0 && ch < outputs) {
            const double* line = work_.loopbackLine[ch];
            for (uint32_t i = 0; i < frames; ++i) {
                // Reads loopbackDelay frames behind the playback just written; a delay of 0
                // returns this very block. Positions before the stream began read as silence.
                const int64_t position = work_.streamFrame + i - frames - state_.loopbackDelay;
                x[i] = position < 0 ? 0.0 : line[static_cast<uint64_t>(position) % kRing];
            }
        } else {
            generate(ch, x, frames);
            const double gain = work_.inputGain[ch];
            for (uint32_t i = 0; i < frames; ++i)
                x[i] = clampTo(x[i] * gain, -1.0, 1.0);
        }
        double p = 0.0;
        int32_t* out = capture != nullptr ? capture[ch] : nullptr;
        for (uint32_t i = 0; i < frames; ++i) {
            p = maxOf(p, absOf(x[i]));
            if (out != nullptr)
                out[i] = meterLevel(x[i]);
        }
        peak[ch] = p;
    }

    // Outputs: inputs and playback through the table, then the output gains.
    for (uint32_t o = 0; o < outputs; ++o) {
        for (uint32_t i = 0; i < frames; ++i)
            work_.outputBlock[o][i] = 0.0;
    }
    // Routes into the same output add up with no limit on the sum.
    for (uint32_t r = 0; r < work_.routeCount; ++r) {
        const Route& route = work_.routes[r];
        const double* src =
            route.fromPlayback != 0 ? work_.playbackBlock[route.source] : work_.inputBlock[route.source];
        double* y = work_.outputBlock[route.output];
        for (uint32_t i = 0; i < frames; ++i)
            y[i] += route.gain * src[i];
    }
    for (uint32_t o = 0; o < outputs; ++o) {
        // The master gain from tail[0][o] and the output volume scale only the output meter, not
        // outputBlock. Their sign is dropped.
        const double gain = absOf(state_.mixTable.tail[0][o] * work_.outputVolume[o]);
        const double* y = work_.outputBlock[o];
        double p = 0.0;
        for (uint32_t i = 0; i < frames; ++i)
            p = maxOf(p, absOf(y[i]));
        peak[kOutputMeterBase + o] = minOf(p * gain, 1.0);
    }

    for (uint32_t i = 0; i < kMeterEntries; ++i)
        work_.current[i] = maxOf(work_.current[i], peak[i]);
    work_.streamFrame += frames;
    work_.framesInInterval += frames;
    // At 48000 Hz and 50 ms this is 2400 frames. With 256-frame blocks the 10th block (2560
    // frames) publishes, and counting restarts at 0, dropping the 160 frames over.
    const uint64_t intervalFrames = static_cast<uint64_t>(state_.sampleRate) * state_.meterIntervalMs / 1000;
    if (work_.framesInInterval >= intervalFrames) {
        for (uint32_t i = 0; i < kMeterEntries; ++i) {
            state_.peaks[i] = work_.current[i];
            work_.current[i] = 0.0;
        }
        work_.framesInInterval = 0;
    }
}

void SignalPath::silenceMeters() {
    for (uint32_t i = 0; i < kMeterEntries; ++i) {
        work_.current[i] = 0.0;
        state_.peaks[i] = 0.0;
    }
    work_.framesInInterval = 0;
}

void SignalPath::meterRecord(mirelto::MeterRecord* record) const {
    for (uint32_t i = 0; i < kMeterEntries; ++i)
        record->level[i] = meterLevel(state_.peaks[i]);
}

} // namespace devsim::model
