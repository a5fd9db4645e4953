// The host's buffers inside the device's two sample areas: for each active
// channel its number and two halves of `frames` samples, in the host's order.
#pragma once

#include "asio/asio.h"
#include "device_records.h"

#include <cstdint>
#include <optional>

class BufferSet {
  public:
    static constexpr int32_t kMaxChannels = 128;

    // Checks every entry before anything is written: channel numbers in
    // [0, channelCount) of their direction, none twice, and layouts inside the
    // areas. On success fills the host's entries and clears the halves.
    static ASIOError create(const mirelto::SharedMemoryInfo& areas, ASIOBufferInfo* infos, int32_t count,
                            int32_t frames, int32_t inputChannels, int32_t outputChannels,
                            std::optional<BufferSet>* created);

    int32_t frames() const { return blockFrames; }
    bool isActive(int32_t channel, bool input) const;
    // Forgets the halves, logging entries that had none.
    void release();

  private:
    struct Channel {
        int32_t number = 0;
        void* halves[2] = {};
    };

    int32_t blockFrames = 0;
    Channel inputs[kMaxChannels];
    Channel outputs[kMaxChannels];
    int32_t activeInputs = 0;
    int32_t activeOutputs = 0;
};
