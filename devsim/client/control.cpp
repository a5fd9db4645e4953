/*
 * Turns each call into a devsimctl argument list and sends it to the daemon as one Admin message
 * over a fresh socket connection, then reads back the reply text and an error number. run throws
 * ControlError on any nonzero error, while tryRun reports the same outcome as false. The
 * JSON-returning calls parse the reply text. device and waitFor pick one entry out of state's
 * devices array by serial, or take the first entry when the serial is empty. The setting,
 * generator and fault helpers only build argument lists, adding --serial when a serial is given.
 */
#include "client/control.h"

#include "runtime_directory.h"
#include "wire/wire_channel.h"

#include <cstdio>
#include <thread>

namespace devsim {

namespace {

// An empty serial adds nothing, so the command goes out with no --serial option at all.
std::vector<std::string> withSerial(std::vector<std::string> args, const std::string& serial) {
    if (!serial.empty()) {
        args.push_back("--serial");
        args.push_back(serial);
    }
    return args;
}

// Always ten characters, for example 0xFFDC2084; the eleven bytes with the terminator fit in the
// 16-byte buffer.
std::string hexCode(uint32_t code) {
    char b[16];
    std::snprintf(b, sizeof(b), "0x%08X", code);
    return b;
}

// Sends one command; false when no daemon answered (text says why).
bool exchangeCommand(const std::string& runtimeDir, const std::vector<std::string>& args, std::string& text,
                     uint32_t& error) {
    wire::WireChannel channel;
    if (!channel.connect(wire::socketPath(runtimeDir))) {
        text = "devsim: no daemon serves " + runtimeDir + "\n";
        // Failures fill in a nonzero wire error even though nothing was exchanged, so run throws
        // for a missing or silent daemon just as it does for a refused command.
        error = wire::kErrorFileNotFound;
        return false;
    }
    // Each argument is followed by a NUL, for example {"set", "--buffer-size", "128"} becomes
    // "set\0--buffer-size\0128\0", which is 22 bytes.
    std::string payload;
    for (const std::string& a : args) {
        payload += a;
        payload.push_back('\0');
    }
    wire::WireChannel::Reply reply;
    if (!channel.exchange(wire::Kind::Admin, 0, 0, payload.data(), static_cast<uint32_t>(payload.size()), 0,
                          reply)) {
        text = "devsim: the daemon did not answer\n";
        error = wire::kErrorDeviceNotConnected;
        return false;
    }
    // The text is kept even when error is nonzero, so callers can show the daemon's own message.
    text.assign(reply.payload.begin(), reply.payload.end());
    error = reply.error;
    return true;
}

} // namespace

// An empty argument falls back to runtimeDirectoryPath, evaluated once here and fixed for the
// object's lifetime.
Control::Control(std::string runtimeDir)
    : runtimeDir_(runtimeDir.empty() ? mirelto::runtime::runtimeDirectoryPath() : std::move(runtimeDir)) {}

// output receives the text whether or not the command succeeded; the result is true only when a
// daemon answered and reported error 0.
bool Control::tryRun(const std::vector<std::string>& args, std::string* output) const {
    std::string text;
    uint32_t error = 0;
    const bool answered = exchangeCommand(runtimeDir_, args, text, error);
    if (output)
        *output = text;
    return answered && error == 0;
}

// The boolean from exchangeCommand can be ignored here because every failure path leaves error
// nonzero.
std::string Control::run(const std::vector<std::string>& args) const {
    std::string text;
    uint32_t error = 0;
    exchangeCommand(runtimeDir_, args, text, error);
    if (error != 0)
        throw ControlError(text, error);
    return text;
}

bool Control::ping() const {
    return tryRun({"ping"});
}

// The reply is a JSON array; at(0) takes its first element and throws if the array is empty.
nlohmann::json Control::plug(const std::string& model, const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"plug", "--model", model};
    args.insert(args.end(), extra.begin(), extra.end());
    return nlohmann::json::parse(run(args)).at(0);
}

nlohmann::json Control::plugPid(uint32_t pid, const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"plug", "--pid", std::to_string(pid)};
    args.insert(args.end(), extra.begin(), extra.end());
    return nlohmann::json::parse(run(args)).at(0);
}

void Control::unplug(const std::string& serial) const {
    run(withSerial({"unplug"}, serial));
}

void Control::unplugAll() const {
    run({"unplug", "--all"});
}

