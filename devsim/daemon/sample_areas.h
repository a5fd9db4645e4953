// The two shared sample areas of one device (input and output), as memory files
// that the daemon maps and hands to the processes that ask for them.
// Half h of channel k lies at byte (k * 2 + h) * bufferFrames * 4.
#pragma once

#include <cstddef>
#include <cstdint>

namespace devsim {

class SampleAreas {
  public:
    static constexpr uint32_t kChannels = 128;
    static constexpr uint32_t kMaxFrames = 2048;
    static constexpr size_t kAreaBytes = size_t{kChannels} * 2 * kMaxFrames * sizeof(int32_t);

    SampleAreas();
    ~SampleAreas();
    SampleAreas(const SampleAreas&) = delete;
    SampleAreas& operator=(const SampleAreas&) = delete;

    bool valid() const { return input_ != nullptr && output_ != nullptr; }
    int inputFd() const { return inputFd_; }
    int outputFd() const { return outputFd_; }

    int32_t* inputHalf(uint32_t channel, uint32_t half, uint32_t bufferFrames) const {
        return input_ + offset(channel, half, bufferFrames);
    }
    const int32_t* outputHalf(uint32_t channel, uint32_t half, uint32_t bufferFrames) const {
        return output_ + offset(channel, half, bufferFrames);
    }

  private:
    static size_t offset(uint32_t channel, uint32_t half, uint32_t bufferFrames) {
        return (size_t{channel} * 2 + half) * bufferFrames;
    }

    int inputFd_ = -1;
    int outputFd_ = -1;
    int32_t* input_ = nullptr;
    int32_t* output_ = nullptr;
};

} // namespace devsim
