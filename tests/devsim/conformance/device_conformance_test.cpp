// One table of control-code cases, run against both hosts of the device model:
// devsimd behind the Win32 stand-in on Linux, and the kernel driver under Wine.
// The device is reached only as the product reaches it: SetupAPI, CreateFile,
// DeviceIoControl, events and the mapped sample areas.
#include <windows.h>
#include <setupapi.h>

#include "bus_interface.h"
#include "device_records.h"
#include "test_bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace devsim::conformance {
namespace {

// Values of the Win32 system error codes that GetLastError reports for refused or failing
// requests.
constexpr DWORD kInvalidFunction = 1;
constexpr DWORD kInvalidHandle = 6;
constexpr DWORD kGenFailure = 31;
constexpr DWORD kInvalidParameter = 87;
constexpr DWORD kInsufficientBuffer = 122;
constexpr DWORD kBusy = 170;
constexpr DWORD kNotConnected = 1167;

// Little-endian 4-byte encoding; for example, 48000 = 0x0000BB80 becomes {0x80, 0xBB, 0x00, 0x00}.
std::vector<BYTE> u32(uint32_t v) {
    return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
            static_cast<BYTE>(v >> 24)};
}

// Command packet of the full packet size, otherwise zeroed. Byte 0 is 0x01 (the refusal table
// shows 0x02 there is rejected), byte 1 is the op, byte 3 the mode, byte 4 the channel, and bytes
// 5 and 6 hold the value low byte first. For example, a value of 100 gives p[5] = 100 and p[6] =
// 0.
std::vector<BYTE> packet(uint8_t op, uint8_t mode, uint8_t channel, uint16_t value = 0) {
    std::vector<BYTE> p(mirelto::kCommandPacketSize, 0);
    p[0] = 0x01;
    p[1] = op;
    p[3] = mode;
    p[4] = channel;
    p[5] = static_cast<BYTE>(value);
    p[6] = static_cast<BYTE>(value >> 8);
    return p;
}

