// The device-interface list calls of cfgmgr32.dll, answered through SetupAPI
// (Wine 8 leaves them as stubs). Test Wine prefixes only.
#define _CFGMGR32_
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Maps a character type to the ANSI or wide SetupAPI calls and to a case-insensitive comparison,
// so that `collect`, `listSize` and `listInto` are written once for both the A and the W entry
// points; only `char` and `wchar_t` are specialised.
template <typename Char> struct Api;

template <> struct Api<char> {
    using Detail = SP_DEVICE_INTERFACE_DETAIL_DATA_A;
    static BOOL detail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface, Detail* data, DWORD size, DWORD* needed,
                       SP_DEVINFO_DATA* device) {
        return SetupDiGetDeviceInterfaceDetailA(set, iface, data, size, needed, device);
    }
    static BOOL instanceId(HDEVINFO set, SP_DEVINFO_DATA* device, char* id, DWORD size, DWORD* needed) {
        return SetupDiGetDeviceInstanceIdA(set, device, id, size, needed);
    }
    static BOOL open(HDEVINFO set, const char* id, SP_DEVINFO_DATA* device) {
        return SetupDiOpenDeviceInfoA(set, id, nullptr, 0, device);
    }
    // `lstrcmpi` ignores case, so instance IDs that differ only in letter case match.
    static bool same(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }
};

template <> struct Api<wchar_t> {
    using Detail = SP_DEVICE_INTERFACE_DETAIL_DATA_W;
    static BOOL detail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface, Detail* data, DWORD size, DWORD* needed,
                       SP_DEVINFO_DATA* device) {
        return SetupDiGetDeviceInterfaceDetailW(set, iface, data, size, needed, device);
    }
    static BOOL instanceId(HDEVINFO set, SP_DEVINFO_DATA* device, wchar_t* id, DWORD size, DWORD* needed) {
        return SetupDiGetDeviceInstanceIdW(set, device, id, size, needed);
    }
    static BOOL open(HDEVINFO set, const wchar_t* id, SP_DEVINFO_DATA* device) {
        return SetupDiOpenDeviceInfoW(set, id, nullptr, 0, device);
    }
    static bool same(const wchar_t* a, const wchar_t* b) { return lstrcmpiW(a, b) == 0; }
};

// Owns an `HDEVINFO` and destroys it on every exit from the scope, including early returns and
// thrown `bad_alloc`. It cannot be copied, so the list is destroyed once. Holding
// `INVALID_HANDLE_VALUE` is allowed and skips the destroy.
class DeviceSet {
  public:
    explicit DeviceSet(HDEVINFO set) : set_(set) {}
    ~DeviceSet() {
        if (set_ != INVALID_HANDLE_VALUE) {
            SetupDiDestroyDeviceInfoList(set_);
        }
    }
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;
    HDEVINFO get() const { return set_; }

  private:
    HDEVINFO set_;
};

// Opens the ID into a fresh, empty info list; true only when SetupAPI knows that instance. This
// separates an unknown ID, which gets `CR_NO_SUCH_DEVNODE`, from a known device that has no
// interfaces, which gets an empty list.
template <typename Char> bool knownInstance(const Char* deviceId) {
    DeviceSet set(SetupDiCreateDeviceInfoList(nullptr, nullptr));
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    return set.get() != INVALID_HANDLE_VALUE && Api<Char>::open(set.get(), deviceId, &device);
}

// `id` is shared across the devices of one `collect` call. It starts at 200 characters and grows
// to `needed` on `ERROR_INSUFFICIENT_BUFFER`, and stays grown. Any other failure counts as no
// match, so that interface is skipped rather than failing the whole list.
template <typename Char>
bool instanceMatches(HDEVINFO set, SP_DEVINFO_DATA* device, const Char* deviceId, std::vector<Char>& id) {
    DWORD needed = 0;
    if (!Api<Char>::instanceId(set, device, id.data(), static_cast<DWORD>(id.size()), &needed)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return false;
        }
        id.resize(needed);
        if (!Api<Char>::instanceId(set, device, id.data(), static_cast<DWORD>(id.size()), &needed)) {
            return false;
        }
    }
    return Api<Char>::same(id.data(), deviceId);
}

