#include "daemon/device_state_view.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace devsim {

using nlohmann::json;

namespace {

std::string codeName(uint32_t code) {
    char b[16];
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
    return "silence";
}

nlohmann::json levelDb(double peak) {
    if (peak <= 0.0)
        return nullptr;
    return std::round(2000.0 * std::log10(peak)) / 100.0;
}

} // namespace

json DeviceStateView::of(const Device& device) {
    Device::Lock lock(device.mutex_);
    json d;
    settings(device, d);
    stream(device, d);
    received(device, d);
    signalPath(device, d);
    levels(device, d);
    requestsAndFaults(device, d);
    return d;
}

void DeviceStateView::settings(const Device& device, json& d) {
    const DeviceModel& model = device.identity_.model;
    d["serial"] = device.identity_.serial;
    d["path"] = device.identity_.path;
    d["model"] = model.name;
    d["pid"] = device.pid_;
    d["generation"] = device.identity_.generation;
    d["inputs"] = model.inputs;
    d["outputs"] = model.outputs;
    const std::string& firmware = device.firmwareVersion_;
    d["firmwareVersion"] = firmware;
    d["firmwareVersionHex"] = Device::toHex(std::vector<uint8_t>(firmware.begin(), firmware.end()));
    d["sampleRate"] = device.sampleRate_;
    d["bufferSize"] = device.bufferSize_;
    d["usbLatency"] = device.usbLatency_;
    d["slowMode"] = device.slowMode_;
    d["audioStarted"] = device.audioStarted_;
    d["usbErrorCount"] = device.usbErrorCount_;
    d["openHandles"] = device.openHandles_;
    d["rebootDelayMs"] = device.rebootDelayMs_;
}

void DeviceStateView::stream(const Device& device, json& d) {
    d["streaming"] = device.streaming_;
    d["eventsSet"] = device.events_[0] >= 0;
    d["halvesSignalled"] = device.halvesSignalled_;
    d["halvesMissed"] = device.halvesMissed_;
    d["ticks"] = device.ticks_;
    d["ticksLate"] = device.ticksLate_;
    d["hardwareStops"] = device.hardwareStops_;
    const LatencyHistogram& latency = device.latency_;
    d["signalLatencyUs"] = {{"count", latency.count()},
                            {"median", latency.quantileUs(0.5)},
                            {"p99", latency.quantileUs(0.99)},
                            {"max", latency.maxUs()}};
}

void DeviceStateView::received(const Device& device, json& d) {
    json mics = json::array();
    for (uint32_t c = 0; c < device.mics_.size(); ++c) {
        const Device::Mic& mic = device.mics_[c];
        mics.push_back({{"channel", c + 1},
                        {"gainDb", mic.gainDb},
                        {"pad", mic.pad},
                        {"phantom", mic.phantom},
                        {"instrument", mic.instrument}});
    }
    d["mics"] = mics;
    d["outVolume"] = device.outVolume_;
    d["commandCount"] = device.commandCount_;
    json packets = json::array();
    for (const auto& p : device.lastCommands_)
        packets.push_back(Device::toHex(p));
    d["lastCommandPackets"] = packets;
    d["queryCount"] = device.queryCount_;
    json queries = json::array();
    for (const auto& p : device.lastQueries_)
        queries.push_back(Device::toHex(p));
    d["lastQueryPackets"] = queries;
}

void DeviceStateView::signalPath(const Device& device, json& d) {
    const SignalPath& signal = device.signal_;
    const mirelto::MixTable& table = signal.mixTable();
    json route = json::array();
    for (uint32_t row = 0; row < 256; ++row) {
        for (uint32_t col = 0; col < 32; ++col) {
            if (table.route[row][col] != 0.0)
                route.push_back({row, col, table.route[row][col]});
        }
    }
    json tail = json::array();
    for (int r = 0; r < 3; ++r)
        tail.push_back(std::vector<double>(std::begin(table.tail[r]), std::end(table.tail[r])));
    d["mixTableWrites"] = device.mixTableWrites_;
    d["mixTable"] = {{"route", route}, {"tail", tail}};

    json generators = json::array();
    for (uint32_t ch = 0; ch < device.identity_.model.inputs; ++ch) {
        const Generator& g = signal.generator(ch);
        generators.push_back({{"channel", ch},
                              {"signal", signalName(g.signal)},
                              {"frequency", g.frequency},
                              {"levelDb", g.levelDb},
                              {"gainDb", signal.inputGainDb(ch)}});
    }
    d["generators"] = generators;
    d["loopback"] = {{"enabled", signal.loopback()}, {"delayFrames", signal.loopbackDelay()}};
    d["meterIntervalMs"] = signal.meterIntervalMs();
}

void DeviceStateView::levels(const Device& device, json& d) {
    const DeviceModel& model = device.identity_.model;
    const auto& peaks = device.signal_.peaks();
    const auto levels = [&](uint32_t base, uint32_t count, bool db) {
        json a = json::array();
        for (uint32_t i = 0; i < count && base + i < peaks.size(); ++i) {
            if (db) {
                a.push_back(levelDb(peaks[base + i]));
            } else {
                a.push_back(SignalPath::toSample(peaks[base + i]));
            }
        }
        return a;
    };
    d["inputLevels"] = levels(0, model.inputs, false);
    d["inputLevelsDb"] = levels(0, model.inputs, true);
    d["outputLevels"] = levels(SignalPath::kOutputMeterBase, model.outputs, false);
    d["outputLevelsDb"] = levels(SignalPath::kOutputMeterBase, model.outputs, true);
    d["playbackLevels"] = levels(SignalPath::kPlaybackMeterBase, model.outputs, false);
    d["playbackLevelsDb"] = levels(SignalPath::kPlaybackMeterBase, model.outputs, true);
    const mirelto::MeterRecord record = device.signal_.meterRecord();
    d["meterLevels"] = std::vector<int32_t>(std::begin(record.level), std::end(record.level));
}

void DeviceStateView::requestsAndFaults(const Device& device, json& d) {
    json counts = json::object();
    for (const auto& [code, n] : device.requestCounts_)
        counts[codeName(code)] = n;
    if (device.otherRequests_ > 0)
        counts["other"] = device.otherRequests_;
    d["requestCounts"] = counts;
    json faults = json::array();
    for (const Fault& f : device.faults_.faults()) {
        json j;
        j["target"] = f.target == Fault::Target::Open       ? "open"
                      : f.target == Fault::Target::AllCodes ? "all"
                                                            : codeName(f.code);
        j["action"] = f.action == Fault::Action::Fail         ? "fail"
                      : f.action == Fault::Action::ZeroLength ? "zero-length"
                                                              : "delay";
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

} // namespace devsim
