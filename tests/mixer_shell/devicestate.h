// Reading the virtual device's state in the shell tests.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

// How many requests of `code` the device has answered or refused.
inline int requestCount(const nlohmann::json& device, uint32_t code) {
    char name[16];
    std::snprintf(name, sizeof name, "0x%08X", code);
    const auto& counts = device["requestCounts"];
    return counts.contains(name) ? counts[name].get<int>() : 0;
}
