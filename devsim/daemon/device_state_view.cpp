/*
 * Builds the devsimctl JSON for one device. The model's state and the latency figures come from a
 * single snapshot, so they describe the same moment; the identity fields are then added beside
 * them.
 */
#include "daemon/device_state_view.h"

#include "model/state_json.h"

namespace devsim {

nlohmann::json DeviceStateView::of(const Device& device) {
    const Device::Snapshot snapshot = device.snapshot();
    nlohmann::json d = model::stateJson(*snapshot.state);
    const Device::Identity& identity = device.identity();
    d["serial"] = identity.serial;
    d["path"] = identity.path;
    // Generation lets a client tell a rebooted device's new arrival from its earlier one under the
    // same serial.
    d["generation"] = identity.generation;
    d["signalLatencyUs"] = {{"count", snapshot.latencyCount},
                            {"median", snapshot.latencyMedianUs},
                            {"p99", snapshot.latencyP99Us},
                            {"max", snapshot.latencyMaxUs}};
    return d;
}

} // namespace devsim
