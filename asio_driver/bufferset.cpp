/*
 * Places the host's ASIO channel buffers inside the device's shared input and output areas, and
 * forgets them again. create checks every requested entry before it touches anything. It then
 * gives each channel two adjacent halves of `frames` 32-bit samples, at an offset set by its
 * channel number, zeroes them and writes their addresses back into the host's entries. isActive
 * answers from the recorded channel numbers, and release clears them.
 */
#include "bufferset.h"

#include "debugprint.h"

#include <bitset>
#include <cstring>

ASIOError BufferSet::create(const mirelto::SharedMemoryInfo& areas, ASIOBufferInfo* infos, int32_t count,
                            int32_t frames, int32_t inputChannels, int32_t outputChannels,
                            std::optional<BufferSet>* created) {
    // Every failure returns before the emplace below, so *created is left as it was.
    if (infos == nullptr || count <= 0 || frames <= 0) {
        return ASE_InvalidParameter;
    }
    const uint64_t halfBytes = static_cast<uint64_t>(frames) * sizeof(int32_t);
    // One bitset per direction, indexed by the bool isInput: a channel number may appear once as
    // input and once as output, and a second request in the same direction fails.
    std::bitset<kMaxChannels> seen[2];
    for (int32_t i = 0; i < count; ++i) {
        const ASIOBufferInfo& entry = infos[i];
        const bool input = entry.isInput != ASIOFalse;
        const int32_t limit = input ? inputChannels : outputChannels;
        if (entry.channelNum < 0 || entry.channelNum >= limit || entry.channelNum >= kMaxChannels ||
            seen[input].test(static_cast<size_t>(entry.channelNum))) {
            return ASE_InvalidParameter;
        }
        seen[input].set(static_cast<size_t>(entry.channelNum));
        // The bus driver reports the size of its areas; 0 means it did not.
        const uint64_t end = (static_cast<uint64_t>(entry.channelNum) * 2 + 2) * halfBytes;
        if (areas.areaBytes != 0 && end > areas.areaBytes) {
            return ASE_InvalidParameter;
        }
    }

    // The 32-bit build uses the low half of the 64-bit address.
    const uintptr_t inputArea = static_cast<uintptr_t>(areas.inputArea);
    const uintptr_t outputArea = static_cast<uintptr_t>(areas.outputArea);
    bool missingArea = false;
    // An area is required only for a direction the host asked for, so an output-only request
    // passes with no input area.
    for (int32_t i = 0; i < count; ++i) {
        const bool input = infos[i].isInput != ASIOFalse;
        if ((input ? inputArea : outputArea) == 0) {
            debugPrint(input ? "Driver In User Buffer is NULL\n" : "Driver Out User Buffer is NULL\n");
            missingArea = true;
        }
    }
    if (missingArea) {
        return ASE_NoMemory;
    }

    BufferSet& set = created->emplace();
    set.blockFrames = frames;
    for (int32_t i = 0; i < count; ++i) {
        ASIOBufferInfo& entry = infos[i];
        const bool input = entry.isInput != ASIOFalse;
        Channel& channel = input ? set.inputs[set.activeInputs++] : set.outputs[set.activeOutputs++];
        char* half0 = reinterpret_cast<char*>(input ? inputArea : outputArea) +
                      static_cast<size_t>(entry.channelNum) * 2 * halfBytes;
        char* half1 = half0 + halfBytes;
        // The host's first switch starts from zeros rather than from whatever the area last held.
        memset(half0, 0, 2 * halfBytes);
        channel.number = entry.channelNum;
        entry.buffers[0] = channel.halves[0] = half0;
        entry.buffers[1] = channel.halves[1] = half1;
    }
    return ASE_OK;
}

// A linear search over the channels recorded for one direction.
bool BufferSet::isActive(int32_t channel, bool input) const {
    const Channel* channels = input ? inputs : outputs;
    const int32_t active = input ? activeInputs : activeOutputs;
    for (int32_t i = 0; i < active; ++i) {
        if (channels[i].number == channel) {
            return true;
        }
    }
    return false;
}

void BufferSet::release() {
    for (int32_t i = 0; i < activeInputs; ++i) {
        // Only logged: the entry is cleared either way.
        if (inputs[i].halves[0] == nullptr || inputs[i].halves[1] == nullptr) {
            debugPrint("inputBuffers[%d] is NULL\n", static_cast<int>(i));
        }
        inputs[i] = {};
    }
    activeInputs = 0;
    for (int32_t i = 0; i < activeOutputs; ++i) {
        if (outputs[i].halves[0] == nullptr || outputs[i].halves[1] == nullptr) {
            debugPrint("outputBuffers[%d] is NULL\n", static_cast<int>(i));
        }
        outputs[i] = {};
    }
    activeOutputs = 0;
}
