// The seam between the Win32 stand-in and the virtual bus driver's in-process half,
// the stand-in's only public interface besides the Win32 headers. The stand-in's
// CreateFile, DeviceIoControl, SetupAPI and configuration-manager functions call
// the device functions; devsim/inproc implements them and may call the others.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace mirelto::win32 {

// The per-user runtime directory (mode 0700) where pipes and the bus driver's
// socket live: $MIRELTO_RUNTIME_DIR, else $XDG_RUNTIME_DIR/mirelto, else
// /tmp/mirelto-<uid>. Created on first use.
std::string runtimeDirectory();

// A duplicate of the file descriptor (an eventfd) behind an event handle, for
// handing the event to another process; -1 with ERROR_INVALID_HANDLE when the
// handle is not an event. The caller closes it.
int duplicateEventFd(HANDLE event);

namespace device {

// Interface paths of the present devices of the class, in plug order (narrow text).
std::vector<std::string> listInterfaces(const GUID& interfaceClass);

// One open handle to a device.
class Connection {
  public:
    virtual ~Connection() = default;
    // One synchronous control code. Returns ERROR_SUCCESS or the Win32 error a
    // kernel driver would give; *returned is the number of bytes written to out.
    virtual DWORD control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                          DWORD* returned) = 0;
};

// Opens a device interface path. On failure returns null and sets *error
// (ERROR_FILE_NOT_FOUND when no such device is present).
std::unique_ptr<Connection> open(const std::string& path, DWORD* error);

} // namespace device
} // namespace mirelto::win32
