// The interface models the daemon can simulate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace devsim {

struct DeviceModel {
    std::string name;     // as devsimctl spells it: RV1, RV2, RV2MAX, QS
    uint32_t pid;         // device PID reported by IOCTL_GET_DEVICE_PID
    uint32_t inputs;      // hardware inputs = host recording channels
    uint32_t outputs;     // hardware outputs = host playback channels
    uint32_t micChannels; // command-packet channels of the microphone preamps
    bool stereoMic;       // one preamp drives the input pair 0 and 1 (RV1, QS)
    double maxMicGainDb;  // gain range of the preamps

    // The model by devsimctl name (case-insensitive), or none.
    static std::optional<DeviceModel> byName(const std::string& name);
};

} // namespace devsim
