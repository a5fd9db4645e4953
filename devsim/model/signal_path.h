// The device's audio arithmetic: generators and preamps feed the inputs, the mix
// table and output gains feed the outputs, and the meters keep real peaks.
// Settings live in the DeviceState, derived values and blocks in SignalWork.
#pragma once

#include "model/device_state.h"

#include <cstdint>

namespace devsim::model {

class SignalPath {
  public:
    SignalPath(DeviceState& state, SignalWork& work) : state_(state), work_(work) {}

    // Power-on: unity gains, silent generators, fresh noise seeds.
    void reset();
    void setSampleRate(uint32_t rate);
    void setGenerator(uint32_t channel, const Generator& generator);
    void setInputGainDb(uint32_t channel, double db);
    // After state.mixTable changed: the routes follow it.
    void mixTableChanged();
    void setOutputVolume(uint32_t channel, double linear);
    // Host playback channel k comes back on input k after bufferFrames + delayFrames.
    void setLoopback(bool on, uint32_t delayFrames);
    void setMeterIntervalMs(uint32_t ms);

    // Forgets the stream's history (loopback line, position): a new stream begins.
    void restartStream();
    // One block. playback[k] holds host playback channel k for the block the
    // host has just delivered (null pointer array: silence); capture[ch] receives
    // input channel ch (null array: not wanted).
    void process(uint32_t frames, const int32_t* const* playback, int32_t* const* capture);
    // The audio engine stopped: meters fall to silence.
    void silenceMeters();
    void meterRecord(mirelto::MeterRecord* record) const;

  private:
    void generate(uint32_t channel, double* out, uint32_t frames);

    DeviceState& state_;
    SignalWork& work_;
};

} // namespace devsim::model
