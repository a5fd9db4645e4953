// The two shared sample areas of one device (input and output), as memory files
// that the daemon maps and hands to the processes that ask for them, laid
// out as model::SampleAreaLayout says.
#pragma once

#include "model/device_state.h"

#include <cstddef>
#include <cstdint>

namespace devsim {

class SampleAreas {
  public:
    static constexpr size_t kAreaBytes = model::SampleAreaLayout::kAreaBytes;

    SampleAreas();
    ~SampleAreas();
    SampleAreas(const SampleAreas&) = delete;
    SampleAreas& operator=(const SampleAreas&) = delete;

    bool valid() const { return input_ != nullptr && output_ != nullptr; }
    int inputFd() const { return inputFd_; }
    int outputFd() const { return outputFd_; }

    int32_t* input() const { return input_; }
    const int32_t* output() const { return output_; }

  private:
    int inputFd_ = -1;
    int outputFd_ = -1;
    int32_t* input_ = nullptr;
    int32_t* output_ = nullptr;
};

} // namespace devsim
