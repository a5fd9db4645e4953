// The signal the host plays on its outputs: a sine or silence, in the 32-bit
// integer format of the channels. Phases are kept per output so that buffers
// join without clicks; nothing here allocates once configured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace asiohost {

class TestSignal {
  public:
    enum class Kind { Sine, Silence };

    static constexpr double kFrequency = 1000.0;
    static constexpr double kLevelDb = -20.0;

    void configure(Kind kind, double sampleRate, size_t outputs);
    Kind kind() const { return kind_; }
    // Fills one half of output `slot` (position in the host's output list).
    void fill(size_t slot, int32_t* samples, int32_t frames);

  private:
    Kind kind_ = Kind::Silence;
    double step_ = 0.0;
    double amplitude_ = 0.0;
    std::vector<double> phase_;
};

} // namespace asiohost
