// Device-interface discovery through SetupAPI and the configuration manager. The
// interfaces come from the virtual bus driver.
#include "device_backend.h"
#include "handle_table.h"
#include "text_conversion.h"

#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstring>
#include <string>
#include <vector>

using namespace mirelto::win32;

namespace {

// The interface paths of one class, taken once when the set is created; devices that appear later
// show up only in a new set.
class DeviceInfoList : public KernelObject {
  public:
    DeviceInfoList(const GUID& interfaceClass, std::vector<std::string> paths)
        : interfaceClass_(interfaceClass), paths_(std::move(paths)) {}
    ObjectKind kind() const override { return ObjectKind::DeviceInfoList; }
    const GUID& interfaceClass() const { return interfaceClass_; }
    const std::vector<std::string>& paths() const { return paths_; }

  private:
    GUID interfaceClass_;
    std::vector<std::string> paths_;
};

// Null when the handle is unknown or belongs to another kind of object, and the callers then
// return FALSE.
std::shared_ptr<DeviceInfoList> deviceSet(HDEVINFO handle) {
    return HandleTable::instance().lookupAs<DeviceInfoList>(handle, ObjectKind::DeviceInfoList);
}

// Builds a double-NUL list: each path is followed by a NUL, then one more NUL ends the list. The
// paths "a" and "b" give "a\0b\0\0", 5 bytes; no paths give a single NUL.
std::string interfaceList(const GUID& interfaceClass) {
    std::string list;
    for (const std::string& path : device::listInterfaces(interfaceClass)) {
        list += path;
        list.push_back('\0');
    }
    list.push_back('\0');
    return list;
}

} // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR, HWND, DWORD Flags) {
    // A null class is accepted only together with DIGCF_ALLCLASSES.
    if (ClassGuid == nullptr && !(Flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Only interface sets of one class are served; the bus driver's devices
    // have no other kind of entry.
    std::vector<std::string> paths;
    GUID interfaceClass{};
    // Without DIGCF_DEVICEINTERFACE, or with no class, the set is empty and its class is the zero
    // GUID, so enumerating it ends at once with ERROR_NO_MORE_ITEMS.
    if (ClassGuid && (Flags & DIGCF_DEVICEINTERFACE)) {
        interfaceClass = *ClassGuid;
        paths = device::listInterfaces(interfaceClass);
    }
    HANDLE handle =
        HandleTable::instance().insert(std::make_shared<DeviceInfoList>(interfaceClass, std::move(paths)));
    // The table's failure value is null, but callers of this function test for
    // INVALID_HANDLE_VALUE.
    if (!handle)
        return INVALID_HANDLE_VALUE;
    return handle;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    auto set = deviceSet(DeviceInfoSet);
    if (!set)
        return FALSE;
    if (InterfaceClassGuid == nullptr || DeviceInterfaceData == nullptr ||
        DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A different class, or an index at or past the end, ends the enumeration; callers count up
    // from 0 until this error.
    if (!IsEqualGUID(*InterfaceClassGuid, set->interfaceClass()) || MemberIndex >= set->paths().size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    DeviceInterfaceData->InterfaceClassGuid = set->interfaceClass();
    DeviceInterfaceData->Flags = SPINT_ACTIVE;
    // Holds the index plus one, so 0 marks data that was never filled; the detail call subtracts
    // one, so index 0 is stored as 1 and read back as path 0.
    DeviceInterfaceData->Reserved = MemberIndex + 1;
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet,
                                             PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA) {
    auto set = deviceSet(DeviceInfoSet);
    if (!set)
        return FALSE;
    if (DeviceInterfaceData == nullptr || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        DeviceInterfaceData->Reserved == 0 || DeviceInterfaceData->Reserved > set->paths().size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring path;
    if (!fromUtf8(set->paths()[DeviceInterfaceData->Reserved - 1], &path)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // The header up to DevicePath plus the path and its terminator in WCHARs: a 10-character path
    // needs 11 × 4 = 44 bytes after the header here.
    DWORD required = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                        (path.size() + 1) * sizeof(WCHAR));
    // The size query of the usual two-call pattern: a null buffer with size 0 reports the required
    // size and fails with ERROR_INSUFFICIENT_BUFFER.
    if (DeviceInterfaceDetailData == nullptr) {
        if (DeviceInterfaceDetailDataSize != 0) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        if (RequiredSize)
            *RequiredSize = required;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // cbSize must be the size of the fixed struct, not of the whole buffer that holds the path.
    if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (DeviceInterfaceDetailDataSize < required) {
        if (RequiredSize)
            *RequiredSize = required;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    if (RequiredSize)
        *RequiredSize = required;
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    // Removes the handle only if it is a device information set, so other kinds of handle are not
    // closed here.
    if (!HandleTable::instance().removeIf(DeviceInfoSet, ObjectKind::DeviceInfoList)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeA(PULONG pulLen, LPGUID InterfaceClassGuid,
                                                    DEVINSTID_A pDeviceID, ULONG ulFlags) {
    if (pulLen == nullptr || InterfaceClassGuid == nullptr)
        return CR_INVALID_POINTER;
    *pulLen = 0;
    // Any flag outside CM_GET_DEVICE_INTERFACE_LIST_BITS is rejected.
    if (ulFlags & ~ULONG{CM_GET_DEVICE_INTERFACE_LIST_BITS})
        return CR_INVALID_FLAG;
    // The bus driver's devices have no device instance to filter by.
    if (pDeviceID != nullptr && *pDeviceID != '\0')
        return CR_INVALID_DEVICE_ID;
    *pulLen = static_cast<ULONG>(interfaceList(*InterfaceClassGuid).size());
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListA(LPGUID InterfaceClassGuid, DEVINSTID_A pDeviceID,
                                               PZZSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
    if (InterfaceClassGuid == nullptr || Buffer == nullptr || BufferLen == 0)
        return CR_INVALID_POINTER;
    if (ulFlags & ~ULONG{CM_GET_DEVICE_INTERFACE_LIST_BITS})
        return CR_INVALID_FLAG;
    if (pDeviceID != nullptr && *pDeviceID != '\0')
        return CR_INVALID_DEVICE_ID;
    std::string list = interfaceList(*InterfaceClassGuid);
    // The size includes the terminating NULs. The list is built again on each call, so it can
    // outgrow the size reported before; a buffer that is too small gets an empty list and
    // CR_BUFFER_SMALL.
    if (list.size() > BufferLen) {
        Buffer[0] = '\0';
        return CR_BUFFER_SMALL;
    }
    std::memcpy(Buffer, list.data(), list.size());
    return CR_SUCCESS;
}

} // extern "C"
