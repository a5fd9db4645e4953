// The virtual devices as the product sees them: SetupAPI and configuration-
// manager discovery, CreateFile, DeviceIoControl, events and mapped areas.
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include "bus_interface.h"
#include "client/scoped_daemon.h"
#include "device_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

using devsim::ScopedDaemon;

std::vector<std::string> cmList(GUID cls = mirelto::kBusInterfaceClass) {
    ULONG size = 0;
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeA(&size, &cls, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              static_cast<CONFIGRET>(CR_SUCCESS));
    std::vector<char> buffer(size);
    EXPECT_EQ(CM_Get_Device_Interface_ListA(&cls, nullptr, buffer.data(), size,
                                            CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              static_cast<CONFIGRET>(CR_SUCCESS));
    std::vector<std::string> paths;
    for (const char* p = buffer.data(); p < buffer.data() + size && *p != '\0'; p += std::strlen(p) + 1) {
        paths.emplace_back(p);
    }
    return paths;
}

std::string narrow(const WCHAR* text) {
    std::string s;
    for (; *text != 0; ++text)
        s.push_back(static_cast<char>(*text));
    return s;
}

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
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        std::vector<BYTE> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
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
    DWORD bytes = 0xFFFFFFFF;
    const BOOL ok =
        DeviceIoControl(device, code, const_cast<void*>(in), inSize, out, outSize, &bytes, nullptr);
    if (returned != nullptr)
        *returned = bytes;
    return ok ? 0 : GetLastError();
}

std::string guidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

int probe(const std::string& args, std::string* out = nullptr) {
    FILE* pipe = ::popen((std::string(DEVSIM_PROBE_PATH) + " " + args).c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buf[256];
    std::string text;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0)
        text.append(buf, n);
    const int status = ::pclose(pipe);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

    GUID other = mirelto::kBusInterfaceClass;
    other.Data1 ^= 1;
    EXPECT_TRUE(cmList(other).empty());
}

TEST_F(Win32DeviceTest, LongPathsAreListedAndOpen) {
    const std::string lengthy = control().plug("RV2", {"--long-path"})["path"];
    ASSERT_GE(lengthy.size(), 256u);
    EXPECT_EQ(cmList(), std::vector<std::string>{lengthy});
    EXPECT_EQ(setupDiList(), std::vector<std::string>{lengthy});
    HANDLE device = openPath(lengthy);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    DWORD pid = 0;
    EXPECT_EQ(ioctl(device, IOCTL_GET_DEVICE_PID, nullptr, 0, &pid, sizeof(pid)), 0u);
    EXPECT_EQ(pid, 2u);
    CloseHandle(device);
}

