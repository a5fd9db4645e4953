// Checks cfgmgr32.dll's device-interface list calls against what SetupAPI
// enumerates. "gap": Wine's builtin, whose size call fails. "override": ours.
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Counts failed checks over the whole run; the mode functions return 1 if it is nonzero and 0
// otherwise.
int failures = 0;

// Prints one ok or FAIL line per check and carries on, so a single run reports every mismatch.
void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what);
    if (!ok) {
        ++failures;
    }
}

// Finds the loaded module that contains `address` and returns its file name after the last
// backslash, or "?" when either lookup fails. Because the refcount is left unchanged, there is no
// handle to free.
std::string moduleOf(const void* address) {
    HMODULE module = nullptr;
    char name[MAX_PATH] = {};
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module) ||
        GetModuleFileNameA(module, name, MAX_PATH) == 0) {
        return "?";
    }
    const char* slash = std::strrchr(name, '\\');
    return slash != nullptr ? slash + 1 : name;
}

// Uses the registry's braced, upper-case form: 38 characters plus the NUL, within 40.
std::string guidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                  guid.Data4[7]);
    return text;
}

// Keeps each interface's device instance ID, so that the expected result of an instance filter can
// be derived.
struct Interface {
    std::string path;
    std::string instance;
};

// SetupAPI's own view, the reference.
std::vector<Interface> enumerate(const GUID& interfaceClass, bool presentOnly) {
    std::vector<Interface> found;
    // `presentOnly` maps to `DIGCF_PRESENT` in the same way that `collect` maps the cfgmgr32
    // flags, so both sides filter alike. A class that SetupAPI cannot open yields an empty
    // expectation.
    DWORD flags = DIGCF_DEVICEINTERFACE | (presentOnly ? DIGCF_PRESENT : 0);
    HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE) {
        return found;
    }
    SP_DEVICE_INTERFACE_DATA iface = {};
    iface.cbSize = sizeof(iface);
    // Enumeration stops at the first failure of any kind, and an interface whose detail or
    // instance lookup fails is left out.
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index, &iface);
         ++index) {
        DWORD needed = 0;
        // This call has no buffer, so it only reports the size needed in `needed`.
        SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &needed, nullptr);
        std::vector<BYTE> buffer(needed);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = sizeof(*detail);
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof(device);
        char instance[MAX_DEVICE_ID_LEN] = {};
        if (SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, needed, nullptr, &device) &&
            SetupDiGetDeviceInstanceIdA(set, &device, instance, sizeof(instance), nullptr)) {
            found.push_back({detail->DevicePath, instance});
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// Walks a NUL-separated list: each string built from `c_str() + at` stops at the next NUL, and
// `at` moves past that NUL. For `A\0BC\0\0`, "A" is read at 0 and "BC" at 2, and at 5 the NUL ends
// the walk. A list of one NUL yields no paths.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> paths;
    for (size_t at = 0; at < list.size() && list[at] != 0; at += paths.back().size() + 1) {
        paths.push_back(list.c_str() + at);
    }
    return paths;
}

