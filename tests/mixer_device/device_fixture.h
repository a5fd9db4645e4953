// A private virtual bus driver per test, and helpers to read what reached it.
#pragma once

#include "client/scoped_daemon.h"
#include "mireltoiocontrol.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace mixertest {

// The lowercase hex form the device state uses for a 37-byte packet: the given
// leading bytes ("01 64 00 01 01"), then zeros.
inline std::string packetHex(const std::string& leading) {
    std::string hex;
    for (char c : leading) {
        if (c != ' ')
            hex.push_back(c);
    }
    hex.resize(2 * mirelto::kCommandPacketSize, '0');
    return hex;
}

// How many times a control code reached the device.
inline int requestsOf(const nlohmann::json& device, uint32_t code) {
    char key[16];
    std::snprintf(key, sizeof(key), "0x%08X", code);
    const auto& counts = device.at("requestCounts");
    return counts.contains(key) ? counts.at(key).get<int>() : 0;
}

class MixerDevice : public testing::Test {
  protected:
    const devsim::Control& control() const { return daemon_.control(); }
    nlohmann::json device(const std::string& serial = {}) const { return control().device(serial); }
    devsim::ScopedDaemon& daemon() { return daemon_; }

  private:
    devsim::ScopedDaemon daemon_;
};

// An RV2 that one open MireltoIoControl talks to.
class OpenMixerDevice : public MixerDevice {
  protected:
    void SetUp() override {
        control().plug("RV2");
        ASSERT_TRUE(io.openDevice());
    }

    MireltoIoControl io;
};

} // namespace mixertest
