// The device as devsimctl state shows it: one JSON object per device, its
// fields listed in client/control.h. Kept beside the device so that the device
// itself deals in settings and samples only.
#pragma once

#include "daemon/device.h"

#include <nlohmann/json.hpp>

namespace devsim {

class DeviceStateView {
  public:
    // Takes the device's lock for a consistent view.
    static nlohmann::json of(const Device& device);

  private:
    static void settings(const Device& device, nlohmann::json& d);
    static void stream(const Device& device, nlohmann::json& d);
    static void received(const Device& device, nlohmann::json& d);
    static void signalPath(const Device& device, nlohmann::json& d);
    static void levels(const Device& device, nlohmann::json& d);
    static void requestsAndFaults(const Device& device, nlohmann::json& d);
};

} // namespace devsim
