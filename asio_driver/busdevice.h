// Finding and opening the bus driver's device interface.
#pragma once

#include <windows.h>

#include <cstddef>

inline constexpr size_t kDevicePathSize = 256;

// Copies the first present device-interface path of `interfaceClass` into `path`
// (kDevicePathSize bytes). Reports each failure on standard output.
bool findBusDevicePath(const GUID& interfaceClass, char* path);

// Opens the first device for synchronous read/write; INVALID_HANDLE_VALUE when
// there is none. `openedPath` (kDevicePathSize bytes), when given, receives
// the path that was opened.
HANDLE openBusDevice(char* openedPath = nullptr);

// A handle that is null or INVALID_HANDLE_VALUE means no device.
inline bool isDeviceHandle(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}
