// How well the Windows virtual bus driver (the kernel driver Wine loads) keeps
// time, seen from the driver and from a client.
//
//   devsim_kernel_clock_bench [SECONDS]   (per size; default 10, or $MIRELTO_BENCH_SECONDS)
//
// For streams of 32, 64 and 256 frames at 48 kHz: the driver's own figures of
// the interval between its signals (mean error against the period, standard
// deviation) and its signal lateness; the intervals between a client's
// wake-ups on the half events; and, at the same time on another thread of this
// process, a plain user-mode loop sleeping to the same absolute deadlines as
// the baseline. $MIRELTO_BENCH_BASELINE=timer|delay forces the baseline's
// sleep; by default a short calibration picks the high-resolution waitable
// timer if it really wakes within the millisecond, else NtDelayExecution.
#include <windows.h>
#include <setupapi.h>
#include <tlhelp32.h>

#include "bench_codes.h"
#include "bus_interface.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
// Defined here for headers that lack the flag.
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

constexpr uint32_t kRate = 48000;
// Each size streams for the full duration in turn. At 48 kHz the periods are 666.7, 1333.3 and
// 5333.3 us.
constexpr uint32_t kSizes[] = {32, 64, 256};

// The 128-bit product keeps count × 10^9 from overflowing. For example, a 10 MHz counter at
// 25,000,000 gives 2,500,000,000 ns. The frequency is read once.
int64_t nowNs() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<int64_t>(static_cast<__int128>(c.QuadPart) * 1000000000 / frequency);
}

// For example, n = 3 at 64 frames is 3 · 64 · 10^9 / 48000 = 4,000,000 ns after start.
int64_t deadlineNs(int64_t start, uint64_t n, uint32_t frames) {
    return start + static_cast<int64_t>(n * frames * 1000000000ull / kRate);
}

// The default argument is evaluated at the call site, so the error is taken before fprintf can
// change it.
[[noreturn]] void fail(const char* what, DWORD error = GetLastError()) {
    std::fprintf(stderr, "devsim_kernel_clock_bench: %s (error %lu)\n", what,
                 static_cast<unsigned long>(error));
    std::exit(1);
}

// Intervals between wake-ups against the nominal period, in microseconds.
struct Intervals {
    double error = 0, jitter = 0, p99 = 0, max = 0; // p99 and max of |interval - period|
    size_t count = 0;
};

// Needs at least two wakes. Each interval minus the period is d. error is the mean of d, jitter
// its standard deviation from the sum and sum of squares, and p99 and max are of |d|. For example,
// intervals of 670 and 663 us against 666.7 give d of +3.3 and -3.7 and an error of about -0.2.
Intervals intervalsOf(const std::vector<int64_t>& wakes, double periodNs) {
    Intervals r;
    if (wakes.size() < 2)
        return r;
    std::vector<double> dev;
    dev.reserve(wakes.size() - 1);
    double sum = 0, squares = 0;
    for (size_t i = 1; i < wakes.size(); ++i) {
        const double d = static_cast<double>(wakes[i] - wakes[i - 1]) - periodNs;
        sum += d;
        squares += d * d;
        dev.push_back(std::fabs(d));
    }
    const double n = static_cast<double>(dev.size());
    const double mean = sum / n;
    std::sort(dev.begin(), dev.end());
    r.count = dev.size();
    r.error = mean / 1000.0;
    // Clamping at 0 keeps rounding from giving a negative variance.
    r.jitter = std::sqrt(std::max(0.0, squares / n - mean * mean)) / 1000.0;
    r.p99 = dev[std::min(dev.size() - 1, static_cast<size_t>(n * 0.99))] / 1000.0;
    r.max = dev.back() / 1000.0;
    return r;
}

struct Lateness {
    double median = 0, p99 = 0, max = 0;
};

