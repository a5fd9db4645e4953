// The device's audio arithmetic: generators and preamps feed the inputs, the mix
// table and output gains feed the outputs, and the meters keep real peaks.
// Not thread-safe: the owning Device serialises every call.
#pragma once

#include "device_records.h"

#include <array>
#include <cstdint>
#include <vector>

namespace devsim {

struct Generator {
    enum class Signal { Silence, Sine, Noise };
    Signal signal = Signal::Silence;
    double frequency = 1000.0; // Hz, sine only
    double levelDb = -18.0;    // peak level in dBFS
};

class SignalPath {
  public:
    static constexpr uint32_t kMaxBlockFrames = 2048;
    static constexpr uint32_t kMaxLoopbackDelay = 4096;
    // Meter entries: inputs from 0, outputs from 64, host playback from 128.
    static constexpr uint32_t kOutputMeterBase = 64;
    static constexpr uint32_t kPlaybackMeterBase = 128;

    SignalPath(uint32_t inputs, uint32_t outputs, uint32_t sampleRate);

    void setSampleRate(uint32_t rate);
    void setGenerator(uint32_t channel, const Generator& generator);
    const Generator& generator(uint32_t channel) const { return generators_[channel]; }
    void setInputGainDb(uint32_t channel, double db);
    double inputGainDb(uint32_t channel) const { return inputGainDb_[channel]; }
    void setMixTable(const mirelto::MixTable& table);
    const mirelto::MixTable& mixTable() const { return table_; }
    void setOutputVolume(uint32_t channel, double linear);
    double outputVolume(uint32_t channel) const { return outputVolume_[channel]; }
    // Host playback channel k comes back on input k after bufferFrames + delayFrames.
    void setLoopback(bool on, uint32_t delayFrames);
    bool loopback() const { return loopback_; }
    uint32_t loopbackDelay() const { return loopbackDelay_; }
    void setMeterIntervalMs(uint32_t ms);
    uint32_t meterIntervalMs() const { return meterIntervalMs_; }

    // Forgets the stream's history (loopback line, position): a new stream begins.
    void restartStream();
    // One block. playback[k] holds host playback channel k for the block the
    // host has just delivered (null pointer array: silence); capture[ch] receives
    // input channel ch (null array: not wanted).
    void process(uint32_t frames, const int32_t* const* playback, int32_t* const* capture);
    // The audio engine stopped: meters fall to silence.
    void silenceMeters();
    // Peaks of the last complete meter interval, 0..1, 192 entries.
    const std::array<double, 192>& peaks() const { return completed_; }
    mirelto::MeterRecord meterRecord() const;

    static int32_t toSample(double x);

  private:
    struct Route {
        uint32_t output;
        bool fromPlayback;
        uint32_t source;
        double gain;
    };

    void generate(uint32_t channel, double* out, uint32_t frames);

    uint32_t inputs_;
    uint32_t outputs_;
    uint32_t sampleRate_;
    std::vector<Generator> generators_;
    std::vector<double> phase_;
    std::vector<uint64_t> noiseState_;
    std::vector<double> amplitude_; // of each generator, linear
    std::vector<double> inputGainDb_;
    std::vector<double> inputGain_; // linear
    std::vector<double> outputVolume_;
    mirelto::MixTable table_{};
    std::vector<Route> routes_;
    bool loopback_ = false;
    uint32_t loopbackDelay_ = 64;
    std::vector<double> loopbackLine_; // outputs x kLoopbackRing
    int64_t streamFrame_ = 0;
    std::vector<double> inputBlock_;    // inputs x kMaxBlockFrames
    std::vector<double> playbackBlock_; // outputs x kMaxBlockFrames
    std::vector<double> outputBlock_;   // outputs x kMaxBlockFrames
    uint32_t meterIntervalMs_ = 100;
    uint32_t framesInInterval_ = 0;
    std::array<double, 192> current_{};
    std::array<double, 192> completed_{};
};

} // namespace devsim
