/*
 * Parses the words of a control command and carries it out against the daemon. parse() splits the
 * words after the command into positional words and options; run() looks the command up first
 * among the daemon commands, which need no device, then among the device commands, which act on
 * the device named by --serial or the first present. Each handler checks its own options and
 * answers through done() or fail(), so every refusal carries ERROR_INVALID_PARAMETER and a text
 * line prefixed with devsim.
 */
#include "daemon/admin_commands.h"

#include "control_codes.h"
#include "daemon/daemon.h"
#include "wire/wire_protocol.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <set>

namespace devsim {

namespace {

struct ParsedArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> options;
    std::string error;

    bool has(const std::string& name) const { return options.count(name) != 0; }
    // A repeated option keeps all its values and the last one wins; a flag from kFlags is present
    // with no values, so has() is true for it while get() gives the fallback.
    std::string get(const std::string& name, const std::string& fallback = "") const {
        const auto it = options.find(name);
        return it == options.end() || it->second.empty() ? fallback : it->second.back();
    }
};

// Options that take no value; every other word starting with -- consumes the next word, whatever
// it looks like.
const std::set<std::string> kFlags = {"--long-path", "--all", "--clear", "--json"};

ParsedArgs parse(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    // Starts at 1 because args[0] is the command word. Example: plug --serial --json gives
    // --serial the value --json instead of setting the flag.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0) {
            parsed.positional.push_back(a);
        } else if (kFlags.count(a) != 0) {
            parsed.options[a];
        } else if (i + 1 < args.size()) {
            parsed.options[a].push_back(args[++i]);
        } else {
            // Only the final word can get here, since any earlier option takes its neighbour as
            // its value.
            parsed.error = a + " needs a value";
        }
    }
    return parsed;
}

std::optional<uint64_t> number(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    // Base 0, so 0x10 and 16 both give 16 and a leading 0 reads as octal (010 is 8). A leading -
    // is refused because strtoull would wrap a negative into a huge unsigned value.
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0' || text[0] == '-')
        return std::nullopt;
    return v;
}

std::optional<double> real(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    // The whole text must be a number; 2k or 1000Hz is refused.
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0')
        return std::nullopt;
    return v;
}

const std::map<std::string, uint32_t>& codeNames() {
    // Built once on first use from the shared control code table; if two entries shared a name,
    // emplace keeps the first.
    static const std::map<std::string, uint32_t> names = [] {
        std::map<std::string, uint32_t> byName;
        for (const mirelto::ControlCode& c : mirelto::kControlCodes)
            byName.emplace(c.name, c.code);
        return byName;
    }();
    return names;
}

const std::map<std::string, uint32_t>& errorNames() {
    static const std::map<std::string, uint32_t> names = {
        {"ERROR_INVALID_FUNCTION", wire::kErrorInvalidFunction},
        {"ERROR_FILE_NOT_FOUND", wire::kErrorFileNotFound},
        {"ERROR_ACCESS_DENIED", wire::kErrorAccessDenied},
        {"ERROR_INVALID_HANDLE", wire::kErrorInvalidHandle},
        {"ERROR_GEN_FAILURE", wire::kErrorGenFailure},
        {"ERROR_INVALID_PARAMETER", wire::kErrorInvalidParameter},
        {"ERROR_INSUFFICIENT_BUFFER", wire::kErrorInsufficientBuffer},
        {"ERROR_BUSY", wire::kErrorBusy},
        {"ERROR_DEVICE_NOT_CONNECTED", wire::kErrorDeviceNotConnected},
    };
    return names;
}

// A known name wins over parsing; otherwise any number that fits 32 bits is taken as is, so a code
// can also be given by value.
std::optional<uint32_t> lookup(const std::map<std::string, uint32_t>& names, const std::string& text) {
    if (const auto it = names.find(text); it != names.end())
        return it->second;
    if (const auto v = number(text); v && *v <= 0xffffffffull)
        return static_cast<uint32_t>(*v);
    return std::nullopt;
}

