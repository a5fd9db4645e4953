// The device model's state as JSON, the fields devsimctl state shows of a
// device (listed in client/control.h) without those of its host (serial,
// path, generation, signalLatencyUs). User-mode code for Linux and Windows.
#pragma once

#include "model/device_state.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace devsim::model {

// Lower-case hex, two digits a byte, as the state shows packets.
std::string toHex(const uint8_t* bytes, size_t size);

nlohmann::json stateJson(const DeviceState& state);

} // namespace devsim::model
