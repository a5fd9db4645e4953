// devsim_probe: a second process that uses the virtual device through the
// Win32 API, for tests that need one.
//
//   devsim_probe get-buffer-size        prints the ASIO buffer size
//   devsim_probe set-buffer-size N      stops audio, sets N, starts audio
//   devsim_probe stream-and-die         starts a stream, takes one half, exits
//
// Exit status 0 on success, else the Win32 error.
#include <windows.h>
#include <cfgmgr32.h>

#include "bus_interface.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

HANDLE openFirstDevice() {
    GUID cls = mirelto::kBusInterfaceClass;
    ULONG size = 0;
    if (CM_Get_Device_Interface_List_SizeA(&size, &cls, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) !=
            CR_SUCCESS ||
        size <= 1) {
        return INVALID_HANDLE_VALUE;
    }
    std::vector<char> list(size);
    CM_Get_Device_Interface_ListA(&cls, nullptr, list.data(), size, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    return CreateFileA(list.data(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool control(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
    DWORD returned = 0;
    return DeviceIoControl(device, code, in, inSize, out, outSize, &returned, nullptr) != FALSE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string command = argv[1];
    HANDLE device = openFirstDevice();
    if (device == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError() ? GetLastError() : 1);
    if (command == "get-buffer-size") {
        DWORD frames = 0;
        if (!control(device, IOCTL_ASIO_GET_BUFFER_SIZE, nullptr, 0, &frames, sizeof(frames)))
            return 1;
        std::printf("%lu\n", static_cast<unsigned long>(frames));
    } else if (command == "set-buffer-size" && argc == 3) {
        DWORD frames = static_cast<DWORD>(std::atoi(argv[2]));
        if (!control(device, IOCTL_MIXER_STOP_AUDIO, nullptr, 0, nullptr, 0) ||
            !control(device, IOCTL_MIXER_SET_BUFFER_SIZE, &frames, sizeof(frames), nullptr, 0) ||
            !control(device, IOCTL_MIXER_START_AUDIO, nullptr, 0, nullptr, 0)) {
            return static_cast<int>(GetLastError());
        }
    } else if (command == "stream-and-die") {
        HANDLE events[3];
        for (HANDLE& e : events)
            e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        BYTE ignored = 0;
        if (!control(device, IOCTL_ASIO_SET_EVENTS, events, sizeof(events), &ignored, 1) ||
            !control(device, IOCTL_ASIO_START, nullptr, 0, nullptr, 0)) {
            return static_cast<int>(GetLastError());
        }
        if (WaitForMultipleObjects(3, events, FALSE, 2000) > WAIT_OBJECT_0 + 1)
            return 1;
        std::_Exit(0); // no stop, no cleanup: a host that crashed
    } else {
        return 2;
    }
    CloseHandle(device);
    return 0;
}