// Filters by instance ignoring case, as the override does, and sorts, since neither side promises
// an order.
std::vector<std::string> sortedPaths(const std::vector<Interface>& interfaces,
                                     const char* instance = nullptr) {
    std::vector<std::string> paths;
    for (const Interface& iface : interfaces) {
        if (instance == nullptr || lstrcmpiA(instance, iface.instance.c_str()) == 0) {
            paths.push_back(iface.path);
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The size call, then the list call with exactly that size.
CONFIGRET listA(GUID interfaceClass, const char* instance, ULONG flags, std::string& list) {
    ULONG length = 0;
    CONFIGRET result =
        CM_Get_Device_Interface_List_SizeA(&length, &interfaceClass, const_cast<char*>(instance), flags);
    if (result != CR_SUCCESS) {
        return result;
    }
    // The buffer is filled with 'x' and given exactly the reported size, so any character left
    // unwritten shows as non-NUL, and the case where the list exactly fills the buffer gets
    // tested.
    list.assign(length, 'x');
    return CM_Get_Device_Interface_ListA(&interfaceClass, const_cast<char*>(instance), list.data(), length,
                                         flags);
}

// Interface classes that have registered interfaces, from the registry's device-class list.
std::vector<GUID> interfaceClasses() {
    std::vector<GUID> classes;
    HKEY key = nullptr;
    // The subkeys of this key are named by interface class GUID; a name that does not parse as one
    // is skipped.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\DeviceClasses", 0, KEY_READ,
                      &key) != ERROR_SUCCESS) {
        return classes;
    }
    wchar_t name[64];
    for (DWORD index = 0;; ++index) {
        // `RegEnumKeyExW` overwrites `size` with the name's length, so it is reset every round.
        // Any failure ends the walk, including a name too long for the buffer; a braced GUID needs
        // 39 characters including its NUL.
        DWORD size = 64;
        if (RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        GUID guid;
        if (CLSIDFromString(name, &guid) == NOERROR) {
            classes.push_back(guid);
        }
    }
    RegCloseKey(key);
    return classes;
}

// Meant for a prefix without the override: it prints which module implements the size call and
// expects that call to fail with `CR_FAILURE`.
int checkGap() {
    std::printf("cfgmgr32 size call implemented in %s\n",
                moduleOf(reinterpret_cast<const void*>(&CM_Get_Device_Interface_List_SizeA)).c_str());
    GUID anyClass = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    ULONG length = 7;
    CONFIGRET result =
        CM_Get_Device_Interface_List_SizeA(&length, &anyClass, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    std::printf("builtin CM_Get_Device_Interface_List_SizeA -> 0x%lx\n", static_cast<unsigned long>(result));
    check(result == CR_FAILURE,
          "Wine's builtin size call fails with CR_FAILURE (the gap the override fills)");
    return failures == 0 ? 0 : 1;
}

// An interface of a device that is registered but not started: in the "all
// devices" list only.
struct RegisteredInterface {
    // Starts invalid, so that `unregister` does nothing when the list was never created.
    HDEVINFO set = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA device = {};
    std::string instance;
    std::string path;
};

// Creates a device element with a fixed instance ID under a setup class, registers it with
// `DIF_REGISTERDEVICE`, and adds one interface of `interfaceClass`, then reads that interface's
// path. On failure it returns false and leaves whatever was created in `made`, for `unregister` to
// remove.
bool registerInterface(const GUID& interfaceClass, RegisteredInterface& made) {
    GUID setupClass = {0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    made.set = SetupDiCreateDeviceInfoList(&setupClass, nullptr);
    made.device.cbSize = sizeof(made.device);
    made.instance = "ROOT\\MIRELTO_CFGMGR32_PROBE\\0000";
    SP_DEVICE_INTERFACE_DATA iface = {};
    iface.cbSize = sizeof(iface);
    if (made.set == INVALID_HANDLE_VALUE ||
        !SetupDiCreateDeviceInfoA(made.set, made.instance.c_str(), &setupClass, nullptr, nullptr, 0,
                                  &made.device) ||
        !SetupDiCallClassInstaller(DIF_REGISTERDEVICE, made.set, &made.device) ||
        !SetupDiCreateDeviceInterfaceA(made.set, &made.device, &interfaceClass, nullptr, 0, &iface)) {
        std::printf("registering a device failed: error %lu\n", GetLastError());
        return false;
    }
    DWORD needed = 0;
    // The first call has no buffer and only reports the size needed.
    SetupDiGetDeviceInterfaceDetailA(made.set, &iface, nullptr, 0, &needed, nullptr);
    std::vector<BYTE> buffer(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(*detail);
    if (!SetupDiGetDeviceInterfaceDetailA(made.set, &iface, detail, needed, nullptr, nullptr)) {
        return false;
    }
    made.path = detail->DevicePath;
    return true;
}

// `DIF_REMOVE` removes the registered device, and then the list is freed. It is called whether or
// not registration succeeded, since the list may exist either way.
void unregister(RegisteredInterface& made) {
    if (made.set != INVALID_HANDLE_VALUE) {
        SetupDiCallClassInstaller(DIF_REMOVE, made.set, &made.device);
        SetupDiDestroyDeviceInfoList(made.set);
    }
}

int checkOverride() {
    HMODULE cfgmgr32 = GetModuleHandleA("cfgmgr32.dll");
    const void* imported = reinterpret_cast<const void*>(&CM_Get_Device_Interface_List_SizeA);
    // The address found through the export must equal the one this program calls, so the checks
    // below exercise the loaded `cfgmgr32.dll` itself.
    check(cfgmgr32 != nullptr && GetProcAddress(cfgmgr32, "CM_Get_Device_Interface_List_SizeA") ==
                                     reinterpret_cast<FARPROC>(imported),
          "the size call is imported from cfgmgr32.dll");
    check(lstrcmpiA(moduleOf(imported).c_str(), "cfgmgr32.dll") == 0,
          ("and implemented in " + moduleOf(imported)).c_str());

    // A class nobody registered: size 1, a list of one NUL.
    GUID emptyClass = {0x9b3e0d52, 0x6a41, 0x4c1f, {0x8e, 0x27, 0x51, 0xd4, 0x0a, 0x93, 0x7c, 0x16}};
    // Both flag values must give the same empty result. Each buffer is longer than the length
    // passed, and only its first character may be written.
    for (ULONG flags : {CM_GET_DEVICE_INTERFACE_LIST_PRESENT, CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES}) {
        ULONG length = 0;
        CONFIGRET result = CM_Get_Device_Interface_List_SizeA(&length, &emptyClass, nullptr, flags);
        check(result == CR_SUCCESS && length == 1, "empty class: size 1");
        char buffer[4] = {'x', 'x', 'x', 'x'};
        result = CM_Get_Device_Interface_ListA(&emptyClass, nullptr, buffer, 1, flags);
        check(result == CR_SUCCESS && buffer[0] == 0, "empty class: the list is one NUL");
        wchar_t wide[2] = {L'x', L'x'};
        result = CM_Get_Device_Interface_ListW(&emptyClass, nullptr, wide, 1, flags);
        check(result == CR_SUCCESS && wide[0] == 0, "empty class: the wide list is one NUL");
    }

    // Every class with present interfaces: the paths SetupAPI enumerates.
    size_t classesWithInterfaces = 0;
    // Starts as the empty class, so the later checks have a class even when no class has
    // interfaces; then `length` is 1, and the one-short check fails.
    GUID busiest = emptyClass;
    size_t busiestCount = 0;
    std::string sample;
    // Every class is compared under both flags, as sorted path sets against what SetupAPI
    // enumerates.
    for (const GUID& interfaceClass : interfaceClasses()) {
        for (bool present : {true, false}) {
            ULONG flags =
                present ? CM_GET_DEVICE_INTERFACE_LIST_PRESENT : CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES;
            std::vector<Interface> expected = enumerate(interfaceClass, present);
            std::string list;
            CONFIGRET result = listA(interfaceClass, nullptr, flags, list);
            std::vector<std::string> paths = split(list);
            std::sort(paths.begin(), paths.end());
            std::string what = guidText(interfaceClass) + (present ? " present: " : " all: ") +
                               std::to_string(expected.size()) + " interface(s) as SetupAPI enumerates";
            check(result == CR_SUCCESS && paths == sortedPaths(expected), what.c_str());
            // Only classes with present interfaces have their paths printed and get the
            // instance-filter and wide checks.
            if (present && !expected.empty()) {
                ++classesWithInterfaces;
                if (expected.size() > busiestCount) {
                    busiest = interfaceClass;
                    busiestCount = expected.size();
                }
                for (const std::string& path : paths) {
                    std::printf("    %s\n", path.c_str());
                }
                // The instance filter keeps that instance's interfaces only.
                std::string filtered;
                // Filters by the first interface's instance; the expectation is the same
                // enumeration passed through `sortedPaths` with that instance.
                result = listA(interfaceClass, expected[0].instance.c_str(), flags, filtered);
                std::vector<std::string> own = split(filtered);
                std::sort(own.begin(), own.end());
                check(result == CR_SUCCESS && own == sortedPaths(expected, expected[0].instance.c_str()),
                      ("instance " + expected[0].instance + " only").c_str());
                // The wide list holds the same paths.
                ULONG length = 0;
                GUID copy = interfaceClass;
                // The wide length must equal the narrow `list.size()`, since both count
                // characters. The comparison widens each `char`, which holds for paths in ASCII.
                CM_Get_Device_Interface_List_SizeW(&length, &copy, nullptr, flags);
                std::wstring wide(length, L'x');
                result = CM_Get_Device_Interface_ListW(&copy, nullptr, wide.data(), length, flags);
                check(result == CR_SUCCESS && length == list.size() &&
                          std::equal(list.begin(), list.end(), wide.begin(),
                                     [](char a, wchar_t b) { return static_cast<wchar_t>(a) == b; }),
                      "the wide list holds the same paths");
            }
        }
    }
    std::printf("%zu interface class(es) with present interfaces\n", classesWithInterfaces);
    // Fails when no class had present interfaces, since every comparison above would then have had
    // nothing to check.
    check(classesWithInterfaces > 0, "the prefix has present interfaces to compare");

    // One character short, and the pointer and flag checks.
    ULONG length = 0;
    // `length > 1` below needs the busiest class to have at least one present path.
    CM_Get_Device_Interface_List_SizeA(&length, &busiest, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    std::string buffer(length, 'x');
    // The list is exactly `length` characters, so a buffer of `length - 1` must get
    // `CR_BUFFER_SMALL` rather than a truncated list.
    check(length > 1 &&
              CM_Get_Device_Interface_ListA(&busiest, nullptr, buffer.data(), length - 1,
                                            CM_GET_DEVICE_INTERFACE_LIST_PRESENT) == CR_BUFFER_SMALL,
          "a buffer one character short: CR_BUFFER_SMALL");
    check(CM_Get_Device_Interface_ListA(&busiest, nullptr, buffer.data(), 1,
                                        CM_GET_DEVICE_INTERFACE_LIST_PRESENT) == CR_BUFFER_SMALL,
          "a buffer of one character: CR_BUFFER_SMALL");
    check(CM_Get_Device_Interface_List_SizeA(nullptr, &busiest, nullptr, 0) == CR_INVALID_POINTER,
          "no length pointer: CR_INVALID_POINTER");
    check(CM_Get_Device_Interface_List_SizeA(&length, nullptr, nullptr, 0) == CR_INVALID_POINTER,
          "no class: CR_INVALID_POINTER");
    check(CM_Get_Device_Interface_ListA(&busiest, nullptr, nullptr, 10, 0) == CR_INVALID_POINTER,
          "no buffer: CR_INVALID_POINTER");
    check(CM_Get_Device_Interface_ListA(nullptr, nullptr, buffer.data(), length, 0) == CR_INVALID_POINTER,
          "no class for the list: CR_INVALID_POINTER");
    // The value 2 lies outside `CM_GET_DEVICE_INTERFACE_LIST_BITS`, so `listSize` rejects it
    // before enumerating.
    check(CM_Get_Device_Interface_List_SizeA(&length, &busiest, nullptr, 2) == CR_INVALID_FLAG,
          "an unknown flag: CR_INVALID_FLAG");
    // `knownInstance` fails for this ID, so the result is `CR_NO_SUCH_DEVNODE` even though the
    // class has interfaces.
    char unknown[] = "ROOT\\MIRELTO_NO_SUCH_DEVICE\\0000";
    check(CM_Get_Device_Interface_List_SizeA(&length, &busiest, unknown, 0) == CR_NO_SUCH_DEVNODE,
          "an unknown device instance: CR_NO_SUCH_DEVNODE");

    // A registered device that never started: its interface is listed with all
    // devices, not with the present ones.
    GUID probeClass = {0x2f0c5a17, 0x83d4, 0x4b6e, {0x9a, 0x51, 0x7e, 0x3c, 0x0b, 0xd2, 0x46, 0x88}};
    RegisteredInterface made;
    // Three checks follow. The all-devices list must hold exactly the new path. The present list
    // must be a single NUL. Filtering by the new instance must equal the unfiltered all-devices
    // list, which holds because this interface is the class's only one.
    if (registerInterface(probeClass, made)) {
        std::string all;
        std::string present;
        check(listA(probeClass, nullptr, CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES, all) == CR_SUCCESS &&
                  split(all) == std::vector<std::string>{made.path},
              ("all devices: " + made.path).c_str());
        check(listA(probeClass, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT, present) == CR_SUCCESS &&
                  present.size() == 1 && present[0] == 0,
              "present devices: none");
        std::string own;
        check(listA(probeClass, made.instance.c_str(), CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES, own) ==
                      CR_SUCCESS &&
                  own == all,
              ("instance " + made.instance + ": its interface").c_str());
    } else {
        check(false, "a device and its interface registered through SetupAPI");
    }
    // Runs whether or not registration succeeded, so a partly made device is removed too.
    unregister(made);

    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}

} // namespace

// `argv[1]` picks the mode; a missing or unknown mode prints usage and exits with 2.
int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "gap") {
        return checkGap();
    }
    if (mode == "override") {
        return checkOverride();
    }
    std::fprintf(stderr, "usage: list_probe gap|override\n");
    return 2;
}
