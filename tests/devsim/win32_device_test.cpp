// What only the Linux stand-in's devices do: configuration-manager discovery,
// long paths, huge requests refused in the caller, the buffer size answered in
// the caller's process, a daemon that dies. The
// control codes, events and sample areas are in the conformance table
// (conformance/), which runs against the kernel driver too.
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include "bus_interface.h"
#include "client/scoped_daemon.h"
#include "device_records.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using devsim::ScopedDaemon;

// Lists the present interfaces of a class through the configuration manager. It asks for the
// list's size in chars, fetches the double-null-terminated list into a buffer of that size, and
// splits it at each terminator. With no device the buffer holds only the final terminator, so the
// loop ends at once. Failures show as test expectations and are not returned.
std::vector<std::string> cmList(GUID cls = mirelto::kBusInterfaceClass) {
    ULONG size = 0;
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeA(&size, &cls, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              static_cast<CONFIGRET>(CR_SUCCESS));
    std::vector<char> buffer(size);
    EXPECT_EQ(CM_Get_Device_Interface_ListA(&cls, nullptr, buffer.data(), size,
                                            CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              static_cast<CONFIGRET>(CR_SUCCESS));
    std::vector<std::string> paths;
    // Reads one string at a time; the bound on size stops a buffer that lacks the final empty
    // string from being read past its end.
    for (const char* p = buffer.data(); p < buffer.data() + size && *p != '\0'; p += std::strlen(p) + 1) {
        paths.emplace_back(p);
    }
    return paths;
}

// Keeps only the low byte of each UTF-16 unit, which suits ASCII device paths; any other character
// would come out mangled.
std::string narrow(const WCHAR* text) {
    std::string s;
    for (; *text != 0; ++text)
        s.push_back(static_cast<char>(*text));
    return s;
}

// Builds the same list through the setup API, so the two discovery routes can be compared. Each
// interface's detail is asked for twice: first with no buffer to learn the size, then into a
// buffer of that size. An interface whose detail fails is skipped, and a set that cannot be built
// gives an empty list.
std::vector<std::string> setupDiList() {
    std::vector<std::string> paths;
    HDEVINFO set = SetupDiGetClassDevsW(&mirelto::kBusInterfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return paths;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &mirelto::kBusInterfaceClass, i, &data);
         ++i) {
        DWORD size = 0;
        // This call is expected to fail for lack of a buffer; only the size it reports is used.
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        std::vector<BYTE> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // cbSize must be the fixed structure size, not the buffer size, because the setup API
        // checks it.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) {
            paths.push_back(narrow(detail->DevicePath));
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

HANDLE openPath(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The Win32 error of one control code (0 on success).
DWORD ioctl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
            DWORD* returned = nullptr) {
    // Starts at all ones, so a reply that never set the count shows up to callers that read
    // `returned`.
    DWORD bytes = 0xFFFFFFFF;
    const BOOL ok =
        DeviceIoControl(device, code, const_cast<void*>(in), inSize, out, outSize, &bytes, nullptr);
    if (returned != nullptr)
        *returned = bytes;
    // GetLastError is read only on failure, before any other call can overwrite it.
    return ok ? 0 : GetLastError();
}

// Gives 38 characters (braces plus lowercase hex), the form that ends each device path in the
// discovery test.
std::string guidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

// Each test gets a daemon of its own for its whole run; control() reaches that daemon's control
// channel.
class Win32DeviceTest : public ::testing::Test {
  protected:
    ScopedDaemon daemon_;
    const devsim::Control& control() const { return daemon_.control(); }
};

TEST_F(Win32DeviceTest, DiscoveryListsZeroOneAndTwoDevicesInPlugOrder) {
    EXPECT_TRUE(cmList().empty());
    EXPECT_TRUE(setupDiList().empty());
    ULONG size = 0;
    GUID cls = mirelto::kBusInterfaceClass;
    CM_Get_Device_Interface_List_SizeA(&size, &cls, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    EXPECT_EQ(size, 1u); // only the final terminator

    // plug answers a record whose "path" is the new interface; the second device must be listed
    // after the first by both routes.
    const std::string first = control().plug("RV2")["path"];
    EXPECT_EQ(cmList(), std::vector<std::string>{first});
    EXPECT_EQ(setupDiList(), std::vector<std::string>{first});
    const std::string second = control().plug("RV1")["path"];
    EXPECT_EQ(cmList(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(setupDiList(), (std::vector<std::string>{first, second}));

    // Windows-like paths under the class of common/.
    EXPECT_EQ(first.rfind("\\\\?\\usb#vid_", 0), 0u);
    EXPECT_NE(first.find("&pid_0002#"), std::string::npos);
    EXPECT_EQ(first.substr(first.size() - 38), guidText(mirelto::kBusInterfaceClass));

    // Flipping one bit of Data1 makes a different class, which must list nothing.
    GUID other = mirelto::kBusInterfaceClass;
    other.Data1 ^= 1;
    EXPECT_TRUE(cmList(other).empty());
}

TEST_F(Win32DeviceTest, LongPathsAreListedAndOpen) {
    const std::string lengthy = control().plug("RV2", {"--long-path"})["path"];
    // The path must stay at least 256 characters long and still be listed and opened whole.
    ASSERT_GE(lengthy.size(), 256u);
    EXPECT_EQ(cmList(), std::vector<std::string>{lengthy});
    EXPECT_EQ(setupDiList(), std::vector<std::string>{lengthy});
    HANDLE device = openPath(lengthy);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    DWORD pid = 0;
    EXPECT_EQ(ioctl(device, IOCTL_GET_DEVICE_PID, nullptr, 0, &pid, sizeof(pid)), 0u);
    // An RV2 reports PID 2, matching the "&pid_0002#" part of its path.
    EXPECT_EQ(pid, 2u);
    CloseHandle(device);
}

TEST_F(Win32DeviceTest, CreateFileFindsOnlyPresentDevices) {
    const std::string path = control().plug("QS")["path"];
    SetLastError(0);
    // A path with one extra character names no device, which gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(openPath(path + "x"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The injected failure applies to one open only; the open right after it succeeds.
    control().failOpen(1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(openPath(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE device = openPath(path);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // After the unplug the handle still exists, but its requests fail with
    // ERROR_DEVICE_NOT_CONNECTED (1167), and the path no longer opens.
    control().unplug();
    DWORD pid = 0;
    EXPECT_EQ(ioctl(device, IOCTL_GET_DEVICE_PID, nullptr, 0, &pid, sizeof(pid)), 1167u);
    CloseHandle(device);
    EXPECT_EQ(openPath(path), INVALID_HANDLE_VALUE);
}

TEST_F(Win32DeviceTest, HugeRequestsAreRefusedAndTheHandleKeepsWorking) {
    HANDLE device = openPath(control().plug("RV2")["path"]);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // 1 MiB of zeros, enough for the largest size tried below.
    std::vector<BYTE> huge(1 << 20, 0);
    struct Case {
        DWORD code;
        DWORD error;
    };
    // Both known codes must be refused with ERROR_INVALID_PARAMETER, and the unknown code with
    // ERROR_INVALID_FUNCTION, at every size.
    const Case cases[] = {{IOCTL_MIXER_WRITE_MIX_TABLE, ERROR_INVALID_PARAMETER},
                          {IOCTL_GET_DEVICE_PID, ERROR_INVALID_PARAMETER},
                          {0xFFDC2010, ERROR_INVALID_FUNCTION}};
    for (const Case& c : cases) {
        for (const DWORD size : {131073u, 131105u, 212993u, 1u << 20}) {
            SCOPED_TRACE(std::to_string(c.code) + " with " + std::to_string(size) + " bytes");
            DWORD pid = 0;
            EXPECT_EQ(ioctl(device, c.code, huge.data(), size, &pid, sizeof(pid)), c.error);
            // After each refusal the same handle must still answer the PID query.
            EXPECT_EQ(ioctl(device, IOCTL_GET_DEVICE_PID, nullptr, 0, &pid, sizeof(pid)), 0u);
            EXPECT_EQ(pid, 2u);
        }
    }
    CloseHandle(device);
}

// As a kernel driver answers in the caller's thread: no trip to the daemon,
// yet every change, fault and departure of the device shows at once.
TEST_F(Win32DeviceTest, TheBufferSizeIsAnsweredInTheCallersProcessAndFollowsTheDevice) {
    HANDLE reader = openPath(control().plug("RV2")["path"]);
    HANDLE mixer = openPath(control().device()["path"]);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(mixer, INVALID_HANDLE_VALUE);
    int64_t reads = 0;
    // Reads the buffer size and counts every request in `reads`, which must match the daemon's own
    // count at the end. The reply length must be 4 on success and 0 on error.
    const auto size = [&](DWORD* error) {
        uint32_t frames = 0;
        DWORD returned = 0;
        ++reads;
        *error = ioctl(reader, IOCTL_ASIO_GET_BUFFER_SIZE, nullptr, 0, &frames, sizeof(frames), &returned);
        EXPECT_EQ(returned, *error == 0 ? sizeof(frames) : 0u);
        return frames;
    };
    DWORD error = 0;
    EXPECT_EQ(size(&error), 256u);
    EXPECT_EQ(error, 0u);

    // A stopped daemon answers nothing (a trip to it would fail after the
    // client's time-out); the reader still gets the size.
    ASSERT_EQ(::kill(daemon_.pid(), SIGSTOP), 0);
    EXPECT_EQ(size(&error), 256u);
    EXPECT_EQ(error, 0u);
    ASSERT_EQ(::kill(daemon_.pid(), SIGCONT), 0);

    // The mixer's way: audio stop, size, audio start; the next read sees it.
    uint32_t frames = 128;
    ASSERT_EQ(ioctl(mixer, IOCTL_MIXER_STOP_AUDIO, nullptr, 0, nullptr, 0), 0u);
    ASSERT_EQ(ioctl(mixer, IOCTL_MIXER_SET_BUFFER_SIZE, &frames, sizeof(frames), nullptr, 0), 0u);
    ASSERT_EQ(ioctl(mixer, IOCTL_MIXER_START_AUDIO, nullptr, 0, nullptr, 0), 0u);
    EXPECT_EQ(size(&error), 128u);
    EXPECT_EQ(error, 0u);

    // A fault waiting for the code is the daemon's to apply.
    struct FaultCase {
        bool zeroLength;
        DWORD error;
        DWORD returned;
    };
    // Each case arms one fault for the next buffer-size request: either a failure with
    // ERROR_GEN_FAILURE, or a zero-length reply that succeeds with nothing written. Either way,
    // the read after it is back to 128.
    for (const FaultCase& c : {FaultCase{false, ERROR_GEN_FAILURE, 0}, FaultCase{true, 0, 0}}) {
        SCOPED_TRACE(c.zeroLength ? "zero-length reply" : "failure");
        if (c.zeroLength) {
            control().zeroLengthReply(IOCTL_ASIO_GET_BUFFER_SIZE, 1);
        } else {
            control().failCode(IOCTL_ASIO_GET_BUFFER_SIZE, 1, c.error);
        }
        uint32_t unread = 0;
        // Starts at 4, so seeing 0 afterwards proves the call set it.
        DWORD returned = 4;
        EXPECT_EQ(ioctl(reader, IOCTL_ASIO_GET_BUFFER_SIZE, nullptr, 0, &unread, sizeof(unread), &returned),
                  c.error);
        // Counted here by hand, since this request does not go through the size lambda.
        ++reads;
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(size(&error), 128u);
        EXPECT_EQ(error, 0u);
    }
    // Wrong request shapes get the daemon's answers.
    uint32_t tooSmall[1] = {};
    // A 2-byte output is too small for the 4-byte size. The next request is refused because this
    // code takes no input.
    EXPECT_EQ(ioctl(reader, IOCTL_ASIO_GET_BUFFER_SIZE, nullptr, 0, tooSmall, 2),
              static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(ioctl(reader, IOCTL_ASIO_GET_BUFFER_SIZE, &frames, sizeof(frames), tooSmall, sizeof(tooSmall)),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Both refused requests are still counted by the daemon.
    reads += 2;

    // Reads answered here are requests all the same.
    EXPECT_EQ(control().device()["requestCounts"]["0xFFDC2014"].get<int64_t>(), reads);

    control().unplug();
    // Only the error matters here; the returned size is ignored.
    size(&error);
    EXPECT_EQ(error, 1167u); // ERROR_DEVICE_NOT_CONNECTED
    CloseHandle(mixer);
    CloseHandle(reader);
}

TEST_F(Win32DeviceTest, ADaemonThatDiesMidStreamStopsTheStream) {
    const std::string path = control().plug("RV2")["path"];
    HANDLE device = openPath(path);
    // Three auto-reset events that start unsignalled, handed to the device through
    // IOCTL_ASIO_SET_EVENTS.
    HANDLE events[3];
    for (HANDLE& e : events)
        e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    BYTE ignored = 0;
    ASSERT_EQ(ioctl(device, IOCTL_ASIO_SET_EVENTS, events, sizeof(events), &ignored, 1), 0u);
    ASSERT_EQ(ioctl(device, IOCTL_ASIO_START, nullptr, 0, nullptr, 0), 0u);
    // Once streaming starts, the first or second event must be signalled within a second;
    // events[2] is the one watched after the daemon dies.
    ASSERT_LE(WaitForMultipleObjects(3, events, FALSE, 1000), WAIT_OBJECT_0 + 1);

    daemon_.kill();
    // Killing the daemon must signal events[2] within five seconds.
    EXPECT_EQ(WaitForSingleObject(events[2], 5000), WAIT_OBJECT_0);
    // Said once only.
    EXPECT_EQ(WaitForSingleObject(events[2], 200), static_cast<DWORD>(WAIT_TIMEOUT));
    for (HANDLE e : events)
        CloseHandle(e);
    CloseHandle(device);
}

TEST_F(Win32DeviceTest, AStoppedStreamIsNotStoppedAgainWhenTheDaemonDies) {
    HANDLE device = openPath(control().plug("RV2")["path"]);
    HANDLE events[3];
    for (HANDLE& e : events)
        e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    BYTE ignored = 0;
    ASSERT_EQ(ioctl(device, IOCTL_ASIO_SET_EVENTS, events, sizeof(events), &ignored, 1), 0u);
    ASSERT_EQ(ioctl(device, IOCTL_ASIO_START, nullptr, 0, nullptr, 0), 0u);
    ASSERT_EQ(ioctl(device, IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0), 0u);
    daemon_.kill();
    // A stream that was already stopped must get no signal on events[2] when the daemon dies.
    EXPECT_EQ(WaitForSingleObject(events[2], 500), static_cast<DWORD>(WAIT_TIMEOUT));
    for (HANDLE e : events)
        CloseHandle(e);
    CloseHandle(device);
}

TEST_F(Win32DeviceTest, NoDaemonMeansNoDeviceAndDeadHandles) {
    const std::string path = control().plug("RV2")["path"];
    HANDLE device = openPath(path);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // Once the daemon is gone, every request on the old handle fails with 1167, both discovery
    // routes list nothing, and the path no longer opens.
    daemon_.kill();
    DWORD pid = 0;
    EXPECT_EQ(ioctl(device, IOCTL_GET_DEVICE_PID, nullptr, 0, &pid, sizeof(pid)), 1167u);
    uint32_t frames = 0;
    EXPECT_EQ(ioctl(device, IOCTL_ASIO_GET_BUFFER_SIZE, nullptr, 0, &frames, sizeof(frames)), 1167u);
    EXPECT_TRUE(cmList().empty());
    EXPECT_TRUE(setupDiList().empty());
    EXPECT_EQ(openPath(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A restarted daemon serves new handles, while the handle opened before the death stays dead.
    daemon_.restart();
    const std::string again = control().plug("RV2")["path"];
    HANDLE fresh = openPath(again);
    ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ioctl(fresh, IOCTL_GET_DEVICE_PID, nullptr, 0, &pid, sizeof(pid)), 0u);
    EXPECT_EQ(ioctl(device, IOCTL_GET_DEVICE_PID, nullptr, 0, &pid, sizeof(pid)), 1167u);
    CloseHandle(fresh);
    CloseHandle(device);
}

} // namespace
