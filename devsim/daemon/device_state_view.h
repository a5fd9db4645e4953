// The device as devsimctl state shows it: one JSON object per device, its
// fields listed in client/control.h. The model's part comes from
// model/state_json.h; the host adds its own (serial, path, generation,
// signalLatencyUs).
#pragma once

#include "daemon/device.h"

#include <nlohmann/json.hpp>

namespace devsim {

class DeviceStateView {
  public:
    // A consistent view: the device's state is taken under its lock.
    static nlohmann::json of(const Device& device);
};

} // namespace devsim
