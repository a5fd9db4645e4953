// How well the virtual bus driver keeps time and how fast it answers.
//
//   devsim_clock_bench [SECONDS]      (default 30, or $MIRELTO_BENCH_SECONDS)
//
// For a stream of 32 frames at 48 kHz and at 192 kHz: how late the daemon
// signals each half (signal time minus the ideal deadline, measured by the
// daemon) beside the wake-up lateness of a plain absolute-deadline sleep loop
// run at the same time in this process, the missed halves, and the daemon's CPU
// time per second of streaming. Then the round trip of a 4-byte and a
// 66304-byte control code beside a plain socket round trip of the same sizes.
#include "client/scoped_daemon.h"
#include "client/wire_device.h"
#include "control_codes.h"
#include "device_records.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// The same token opens the session and each device of this run.
constexpr uint64_t kToken = 0xbe7c;
// At 48 kHz this is a 666.7 us period, and at 192 kHz it is 166.7 us.
constexpr uint32_t kFrames = 32;

int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// The result is ignored. Without permission the thread keeps its class and measures at normal
// priority.
void realtime() {
    sched_param p{};
    p.sched_priority = 70; // as the daemon's clock
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
}

struct Summary {
    double median = 0, p99 = 0, max = 0;
};

// Sorts a copy. Empty input gives zeros, and the median is the upper middle for even sizes. The
// p99 index is floor(0.99 n) capped at n - 1, so 250 values give index 247.
Summary summarise(std::vector<double> v) {
    Summary s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.99))];
    s.max = v.back();
    return s;
}