nlohmann::json Control::state() const {
    return nlohmann::json::parse(run({"state"}));
}

// This scans one state snapshot; when nothing matches, including an empty devices list, it throws
// with kErrorFileNotFound.
nlohmann::json Control::device(const std::string& serial) const {
    const nlohmann::json s = state();
    for (const auto& d : s.at("devices")) {
        if (serial.empty() || d.at("serial") == serial)
            return d;
    }
    throw ControlError("devsim: no device " + (serial.empty() ? std::string("plugged") : serial),
                       wire::kErrorFileNotFound);
}

// Polls the whole state every 20 ms. The deadline is checked only after the predicate, so even a
// zero timeout gets one poll. On timeout the message dumps the last match, which is null when the
// device was absent, and the error number is 0.
nlohmann::json Control::waitFor(const std::function<bool(const nlohmann::json&)>& predicate,
                                std::chrono::milliseconds timeout, const std::string& serial) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A device that is away (unplugged, rebooting) has not reached anything yet.
        nlohmann::json d;
        const nlohmann::json all = state();
        for (const auto& candidate : all.at("devices")) {
            if (serial.empty() || candidate.at("serial") == serial) {
                d = candidate;
                break;
            }
        }
        if (!d.is_null() && predicate(d))
            return d;
        if (std::chrono::steady_clock::now() >= end) {
            throw ControlError("devsim: condition not reached in time; last state: " + d.dump(), 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Control::set(const std::string& setting, const std::string& value, const std::string& serial) const {
    run(withSerial({"set", "--" + setting, value}, serial));
}

// Each byte becomes two lower-case digits, for example {0x56, 0x00} gives "5600"; b holds two
// digits and the terminator.
void Control::setFirmwareVersion(const std::vector<uint8_t>& bytes, const std::string& serial) const {
    std::string hex;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof(b), "%02x", v);
        hex += b;
    }
    set("firmware-hex", hex, serial);
}

void Control::generator(const std::string& channel, const std::string& signal, double frequency,
                        double levelDb, const std::string& serial) const {
    run(withSerial({"generator", channel, signal, "--freq", std::to_string(frequency), "--level",
                    std::to_string(levelDb)},
                   serial));
}

// The delay is sent even when the loopback is turned off.
void Control::loopback(bool on, uint32_t delayFrames, const std::string& serial) const {
    run(withSerial({"loopback", on ? "on" : "off", "--delay", std::to_string(delayFrames)}, serial));
}

void Control::failCode(uint32_t code, uint32_t times, uint32_t error, const std::string& serial) const {
    run(withSerial(
        {"fault", "--code", hexCode(code), "--fail", std::to_string(times), "--error", std::to_string(error)},
        serial));
}

void Control::failOpen(uint32_t times, uint32_t error, const std::string& serial, uint32_t after) const {
    run(withSerial({"fault", "--code", "open", "--fail", std::to_string(times), "--error",
                    std::to_string(error), "--after", std::to_string(after)},
                   serial));
}

void Control::zeroLengthReply(uint32_t code, uint32_t times, const std::string& serial) const {
    run(withSerial({"fault", "--code", hexCode(code), "--zero-length", std::to_string(times)}, serial));
}

// A negative times leaves out --count entirely.
void Control::delayReplies(uint32_t code, uint32_t ms, int times, const std::string& serial) const {
    std::vector<std::string> args = {"fault", "--code", hexCode(code), "--delay", std::to_string(ms)};
    if (times >= 0) {
        args.push_back("--count");
        args.push_back(std::to_string(times));
    }
    run(withSerial(args, serial));
}

void Control::addUsbErrors(uint32_t count, const std::string& serial) const {
    run(withSerial({"fault", "--usb-errors", std::to_string(count)}, serial));
}

void Control::clearFaults(const std::string& serial) const {
    run(withSerial({"fault", "--clear"}, serial));
}

// An empty serial is resolved through device() first, so the mapping is opened under the real
// serial. A runtime_error from the mapping is rethrown as ControlError with kErrorFileNotFound.
StreamClockMapping Control::mapStreamClock(const std::string& serial) const {
    const std::string name = serial.empty() ? device().at("serial").get<std::string>() : serial;
    try {
        return StreamClockMapping(runtimeDir_, name);
    } catch (const std::runtime_error& e) {
        throw ControlError(e.what(), wire::kErrorFileNotFound);
    }
}

void Control::stopDaemon() const {
    run({"stop"});
}

} // namespace devsim