// Lists the device paths of every present interface of the bus class; returns an empty list when
// the class set cannot be opened.
std::vector<std::string> presentPaths() {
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
        // The first call passes no buffer and only reports the needed size; the second call fills
        // the buffer, whose cbSize must be the fixed struct size rather than the buffer length.
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        std::vector<BYTE> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) {
            std::string path;
            // Each UTF-16 unit is cut to its low byte, which reproduces the path only when it is
            // plain ASCII.
            for (const WCHAR* p = detail->DevicePath; *p != 0; ++p)
                path.push_back(static_cast<char>(*p));
            paths.push_back(path);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

// Compares without regard to ASCII letter case, so a path from enumeration and the bench's path
// still match when they differ only in case.
bool samePath(std::string a, std::string b) {
    const auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(std::move(a)) == lower(std::move(b));
}

// One open handle to the device.
class Handle {
  public:
    // Shared read and write access lets several Handles on one path coexist, as
    // SettingsHoldForEveryHandleAndProcess needs. A failed open leaves INVALID_HANDLE_VALUE, which
    // valid() reports.
    explicit Handle(const std::string& path)
        : handle_(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Handle() {
        if (valid())
            CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

    struct Reply {
        DWORD error;
        std::vector<BYTE> data;
    };
    // One control code with `outSize` bytes offered for the reply.
    Reply call(DWORD code, const std::vector<BYTE>& in = {}, DWORD outSize = 0) const {
        std::vector<BYTE> request = in;
        // The vector is one byte longer than outSize, so it is never empty. Only outSize bytes are
        // offered, and with outSize 0 no buffer is passed at all.
        std::vector<BYTE> out(outSize + 1);
        DWORD returned = 0;
        const BOOL ok = DeviceIoControl(handle_, code, request.empty() ? nullptr : request.data(),
                                        static_cast<DWORD>(request.size()), outSize ? out.data() : nullptr,
                                        outSize, &returned, nullptr);
        // error is 0 on success. Reply bytes are kept only on success and clipped to outSize, so a
        // zero-length reply yields empty data.
        Reply r{ok ? 0u : GetLastError(), {}};
        if (ok)
            r.data.assign(out.begin(), out.begin() + std::min<DWORD>(returned, outSize));
        return r;
    }
    DWORD error(DWORD code, const std::vector<BYTE>& in = {}, DWORD outSize = 0) const {
        return call(code, in, outSize).error;
    }
    // Records a failure but still returns 0 when the reply is not exactly 4 bytes, so the calling
    // test can go on.
    uint32_t value(DWORD code) const {
        const Reply r = call(code, {}, 4);
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(r.data.size(), 4u);
        uint32_t v = 0;
        if (r.data.size() == 4)
            std::memcpy(&v, r.data.data(), 4);
        return v;
    }
    HANDLE raw() const { return handle_; }

  private:
    HANDLE handle_;
};

// The three events of a stream, in the order the driver hands them over.
class StreamEvents {
  public:
    StreamEvents() {
        // Auto-reset and initially clear: a wait that takes a signal also clears it, so each
        // signal is seen once, which the unplug test relies on.
        for (HANDLE& e : events_)
            e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    ~StreamEvents() {
        for (HANDLE e : events_)
            CloseHandle(e);
    }
    StreamEvents(const StreamEvents&) = delete;
    StreamEvents& operator=(const StreamEvents&) = delete;
    std::vector<BYTE> request() const {
        // The request is the raw bytes of the three HANDLE values in order, 3 * sizeof(HANDLE)
        // bytes in all.
        std::vector<BYTE> bytes(sizeof(events_));
        std::memcpy(bytes.data(), events_.data(), sizeof(events_));
        return bytes;
    }
    // The index of the next event set within `ms`, or -1.
    int next(DWORD ms = 1000) const {
        // With bWaitAll FALSE, the lowest signalled index wins; if events 0 and 1 are both set, 0
        // comes back first and 1 on the next call. Timeouts and failures map to -1.
        const DWORD r = WaitForMultipleObjects(3, events_.data(), FALSE, ms);
        return r <= WAIT_OBJECT_0 + 2 ? static_cast<int>(r - WAIT_OBJECT_0) : -1;
    }
    HANDLE operator[](int i) const { return events_[i]; }

  private:
    std::array<HANDLE, 3> events_{};
};

class DeviceConformance : public ::testing::Test {
  protected:
    // Each test gets a fresh bench; plug() returns the device path of the model it plugged in.
    void SetUp() override { bench_ = TestBench::make(); }

    std::string plug(const std::string& model = "RV2") { return bench_->plug(model); }
    // Buffer size changes only while the audio engine is stopped.
    static void setBufferSize(const Handle& h, uint32_t frames) {
        // The engine is stopped first because buffer size changes are refused with kBusy while
        // audio runs.
        ASSERT_EQ(h.error(IOCTL_MIXER_STOP_AUDIO), 0u);
        ASSERT_EQ(h.error(IOCTL_MIXER_SET_BUFFER_SIZE, u32(frames)), 0u);
        ASSERT_EQ(h.error(IOCTL_MIXER_START_AUDIO), 0u);
    }
    // Returns a zeroed struct when the reply has the wrong size, so the callers' checks on the
    // area addresses then fail.
    static mirelto::SharedMemoryInfo areas(const Handle& h) {
        const Handle::Reply r = h.call(IOCTL_ASIO_GET_SHARED_MEMORY, {}, sizeof(mirelto::SharedMemoryInfo));
        mirelto::SharedMemoryInfo info{};
        EXPECT_EQ(r.error, 0u);
        if (r.data.size() == sizeof(info))
            std::memcpy(&info, r.data.data(), sizeof(info));
        return info;
    }

    std::unique_ptr<TestBench> bench_;
};

struct CodeCase {
    const char* name;
    DWORD code;
    std::vector<BYTE> request; // a valid request
    // Exact reply length the code writes; offering less must fail with kInsufficientBuffer.
    DWORD replySize;
};

std::vector<CodeCase> codeCases() {
    return {
        {"ASIO_START", IOCTL_ASIO_START, {}, 0},
        {"ASIO_STOP", IOCTL_ASIO_STOP, {}, 0},
        {"ASIO_SET_EVENTS (withdraw)", IOCTL_ASIO_SET_EVENTS, {}, 1},
        {"ASIO_GET_BUFFER_SIZE", IOCTL_ASIO_GET_BUFFER_SIZE, {}, 4},
        {"ASIO_GET_CHANNELS", IOCTL_ASIO_GET_CHANNELS, {}, 8},
        {"ASIO_SET_SAMPLE_RATE", IOCTL_ASIO_SET_SAMPLE_RATE, u32(48000), 0},
        {"ASIO_GET_SAMPLE_RATE", IOCTL_ASIO_GET_SAMPLE_RATE, {}, 4},
        {"ASIO_GET_SHARED_MEMORY", IOCTL_ASIO_GET_SHARED_MEMORY, {}, 32},
        {"GET_DEVICE_PID", IOCTL_GET_DEVICE_PID, {}, 4},
        {"MIXER_WRITE_MIX_TABLE", IOCTL_MIXER_WRITE_MIX_TABLE,
         std::vector<BYTE>(sizeof(mirelto::MixTable), 0), 0},
        {"MIXER_SET_BUFFER_SIZE", IOCTL_MIXER_SET_BUFFER_SIZE, u32(128), 0},
        {"MIXER_GET_BUFFER_SIZE", IOCTL_MIXER_GET_BUFFER_SIZE, {}, 4},
        {"MIXER_GET_USB_LATENCY", IOCTL_MIXER_GET_USB_LATENCY, {}, 4},
        {"MIXER_SET_USB_LATENCY", IOCTL_MIXER_SET_USB_LATENCY, u32(16), 0},
        {"MIXER_READ_METERS", IOCTL_MIXER_READ_METERS, {}, 768},
        {"MIXER_STOP_AUDIO", IOCTL_MIXER_STOP_AUDIO, {}, 0},
        {"MIXER_START_AUDIO", IOCTL_MIXER_START_AUDIO, {}, 0},
        {"MIXER_ENABLE_USB_SLOW_MODE", IOCTL_MIXER_ENABLE_USB_SLOW_MODE, {}, 0},
        {"MIXER_DISABLE_USB_SLOW_MODE", IOCTL_MIXER_DISABLE_USB_SLOW_MODE, {}, 0},
        {"MIXER_SEND_COMMAND", IOCTL_MIXER_SEND_COMMAND, packet(mirelto::kOpOutVolume, 2, 1, 100), 0},
        {"MIXER_QUERY_COMMAND", IOCTL_MIXER_QUERY_COMMAND, packet(mirelto::kOpFirmwareVersion, 0, 0), 32},
        {"MIXER_GET_STATUS", IOCTL_MIXER_GET_STATUS, {}, 7},
    };
}

TEST_F(DeviceConformance, EveryCodeAnswersItsLayoutAndRefusesWrongSizes) {
    const Handle device(plug());
    ASSERT_TRUE(device.valid());
    for (const CodeCase& c : codeCases()) {
        SCOPED_TRACE(c.name);
        // The engine is stopped at the start of each round because START_AUDIO in the table
        // restarts it, and the engine settings that follow would otherwise be refused as busy.
        ASSERT_EQ(device.error(IOCTL_MIXER_STOP_AUDIO), 0u);
        const Handle::Reply ok = device.call(c.code, c.request, c.replySize);
        EXPECT_EQ(ok.error, 0u);
        EXPECT_EQ(ok.data.size(), c.replySize);
        // Offering 64 extra bytes must not change the reply: the device writes exactly replySize
        // bytes.
        const Handle::Reply roomy = device.call(c.code, c.request, c.replySize + 64);
        EXPECT_EQ(roomy.error, 0u);
        EXPECT_EQ(roomy.data.size(), c.replySize);

        // A request must match its length exactly: one byte more, or one byte less when there is a
        // request, is kInvalidParameter.
        std::vector<BYTE> longer = c.request;
        longer.push_back(0);
        EXPECT_EQ(device.error(c.code, longer, c.replySize), kInvalidParameter);
        if (!c.request.empty()) {
            const std::vector<BYTE> shorter(c.request.begin(), c.request.end() - 1);
            EXPECT_EQ(device.error(c.code, shorter, c.replySize), kInvalidParameter);
        }
        if (c.replySize > 0) {
            EXPECT_EQ(device.error(c.code, c.request, c.replySize - 1), kInsufficientBuffer);
            EXPECT_EQ(device.error(c.code, c.request, 0), kInsufficientBuffer);
        }
    }
    // Unknown codes are refused with kInvalidFunction even when a 16-byte reply buffer is offered.
    ASSERT_EQ(device.error(IOCTL_MIXER_START_AUDIO), 0u);
    for (const DWORD unknown : {0xFFDC2010u, 0xFFDC2200u, 0x00222000u})
        EXPECT_EQ(device.error(unknown, {}, 16), kInvalidFunction) << std::hex << unknown;
    // A huge request of a known code is refused and the handle keeps working.
    EXPECT_EQ(device.error(IOCTL_GET_DEVICE_PID, std::vector<BYTE>(1 << 20, 0), 4), kInvalidParameter);
    // 2 is the PID of the default RV2 model, as the model table in the next test lists.
    EXPECT_EQ(device.value(IOCTL_GET_DEVICE_PID), 2u);
}

TEST_F(DeviceConformance, EachModelReportsItsIdentityAndPowerOnSettings) {
    struct Model {
        const char* name;
        uint32_t pid;
        uint32_t inputs;
        uint32_t outputs;
    };
    // Each model is plugged alone and unplugged at the end of its round, so every round talks to a
    // single fresh device.
    for (const Model& m : {Model{"RV1", 1, 12, 12}, Model{"RV2", 2, 12, 14}, Model{"RV2MAX", 18, 12, 14},
                           Model{"QS", 15, 8, 8}}) {
        SCOPED_TRACE(m.name);
        const Handle device(plug(m.name));
        ASSERT_TRUE(device.valid());
        EXPECT_EQ(device.value(IOCTL_GET_DEVICE_PID), m.pid);
        const Handle::Reply channels = device.call(IOCTL_ASIO_GET_CHANNELS, {}, 8);
        ASSERT_EQ(channels.data.size(), 8u);
        mirelto::ChannelCounts counts{};
        std::memcpy(&counts, channels.data.data(), 8);
        EXPECT_EQ(counts.inputs, m.inputs);
        EXPECT_EQ(counts.outputs, m.outputs);
        // Power-on settings are the same for all four models: 48000 Hz, 256 frames and a USB
        // latency of 8.
        EXPECT_EQ(device.value(IOCTL_ASIO_GET_SAMPLE_RATE), 48000u);
        EXPECT_EQ(device.value(IOCTL_ASIO_GET_BUFFER_SIZE), 256u);
        EXPECT_EQ(device.value(IOCTL_MIXER_GET_USB_LATENCY), 8u);
        // The 32-byte reply holds the 10-character version text followed by zero padding.
        const Handle::Reply version = device.call(IOCTL_MIXER_QUERY_COMMAND, packet(0x65, 0, 0), 32);
        ASSERT_EQ(version.data.size(), 32u);
        EXPECT_EQ(std::string(version.data.begin(), version.data.begin() + 10), "V1.2.3-b07");
        EXPECT_TRUE(
            std::all_of(version.data.begin() + 10, version.data.end(), [](BYTE b) { return b == 0; }));
        const Handle::Reply status = device.call(IOCTL_MIXER_GET_STATUS, {}, 7);
        ASSERT_EQ(status.data.size(), 7u);
        // Bit 0 of status byte 0 is the running engine; the busy test below also reads bit 2 and
        // bytes 3 to 6.
        EXPECT_EQ(status.data[0] & 1, 1); // the audio engine runs
        EXPECT_EQ(status.data[2], 8);     // USB latency
        bench_->unplug();
    }
}

TEST_F(DeviceConformance, EveryRateLatencyAndBufferSizeIsTakenOrRefused) {
    const Handle device(plug());
    // Stopped so that buffer size and latency are judged on their values rather than refused as
    // busy.
    ASSERT_EQ(device.error(IOCTL_MIXER_STOP_AUDIO), 0u);
    struct ValueCase {
        DWORD code;
        uint32_t value;
        bool accepted;
    };
    const ValueCase cases[] = {
        {IOCTL_ASIO_SET_SAMPLE_RATE, 44100, true},  {IOCTL_ASIO_SET_SAMPLE_RATE, 88200, true},
        {IOCTL_ASIO_SET_SAMPLE_RATE, 96000, true},  {IOCTL_ASIO_SET_SAMPLE_RATE, 176400, true},
        {IOCTL_ASIO_SET_SAMPLE_RATE, 192000, true}, {IOCTL_ASIO_SET_SAMPLE_RATE, 48000, true},
        {IOCTL_ASIO_SET_SAMPLE_RATE, 0, false},     {IOCTL_ASIO_SET_SAMPLE_RATE, 22050, false},
        {IOCTL_ASIO_SET_SAMPLE_RATE, 50000, false}, {IOCTL_ASIO_SET_SAMPLE_RATE, 384000, false},
        {IOCTL_MIXER_SET_USB_LATENCY, 8, true},     {IOCTL_MIXER_SET_USB_LATENCY, 16, true},
        {IOCTL_MIXER_SET_USB_LATENCY, 24, true},    {IOCTL_MIXER_SET_USB_LATENCY, 32, true},
        {IOCTL_MIXER_SET_USB_LATENCY, 0, false},    {IOCTL_MIXER_SET_USB_LATENCY, 12, false},
        {IOCTL_MIXER_SET_USB_LATENCY, 64, false},   {IOCTL_MIXER_SET_BUFFER_SIZE, 32, true},
        {IOCTL_MIXER_SET_BUFFER_SIZE, 48, true},    {IOCTL_MIXER_SET_BUFFER_SIZE, 2048, true},
        {IOCTL_MIXER_SET_BUFFER_SIZE, 192, true},   {IOCTL_MIXER_SET_BUFFER_SIZE, 0, false},
        {IOCTL_MIXER_SET_BUFFER_SIZE, 16, false},   {IOCTL_MIXER_SET_BUFFER_SIZE, 40, false},
        {IOCTL_MIXER_SET_BUFFER_SIZE, 2064, false}, {IOCTL_MIXER_SET_BUFFER_SIZE, 4096, false},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << std::dec << " value " << c.value);
        // Refused values leave the setting unchanged, so the last accepted value of each kind
        // stays: 48000, 32 and 192.
        EXPECT_EQ(device.error(c.code, u32(c.value)), c.accepted ? 0u : kInvalidParameter);
    }
    // The last accepted values hold.
    const nlohmann::json d = bench_->device();
    // bench_->device() is a JSON snapshot of the model's state, read from the bench rather than
    // through control codes.
    EXPECT_EQ(d["sampleRate"], 48000);
    EXPECT_EQ(d["usbLatency"], 32);
    EXPECT_EQ(d["bufferSize"], 192);
}

TEST_F(DeviceConformance, EngineSettingsAreBusyWhileAudioRuns) {
    const Handle device(plug());
    // The same four engine settings are tried each time and must all give the expected error.
    const auto busyAll = [&](DWORD expected) {
        EXPECT_EQ(device.error(IOCTL_MIXER_SET_BUFFER_SIZE, u32(128)), expected);
        EXPECT_EQ(device.error(IOCTL_MIXER_SET_USB_LATENCY, u32(16)), expected);
        EXPECT_EQ(device.error(IOCTL_MIXER_ENABLE_USB_SLOW_MODE), expected);
        EXPECT_EQ(device.error(IOCTL_MIXER_DISABLE_USB_SLOW_MODE), expected);
    };
    ASSERT_TRUE(bench_->device()["audioStarted"].get<bool>()); // a device powers up running
    busyAll(kBusy);
    ASSERT_EQ(device.error(IOCTL_MIXER_STOP_AUDIO), 0u);
    busyAll(0);
    // busyAll(0) ends with DISABLE_USB_SLOW_MODE, so slow mode is enabled again before the
    // restart, which gives slowMode true below.
    ASSERT_EQ(device.error(IOCTL_MIXER_ENABLE_USB_SLOW_MODE), 0u);
    ASSERT_EQ(device.error(IOCTL_MIXER_START_AUDIO), 0u);
    busyAll(kBusy);
    const nlohmann::json d = bench_->device();
    EXPECT_EQ(d["bufferSize"], 128);
    EXPECT_EQ(d["usbLatency"], 16);
    EXPECT_EQ(d["slowMode"], true);
    // The sample rate follows the host even while audio runs.
    EXPECT_EQ(device.error(IOCTL_ASIO_SET_SAMPLE_RATE, u32(96000)), 0u);
    // The status word tells the engine, the slow mode and the USB latency.
    const Handle::Reply status = device.call(IOCTL_MIXER_GET_STATUS, {}, 7);
    ASSERT_EQ(status.data.size(), 7u);
    // Mask 5 checks bit 0 (engine running) and bit 2 (slow mode) together.
    EXPECT_EQ(status.data[0] & 5, 5);
    EXPECT_EQ(status.data[2], 16);
    bench_->set("usb-errors", "5");
    uint32_t errors = 0;
    // Bytes 3 to 6 of the 7-byte status hold the USB error count, low byte first; the bench set it
    // to 5 just before.
    std::memcpy(&errors, device.call(IOCTL_MIXER_GET_STATUS, {}, 7).data.data() + 3, 4);
    EXPECT_EQ(errors, 5u);
}

TEST_F(DeviceConformance, ValuesTheDeviceCannotTakeAreRefused) {
    const Handle device(plug());
    struct Refusal {
        const char* what;
        DWORD code;
        std::vector<BYTE> request;
        DWORD error;
    };
    std::vector<BYTE> table(sizeof(mirelto::MixTable), 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A quiet NaN in the sixth double of an otherwise zeroed mix table.
    std::memcpy(table.data() + 8 * 5, &nan, sizeof(nan));
    // Every byte is 0x5A, so none of the three slots holds an event handle.
    const std::vector<BYTE> bogusEvents(3 * sizeof(HANDLE), 0x5A);
    const Refusal refusals[] = {
        {"rate 12345", IOCTL_ASIO_SET_SAMPLE_RATE, u32(12345), kInvalidParameter},
        {"engine running", IOCTL_MIXER_SET_BUFFER_SIZE, u32(128), kBusy},
        {"buffer 100", IOCTL_MIXER_SET_BUFFER_SIZE, u32(100), kInvalidParameter},
        {"buffer 4096", IOCTL_MIXER_SET_BUFFER_SIZE, u32(4096), kInvalidParameter},
        {"latency 12", IOCTL_MIXER_SET_USB_LATENCY, u32(12), kInvalidParameter},
        {"NaN gain", IOCTL_MIXER_WRITE_MIX_TABLE, table, kInvalidParameter},
        {"packet type", IOCTL_MIXER_SEND_COMMAND,
         [] {
             auto p = packet(mirelto::kOpMic48V, 1, 1);
             p[0] = 0x02;
             return p;
         }(),
         kInvalidParameter},
        {"48V of channel 9", IOCTL_MIXER_SEND_COMMAND, packet(mirelto::kOpMic48V, 1, 9), kInvalidParameter},
        {"48V value 2", IOCTL_MIXER_SEND_COMMAND, packet(mirelto::kOpMic48V, 2, 1), kInvalidParameter},
        {"unknown op", IOCTL_MIXER_SEND_COMMAND, packet(0x44, 0, 1), kInvalidParameter},
        {"query of a command", IOCTL_MIXER_QUERY_COMMAND, packet(mirelto::kOpMic48V, 0, 1),
         kInvalidParameter},
        {"handles that are not events", IOCTL_ASIO_SET_EVENTS, bogusEvents, kInvalidHandle},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        // Reply sizes match the code table: 32 for a query, 1 for SET_EVENTS and none otherwise.
        const DWORD outSize = r.code == IOCTL_MIXER_QUERY_COMMAND ? 32
                              : r.code == IOCTL_ASIO_SET_EVENTS   ? 1
                                                                  : 0;
        EXPECT_EQ(device.error(r.code, r.request, outSize), r.error);
    }
    const nlohmann::json d = bench_->device();
    // None of the refusals took effect: rate and buffer size keep their power-on values, no table
    // was written and no events are set.
    EXPECT_EQ(d["sampleRate"], 48000);
    EXPECT_EQ(d["bufferSize"], 256);
    EXPECT_EQ(d["mixTableWrites"], 0);
    EXPECT_FALSE(d["eventsSet"].get<bool>());
    // What was refused was still received, as the device saw it.
    EXPECT_EQ(d["commandCount"], 4);
}

TEST_F(DeviceConformance, SettingsHoldForEveryHandleAndProcess) {
    const std::string path = plug();
    const Handle mixer(path);
    const Handle driver(path);
    ASSERT_TRUE(mixer.valid() && driver.valid());
    // One handle sets the value and the other reads it; runProbe then reads and sets it from
    // another process.
    setBufferSize(mixer, 192);
    EXPECT_EQ(driver.value(IOCTL_ASIO_GET_BUFFER_SIZE), 192u);
    std::string out;
    ASSERT_EQ(runProbe("get-buffer-size", &out), 0);
    EXPECT_EQ(out, "192\n");
    ASSERT_EQ(runProbe("set-buffer-size 512"), 0);
    EXPECT_EQ(mixer.value(IOCTL_MIXER_GET_BUFFER_SIZE), 512u);
    EXPECT_EQ(driver.error(IOCTL_ASIO_SET_SAMPLE_RATE, u32(96000)), 0u);
    EXPECT_EQ(mixer.value(IOCTL_ASIO_GET_SAMPLE_RATE), 96000u);
    ASSERT_EQ(mixer.error(IOCTL_MIXER_SEND_COMMAND, packet(mirelto::kOpMic48V, 1, 2)), 0u);
    const nlohmann::json d = bench_->device();
    // Channel 2 in the packet shows up at index 1 of mics.
    EXPECT_TRUE(d["mics"][1]["phantom"].get<bool>());
    EXPECT_EQ(d["bufferSize"], 512);
    EXPECT_EQ(d["sampleRate"], 96000);
}

TEST_F(DeviceConformance, EventsAreSignalledAtTheConfiguredPeriod) {
    for (const uint32_t frames : {64u, 256u}) {
        SCOPED_TRACE(frames);
        const std::string path = plug();
        const Handle device(path);
        setBufferSize(device, frames);
        const StreamEvents events;
        // SET_EVENTS replies 1 byte, as in the code table.
        ASSERT_EQ(device.error(IOCTL_ASIO_SET_EVENTS, events.request(), 1), 0u);
        ASSERT_EQ(device.error(IOCTL_ASIO_START), 0u);
        ASSERT_EQ(events.next(), 0);                             // the first tick fills half 0
        // 96000 / frames / 2 equals 48000 / frames: 750 halves for 64 frames, and 187 for 256
        // frames after integer division of 375.
        const int halves = 96000 / static_cast<int>(frames) / 2; // one second of halves at 48 kHz
        const uint64_t signalledBefore = bench_->device()["halvesSignalled"];
        const auto start = std::chrono::steady_clock::now();
        int expected = 1;
        int outOfTurn = 0;
        for (int i = 0; i < halves; ++i) {
            const int e = events.next();
            ASSERT_TRUE(e == 0 || e == 1) << "half " << i << ": " << e;
            // expected is reset from the event just seen, so one break in the alternation is
            // counted once, not on every later wake-up.
            outOfTurn += e != expected;
            expected = e ^ 1;
        }
        const nlohmann::json d = bench_->device();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The device keeps the rate whatever the host's timer does. A host that
        // falls behind finds both events set and takes them lowest first: a
        // half the device counted as missed puts two wake-ups out of turn, and
        // so does a late device clock that skipped ticks to catch up.
        const double signalled = d["halvesSignalled"].get<double>() - static_cast<double>(signalledBefore);
        // Measured against wall time within 10%: for 64 frames, 750 ± 75 halves per second.
        EXPECT_NEAR(signalled / seconds, 48000.0 / frames, 0.1 * 48000.0 / frames);
        EXPECT_LE(outOfTurn, 2 * (d["halvesMissed"].get<int>() + d["ticksLate"].get<int>()));
        EXPECT_EQ(device.error(IOCTL_ASIO_STOP), 0u);
        // Unplugged at the end so that the next buffer size starts on a fresh device.
        EXPECT_FALSE(bench_->device()["streaming"].get<bool>());
        bench_->unplug();
    }
}

TEST_F(DeviceConformance, SampleAreasAreSharedBothWays) {
    const std::string path = plug();
    const Handle device(path);
    const uint32_t frames = 128;
    setBufferSize(device, frames);
    mirelto::SharedMemoryInfo info = areas(device);
    ASSERT_NE(info.inputArea, 0u);
    ASSERT_NE(info.outputArea, 0u);
    // 128 * 2 * 2048 * 4 = 2,097,152 bytes.
    EXPECT_EQ(info.areaBytes, uint64_t{128} * 2 * 2048 * 4);
    {
        // A handle of its own, closed after: the addresses stay and come back the same.
        const Handle again(path);
        const mirelto::SharedMemoryInfo second = areas(again);
        EXPECT_EQ(second.inputArea, info.inputArea);
        EXPECT_EQ(second.outputArea, info.outputArea);
    }
    // The addresses are used directly in this process. The first 2 * frames samples of each area
    // are channel 1's two halves, as both the fill and the read below assume.
    auto* input = reinterpret_cast<const int32_t*>(info.inputArea);
    auto* output = reinterpret_cast<int32_t*>(info.outputArea);
    // Host playback 1 at half of full scale, in both halves.
    std::fill(output, output + 2 * frames, 1 << 30);
    const StreamEvents events;
    ASSERT_EQ(device.error(IOCTL_ASIO_SET_EVENTS, events.request(), 1), 0u);
    ASSERT_EQ(device.error(IOCTL_ASIO_START), 0u);
    int half = -1;
    // 40 switches let the stream run in; the last half seen is the one read below.
    for (int i = 0; i < 40; ++i) {
        half = events.next();
        ASSERT_GE(half, 0);
        ASSERT_LE(half, 1);
    }
    // The device wrote: input 1 carries the -18 dBFS tone.
    const int32_t* mic = input + size_t{static_cast<uint32_t>(half)} * frames;
    int32_t peak = 0;
    for (uint32_t i = 0; i < frames; ++i)
        peak = std::max(peak, std::abs(mic[i]));
    // Peak in dBFS relative to INT32_MAX: -18 dB is about 0.126 of full scale, near 270 million.
    EXPECT_NEAR(20.0 * std::log10(peak / 2147483647.0), -18.0, 0.2);
    // The device read what the host wrote: its playback meter shows it.
    const nlohmann::json d = bench_->device();
    EXPECT_NEAR(d["playbackLevels"][0].get<double>(), 1 << 30, 2.0);
    // Only channel 1 was filled, so the second playback meter stays at 0.
    EXPECT_EQ(d["playbackLevels"][1], 0);
    EXPECT_EQ(device.error(IOCTL_ASIO_STOP), 0u);
}

TEST_F(DeviceConformance, AClientThatExitsWithoutClosingLeavesTheDeviceUsable) {
    const std::string path = plug();
    // The probe process streams and exits without closing its handle; the loop then waits up to 50
    // * 100 ms for the device to stop streaming.
    ASSERT_EQ(runProbe("stream-and-die"), 0);
    bool released = false;
    for (int i = 0; i < 50 && !released; ++i) {
        released = !bench_->device()["streaming"].get<bool>();
        if (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(released);
    const Handle device(path);
    const StreamEvents events;
    // A new client can register events, start and get the first tick; the empty SET_EVENTS
    // withdraws the events before the stop.
    EXPECT_EQ(device.error(IOCTL_ASIO_SET_EVENTS, events.request(), 1), 0u);
    EXPECT_EQ(device.error(IOCTL_ASIO_START), 0u);
    EXPECT_EQ(events.next(), 0);
    EXPECT_EQ(device.error(IOCTL_ASIO_SET_EVENTS, {}, 1), 0u);
    EXPECT_EQ(device.error(IOCTL_ASIO_STOP), 0u);
}

TEST_F(DeviceConformance, UnplugEndsTheStreamAndEveryHandle) {
    const std::string path = plug();
    // Exactly one interface is present, and it is the plugged path.
    EXPECT_EQ(presentPaths().size(), 1u);
    EXPECT_TRUE(samePath(presentPaths().front(), path)) << presentPaths().front() << " vs " << path;
    const Handle device(path);
    const StreamEvents events;
    ASSERT_EQ(device.error(IOCTL_ASIO_SET_EVENTS, events.request(), 1), 0u);
    ASSERT_EQ(device.error(IOCTL_ASIO_START), 0u);
    ASSERT_EQ(events.next(), 0);

    bench_->unplug();
    int e = -1;
    // Half events 0 and 1 keep arriving until event 2 shows; up to 100 waits of 1 s each.
    for (int i = 0; i < 100 && e != 2; ++i)
        e = events.next();
    EXPECT_EQ(e, 2);                                                                  // the hardware stop
    // Event 2 is auto-reset, so a second signal would show within 200 ms; a timeout means it was
    // set only once.
    EXPECT_EQ(WaitForSingleObject(events[2], 200), static_cast<DWORD>(WAIT_TIMEOUT)); // said once
    // The old handle stays dead: its requests fail with kNotConnected, and a new open of the old
    // path fails.
    EXPECT_EQ(device.error(IOCTL_GET_DEVICE_PID, {}, 4), kNotConnected);
    EXPECT_TRUE(presentPaths().empty());
    EXPECT_FALSE(Handle(path).valid());

    const Handle fresh(plug());
    ASSERT_TRUE(fresh.valid());
    EXPECT_EQ(fresh.value(IOCTL_GET_DEVICE_PID), 2u);
    // A replug gives a working new handle, but the handle from before the unplug still fails.
    EXPECT_EQ(device.error(IOCTL_GET_DEVICE_PID, {}, 4), kNotConnected);
}

TEST_F(DeviceConformance, InjectedFaultsAnswerAsAsked) {
    const Handle device(plug());
    // failCode makes the next count calls of the code fail with the given error; after them the
    // code answers normally again.
    bench_->failCode(IOCTL_ASIO_GET_CHANNELS, 1, kGenFailure);
    EXPECT_EQ(device.error(IOCTL_ASIO_GET_CHANNELS, {}, 8), kGenFailure);
    EXPECT_EQ(device.call(IOCTL_ASIO_GET_CHANNELS, {}, 8).data.size(), 8u);
    bench_->failCode(IOCTL_GET_DEVICE_PID, 2, 1450);
    EXPECT_EQ(device.error(IOCTL_GET_DEVICE_PID, {}, 4), 1450u);
    EXPECT_EQ(device.error(IOCTL_GET_DEVICE_PID, {}, 4), 1450u);
    EXPECT_EQ(device.error(IOCTL_GET_DEVICE_PID, {}, 4), 0u);
    // zeroLengthReply makes the call succeed with no reply bytes, which call() turns into empty
    // data.
    bench_->zeroLengthReply(IOCTL_ASIO_GET_SAMPLE_RATE, 1);
    const Handle::Reply empty = device.call(IOCTL_ASIO_GET_SAMPLE_RATE, {}, 4);
    EXPECT_EQ(empty.error, 0u);
    EXPECT_TRUE(empty.data.empty());
    bench_->failCode(IOCTL_MIXER_GET_STATUS, 5, kGenFailure);
    // clearFaults drops the five pending failures, so the next status read succeeds.
    bench_->clearFaults();
    EXPECT_EQ(device.error(IOCTL_MIXER_GET_STATUS, {}, 7), 0u);
}

} // namespace
} // namespace devsim::conformance