// Sorts a copy; empty input gives zeros. p99 is at index floor(0.99 n) capped at n - 1.
Lateness latenessOf(std::vector<double> us) {
    Lateness l;
    if (us.empty())
        return l;
    std::sort(us.begin(), us.end());
    l.median = us[us.size() / 2];
    l.p99 = us[std::min(us.size() - 1, static_cast<size_t>(us.size() * 0.99))];
    l.max = us.back();
    return l;
}

// The baseline's way to sleep until a deadline on the performance counter:
// relative waits, as the driver's KeDelayExecutionThread.
class Sleeper {
  public:
    enum class Kind { Timer, Delay };

    // Timer needs a high-resolution waitable timer, and Delay looks up NtDelayExecution in ntdll
    // at run time. valid reports whether the chosen one was obtained.
    explicit Sleeper(Kind kind) : kind_(kind) {
        if (kind_ == Kind::Timer) {
            timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                            TIMER_ALL_ACCESS);
        } else {
            delay_ = reinterpret_cast<DelayFn>(
                reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDelayExecution")));
        }
    }
    ~Sleeper() {
        if (timer_ != nullptr)
            CloseHandle(timer_);
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    bool valid() const { return kind_ == Kind::Timer ? timer_ != nullptr : delay_ != nullptr; }

    // The remaining time is rounded up to 100-ns units and negated, which both calls take as a
    // relative wait. For example, 1,250 ns left becomes -13.
    void until(int64_t deadline) const {
        const int64_t ns = deadline - nowNs();
        // A deadline already past returns at once, so the loop catches up without sleeping.
        if (ns <= 0)
            return;
        LARGE_INTEGER due;
        due.QuadPart = -((ns + 99) / 100);
        if (kind_ == Kind::Timer) {
            // If the timer cannot be set, the call returns without waiting.
            if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE))
                WaitForSingleObject(timer_, INFINITE);
        } else {
            delay_(FALSE, &due);
        }
    }

  private:
    using DelayFn = LONG(NTAPI*)(BOOLEAN, const LARGE_INTEGER*);
    Kind kind_;
    HANDLE timer_ = nullptr;
    DelayFn delay_ = nullptr;
};

const char* nameOf(Sleeper::Kind kind) {
    return kind == Sleeper::Kind::Timer ? "high-resolution waitable timer" : "NtDelayExecution (relative)";
}

struct LoopResult {
    std::vector<int64_t> wakes;
    std::vector<double> lateUs;
};

// The plain loop: absolute deadlines one period apart from its start, each
// slept to with `sleeper`, until `stop`.
LoopResult plainLoop(const Sleeper& sleeper, uint32_t frames, const std::atomic<bool>& stop) {
    // Only the thread priority is raised; the process class is left as it is.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    LoopResult r;
    // 2^20 wakes last about 700 s at the 666.7 us period.
    r.wakes.reserve(1 << 20);
    r.lateUs.reserve(1 << 20);
    const int64_t start = nowNs();
    // n starts at 1, so the first deadline is one period after start.
    for (uint64_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
        const int64_t due = deadlineNs(start, n, frames);
        sleeper.until(due);
        const int64_t woke = nowNs();
        r.wakes.push_back(woke);
        r.lateUs.push_back((woke - due) / 1000.0);
    }
    return r;
}

// Median wake-up lateness of `kind` alone for `ms` at the smallest period.
double calibrate(Sleeper::Kind kind, DWORD ms) {
    const Sleeper sleeper(kind);
    if (!sleeper.valid())
        return -1.0;
    std::atomic<bool> stop{false};
    LoopResult r;
    std::thread loop([&] { r = plainLoop(sleeper, kSizes[0], stop); });
    Sleep(ms);
    stop = true;
    loop.join();
    return latenessOf(r.lateUs).median;
}