// The whole list as Windows returns it: each path with its NUL, then one more NUL.
template <typename Char>
CONFIGRET collect(const GUID* interfaceClass, const Char* deviceId, ULONG flags,
                  std::basic_string<Char>& list) {
    list.clear();
    // An empty ID means no filter, the same as null.
    if (deviceId != nullptr && deviceId[0] == 0) {
        deviceId = nullptr;
    }
    if (deviceId != nullptr && !knownInstance(deviceId)) {
        return CR_NO_SUCH_DEVNODE;
    }
    // `CM_GET_DEVICE_INTERFACE_LIST_PRESENT` is zero in `cfgmgr32.h`, so leaving out the
    // ALL_DEVICES bit is what asks for present devices only.
    DWORD setFlags = DIGCF_DEVICEINTERFACE;
    if ((flags & CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) == 0) {
        setFlags |= DIGCF_PRESENT;
    }
    // The wide call serves both character types, because the set itself does not depend on width;
    // only the detail and instance-ID calls differ.
    DeviceSet set(SetupDiGetClassDevsW(interfaceClass, nullptr, nullptr, setFlags));
    if (set.get() == INVALID_HANDLE_VALUE) {
        return CR_FAILURE;
    }
    // Starts with room for the fixed struct plus 256 characters of path, grows on demand, and is
    // reused for later interfaces.
    std::vector<BYTE> detail(sizeof(typename Api<Char>::Detail) + 256 * sizeof(Char));
    std::vector<Char> id(200);
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA iface = {};
        iface.cbSize = sizeof(iface);
        if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, interfaceClass, index, &iface)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                break;
            }
            return CR_FAILURE;
        }
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof(device);
        auto* data = reinterpret_cast<typename Api<Char>::Detail*>(detail.data());
        // `cbSize` must be the fixed struct's size, not the buffer's, or SetupAPI rejects the
        // call.
        data->cbSize = sizeof(*data);
        DWORD needed = 0;
        if (!Api<Char>::detail(set.get(), &iface, data, static_cast<DWORD>(detail.size()), &needed,
                               &device)) {
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
                return CR_FAILURE;
            }
            // Resizing may move the storage, so `data` is taken again and its `cbSize` set again
            // before the retry.
            detail.resize(needed);
            data = reinterpret_cast<typename Api<Char>::Detail*>(detail.data());
            data->cbSize = sizeof(*data);
            if (!Api<Char>::detail(set.get(), &iface, data, static_cast<DWORD>(detail.size()), &needed,
                                   &device)) {
                return CR_FAILURE;
            }
        }
        // The filter runs after the detail call, because that call is what fills `device` for the
        // instance lookup.
        if (deviceId != nullptr && !instanceMatches(set.get(), &device, deviceId, id)) {
            continue;
        }
        // `DevicePath` is NUL-terminated, and `append` copies up to that NUL; the `push_back` adds
        // the separator. Two paths A and B give `A\0B\0\0`, of size 5; no paths give a single NUL,
        // of size 1.
        list.append(data->DevicePath);
        list.push_back(0);
    }
    list.push_back(0);
    return CR_SUCCESS;
}

// `*length` counts `Char` units, including every NUL, not bytes. It is zeroed before the flag
// check, so any failure after the pointer check leaves 0. `bad_alloc` is turned into a result
// code, because these functions are called through a C interface.
template <typename Char>
CONFIGRET listSize(ULONG* length, const GUID* interfaceClass, const Char* deviceId, ULONG flags) {
    if (length == nullptr || interfaceClass == nullptr) {
        return CR_INVALID_POINTER;
    }
    *length = 0;
    // Only bits inside `CM_GET_DEVICE_INTERFACE_LIST_BITS` are accepted.
    if ((flags & ~CM_GET_DEVICE_INTERFACE_LIST_BITS) != 0) {
        return CR_INVALID_FLAG;
    }
    try {
        std::basic_string<Char> list;
        CONFIGRET result = collect(interfaceClass, deviceId, flags, list);
        if (result == CR_SUCCESS) {
            *length = static_cast<ULONG>(list.size());
        }
        return result;
    } catch (const std::bad_alloc&) {
        return CR_OUT_OF_MEMORY;
    }
}

// `length` is in characters. The list is built again instead of being kept from the size call, and
// a buffer exactly `list.size()` long is big enough.
template <typename Char>
CONFIGRET listInto(const GUID* interfaceClass, const Char* deviceId, Char* buffer, ULONG length,
                   ULONG flags) {
    if (interfaceClass == nullptr || buffer == nullptr || length == 0) {
        return CR_INVALID_POINTER;
    }
    if ((flags & ~CM_GET_DEVICE_INTERFACE_LIST_BITS) != 0) {
        return CR_INVALID_FLAG;
    }
    // A caller that ignores the result still reads an empty list.
    buffer[0] = 0;
    try {
        std::basic_string<Char> list;
        CONFIGRET result = collect(interfaceClass, deviceId, flags, list);
        if (result != CR_SUCCESS) {
            return result;
        }
        // Interfaces may have arrived since the caller asked for the size.
        if (list.size() > length) {
            return CR_BUFFER_SMALL;
        }
        // Copies `list.size()` characters; the rest of a larger buffer is left as the caller had
        // it.
        std::memcpy(buffer, list.data(), list.size() * sizeof(Char));
        return CR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CR_OUT_OF_MEMORY;
    }
}

} // namespace

extern "C" {

// The A and W exports differ only in the `Char` deduced from the type of `pDeviceID`.
CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeA(PULONG pulLen, LPGUID InterfaceClassGuid,
                                                    DEVINSTID_A pDeviceID, ULONG ulFlags) {
    return listSize(pulLen, InterfaceClassGuid, pDeviceID, ulFlags);
}

CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG pulLen, LPGUID InterfaceClassGuid,
                                                    DEVINSTID_W pDeviceID, ULONG ulFlags) {
    return listSize(pulLen, InterfaceClassGuid, pDeviceID, ulFlags);
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListA(LPGUID InterfaceClassGuid, DEVINSTID_A pDeviceID, PCHAR Buffer,
                                               ULONG BufferLen, ULONG ulFlags) {
    return listInto(InterfaceClassGuid, pDeviceID, Buffer, BufferLen, ulFlags);
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID InterfaceClassGuid, DEVINSTID_W pDeviceID,
                                               PWCHAR Buffer, ULONG BufferLen, ULONG ulFlags) {
    return listInto(InterfaceClassGuid, pDeviceID, Buffer, BufferLen, ulFlags);
}
}
