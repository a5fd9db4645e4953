// asio_latency_wine_bench: the real MireltoASIO.dll, registered and loaded as
// hosts load it, streaming against the Windows virtual bus driver under Wine:
// how long after the device set a half's event the host's bufferSwitch is
// entered, beside the floor of a minimal thread of this process waiting on the
// same driver's events. Driver and floor alternate in short blocks, so that
// the machine's noise falls on both; the device's own signal times (the
// performance counter, read in the kernel) are the start of both measurements.
//
//   asio_latency_wine_bench [--seconds S] [--block B] [--configs 48000:64,192000:256]
//
// S is the whole measuring time (default 20), shared by the configurations
// (rate:frames) and within each by driver and floor blocks of about B seconds
// (default 2).
#include "benchcontrol.h"
#include "eventfloor.h"
#include "perfcounter.h"

#include "driverinstance.h"
#include "driverregistry.h"
#include "reportoutput.h"
#include "streamsession.h"
#include "streamstatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace asiohost;

namespace {

// The driver prints to standard output; the figures go to the real one alone.
constexpr auto print = ReportOutput::print;

struct Config {
    int rate = 0;
    int frames = 0;
};

struct Settings {
    double seconds = 20.0;
    double block = 2.0;
    std::vector<Config> configs{{48000, 64}, {192000, 256}};
};

bool parseConfigs(const std::string& v, std::vector<Config>* out) {
    out->clear();
    size_t start = 0;
    while (start < v.size()) {
        size_t comma = v.find(',', start);
        if (comma == std::string::npos)
            comma = v.size();
        const std::string item = v.substr(start, comma - start);
        const size_t colon = item.find(':');
        if (colon == std::string::npos)
            return false;
        const Config c{std::atoi(item.substr(0, colon).c_str()), std::atoi(item.substr(colon + 1).c_str())};
        if (c.rate <= 0 || c.frames <= 0)
            return false;
        out->push_back(c);
        start = comma + 1;
    }
    return !out->empty();
}

bool parse(int argc, char** argv, Settings* s) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string v = argv[++i];
        if (a == "--seconds") {
            s->seconds = std::atof(v.c_str());
            if (!(s->seconds > 0.0))
                return false;
        } else if (a == "--block") {
            s->block = std::atof(v.c_str());
            if (!(s->block > 0.0))
                return false;
        } else if (a == "--configs") {
            if (!parseConfigs(v, &s->configs))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// What the hook sees on the driver's streaming thread, with room reserved
// before the stream starts.
struct SwitchProbe {
    explicit SwitchProbe(size_t room) {
        entryNs.reserve(room);
        index.reserve(room);
    }
    std::vector<int64_t> entryNs; // performance counter, as the device's signal times
    std::vector<int32_t> index;
    int threadPriority = 0;
    bool first = true;
};

void onSwitch(void* context, int32_t index, int64_t) {
    const int64_t now = perfCounterNs();
    auto* p = static_cast<SwitchProbe*>(context);
    if (p->first) {
        p->first = false;
        p->threadPriority = GetThreadPriority(GetCurrentThread());
    }
    if (p->entryNs.size() < p->entryNs.capacity()) {
        p->entryNs.push_back(now);
        p->index.push_back(index);
    }
}

// One side's figures over all its blocks of a configuration.
struct Side {
    std::vector<double> latencyUs; // wake-up minus the signal of its half
    size_t unmatched = 0;          // wakes without a signal of their half before them
    uint64_t notTaken = 0;         // signals no wake took
    uint64_t deviceMissed = 0;     // the device found the previous half's event still set
    uint64_t ticksLate = 0;        // the device's clock fell a period behind
    uint64_t hostMissed = 0;       // asio-host's count of missed buffers (driver only)
    uint64_t positionGaps = 0;     // of which the sample position jumped: buffers really lost
    uint64_t stampGaps = 0;        // the driver's time stamps over two periods apart: late, not lost
    uint64_t signals = 0;          // signals of the device in the blocks
    uint64_t lostSignals = 0;      // gone from the driver's ring before being read
    std::vector<double> blockMedians;
    int threadPriority = 0;
    bool proAudioTask = false;
};

// For each wake (time, half) the latest signal of that half at or before it;
// a signal up to the last wake that no wake took counts as not taken.
void match(const std::vector<devsim::bench::SignalTime>& signals, const std::vector<int64_t>& wakeNs,
           const std::vector<int32_t>& index, Side* side) {
    std::vector<bool> taken(signals.size(), false);
    std::vector<double> latency;
    latency.reserve(wakeNs.size());
    for (size_t i = 0; i < wakeNs.size(); ++i) {
        auto after =
            std::upper_bound(signals.begin(), signals.end(), wakeNs[i],
                             [](int64_t t, const devsim::bench::SignalTime& s) { return t < s.signalNs; });
        bool found = false;
        // The signal of this half is the latest one or the one before it.
        for (int back = 0; back < 2 && after != signals.begin(); ++back) {
            --after;
            if (static_cast<int32_t>(after->tick & 1) == index[i]) {
                latency.push_back(static_cast<double>(wakeNs[i] - after->signalNs) / 1e3);
                taken[static_cast<size_t>(after - signals.begin())] = true;
                found = true;
                break;
            }
        }
        if (!found)
            ++side->unmatched;
    }
    if (!wakeNs.empty()) {
        for (size_t j = 0; j < signals.size() && signals[j].signalNs <= wakeNs.back(); ++j)
            side->notTaken += taken[j] ? 0 : 1;
    }
    side->signals += signals.size();
    if (!latency.empty())
        side->blockMedians.push_back(Spread::of(latency).median);
    side->latencyUs.insert(side->latencyUs.end(), latency.begin(), latency.end());
}

// The device's record of the block just ended; false with a reason.
bool collect(const BenchControl& bench, uint64_t* lastStream, const std::vector<int64_t>& wakeNs,
             const std::vector<int32_t>& index, Side* side, std::string* why) {
    BenchControl::Signals signals;
    if (!bench.signals(&signals, why))
        return false;
    if (signals.stream == *lastStream) {
        *why = "the device began no stream for this block";
        return false;
    }
    *lastStream = signals.stream;
    auto state = std::make_unique<devsim::bench::StateReply>();
    if (!bench.state(state.get(), why))
        return false;
    // The device's counts start afresh at each stream.
    side->deviceMissed += state->device.halvesMissed;
    side->ticksLate += state->device.ticksLate;
    side->lostSignals += signals.lost;
    match(signals.entries, wakeNs, index, side);
    return true;
}

struct ConfigResult {
    Config config;
    int blocks = 0;
    double blockSeconds = 0.0;
    bool ok = false;
    std::string error;
    Side driver;
    Side floor;
};

double ratio(double a, double b) {
    return b > 0.0 ? a / b : 0.0;
}

void printSpread(const char* label, const Spread& spread) {
    print("  %-34s median %7.1f   p99 %7.1f   max %8.1f us   (n=%zu)\n", label, spread.median, spread.p99,
          spread.max, spread.count);
}

ConfigResult runConfig(IASIO* driver, BenchControl& bench, const std::wstring& path, const Config& config,
                       double seconds, double block, uint64_t* lastStream) {
    ConfigResult r;
    r.config = config;
    r.blocks = std::max(1, static_cast<int>(std::lround(seconds / (2.0 * block))));
    r.blockSeconds = seconds / (2.0 * r.blocks);
    const double period = config.frames / static_cast<double>(config.rate);
    const size_t room = static_cast<size_t>(r.blockSeconds / period * 4.0) + 1024;

    // The device takes its buffer size from the bench, its rate from the driver's setSampleRate.
    if (!bench.set("buffer-size", std::to_string(config.frames), &r.error))
        return r;
    for (int b = 0; b < r.blocks; ++b) {
        std::fprintf(stderr, "%d Hz, %d frames: block %d of %d, driver then floor, %.1f s each\n",
                     config.rate, config.frames, b + 1, r.blocks, r.blockSeconds);
        SwitchProbe probe(room);
        StreamSession::Options options;
        options.seconds = r.blockSeconds;
        options.bufferSize = config.frames;
        options.sampleRate = config.rate;
        options.signal = TestSignal::Kind::Silence;
        options.probe = false;
        options.hook = &onSwitch;
        options.hookContext = &probe;
        StreamSession session(driver, options);
        const StreamSession::Outcome outcome = session.run();
        if (!outcome.ok || outcome.segments.empty()) {
            r.error = "streaming through the driver failed: " + outcome.error;
            return r;
        }
        if (outcome.segments.front().bufferSize != config.frames ||
            static_cast<int>(outcome.sampleRate) != config.rate) {
            r.error = "the driver streamed at " + std::to_string(static_cast<int>(outcome.sampleRate)) +
                      " Hz with " + std::to_string(outcome.segments.front().bufferSize) + " frames";
            return r;
        }
        const StreamStatistics stats(outcome.segments.front(), outcome.sampleRate, session.log(),
                                     session.probe());
        r.driver.hostMissed += stats.missedBuffers();
        r.driver.positionGaps += stats.positionGaps();
        r.driver.stampGaps += stats.timeStampGaps();
        r.driver.threadPriority = probe.threadPriority;
        if (!collect(bench, lastStream, probe.entryNs, probe.index, &r.driver, &r.error))
            return r;

        const EventFloor::Result floor = EventFloor::run(path, r.blockSeconds, room);
        if (!floor.ok) {
            r.error = "floor: " + floor.error;
            return r;
        }
        r.floor.threadPriority = floor.threadPriority;
        r.floor.proAudioTask = floor.proAudioTask;
        if (!collect(bench, lastStream, floor.wakeNs, floor.index, &r.floor, &r.error))
            return r;
    }
    r.ok = true;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parse(argc, argv, &settings)) {
        std::fprintf(stderr, "usage: asio_latency_wine_bench [--seconds S] [--block B] "
                             "[--configs 48000:64,192000:256]\n");
        return 2;
    }
    ReportOutput::divert();

    BenchControl bench;
    if (!bench.valid()) {
        std::fprintf(stderr, "the virtual bus driver is not loaded in this prefix (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::string why;
    if (!bench.plug("RV2", &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    const std::wstring path = BenchControl::devicePath();
    if (path.empty()) {
        std::fprintf(stderr, "the plugged RV2 did not appear\n");
        return 1;
    }

    InstalledDriver installed;
    DriverInstance instance;
    if (!DriverRegistry::find("Mirelto Audio", &installed, &why) || !instance.create(installed, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    if (instance.driver()->init(nullptr) != ASIOTrue) {
        std::fprintf(stderr, "init failed\n");
        return 1;
    }

    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const double perConfig = settings.seconds / static_cast<double>(settings.configs.size());
    print("ASIO latency under Wine: %s (%s) on a virtual RV2, %.0f s in all, %lu processors\n",
          installed.modulePath.c_str(), installed.name.c_str(), settings.seconds,
          static_cast<unsigned long>(system.dwNumberOfProcessors));
    print("latency: the device's signal time (performance counter, read in the kernel driver just before it "
          "sets the half's event) to the wake-up\n");
    print("floor: a minimal thread of this process waiting on the same driver's events, in blocks "
          "alternating with the ASIO driver's\n");

    uint64_t lastStream = ~uint64_t{0};
    std::vector<ConfigResult> results;
    int status = 0;
    for (const Config& config : settings.configs) {
        results.push_back(
            runConfig(instance.driver(), bench, path, config, perConfig, settings.block, &lastStream));
        const ConfigResult& r = results.back();
        const double periodUs = 1e6 * config.frames / config.rate;
        print("\n%d Hz, %d frames (period %.1f us): %d x (%.2f s driver + %.2f s floor)\n", config.rate,
              config.frames, periodUs, r.blocks, r.blockSeconds, r.blockSeconds);
        if (!r.ok) {
            print("  failed: %s\n", r.error.c_str());
            status = 1;
            continue;
        }
        const Spread path = Spread::of(r.driver.latencyUs);
        const Spread base = Spread::of(r.floor.latencyUs);
        printSpread("device signal -> bufferSwitch entry:", path);
        printSpread("floor, device signal -> wake-up:", base);
        print("  ratio to the floor:                 median %7.2f   p99 %7.2f\n",
              ratio(path.median, base.median), ratio(path.p99, base.p99));
        print("  halves not taken: driver %llu of %llu, floor %llu of %llu; still set at the next signal "
              "(device): driver %llu, floor %llu\n",
              static_cast<unsigned long long>(r.driver.notTaken),
              static_cast<unsigned long long>(r.driver.signals),
              static_cast<unsigned long long>(r.floor.notTaken),
              static_cast<unsigned long long>(r.floor.signals),
              static_cast<unsigned long long>(r.driver.deviceMissed),
              static_cast<unsigned long long>(r.floor.deviceMissed));
        print("  host's missed buffers (asio-host): %llu (position gaps %llu, time stamps over two periods "
              "apart %llu)\n",
              static_cast<unsigned long long>(r.driver.hostMissed),
              static_cast<unsigned long long>(r.driver.positionGaps),
              static_cast<unsigned long long>(r.driver.stampGaps));
        print("  device clock a period behind (late ticks): driver blocks %llu, floor blocks %llu\n",
              static_cast<unsigned long long>(r.driver.ticksLate),
              static_cast<unsigned long long>(r.floor.ticksLate));
        std::string medians;
        for (size_t b = 0; b < r.driver.blockMedians.size(); ++b) {
            char pair[48];
            std::snprintf(pair, sizeof(pair), "%s%.1f/%.1f", b ? "  " : "", r.driver.blockMedians[b],
                          b < r.floor.blockMedians.size() ? r.floor.blockMedians[b] : 0.0);
            medians += pair;
        }
        print("  medians per block, driver/floor (us): %s\n", medians.c_str());
        print("  thread priority: driver's streaming thread %d, floor %d (floor in the \"Pro Audio\" task: "
              "%s)\n",
              r.driver.threadPriority, r.floor.threadPriority, r.floor.proAudioTask ? "yes" : "no");
        if (r.driver.unmatched + r.floor.unmatched + r.driver.lostSignals + r.floor.lostSignals > 0) {
            print("  (wakes without a signal of their half before them: driver %zu, floor %zu; signal times "
                  "lost: %llu, %llu)\n",
                  r.driver.unmatched, r.floor.unmatched,
                  static_cast<unsigned long long>(r.driver.lostSignals),
                  static_cast<unsigned long long>(r.floor.lostSignals));
        }
    }

    print("\n%7s %6s %8s | %9s %9s | %9s %9s | %9s %9s | %15s %15s\n", "rate", "frames", "period", "drv med",
          "drv p99", "floor med", "floor p99", "ratio med", "ratio p99", "missed drv", "missed floor");
    for (const ConfigResult& r : results) {
        if (!r.ok)
            continue;
        const Spread path = Spread::of(r.driver.latencyUs);
        const Spread base = Spread::of(r.floor.latencyUs);
        char drvMissed[32];
        char floorMissed[32];
        std::snprintf(drvMissed, sizeof(drvMissed), "%llu/%llu",
                      static_cast<unsigned long long>(r.driver.notTaken),
                      static_cast<unsigned long long>(r.driver.signals));
        std::snprintf(floorMissed, sizeof(floorMissed), "%llu/%llu",
                      static_cast<unsigned long long>(r.floor.notTaken),
                      static_cast<unsigned long long>(r.floor.signals));
        print("%7d %6d %8.1f | %9.1f %9.1f | %9.1f %9.1f | %9.2f %9.2f | %15s %15s\n", r.config.rate,
              r.config.frames, 1e6 * r.config.frames / r.config.rate, path.median, path.p99, base.median,
              base.p99, ratio(path.median, base.median), ratio(path.p99, base.p99), drvMissed, floorMissed);
    }
    print("(us; missed: halves whose signal no wake-up took / halves signalled)\n");
    print("Linux figures of the same path against devsimd: run "
          "build/linux/bench/asio_latency/asio_latency_bench "
          "--buffer 64 --rates 48000 (and --buffer 256 --rates 192000) on Linux.\n");

    instance.release();
    bench.unplug();
    return status;
}