// The test bench's control device.
class BenchControl {
  public:
    // Exits when the control device cannot be opened.
    BenchControl()
        : handle_(CreateFileA(devsim::bench::kControlPath, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)) {
        if (handle_ == INVALID_HANDLE_VALUE)
            fail("the virtual bus driver is not loaded in this prefix");
    }
    // Sends unplug on destruction and ignores its result.
    ~BenchControl() {
        call(devsim::bench::kUnplug, nullptr, 0);
        CloseHandle(handle_);
    }
    BenchControl(const BenchControl&) = delete;
    BenchControl& operator=(const BenchControl&) = delete;

    void plug(const char* model) {
        // Each plug is preceded by an unplug whose result is ignored.
        call(devsim::bench::kUnplug, nullptr, 0);
        devsim::bench::PlugRequest request{};
        // The zeroed request and the size minus one keep the model name terminated. Longer names
        // are cut.
        std::strncpy(request.model, model, sizeof(request.model) - 1);
        if (const DWORD e = call(devsim::bench::kPlug, &request, sizeof(request)))
            fail("plug failed", e);
    }
    // Any failure of the state dump exits the program.
    std::unique_ptr<devsim::bench::StateReply> state() const {
        auto reply = std::make_unique<devsim::bench::StateReply>();
        if (const DWORD e = call(devsim::bench::kState, nullptr, 0, reply.get(), sizeof(*reply)))
            fail("the state dump failed", e);
        return reply;
    }

  private:
    // Returns 0 on success, else the Win32 error, so callers test it as a truth value.
    DWORD call(DWORD code, const void* in, DWORD inSize, void* out = nullptr, DWORD outSize = 0) const {
        DWORD returned = 0;
        return DeviceIoControl(handle_, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr)
                   ? 0
                   : GetLastError();
    }

    HANDLE handle_;
};

// The first present interface of the product's class, as the product finds it.
std::wstring findDevice() {
    // Tries up to 50 times, 100 ms apart (about 5 s), since the plugged device may not have
    // appeared yet.
    for (int attempt = 0; attempt < 50; ++attempt) {
        HDEVINFO set = SetupDiGetClassDevsW(&mirelto::kBusInterfaceClass, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set != INVALID_HANDLE_VALUE) {
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof(data);
            std::wstring path;
            // Only the interface at index 0 is taken.
            if (SetupDiEnumDeviceInterfaces(set, nullptr, &mirelto::kBusInterfaceClass, 0, &data)) {
                DWORD size = 0;
                // This first call only learns the size needed for the detail buffer.
                SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
                std::vector<BYTE> buffer(size);
                auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
                // cbSize must be the fixed structure size, not the buffer size.
                detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
                if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr))
                    path = detail->DevicePath;
            }
            SetupDiDestroyDeviceInfoList(set);
            if (!path.empty())
                return path;
        }
        Sleep(100);
    }
    // Reached only after every try found no path.
    fail("the plugged device did not appear", ERROR_DEVICE_NOT_CONNECTED);
}

class Device {
  public:
    explicit Device(const std::wstring& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (handle_ == INVALID_HANDLE_VALUE)
            fail("cannot open the device");
    }
    ~Device() { CloseHandle(handle_); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Output, when asked for, goes into a local buffer and is discarded. Any failure exits with
    // the name given.
    void call(const char* what, DWORD code, const void* in = nullptr, DWORD inSize = 0,
              DWORD outSize = 0) const {
        BYTE out[8] = {};
        DWORD returned = 0;
        if (!DeviceIoControl(handle_, code, const_cast<void*>(in), inSize, outSize ? out : nullptr, outSize,
                             &returned, nullptr))
            fail(what);
    }

  private:
    HANDLE handle_;
};

// The CPU time of every winedevice.exe (the driver runs in one of them), in seconds.
class DeviceHostCpu {
  public:
    // Opens the winedevice.exe processes present at construction. Processes started later are not
    // counted, and ones that cannot be opened are skipped.
    DeviceHostCpu() {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            return;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            if (lstrcmpiW(entry.szExeFile, L"winedevice.exe") != 0)
                continue;
            if (HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID))
                processes_.push_back(p);
        }
        CloseHandle(snapshot);
    }
    ~DeviceHostCpu() {
        for (HANDLE p : processes_)
            CloseHandle(p);
    }
    DeviceHostCpu(const DeviceHostCpu&) = delete;
    DeviceHostCpu& operator=(const DeviceHostCpu&) = delete;

    size_t count() const { return processes_.size(); }
    // FILETIME counts 100-ns units, so 10^7 of them are one second. Kernel and user time are
    // summed over all opened processes.
    double seconds() const {
        double total = 0;
        for (HANDLE p : processes_) {
            FILETIME created, exited, kernel, user;
            if (GetProcessTimes(p, &created, &exited, &kernel, &user))
                total += (ticks(kernel) + ticks(user)) / 1e7;
        }
        return total;
    }

  private:
    static double ticks(const FILETIME& t) {
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    }
    std::vector<HANDLE> processes_;
};

