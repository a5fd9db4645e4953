// devsimctl.exe: installs the Windows virtual bus driver as a driver package is
// installed on Windows (a root device node, then the INF through the
// configuration calls of SetupAPI), and drives it through its test-bench
// control codes: plug a model, unplug, values, generators, loopback, faults and
// the state as JSON.
#include <windows.h>
#include <newdev.h>
#include <setupapi.h>

#include "bench_codes.h"
#include "control_codes.h"
#include "model/state_json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Printed to stderr whenever the arguments do not parse; those paths return 2, while a failed call
// into the driver returns 1 through fail.
constexpr char kUsage[] = R"(usage: devsimctl COMMAND [OPTIONS]

  install INF                    create the root device node and install INF's driver on it
  uninstall                      remove the device node
  plug [--model RV1|RV2|RV2MAX|QS] [--pid N]
                                 the device arrives (default RV2); prints its state
  unplug                         the device leaves
  state                          host and device state as JSON
  set SETTING...                 --buffer-size N, --sample-rate N, --usb-latency N,
                                 --slow-mode on|off, --audio on|off, --pid N,
                                 --firmware TEXT, --firmware-hex HEX, --usb-errors N,
                                 --reboot-delay MS, --meter-interval MS
  generator CH|all sine|noise|silence [--freq HZ] [--level DBFS]
  loopback on|off [--delay FRAMES]
  fault --code CODE|all|open --fail N [--error E] [--after K]
  fault --code CODE|all|open --zero-length N [--after K]
  fault --code CODE|all|open --delay MS [--count N] [--after K]
  fault --usb-errors N
  fault --clear
)";

// The literal's explicit \0 plus its implicit terminator form a one-entry multi-string list.
// sizeof counts both zeros, which the hardware-id property needs.
constexpr wchar_t kHardwareId[] = L"Root\\MireltoDevsim\0";
// install creates the node under this instance id, and uninstall matches it without regard to
// case.
constexpr wchar_t kInstanceId[] = L"ROOT\\MIRELTODEVSIM\\0000";

// The default argument reads GetLastError when fail is called. A caller that makes other API calls
// first must capture the code and pass it, as install does before destroying its info set.
int fail(const char* what, DWORD error = GetLastError()) {
    std::fprintf(stderr, "devsimctl: %s (error %lu)\n", what, static_cast<unsigned long>(error));
    return 1;
}

// Turns the INF argument into a full wide path, creates the root node unless it already exists,
// then installs the driver on every device with kHardwareId.
int install(const char* inf) {
    wchar_t infPath[MAX_PATH];
    // With length -1 the terminator is converted too. A result of 0 covers both invalid input and
    // a path longer than MAX_PATH.
    if (MultiByteToWideChar(CP_ACP, 0, inf, -1, infPath, MAX_PATH) == 0)
        return fail("the INF path is too long");
    wchar_t full[MAX_PATH];
    if (GetFullPathNameW(infPath, MAX_PATH, full, nullptr) == 0)
        return fail("cannot resolve the INF path");
    GUID systemClass = {0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    HDEVINFO set = SetupDiCreateDeviceInfoList(&systemClass, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return fail("SetupDiCreateDeviceInfoList failed");
    SP_DEVINFO_DATA node{};
    node.cbSize = sizeof(node);
    // An existing node is accepted without registering it again, so install can be rerun to put a
    // new INF on the same node.
    if (SetupDiCreateDeviceInfoW(set, kInstanceId, &systemClass, nullptr, nullptr, 0, &node)) {
        if (!SetupDiSetDeviceRegistryPropertyW(set, &node, SPDRP_HARDWAREID,
                                               reinterpret_cast<const BYTE*>(kHardwareId),
                                               sizeof(kHardwareId)) ||
            !SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &node)) {
            // Saved before SetupDiDestroyDeviceInfoList, which may change the thread's last error.
            const DWORD error = GetLastError();
            SetupDiDestroyDeviceInfoList(set);
            return fail("cannot register the device node", error);
        }
    } else if (GetLastError() != ERROR_DEVINST_ALREADY_EXISTS) {
        const DWORD error = GetLastError();
        SetupDiDestroyDeviceInfoList(set);
        return fail("cannot create the device node", error);
    }
    SetupDiDestroyDeviceInfoList(set);
    BOOL reboot = FALSE;
    // The driver update finds the node by hardware id, not through the destroyed set.
    // INSTALLFLAG_FORCE installs this INF even when the node already has a driver ranked as good
    // or better.
    if (!UpdateDriverForPlugAndPlayDevicesW(nullptr, kHardwareId, full, INSTALLFLAG_FORCE, &reboot))
        return fail("UpdateDriverForPlugAndPlayDevices failed");
    std::printf("installed%s\n", reboot ? " (a reboot is asked for)" : "");
    return 0;
}

// Removes every root-enumerated node of any class whose instance id matches. It returns 0 even
// when nothing matched or a removal failed; only the count printed tells them apart.
int uninstall() {
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"ROOT", nullptr, DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE)
        return fail("SetupDiGetClassDevs failed");
    SP_DEVINFO_DATA node{};
    node.cbSize = sizeof(node);
    int removed = 0;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &node); ++i) {
        wchar_t id[256];
        // An instance id longer than 256 characters makes the call fail, and that node is skipped.
        if (SetupDiGetDeviceInstanceIdW(set, &node, id, 256, nullptr) && lstrcmpiW(id, kInstanceId) == 0 &&
            SetupDiCallClassInstaller(DIF_REMOVE, set, &node))
            ++removed;
    }
    SetupDiDestroyDeviceInfoList(set);
    std::printf("removed %d device node(s)\n", removed);
    return 0;
}