TEST_F(Win32DeviceTest, CreateFileFindsOnlyPresentDevices) {
    const std::string path = control().plug("QS")["path"];
    SetLastError(0);
    EXPECT_EQ(openPath(path + "x"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    control().failOpen(1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(openPath(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE device = openPath(path);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    control().unplug();
    DWORD pid = 0;
    EXPECT_EQ(ioctl(device, IOCTL_GET_DEVICE_PID, nullptr, 0, &pid, sizeof(pid)), 1167u);
    CloseHandle(device);
    EXPECT_EQ(openPath(path), INVALID_HANDLE_VALUE);
}

TEST_F(Win32DeviceTest, ControlCodesReportSizesAndErrorsThroughDeviceIoControl) {
    HANDLE device = openPath(control().plug("RV2")["path"]);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    mirelto::ChannelCounts counts{};
    DWORD returned = 0;
    EXPECT_EQ(ioctl(device, IOCTL_ASIO_GET_CHANNELS, nullptr, 0, &counts, sizeof(counts), &returned), 0u);
    EXPECT_EQ(returned, 8u);
    EXPECT_EQ(counts.inputs, 12u);
    EXPECT_EQ(counts.outputs, 14u);
    BYTE small[4];
    EXPECT_EQ(ioctl(device, IOCTL_ASIO_GET_CHANNELS, nullptr, 0, small, sizeof(small)),
              static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    DWORD rate = 48000;
    EXPECT_EQ(ioctl(device, IOCTL_ASIO_SET_SAMPLE_RATE, &rate, 2, nullptr, 0),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ioctl(device, 0xFFDC2010, nullptr, 0, nullptr, 0), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    DWORD frames = 128;
    EXPECT_EQ(ioctl(device, IOCTL_MIXER_SET_BUFFER_SIZE, &frames, 4, nullptr, 0), 170u); // busy
    std::array<BYTE, 32> response{};
    std::array<BYTE, 37> query{0x01, 0x65};
    EXPECT_EQ(ioctl(device, IOCTL_MIXER_QUERY_COMMAND, query.data(), 37, response.data(), 32, &returned), 0u);
    EXPECT_EQ(returned, 32u);
    EXPECT_EQ(std::string(response.begin(), response.begin() + 10), control().device()["firmwareVersion"]);

    control().zeroLengthReply(IOCTL_ASIO_GET_CHANNELS, 1);
    EXPECT_EQ(ioctl(device, IOCTL_ASIO_GET_CHANNELS, nullptr, 0, &counts, sizeof(counts), &returned), 0u);
    EXPECT_EQ(returned, 0u);
    CloseHandle(device);
}

TEST_F(Win32DeviceTest, HugeRequestsAreRefusedAndTheHandleKeepsWorking) {
    HANDLE device = openPath(control().plug("RV2")["path"]);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    std::vector<BYTE> huge(1 << 20, 0);
    struct Case {
        DWORD code;
        DWORD error;
    };
    const Case cases[] = {{IOCTL_MIXER_WRITE_MIX_TABLE, ERROR_INVALID_PARAMETER},
                          {IOCTL_GET_DEVICE_PID, ERROR_INVALID_PARAMETER},
                          {0xFFDC2010, ERROR_INVALID_FUNCTION}};
    for (const Case& c : cases) {
        for (const DWORD size : {131073u, 131105u, 212993u, 1u << 20}) {
            SCOPED_TRACE(std::to_string(c.code) + " with " + std::to_string(size) + " bytes");
            DWORD pid = 0;
            EXPECT_EQ(ioctl(device, c.code, huge.data(), size, &pid, sizeof(pid)), c.error);
            EXPECT_EQ(ioctl(device, IOCTL_GET_DEVICE_PID, nullptr, 0, &pid, sizeof(pid)), 0u);
            EXPECT_EQ(pid, 2u);
        }
    }
    CloseHandle(device);
}

TEST_F(Win32DeviceTest, StreamSignalsEventsIntoMappedAreas) {
    const std::string path = control().plug("RV2")["path"];
    HANDLE mixer = openPath(path);
    DWORD frames = 128;
    ASSERT_EQ(ioctl(mixer, IOCTL_MIXER_STOP_AUDIO, nullptr, 0, nullptr, 0), 0u);
    ASSERT_EQ(ioctl(mixer, IOCTL_MIXER_SET_BUFFER_SIZE, &frames, 4, nullptr, 0), 0u);
    ASSERT_EQ(ioctl(mixer, IOCTL_MIXER_START_AUDIO, nullptr, 0, nullptr, 0), 0u);
    CloseHandle(mixer);

    HANDLE driver = openPath(path);
    mirelto::SharedMemoryInfo info{};
    DWORD returned = 0;
    ASSERT_EQ(ioctl(driver, IOCTL_ASIO_GET_SHARED_MEMORY, nullptr, 0, &info, sizeof(info), &returned), 0u);
    EXPECT_EQ(returned, 32u);
    ASSERT_NE(info.inputArea, 0u);
    ASSERT_NE(info.outputArea, 0u);
    EXPECT_EQ(info.areaBytes, uint64_t{128} * 2 * 2048 * 4);
    // The driver reopens its handle at every entry point but keeps the addresses.
    CloseHandle(driver);
    driver = openPath(path);
    mirelto::SharedMemoryInfo again{};
    ASSERT_EQ(ioctl(driver, IOCTL_ASIO_GET_SHARED_MEMORY, nullptr, 0, &again, sizeof(again)), 0u);
    EXPECT_EQ(again.inputArea, info.inputArea);
    EXPECT_EQ(again.outputArea, info.outputArea);

    HANDLE events[3];
    for (HANDLE& e : events)
        e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    BYTE ignored = 0;
    ASSERT_EQ(ioctl(driver, IOCTL_ASIO_SET_EVENTS, events, sizeof(events), &ignored, 1), 0u);
    ASSERT_EQ(ioctl(driver, IOCTL_ASIO_START, nullptr, 0, nullptr, 0), 0u);
    DWORD last = WAIT_TIMEOUT;
    for (int i = 0; i < 8; ++i) {
        last = WaitForMultipleObjects(3, events, FALSE, 1000);
        ASSERT_LE(last, WAIT_OBJECT_0 + 1);
    }
    const auto* input = reinterpret_cast<const int32_t*>(info.inputArea);
    const int32_t* mic = input + size_t{0 * 2 + (last - WAIT_OBJECT_0)} * frames;
    int32_t peak = 0;
    for (DWORD i = 0; i < frames; ++i)
        peak = std::max(peak, std::abs(mic[i]));
    EXPECT_NEAR(20.0 * std::log10(peak / 2147483647.0), -18.0, 0.1);

    control().unplug();
    DWORD result = WAIT_TIMEOUT;
    for (int i = 0; i < 100 && result != WAIT_OBJECT_0 + 2; ++i)
        result = WaitForMultipleObjects(3, events, FALSE, 1000);
    EXPECT_EQ(result, WAIT_OBJECT_0 + 2);
    for (HANDLE e : events)
        CloseHandle(e);
    CloseHandle(driver);
}

TEST_F(Win32DeviceTest, HandlesFromTwoProcessesShareSettings) {
    const std::string path = control().plug("RV2")["path"];
    ASSERT_EQ(probe("set-buffer-size 192"), 0);
    HANDLE device = openPath(path);
    DWORD frames = 0;
    ASSERT_EQ(ioctl(device, IOCTL_ASIO_GET_BUFFER_SIZE, nullptr, 0, &frames, sizeof(frames)), 0u);
    EXPECT_EQ(frames, 192u);

    ASSERT_EQ(ioctl(device, IOCTL_MIXER_STOP_AUDIO, nullptr, 0, nullptr, 0), 0u);
    frames = 512;
    ASSERT_EQ(ioctl(device, IOCTL_MIXER_SET_BUFFER_SIZE, &frames, 4, nullptr, 0), 0u);
    std::string out;
    ASSERT_EQ(probe("get-buffer-size", &out), 0);
    EXPECT_EQ(out, "512\n");
    CloseHandle(device);
}

TEST_F(Win32DeviceTest, AProcessThatDiesMidStreamFreesTheDevice) {
    const std::string path = control().plug("RV2")["path"];
    ASSERT_EQ(probe("stream-and-die"), 0);
    control().waitFor([](const nlohmann::json& d) { return !d["streaming"].get<bool>(); });
    HANDLE device = openPath(path);
    HANDLE events[3];
    for (HANDLE& e : events)
        e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    BYTE ignored = 0;
    EXPECT_EQ(ioctl(device, IOCTL_ASIO_SET_EVENTS, events, sizeof(events), &ignored, 1), 0u);
    EXPECT_EQ(ioctl(device, IOCTL_ASIO_START, nullptr, 0, nullptr, 0), 0u);
    EXPECT_LE(WaitForMultipleObjects(3, events, FALSE, 1000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(ioctl(device, IOCTL_ASIO_SET_EVENTS, nullptr, 0, &ignored, 1), 0u);
    EXPECT_EQ(ioctl(device, IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0), 0u);
    for (HANDLE e : events)
        CloseHandle(e);
    CloseHandle(device);
}

TEST_F(Win32DeviceTest, ADaemonThatDiesMidStreamStopsTheStream) {
    const std::string path = control().plug("RV2")["path"];
    HANDLE device = openPath(path);
    HANDLE events[3];
    for (HANDLE& e : events)
        e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    BYTE ignored = 0;
    ASSERT_EQ(ioctl(device, IOCTL_ASIO_SET_EVENTS, events, sizeof(events), &ignored, 1), 0u);
    ASSERT_EQ(ioctl(device, IOCTL_ASIO_START, nullptr, 0, nullptr, 0), 0u);
    ASSERT_LE(WaitForMultipleObjects(3, events, FALSE, 1000), WAIT_OBJECT_0 + 1);

    daemon_.kill();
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
    EXPECT_EQ(WaitForSingleObject(events[2], 500), static_cast<DWORD>(WAIT_TIMEOUT));
    for (HANDLE e : events)
        CloseHandle(e);
    CloseHandle(device);
}

TEST_F(Win32DeviceTest, NoDaemonMeansNoDeviceAndDeadHandles) {
    const std::string path = control().plug("RV2")["path"];
    HANDLE device = openPath(path);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    daemon_.kill();
    DWORD pid = 0;
    EXPECT_EQ(ioctl(device, IOCTL_GET_DEVICE_PID, nullptr, 0, &pid, sizeof(pid)), 1167u);
    EXPECT_TRUE(cmList().empty());
    EXPECT_TRUE(setupDiList().empty());
    EXPECT_EQ(openPath(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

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