struct SizeResult {
    uint32_t frames = 0;
    double periodUs = 0;
    double streamedS = 0;
    double driverError = 0, driverJitter = 0;
    devsim::bench::HostState host{};
    uint64_t halvesSignalled = 0, halvesMissed = 0, ticksLate = 0;
    Intervals client, baseline;
    Lateness baselineLate;
    size_t clientWakes = 0;
    // Stays -1 when no winedevice.exe could be opened.
    double deviceHostCpuPercent = -1; // < 0: unknown
    size_t deviceHosts = 0;
    double benchCpuPercent = 0;
};

// Covers the whole process, so client and baseline threads are included.
double processCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto s = [](const FILETIME& t) {
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return s(kernel) + s(user);
}

SizeResult runSize(const BenchControl& bench, const std::wstring& path, uint32_t frames, double seconds,
                   Sleeper::Kind baselineKind) {
    const Device device(path);
    const uint32_t rate = kRate;
    // Audio is stopped before size and rate are set and started again afterwards, all before the
    // events and the ASIO start.
    device.call("IOCTL_MIXER_STOP_AUDIO", IOCTL_MIXER_STOP_AUDIO);
    device.call("IOCTL_MIXER_SET_BUFFER_SIZE", IOCTL_MIXER_SET_BUFFER_SIZE, &frames, 4);
    device.call("IOCTL_ASIO_SET_SAMPLE_RATE", IOCTL_ASIO_SET_SAMPLE_RATE, &rate, 4);
    device.call("IOCTL_MIXER_START_AUDIO", IOCTL_MIXER_START_AUDIO);

    HANDLE events[3];
    for (HANDLE& e : events) {
        e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (e == nullptr)
            fail("CreateEvent failed");
    }
    device.call("IOCTL_ASIO_SET_EVENTS", IOCTL_ASIO_SET_EVENTS, events, sizeof(events), 1);

    const Sleeper sleeper(baselineKind);
    if (!sleeper.valid())
        fail("the baseline's sleep is not available");
    const DeviceHostCpu deviceHost;
    // For example, 64 frames give 64 · 10^9 / 48000 = 1,333,333 ns.
    const double periodNs = frames * 1e9 / kRate;

    std::atomic<bool> stop{false};
    std::vector<int64_t> clientWakes;
    clientWakes.reserve(1 << 20);
    // The host's side: takes each half as it comes, as an ASIO driver's thread.
    std::thread client([&] {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        while (!stop.load(std::memory_order_relaxed)) {
            // Waits on all three events. Only halves 0 and 1 are stamped; the third event and
            // time-outs are ignored.
            const DWORD r = WaitForMultipleObjects(3, events, FALSE, 100);
            if (r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1)
                clientWakes.push_back(nowNs());
        }
    });
    LoopResult plain;
    std::thread baseline([&] { plain = plainLoop(sleeper, frames, stop); });

    // Both CPU readings bracket the sleep, and the second is taken before stop is set.
    const double hostCpuBefore = deviceHost.seconds();
    const double benchCpuBefore = processCpuSeconds();
    const int64_t begin = nowNs();
    device.call("IOCTL_ASIO_START", IOCTL_ASIO_START);
    Sleep(static_cast<DWORD>(seconds * 1000));
    // The driver's figures cover this stream only while it runs.
    const auto state = bench.state();
    SizeResult r;
    r.streamedS = (nowNs() - begin) / 1e9;
    r.deviceHosts = deviceHost.count();
    if (deviceHost.count() > 0)
        r.deviceHostCpuPercent = 100.0 * (deviceHost.seconds() - hostCpuBefore) / r.streamedS;
    r.benchCpuPercent = 100.0 * (processCpuSeconds() - benchCpuBefore) / r.streamedS;
    // Set before the ASIO stop. The client leaves within 100 ms and the baseline after its next
    // deadline.
    stop = true;
    device.call("IOCTL_ASIO_STOP", IOCTL_ASIO_STOP);
    client.join();
    baseline.join();
    device.call("IOCTL_ASIO_SET_EVENTS (withdraw)", IOCTL_ASIO_SET_EVENTS, nullptr, 0, 1);
    for (HANDLE e : events)
        CloseHandle(e);

    r.frames = frames;
    r.periodUs = periodNs / 1000.0;
    r.host = state->host;
    const devsim::bench::HostState& h = state->host;
    // The driver's mean and jitter come from its sums: mean = sum / count and variance = squares /
    // count - mean². For example, 2000 ns and 5,000,000 ns² over 1000 intervals give a mean of 2
    // ns and a deviation of about 70.7 ns.
    if (h.periodCount > 0) {
        const double mean = h.periodDeviationSumNs / static_cast<double>(h.periodCount);
        const double variance =
            h.periodDeviationSquaresNs2 / static_cast<double>(h.periodCount) - mean * mean;
        r.driverError = mean / 1000.0;
        r.driverJitter = std::sqrt(std::max(0.0, variance)) / 1000.0;
    }
    r.halvesSignalled = state->device.halvesSignalled;
    r.halvesMissed = state->device.halvesMissed;
    r.ticksLate = state->device.ticksLate;
    r.clientWakes = clientWakes.size();
    r.client = intervalsOf(clientWakes, periodNs);
    r.baseline = intervalsOf(plain.wakes, periodNs);
    r.baselineLate = latenessOf(plain.lateUs);
    return r;
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10.0;
    if (const char* env = std::getenv("MIRELTO_BENCH_SECONDS"))
        seconds = std::atof(env);
    if (argc > 1)
        seconds = std::atof(argv[1]);
    if (seconds <= 0.0) {
        std::fprintf(stderr, "usage: devsim_kernel_clock_bench [SECONDS]\n");
        return 2;
    }
    BenchControl bench;

    // Wine may accept the high-resolution flag and still wake on its server's
    // millisecond tick: such a timer is no baseline for a sub-millisecond clock.
    const double timerLate = calibrate(Sleeper::Kind::Timer, 1000);
    const double delayLate = calibrate(Sleeper::Kind::Delay, 1000);
    // The timer is picked only if it exists and its median lateness is under 250 us. The
    // environment variable overrides the choice, and any value other than "timer" means Delay.
    Sleeper::Kind kind = timerLate >= 0 && timerLate < 250.0 ? Sleeper::Kind::Timer : Sleeper::Kind::Delay;
    if (const char* forced = std::getenv("MIRELTO_BENCH_BASELINE"))
        kind = std::strcmp(forced, "timer") == 0 ? Sleeper::Kind::Timer : Sleeper::Kind::Delay;

    std::printf("kernel driver clock benchmark under Wine, RV2 at %u Hz, %.0f s per size\n", kRate, seconds);
    std::printf("calibration, each alone for 1 s at %.1f us: median wake-up lateness ",
                kSizes[0] * 1e6 / kRate);
    if (timerLate >= 0)
        std::printf("high-resolution waitable timer %.1f us, ", timerLate);
    else
        std::printf("high-resolution waitable timer unavailable, ");
    std::printf("NtDelayExecution %.1f us\n", delayLate);
    std::printf(
        "baseline: a thread of this process sleeping with %s to the driver's deadlines, run at the same "
        "time as the stream\n",
        nameOf(kind));

    // One device for all sizes: the driver starts its figures afresh at each
    // stream of a device, but not at the first stream of a newly plugged one.
    bench.plug("RV2");
    const std::wstring path = findDevice();
    std::vector<SizeResult> results;
    for (uint32_t frames : kSizes) {
        std::fprintf(stderr, "streaming %u frames for %.0f s...\n", frames, seconds);
        results.push_back(runSize(bench, path, frames, seconds, kind));
        const SizeResult& r = results.back();
        // Each signal should have one lateness and each signal but the first one interval, for
        // example 15000 halves and 14999 intervals. Otherwise a note is printed.
        if (r.host.signalLateCount != r.halvesSignalled || r.host.periodCount + 1 != r.halvesSignalled)
            std::printf("note: at %u frames the driver's figures cover %llu signals and %llu intervals, the "
                        "stream %llu halves\n",
                        frames, static_cast<unsigned long long>(r.host.signalLateCount),
                        static_cast<unsigned long long>(r.host.periodCount),
                        static_cast<unsigned long long>(r.halvesSignalled));
    }

    std::printf(
        "\nperiod error = mean(interval - period), jitter = standard deviation of the interval; us\n");
    std::printf("%6s %8s | %8s %8s | %8s %8s %8s %8s | %8s %8s | %9s %9s\n", "frames", "period", "drv err",
                "drv jit", "cli err", "cli jit", "cli p99", "cli max", "base err", "base jit", "drv/base",
                "cli/base");
    for (const SizeResult& r : results) {
        std::printf("%6u %8.1f | %8.2f %8.2f | %8.2f %8.2f %8.1f %8.1f | %8.2f %8.2f | %9.2f %9.2f\n",
                    r.frames, r.periodUs, r.driverError, r.driverJitter, r.client.error, r.client.jitter,
                    r.client.p99, r.client.max, r.baseline.error, r.baseline.jitter,
                    ratio(r.driverJitter, r.baseline.jitter), ratio(r.client.jitter, r.baseline.jitter));
    }
    std::printf("(cli p99/max: of |interval - period|)\n");

    std::printf("\nlateness after the deadline (us) and counts\n");
    std::printf("%6s | %8s %8s %8s | %8s %8s %8s | %9s %7s %7s %9s | %9s %9s\n", "frames", "drv med",
                "drv p99", "drv max", "base med", "base p99", "base max", "signalled", "missed", "late",
                "cli wakes", "winedev%", "bench%");
    for (const SizeResult& r : results) {
        std::printf("%6u | %8.1f %8.1f %8.1f | %8.1f %8.1f %8.1f | %9llu %7llu %7llu %9zu | ", r.frames,
                    r.host.signalLateMedianUs, r.host.signalLateP99Us, r.host.signalLateMaxUs,
                    r.baselineLate.median, r.baselineLate.p99, r.baselineLate.max,
                    static_cast<unsigned long long>(r.halvesSignalled),
                    static_cast<unsigned long long>(r.halvesMissed),
                    static_cast<unsigned long long>(r.ticksLate), r.clientWakes);
        if (r.deviceHostCpuPercent >= 0)
            std::printf("%9.1f ", r.deviceHostCpuPercent);
        else
            std::printf("%9s ", "n/a");
        std::printf("%9.1f\n", r.benchCpuPercent);
    }
    // deviceHosts comes from the first size, though each runSize takes its own process list.
    std::printf(
        "(winedev%%: CPU of the %zu winedevice.exe of the prefix, %% of one core; bench%%: this process, "
        "client and baseline)\n",
        results.empty() ? size_t{0} : results.front().deviceHosts);
    return 0;
}