// Native byte order, four bytes, as the buffer-size and rate codes take them.
std::vector<uint8_t> u32(uint32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The plain loop: sleeps to absolute deadlines of the same period, records how
// late it woke, in microseconds, and the CPU time it took.
std::vector<double> plainLoop(int64_t periodNum, int64_t rate, const std::atomic<bool>& stop, double* cpu) {
    realtime();
    const double cpuStart = threadCpuSeconds();
    std::vector<double> late;
    // 8,000,000 entries last about 1333 s at the 166.7 us period, so push_back does not reallocate
    // while timing.
    late.reserve(8'000'000);
    const int64_t start = nowNs();
    for (uint64_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
        // Each deadline counts from the start, so lateness does not accumulate. With 32 frames at
        // 48000 Hz, n = 3 is due at start + 2,000,000 ns.
        const int64_t deadline = start + static_cast<int64_t>(n * periodNum * 1000000000 / rate);
        timespec ts{deadline / 1000000000, deadline % 1000000000};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        // Lateness in microseconds, measured after EINTR retries.
        late.push_back((nowNs() - deadline) / 1000.0);
    }
    *cpu = threadCpuSeconds() - cpuStart;
    return late;
}

void streamRun(const devsim::ScopedDaemon& daemon, const std::string& path, uint32_t rate, double seconds) {
    const devsim::Control& control = daemon.control();
    devsim::WireSession session(daemon.runtimeDir(), kToken);
    devsim::WireDevice device(daemon.runtimeDir(), kToken);
    if (device.open(path) != 0) {
        std::fprintf(stderr, "cannot open the device\n");
        std::exit(1);
    }
    // Audio is stopped before the buffer size and rate change, then restarted. The ASIO stream
    // itself starts later, after the threads are running.
    device.control(IOCTL_MIXER_STOP_AUDIO, nullptr, 0, 0);
    const auto frames = u32(kFrames);
    const auto hz = u32(rate);
    device.control(IOCTL_MIXER_SET_BUFFER_SIZE, frames.data(), 4, 0);
    device.control(IOCTL_ASIO_SET_SAMPLE_RATE, hz.data(), 4, 0);
    device.control(IOCTL_MIXER_START_AUDIO, nullptr, 0, 0);

    std::vector<int> events;
    for (int i = 0; i < 3; ++i)
        events.push_back(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Three eventfds travel alongside a zero-filled request of three pointer sizes.
    std::vector<uint8_t> request(3 * sizeof(void*), 0);
    device.control(IOCTL_ASIO_SET_EVENTS, request.data(), static_cast<uint32_t>(request.size()), 1, events);

    std::atomic<bool> stop{false};
    // The host's side: a real-time thread that takes each half as it comes.
    std::thread host([&] {
        realtime();
        // Only the two half eventfds are polled. The third is never read here.
        pollfd p[2] = {{events[0], POLLIN, 0}, {events[1], POLLIN, 0}};
        while (!stop.load(std::memory_order_relaxed)) {
            // The 100 ms time-out lets the thread see stop even when no signal comes.
            if (::poll(p, 2, 100) <= 0)
                continue;
            uint64_t v;
            for (const pollfd& e : p) {
                // Reading drains the eventfd so the next poll waits for a new signal.
                if (e.revents & POLLIN) [[maybe_unused]]
                    ssize_t n = ::read(e.fd, &v, sizeof(v));
            }
        }
    });
    std::vector<double> plain;
    double plainCpu = 0.0;
    // The plain loop runs during the stream, so both figures see the same system load.
    std::thread baseline([&] { plain = plainLoop(kFrames, rate, stop, &plainCpu); });

    // Daemon CPU is read right before the start and right after the stop, so the difference covers
    // the stream.
    const double cpuBefore = control.state()["daemon"]["cpuSeconds"];
    device.control(IOCTL_ASIO_START, nullptr, 0, 0);
    const auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    device.control(IOCTL_ASIO_STOP, nullptr, 0, 0);
    // The streamed wall time, sleep plus the stop call, divides both CPU figures.
    const double streamed = std::chrono::duration<double>(Clock::now() - begin).count();
    const nlohmann::json s = control.state();
    const double cpuAfter = s["daemon"]["cpuSeconds"];
    // stop is set after the state snapshot, so the plain loop runs a little past the stream.
    stop = true;
    host.join();
    baseline.join();
    device.control(IOCTL_ASIO_SET_EVENTS, nullptr, 0, 1);
    for (int fd : events)
        ::close(fd);

    const nlohmann::json& d = s["devices"][0];
    const nlohmann::json& lat = d["signalLatencyUs"];
    const Summary base = summarise(plain);
    std::printf("\n%u frames at %u Hz, %.1f s (period %.1f us)\n", kFrames, rate, streamed,
                1e6 * kFrames / rate);
    std::printf("  %-34s %10s %10s %10s\n", "lateness (us)", "median", "p99", "max");
    std::printf("  %-34s %10.1f %10.1f %10.1f\n", "daemon: signal - ideal deadline",
                lat["median"].get<double>(), lat["p99"].get<double>(), lat["max"].get<double>());
    std::printf("  %-34s %10.1f %10.1f %10.1f\n", "plain absolute-deadline sleep loop", base.median, base.p99,
                base.max);
    // A plain-loop p99 of 0 prints a ratio of 0 instead of dividing.
    std::printf("  p99 ratio daemon / plain loop: %.2f (goal: at most 1.5)\n",
                base.p99 > 0 ? lat["p99"].get<double>() / base.p99 : 0.0);
    std::printf("  halves signalled %llu, missed %llu, late ticks %llu\n",
                static_cast<unsigned long long>(d["halvesSignalled"].get<uint64_t>()),
                static_cast<unsigned long long>(d["halvesMissed"].get<uint64_t>()),
                static_cast<unsigned long long>(d["ticksLate"].get<uint64_t>()));
    std::printf(
        "  daemon CPU: %.2f %% of one core (goal at 48 kHz: under 5 %%); the plain loop alone: %.2f %%\n",
        100.0 * (cpuAfter - cpuBefore) / streamed, 100.0 * plainCpu / streamed);
}

// Median and p99 round trip in microseconds of `exchange`.
Summary timeRoundTrips(int count, const std::function<void()>& exchange) {
    std::vector<double> t;
    t.reserve(count);
    // Each exchange is timed on its own on the calling thread.
    for (int i = 0; i < count; ++i) {
        const int64_t start = nowNs();
        exchange();
        t.push_back((nowNs() - start) / 1000.0);
    }
    return summarise(t);
}

void roundTrips(const devsim::ScopedDaemon& daemon, const std::string& path, int count) {
    devsim::WireDevice device(daemon.runtimeDir(), kToken);
    device.open(path);
    std::vector<uint8_t> table(sizeof(mirelto::MixTable), 0);

    int pair[2];
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
    // Both ends get 1 MiB buffers, well above the 66304-byte message.
    int size = 1 << 20;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    // A peer that answers every message with 4 bytes.
    std::thread echo([fd = pair[1]] {
        // A SOCK_SEQPACKET message longer than the buffer would be cut. 128 KiB holds the largest
        // one whole.
        std::vector<uint8_t> buf(128 * 1024);
        // recv returns 0 once the other end shuts down, which ends the thread.
        while (::recv(fd, buf.data(), buf.size(), 0) > 0) {
            if (::send(fd, buf.data(), 4, MSG_NOSIGNAL) != 4)
                break;
        }
    });
    const auto plain = [&](size_t bytes) {
        std::vector<uint8_t> message(bytes, 0);
        uint8_t reply[4];
        return timeRoundTrips(count, [&] {
            // Each round trip sends the whole message and waits for the 4-byte answer.
            [[maybe_unused]] ssize_t n = ::send(pair[0], message.data(), message.size(), MSG_NOSIGNAL);
            n = ::recv(pair[0], reply, sizeof(reply), 0);
        });
    };
    // The control-code figures are taken first, then the plain socket ones, one after another on
    // this thread.
    const Summary pid = timeRoundTrips(count, [&] { device.control(IOCTL_GET_DEVICE_PID, nullptr, 0, 4); });
    const Summary mix = timeRoundTrips(count, [&] {
        device.control(IOCTL_MIXER_WRITE_MIX_TABLE, table.data(), static_cast<uint32_t>(table.size()), 0);
    });
    const Summary plain4 = plain(4);
    const Summary plainTable = plain(table.size());
    ::shutdown(pair[0], SHUT_RDWR);
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);

    std::printf("\nround trips, %d each (us)         %10s %10s\n", count, "median", "p99");
    std::printf("  %-34s %10.1f %10.1f\n", "IOCTL_GET_DEVICE_PID (4 bytes)", pid.median, pid.p99);
    std::printf("  %-34s %10.1f %10.1f\n", "plain socket, 4 bytes", plain4.median, plain4.p99);
    std::printf("  %-34s %10.1f %10.1f\n", "IOCTL_MIXER_WRITE_MIX_TABLE (66304)", mix.median, mix.p99);
    std::printf("  %-34s %10.1f %10.1f\n", "plain socket, 66304 bytes", plainTable.median, plainTable.p99);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 30.0;
    // The environment sets the default and an argument overrides it. Anything that parses to 0 or
    // less is rejected.
    if (const char* env = std::getenv("MIRELTO_BENCH_SECONDS"))
        seconds = std::atof(env);
    if (argc > 1)
        seconds = std::atof(argv[1]);
    if (seconds <= 0.0) {
        std::fprintf(stderr, "usage: devsim_clock_bench [SECONDS]\n");
        return 2;
    }
    devsim::ScopedDaemon daemon;
    // One device is plugged, and its path serves both rates and the round trips.
    const std::string path = daemon.control().plug("RV2")["path"];
    std::printf("devsim clock benchmark, %.0f s per stream\n", seconds);
    for (uint32_t rate : {48000u, 192000u})
        streamRun(daemon, path, rate, seconds);
    roundTrips(daemon, path, 5000);
    return 0;
}
