/*
 * Locates the bus driver's device through the configuration manager and opens it.
 * findBusDevicePath sizes the list of present interfaces of a class, fetches it and copies out its
 * first path. openBusDevice calls it with the bus interface class, opens that path for synchronous
 * read and write, and hands the path back when asked. Every failure is printed to standard output
 * and answered with false or INVALID_HANDLE_VALUE.
 */
#include "busdevice.h"

#include "bus_interface.h"
#include "debugprint.h"

#include <cfgmgr32.h>
#include <strsafe.h>

#include <cstdlib>
#include <cstring>

bool findBusDevicePath(const GUID& interfaceClass, char* path) {
    // The configuration manager takes a non-const GUID it never writes.
    GUID* classGuid = const_cast<GUID*>(&interfaceClass);
    ULONG length = 0;
    // The length is counted in characters, every terminator included, and sizes the buffer
    // allocated below.
    CONFIGRET result =
        CM_Get_Device_Interface_List_SizeA(&length, classGuid, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (result != CR_SUCCESS) {
        consolePrint("Error 0x%x retrieving device interface list size.\n", static_cast<unsigned>(result));
        return false;
    }
    // The list always holds its final terminator.
    if (length <= 1) {
        consolePrint("Error: No active device interfaces found.\n Is the sample driver loaded?");
        return false;
    }
    char* list = static_cast<char*>(calloc(length, sizeof(char)));
    if (list == nullptr) {
        consolePrint("Error allocating memory for device interface list.\n");
        return false;
    }
    result =
        CM_Get_Device_Interface_ListA(classGuid, nullptr, list, length, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (result != CR_SUCCESS) {
        consolePrint("Error 0x%x retrieving device interface list.\n", static_cast<unsigned>(result));
        free(list);
        return false;
    }
    // A sequence of zero-terminated paths ended by an empty one.
    const char* first = list;
    size_t firstLength = strlen(first);
    // Example: the list "A\0B\0\0" has firstLength 1 and length 5, and index 2 holds 'B', so a
    // second instance exists; for "A\0\0" (length 3) index 2 is the final terminator and nothing
    // is reported.
    if (firstLength + 1 < length && first[firstLength + 1] != '\0') {
        consolePrint("Warning: More than one device interface instance found. \n"
                     "Selecting first matching device.\n\n");
    }
    // Fails when the first path plus its terminator does not fit in kDevicePathSize bytes; the
    // list is freed before the result is checked, so both paths release it.
    HRESULT copied = StringCchCopyA(path, kDevicePathSize, first);
    free(list);
    if (FAILED(copied)) {
        consolePrint("Error: StringCchCopy failed with HRESULT 0x%x", static_cast<unsigned>(copied));
        return false;
    }
    return true;
}

HANDLE openBusDevice(char* openedPath) {
    // Zeroed so that the full-size copy into openedPath below carries no uninitialised bytes past
    // the terminator.
    char path[kDevicePathSize] = {};
    if (!findBusDevicePath(mirelto::kBusInterfaceClass, path)) {
        return INVALID_HANDLE_VALUE;
    }
    consolePrint("DevicePath: %s\n", path);
    HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        consolePrint("Failed to open the device, error - %d", static_cast<int>(GetLastError()));
    } else {
        consolePrint("Opened the device successfully.\n");
        if (openedPath != nullptr) {
            // Copies all kDevicePathSize bytes, not just the string, so openedPath must be at
            // least that large.
            memcpy(openedPath, path, sizeof path);
        }
    }
    return device;
}
