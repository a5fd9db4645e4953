// The reply payload of Kind::ListDevices: the interface paths, each followed by
// a zero byte, in plug order. Written by the daemon, read by every client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim::wire {

inline std::vector<uint8_t> encodeDeviceList(const std::vector<std::string>& paths) {
    std::vector<uint8_t> payload;
    for (const std::string& path : paths) {
        payload.insert(payload.end(), path.begin(), path.end());
        payload.push_back(0);
    }
    return payload;
}

// A trailing path without its zero byte is incomplete and left out.
inline std::vector<std::string> decodeDeviceList(const std::vector<uint8_t>& payload) {
    std::vector<std::string> paths;
    std::string current;
    for (uint8_t c : payload) {
        if (c == 0) {
            paths.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(c));
        }
    }
    return paths;
}

} // namespace devsim::wire