// Device texts (a firmware version) may hold bytes that are not UTF-8.
std::string dumpText(const nlohmann::json& j) {
    // With replace, invalid UTF-8 becomes U+FFFD instead of dump() throwing a type error.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

AdminCommands::Result fail(const std::string& text) {
    return {wire::kErrorInvalidParameter, "devsim: " + text + "\n", false};
}

AdminCommands::Result done(const std::string& text = "ok\n") {
    return {0, text, false};
}

using Result = AdminCommands::Result;

// Commands about the daemon and its bus.

Result ping(Daemon& daemon, const ParsedArgs&) {
    nlohmann::json j = daemon.state()["daemon"];
    return done(j.dump() + "\n");
}

Result stop(Daemon&, const ParsedArgs&) {
    Result r = done();
    // serve() sends the reply before acting on this flag, so the caller still gets ok.
    r.stopDaemon = true;
    return r;
}

Result state(Daemon& daemon, const ParsedArgs& a) {
    const std::string serial = a.get("--serial");
    nlohmann::json s = daemon.state();
    if (serial.empty())
        return done(dumpText(s) + "\n");
    // Only present devices are searched; a device that is rebooting is not found here.
    for (const auto& d : s["devices"]) {
        if (d["serial"] == serial)
            return done(dumpText(d) + "\n");
    }
    return fail("no device with serial " + serial);
}

Result plug(Daemon& daemon, const ParsedArgs& a) {
    Daemon::PlugRequest request;
    // RV2 is the model when --model is absent; an unknown name is refused before anything is
    // plugged.
    const model::ModelInfo* info = model::findModel(a.get("--model", "RV2").c_str());
    if (info == nullptr)
        return fail("unknown model " + a.get("--model"));
    request.model = *info;
    if (a.has("--pid")) {
        const auto pid = number(a.get("--pid"));
        if (!pid || *pid > 0xffffffffull)
            return fail("--pid takes a number");
        request.pid = static_cast<uint32_t>(*pid);
    }
    request.serial = a.get("--serial");
    // --path-length is read after --long-path, so when both are given the explicit length wins.
    if (a.has("--long-path"))
        request.pathLength = 300;
    if (a.has("--path-length")) {
        const auto length = number(a.get("--path-length"));
        if (!length || *length > 4096)
            return fail("--path-length takes a number up to 4096");
        request.pathLength = static_cast<size_t>(*length);
    }
    const auto count = number(a.get("--count", "1"));
    if (!count || *count < 1 || *count > 16)
        return fail("--count takes 1 to 16");
    // One serial cannot name several devices, since the daemon refuses a serial already in use.
    if (*count > 1 && !request.serial.empty())
        return fail("--serial names one device");
    nlohmann::json plugged = nlohmann::json::array();
    // Each device is plugged on its own: if the third of five fails, the first two stay plugged
    // and the reply reports only the failure.
    for (uint64_t i = 0; i < *count; ++i) {
        std::string why;
        const auto device = daemon.plug(request, &why);
        if (!device)
            return fail(why);
        const auto& id = device->identity();
        plugged.push_back({{"serial", id.serial},
                           {"path", id.path},
                           {"pid", id.pid},
                           {"model", std::string(id.model.name)}});
    }
    return done(plugged.dump() + "\n");
}

Result unplug(Daemon& daemon, const ParsedArgs& a) {
    if (a.has("--all")) {
        daemon.unplugAll();
        return done();
    }
    const std::string serial = a.get("--serial");
    // An empty serial lets the daemon choose, and it removes the last device in its list.
    if (!daemon.unplug(serial))
        return fail(serial.empty() ? "no device plugged" : "no device " + serial);
    return done();
}

// Commands about one device (--serial, else the first present).

Result set(Device& device, const ParsedArgs& a) {
    // Applied in this order, not in the order given on the command line; a value the device
    // rejects stops the loop, leaving the settings before it already applied.
    static const char* const kSettings[] = {"buffer-size", "sample-rate",  "usb-latency",   "slow-mode",
                                            "audio",       "pid",          "firmware",      "firmware-hex",
                                            "usb-errors",  "reboot-delay", "meter-interval"};
    if (a.has("--firmware") && a.has("--firmware-hex"))
        return fail("--firmware and --firmware-hex set the same thing; give one");
    bool any = false;
    for (const char* name : kSettings) {
        const std::string option = std::string("--") + name;
        if (!a.has(option))
            continue;
        any = true;
        std::string why;
        if (!device.setValue(name, a.get(option), &why))
            return fail(why);
    }
    // Checked after applying, so a stray positional word still fails the command even though the
    // named settings have already changed.
    if (!any || !a.positional.empty())
        return fail("set what? see devsimctl --help");
    return done();
}

Result generator(Device& device, const ParsedArgs& a) {
    if (a.positional.size() != 2)
        return fail("generator CH|all sine|noise|silence");
    // -1 stands for all channels; numbered channels run 0 to 127.
    int channel = -1;
    if (a.positional[0] != "all") {
        const auto ch = number(a.positional[0]);
        if (!ch || *ch > 127)
            return fail("bad channel " + a.positional[0]);
        channel = static_cast<int>(*ch);
    }
    model::Generator g;
    const std::string& kind = a.positional[1];
    if (kind == "sine") {
        g.signal = model::Generator::Signal::Sine;
    } else if (kind == "noise") {
        g.signal = model::Generator::Signal::Noise;
    } else if (kind != "silence") {
        return fail("signals are sine, noise and silence");
    }
    // Defaults are 1000 Hz at -18 dBFS; both are range-checked even for silence.
    const auto freq = real(a.get("--freq", "1000"));
    const auto level = real(a.get("--level", "-18"));
    if (!freq || *freq <= 0.0 || *freq > 96000.0)
        return fail("--freq takes a frequency in Hz");
    if (!level || *level > 0.0 || *level < -200.0)
        return fail("--level takes dBFS (0 or below)");
    g.frequency = *freq;
    g.levelDb = *level;
    std::string why;
    if (!device.setGenerator(channel, g, &why))
        return fail(why);
    return done();
}

Result loopback(Device& device, const ParsedArgs& a) {
    if (a.positional.size() != 1 || (a.positional[0] != "on" && a.positional[0] != "off"))
        return fail("loopback on|off");
    // 64 frames when --delay is absent; the upper bound comes from model::kMaxLoopbackDelay.
    const auto delay = number(a.get("--delay", "64"));
    if (!delay || *delay > model::kMaxLoopbackDelay)
        return fail("--delay takes 0 to 4096 frames");
    device.setLoopback(a.positional[0] == "on", static_cast<uint32_t>(*delay));
    return done();
}

// What a fault does and how often: empty, or why the options do not say.
std::string faultAction(const ParsedArgs& a, model::Fault& f) {
    // Only one action is taken, in this order: --fail, then --zero-length, then --delay; the
    // others are ignored when more than one is given.
    if (a.has("--fail")) {
        const auto n = number(a.get("--fail"));
        // The error is given by name, such as ERROR_BUSY, or by number and defaults to
        // ERROR_GEN_FAILURE; 0 is refused since it means success.
        const auto error = lookup(errorNames(), a.get("--error", "ERROR_GEN_FAILURE"));
        if (!n || !error || *error == 0)
            return "--fail N [--error E] with E not 0";
        f.action = model::Fault::Action::Fail;
        f.remaining = static_cast<int64_t>(*n);
        f.error = *error;
    } else if (a.has("--zero-length")) {
        const auto n = number(a.get("--zero-length"));
        if (!n)
            return "--zero-length takes a count";
        f.action = model::Fault::Action::ZeroLength;
        f.remaining = static_cast<int64_t>(*n);
    } else if (a.has("--delay")) {
        const auto ms = number(a.get("--delay"));
        if (!ms || *ms > 60000)
            return "--delay takes milliseconds";
        f.action = model::Fault::Action::Delay;
        f.delayMs = static_cast<uint32_t>(*ms);
        // A delay without --count keeps -1 as its count; the other actions always take their count
        // from their own option.
        f.remaining = -1;
        if (a.has("--count")) {
            const auto n = number(a.get("--count"));
            if (!n)
                return "--count takes a number";
            f.remaining = static_cast<int64_t>(*n);
        }
    } else {
        return "fault needs --fail, --zero-length, --delay, --usb-errors or --clear";
    }
    if (f.remaining == 0)
        return "a count of 0 does nothing";
    return {};
}

Result fault(Device& device, const ParsedArgs& a) {
    // --clear and --usb-errors are handled before --code is looked at, so they need no code.
    if (a.has("--clear")) {
        device.clearFaults();
        return done();
    }
    if (a.has("--usb-errors")) {
        const auto n = number(a.get("--usb-errors"));
        if (!n || *n > 0xffffffffull)
            return fail("--usb-errors takes a number");
        device.addUsbErrors(static_cast<uint32_t>(*n));
        return done();
    }
    model::Fault f;
    const std::string code = a.get("--code");
    // An absent --code is an empty text, which neither matches a name nor parses as a number, so
    // it ends in the refusal below.
    if (code == "all") {
        f.target = model::Fault::Target::AllCodes;
    } else if (code == "open") {
        f.target = model::Fault::Target::Open;
    } else if (const auto c = lookup(codeNames(), code)) {
        f.code = *c;
    } else {
        return fail("--code takes a control code, all or open");
    }
    if (const std::string why = faultAction(a, f); !why.empty())
        return fail(why);
    // --after counts requests let through before the fault acts; left unset, the Fault keeps its
    // default.
    if (a.has("--after")) {
        const auto skip = number(a.get("--after"));
        if (!skip)
            return fail("--after takes the number of requests to let through first");
        f.after = *skip;
    }
    if (!device.addFault(f))
        return fail("a device holds at most " + std::to_string(model::kMaxFaults) + " faults");
    return done();
}

struct DaemonCommand {
    const char* name;
    Result (*run)(Daemon&, const ParsedArgs&);
};

struct DeviceCommand {
    const char* name;
    Result (*run)(Device&, const ParsedArgs&);
};

constexpr DaemonCommand kDaemonCommands[] = {
    {"ping", ping}, {"stop", stop}, {"state", state}, {"plug", plug}, {"unplug", unplug},
};

constexpr DeviceCommand kDeviceCommands[] = {
    {"set", set},
    {"generator", generator},
    {"loopback", loopback},
    {"fault", fault},
};

} // namespace

AdminCommands::Result AdminCommands::run(const std::vector<std::string>& args) {
    if (args.empty())
        return fail("no command");
    const std::string& command = args[0];
    const ParsedArgs a = parse(args);
    if (!a.error.empty())
        return fail(a.error);
    // Daemon commands run without looking for a device, so they work on an empty bus.
    for (const DaemonCommand& c : kDaemonCommands) {
        if (command == c.name)
            return c.run(daemon_, a);
    }
    const std::string serial = a.get("--serial");
    // Looked up once for every device command; an empty serial gives the first present device.
    const auto device = daemon_.find(serial);
    for (const DeviceCommand& c : kDeviceCommands) {
        if (command != c.name)
            continue;
        if (!device)
            return fail(serial.empty() ? "no device plugged" : "no device " + serial);
        return c.run(*device, a);
    }
    // Without a device, an unknown word is reported as a missing device rather than as unknown:
    // frobnicate on an empty bus answers no device plugged.
    if (!device)
        return fail(serial.empty() ? "no device plugged" : "no device " + serial);
    return fail("unknown command " + command + "; see devsimctl --help");
}

} // namespace devsim
