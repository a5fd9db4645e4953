/*
 * Builds a JSON snapshot of a DeviceState with nlohmann::json. stateJson runs one helper per
 * section, and each adds its own keys to a single object. Every count taken from the state is
 * bounded by the matching array size before it indexes, and meter peaks appear both as meter
 * values and in dB.
 */
#include "model/state_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

namespace devsim::model {

using nlohmann::json;

namespace {

std::string codeName(uint32_t code) {
    char b[16];
    // Eight uppercase hex digits: code 0x1234 gives "0x00001234". These strings serve as
    // request-count keys and as fault targets.
    std::snprintf(b, sizeof(b), "0x%08X", code);
    return b;
}

const char* signalName(Generator::Signal s) {
    switch (s) {
    case Generator::Signal::Sine:
        return "sine";
    case Generator::Signal::Noise:
        return "noise";
    case Generator::Signal::Silence:
        break;
    }
    // Any signal value not named above is reported as silence.
    return "silence";
}

json levelDb(double peak) {
    if (peak <= 0.0)
        return nullptr;
    // 20 log10 rounded to 0.01 dB: a peak of 0.5 gives -6.0206, rounded from -602.06 to -602, so
    // -6.02. Peaks of zero or below have no logarithm and become null.
    return std::round(2000.0 * std::log10(peak)) / 100.0;
}

// Counts as the state holds them, bounded by its arrays: the state may come
// from another process.
uint32_t bounded(uint32_t n, uint32_t most) {
    return std::min(n, most);
}

void settings(const DeviceState& s, json& d) {
    // The name ends at the first NUL or at the array's end, whichever comes first.
    d["model"] = std::string(std::begin(s.model.name),
                             std::find(std::begin(s.model.name), std::end(s.model.name), '\0'));
    d["pid"] = s.pid;
    d["inputs"] = s.model.inputs;
    d["outputs"] = s.model.outputs;
    // Holds every firmware byte, zeros included; the hex form beside it shows them readably.
    d["firmwareVersion"] = std::string(std::begin(s.firmwareVersion), std::end(s.firmwareVersion));
    d["firmwareVersionHex"] = toHex(s.firmwareVersion, kFirmwareBytes);
    d["sampleRate"] = s.sampleRate;
    d["bufferSize"] = s.bufferSize;
    d["usbLatency"] = s.usbLatency;
    d["slowMode"] = s.slowMode != 0;
    d["audioStarted"] = s.audioStarted != 0;
    d["usbErrorCount"] = s.usbErrorCount;
    d["openHandles"] = s.openHandles;
    d["rebootDelayMs"] = s.rebootDelayMs;
}

void stream(const DeviceState& s, json& d) {
    d["streaming"] = s.streaming != 0;
    d["eventsSet"] = s.eventsSet != 0;
    d["halvesSignalled"] = s.halvesSignalled;
    d["halvesMissed"] = s.halvesMissed;
    d["ticks"] = s.ticks;
    d["ticksLate"] = s.ticksLate;
    d["halvesMissedTotal"] = s.halvesMissedTotal;
    d["ticksLateTotal"] = s.ticksLateTotal;
    d["hardwareStops"] = s.hardwareStops;
}

json packets(const PacketRing& ring) {
    json list = json::array();
    for (uint32_t i = 0; i < bounded(ring.count, kLastPackets); ++i)
        list.push_back(toHex(ring.at(i), mirelto::kCommandPacketSize));
    return list;
}

void received(const DeviceState& s, json& d) {
    json mics = json::array();
    for (uint32_t c = 0; c < bounded(s.model.micChannels, kMaxChannels); ++c) {
        const MicState& mic = s.mics[c];
        // Mic channels are numbered from 1 here, whereas generator channels below start at 0.
        mics.push_back({{"channel", c + 1},
                        {"gainDb", mic.gainDb},
                        {"pad", mic.pad != 0},
                        {"phantom", mic.phantom != 0},
                        {"instrument", mic.instrument != 0}});
    }
    d["mics"] = mics;
    d["outVolume"] = std::vector<uint16_t>(s.outVolume, s.outVolume + bounded(s.model.outputs, kMaxChannels));
    d["commandCount"] = s.commandCount;
    d["lastCommandPackets"] = packets(s.lastCommands);
    d["queryCount"] = s.queryCount;
    d["lastQueryPackets"] = packets(s.lastQueries);
}

void signalPath(const DeviceState& s, json& d) {
    const mirelto::MixTable& table = s.mixTable;
    json route = json::array();
    for (uint32_t row = 0; row < 256; ++row) {
        for (uint32_t col = 0; col < 32; ++col) {
            // The route part is sparse, listed as [row, column, value] triples for nonzero cells
            // only, while the tail is written in full.
            if (table.route[row][col] != 0.0)
                route.push_back({row, col, table.route[row][col]});
        }
    }
    json tail = json::array();
    for (const auto& row : table.tail)
        tail.push_back(std::vector<double>(std::begin(row), std::end(row)));
    d["mixTableWrites"] = s.mixTableWrites;
    d["mixTable"] = {{"route", route}, {"tail", tail}};

    json generators = json::array();
    for (uint32_t ch = 0; ch < bounded(s.model.inputs, kMaxChannels); ++ch) {
        const Generator& g = s.generators[ch];
        generators.push_back({{"channel", ch},
                              {"signal", signalName(g.signal)},
                              {"frequency", g.frequency},
                              {"levelDb", g.levelDb},
                              {"gainDb", s.inputGainDb[ch]}});
    }
    d["generators"] = generators;
    d["loopback"] = {{"enabled", s.loopback != 0}, {"delayFrames", s.loopbackDelay}};
    d["meterIntervalMs"] = s.meterIntervalMs;
}

void levels(const DeviceState& s, json& d) {
    const auto levels = [&](uint32_t base, uint32_t count, bool db) {
        json a = json::array();
        // Stops at kMeterEntries, so a model count larger than the meter array cannot read past
        // peaks.
        for (uint32_t i = 0; i < count && base + i < kMeterEntries; ++i) {
            if (db) {
                a.push_back(levelDb(s.peaks[base + i]));
            } else {
                a.push_back(meterLevel(s.peaks[base + i]));
            }
        }
        return a;
    };
    d["inputLevels"] = levels(0, s.model.inputs, false);
    d["inputLevelsDb"] = levels(0, s.model.inputs, true);
    d["outputLevels"] = levels(kOutputMeterBase, s.model.outputs, false);
    d["outputLevelsDb"] = levels(kOutputMeterBase, s.model.outputs, true);
    d["playbackLevels"] = levels(kPlaybackMeterBase, s.model.outputs, false);
    d["playbackLevelsDb"] = levels(kPlaybackMeterBase, s.model.outputs, true);
    std::vector<int32_t> meters;
    // Raw meter values cover every entry, whatever the model's channel counts.
    for (double peak : s.peaks)
        meters.push_back(meterLevel(peak));
    d["meterLevels"] = meters;
}

void requestsAndFaults(const DeviceState& s, json& d) {
    json counts = json::object();
    for (uint32_t i = 0; i < bounded(s.requestCountEntries, std::size(s.requestCounts)); ++i)
        counts[codeName(s.requestCounts[i].code)] = s.requestCounts[i].count;
    // The "other" key appears only when some request was not counted by code.
    if (s.otherRequests > 0)
        counts["other"] = s.otherRequests;
    d["requestCounts"] = counts;
    json faults = json::array();
    for (uint32_t i = 0; i < bounded(s.faultCount, kMaxFaults); ++i) {
        const Fault& f = s.faults[i];
        json j;
        j["target"] = f.target == Fault::Target::Open       ? "open"
                      : f.target == Fault::Target::AllCodes ? "all"
                                                            : codeName(f.code);
        j["action"] = f.action == Fault::Action::Fail         ? "fail"
                      : f.action == Fault::Action::ZeroLength ? "zero-length"
                                                              : "delay";
        // error is written only for fail faults and delayMs only for delay faults.
        if (f.action == Fault::Action::Fail)
            j["error"] = f.error;
        if (f.action == Fault::Action::Delay)
            j["delayMs"] = f.delayMs;
        j["remaining"] = f.remaining;
        j["after"] = f.after;
        faults.push_back(j);
    }
    d["faults"] = faults;
}

} // namespace

std::string toHex(const uint8_t* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        // Two lowercase digits per byte, high nibble first: {0x1f, 0xa0} gives "1fa0".
        s += kDigits[bytes[i] >> 4];
        s += kDigits[bytes[i] & 15];
    }
    return s;
}

json stateJson(const DeviceState& state) {
    // The default nlohmann::json object keeps its keys sorted, so the order of these calls does
    // not show in the output.
    json d = json::object();
    settings(state, d);
    stream(state, d);
    received(state, d);
    signalPath(state, d);
    levels(state, d);
    requestsAndFaults(state, d);
    return d;
}

} // namespace devsim::model
