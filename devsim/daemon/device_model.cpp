/*
 * Finds a simulated interface model by the name a user types. The name is upper-cased and stripped
 * of spaces, then compared against a fixed four-entry table, and a copy of the matching entry is
 * returned.
 */
#include "daemon/device_model.h"

#include "device_records.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace devsim {

namespace {

// Channel counts: at least what the ASIO driver names for PIDs 1 and 2.
const std::array<DeviceModel, 4> kModels = {{
    {"RV1", mirelto::kPidRv1, 12, 12, 1, true, 42.0},
    {"RV2", mirelto::kPidRv2, 12, 14, 2, false, 56.0},
    {"RV2MAX", mirelto::kPidRv2Max, 12, 14, 2, false, 56.0},
    {"QS", mirelto::kPidQs, 8, 8, 1, true, 42.0},
}};

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    // Spaces are dropped as well as case folded, so "rv2 max" matches RV2MAX.
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

} // namespace

std::optional<DeviceModel> DeviceModel::byName(const std::string& name) {
    const std::string wanted = upper(name);
    for (const DeviceModel& model : kModels) {
        if (model.name == wanted)
            return model;
    }
    // Any name outside the table, including an empty one, gives no model.
    return std::nullopt;
}

} // namespace devsim