// Owns the handle to the driver's test-bench control device. The handle stays INVALID_HANDLE_VALUE
// when the open fails, and main checks that before any call.
struct Bench {
    HANDLE handle = INVALID_HANDLE_VALUE;
    Bench() {
        handle = CreateFileA(devsim::bench::kControlPath, GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~Bench() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    // The Win32 error of one test-bench code (0 on success).
    DWORD call(DWORD code, const void* in, DWORD inSize, void* out = nullptr, DWORD outSize = 0,
               DWORD* returned = nullptr) const {
        DWORD bytes = 0;
        const BOOL ok =
            DeviceIoControl(handle, code, const_cast<void*>(in), inSize, out, outSize, &bytes, nullptr);
        if (returned != nullptr)
            *returned = bytes;
        return ok ? 0 : GetLastError();
    }
};

// Keeps only the low byte of each wide character, so the text comes through unchanged only when it
// is ASCII.
std::string narrow(const wchar_t* text) {
    std::string s;
    for (; *text != 0; ++text)
        s.push_back(static_cast<char>(*text));
    return s;
}

// The device fields from the model's own JSON are present only while plugged. The host fields are
// then written over that object, replacing any key with the same name.
nlohmann::json stateJson(const devsim::bench::StateReply& reply) {
    const devsim::bench::HostState& h = reply.host;
    nlohmann::json j = h.plugged ? devsim::model::stateJson(reply.device) : nlohmann::json::object();
    j["plugged"] = h.plugged != 0;
    j["generation"] = h.generation;
    j["path"] = narrow(h.interfacePath);
    j["openHandles"] = h.openHandles;
    j["clientProcesses"] = h.clientProcesses;
    j["eventsHeld"] = h.eventsHeld;
    j["streamOwnerProcess"] = h.streamOwner;
    j["signalLatencyUs"] = {{"count", h.signalLateCount},
                            {"median", h.signalLateMedianUs},
                            {"p99", h.signalLateP99Us},
                            {"max", h.signalLateMaxUs}};
    nlohmann::json period = {{"count", h.periodCount}, {"nominalUs", h.nominalPeriodNs / 1000.0}};
    if (h.periodCount > 0) {
        // Mean and variance come from the running sum and sum of squares, as E[x²] − mean². For
        // example, deviations of 1000 and 3000 ns give sum 4000 and squares 1e7. That yields mean
        // 2000 and variance 5e6 − 4e6 = 1e6, so errorUs is 2 and jitterUs is 1.
        const double mean = h.periodDeviationSumNs / static_cast<double>(h.periodCount);
        const double variance =
            h.periodDeviationSquaresNs2 / static_cast<double>(h.periodCount) - mean * mean;
        period["errorUs"] = mean / 1000.0;
        // Floating-point rounding can leave the variance slightly below zero, so it is clamped
        // before the square root.
        period["jitterUs"] = std::sqrt(variance > 0 ? variance : 0) / 1000.0;
    }
    j["period"] = period;
    return j;
}

int state(const Bench& bench) {
    // make_unique value-initializes the reply, so any field the driver does not write reads as
    // zero.
    auto reply = std::make_unique<devsim::bench::StateReply>();
    DWORD returned = 0;
    if (const DWORD e = bench.call(devsim::bench::kState, nullptr, 0, reply.get(), sizeof(*reply), &returned))
        return fail("the state dump failed", e);
    std::printf("%s\n", stateJson(*reply).dump(2).c_str());
    return 0;
}

// Options come in pairs, and a trailing unpaired argument is ignored. A --model value too long for
// the request fails the first test and falls through to the usage message. On success the new
// state is printed.
int plug(const Bench& bench, int argc, char** argv) {
    devsim::bench::PlugRequest request{};
    std::strcpy(request.model, "RV2");
    for (int i = 0; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--model") == 0 && std::strlen(argv[i + 1]) < sizeof(request.model)) {
            std::strcpy(request.model, argv[i + 1]);
        } else if (std::strcmp(argv[i], "--pid") == 0) {
            // Base 0 lets strtoul accept decimal, 0x hex or leading-zero octal; non-numeric text
            // gives 0.
            request.pid = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (const DWORD e = bench.call(devsim::bench::kPlug, &request, sizeof(request)))
        return fail("plug failed", e);
    return state(bench);
}

// Sends one named value; prints the reason when the device refuses it.
int setValue(const Bench& bench, const std::string& name, const std::string& value) {
    devsim::bench::ValueRequest request{};
    devsim::bench::TextReply reply{};
    if (name.size() >= sizeof(request.name) || value.size() >= sizeof(request.value)) {
        std::fprintf(stderr, "devsimctl: %s: too long\n", name.c_str());
        return 2;
    }
    std::strcpy(request.name, name.c_str());
    std::strcpy(request.value, value.c_str());
    if (const DWORD e =
            bench.call(devsim::bench::kSetValue, &request, sizeof(request), &reply, sizeof(reply)))
        return fail("set failed", e);
    if (reply.text[0] != '\0') {
        std::fprintf(stderr, "devsimctl: %s\n", reply.text);
        return 1;
    }
    return 0;
}

// Each "--name value" pair is sent as name "name" with the value, so "--sample-rate 48000" sends
// "sample-rate" and "48000". Processing stops at the first refusal, and the settings already sent
// stay applied.
int set(const Bench& bench, int argc, char** argv) {
    if (argc == 0 || argc % 2 != 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    for (int i = 0; i + 1 < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        if (const int rc = setValue(bench, argv[i] + 2, argv[i + 1]); rc != 0)
            return rc;
    }
    return 0;
}

int generator(const Bench& bench, int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    devsim::bench::GeneratorRequest request{};
    // "all" becomes -1. Any other text goes through atoi, so a non-numeric channel becomes 0.
    request.channel = std::strcmp(argv[0], "all") == 0 ? -1 : std::atoi(argv[0]);
    devsim::model::Generator& g = request.generator;
    // Reset to the model's defaults, so unspecified options keep them.
    g = devsim::model::Generator{};
    const std::string kind = argv[1];
    if (kind == "sine") {
        g.signal = devsim::model::Generator::Signal::Sine;
    } else if (kind == "noise") {
        g.signal = devsim::model::Generator::Signal::Noise;
    } else if (kind == "silence") {
        g.signal = devsim::model::Generator::Signal::Silence;
    } else {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Options are read in pairs after the channel and signal; an unpaired last argument is
    // ignored.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--freq") == 0) {
            g.frequency = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--level") == 0) {
            g.levelDb = std::atof(argv[i + 1]);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    devsim::bench::TextReply reply{};
    if (const DWORD e =
            bench.call(devsim::bench::kGenerator, &request, sizeof(request), &reply, sizeof(reply)))
        return fail("generator failed", e);
    if (reply.text[0] != '\0') {
        std::fprintf(stderr, "devsimctl: %s\n", reply.text);
        return 1;
    }
    return 0;
}

int loopback(const Bench& bench, int argc, char** argv) {
    devsim::bench::LoopbackRequest request{0, 64};
    if (argc < 1 || (std::strcmp(argv[0], "on") != 0 && std::strcmp(argv[0], "off") != 0)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    request.on = std::strcmp(argv[0], "on") == 0;
    // --delay is read only in the exact form "on|off --delay N"; any other trailing arguments are
    // ignored.
    if (argc == 3 && std::strcmp(argv[1], "--delay") == 0)
        request.delayFrames = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
    if (const DWORD e = bench.call(devsim::bench::kLoopback, &request, sizeof(request)))
        return fail("loopback failed", e);
    return 0;
}

// A control code by number or IOCTL_ name.
bool codeOf(const char* text, uint32_t* code) {
    for (const mirelto::ControlCode& c : mirelto::kControlCodes) {
        if (std::strcmp(text, c.name) == 0) {
            *code = c.code;
            return true;
        }
    }
    char* end = nullptr;
    *code = static_cast<uint32_t>(std::strtoul(text, &end, 0));
    return end != text && *end == '\0';
}

// --clear and --usb-errors are honoured only as the sole option. Otherwise one Fault is built, and
// it needs both --code and an action. Options apply in order: a later action replaces an earlier
// one, and --count overrides the count --fail or --zero-length set. --delay leaves remaining at
// its default of 1 unless --count follows.
int fault(const Bench& bench, int argc, char** argv) {
    using devsim::model::Fault;
    if (argc == 1 && std::strcmp(argv[0], "--clear") == 0) {
        const DWORD e = bench.call(devsim::bench::kClearFaults, nullptr, 0);
        return e ? fail("fault --clear failed", e) : 0;
    }
    if (argc == 2 && std::strcmp(argv[0], "--usb-errors") == 0) {
        const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0));
        const DWORD e = bench.call(devsim::bench::kUsbErrors, &count, sizeof(count));
        return e ? fail("fault --usb-errors failed", e) : 0;
    }
    Fault f{};
    f.remaining = 1;
    f.error = ERROR_GEN_FAILURE;
    bool target = false;
    bool action = false;
    for (int i = 0; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        // Parsed for every option whether used or not; non-numeric text gives 0.
        const uint32_t number = static_cast<uint32_t>(std::strtoul(value, nullptr, 0));
        if (option == "--code") {
            target = true;
            if (std::strcmp(value, "all") == 0) {
                f.target = Fault::Target::AllCodes;
            } else if (std::strcmp(value, "open") == 0) {
                f.target = Fault::Target::Open;
            } else if (!codeOf(value, &f.code)) {
                std::fprintf(stderr, "devsimctl: unknown code %s\n", value);
                return 2;
            }
        } else if (option == "--fail") {
            f.action = Fault::Action::Fail;
            f.remaining = number;
            action = true;
        } else if (option == "--zero-length") {
            f.action = Fault::Action::ZeroLength;
            f.remaining = number;
            action = true;
        } else if (option == "--delay") {
            f.action = Fault::Action::Delay;
            f.delayMs = number;
            action = true;
        } else if (option == "--count") {
            f.remaining = number;
        } else if (option == "--error") {
            f.error = number;
        } else if (option == "--after") {
            f.after = number;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!target || !action) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const DWORD e = bench.call(devsim::bench::kAddFault, &f, sizeof(f));
    return e ? fail("fault failed", e) : 0;
}

} // namespace

// install and uninstall run without opening the control device. install with the wrong argument
// count is not matched here; it falls through and, once the device opens, ends at the usage
// message.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "install" && argc == 3)
        return install(argv[2]);
    if (command == "uninstall")
        return uninstall();
    const Bench bench;
    if (bench.handle == INVALID_HANDLE_VALUE)
        return fail("the virtual bus driver is not loaded");
    // Each subcommand receives only the arguments after the command word.
    if (command == "plug")
        return plug(bench, argc - 2, argv + 2);
    if (command == "unplug") {
        const DWORD e = bench.call(devsim::bench::kUnplug, nullptr, 0);
        return e ? fail("unplug failed", e) : 0;
    }
    if (command == "state")
        return state(bench);
    if (command == "set")
        return set(bench, argc - 2, argv + 2);
    if (command == "generator")
        return generator(bench, argc - 2, argv + 2);
    if (command == "loopback")
        return loopback(bench, argc - 2, argv + 2);
    if (command == "fault")
        return fault(bench, argc - 2, argv + 2);
    std::fputs(kUsage, stderr);
    return 2;
}
