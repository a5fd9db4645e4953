// asio_latency_bench: streaming through the real driver, loaded as hosts load
// it, at small buffers against the virtual device: the spread of the host's
// bufferSwitch entries after the device's signal, the device's own lateness,
// missed buffers and the streaming thread's CPU time per buffer, each beside
// the floor of a plain cross-process event signal to a waiting thread of the
// same priority. The host's callbacks do what the floor's waiter does on each
// wake (note the time, now and then the CPU clock), so that the difference is
// the driver's own. The driver and the floor take turns in short blocks
// (driver first, then floor first, and so on), so that a burst of noise on
// this machine falls on both; each run prints its ratios to the floor, and the
// spread of the ratios over the runs closes each rate.
//
//   asio_latency_bench [--seconds S] [--block S] [--runs N] [--buffer N]
//                      [--rates 48000,192000] [--driver PATH]
//
// --seconds: per run and side, in blocks of --block seconds; --driver: another
// build of the module to measure (the one built with this bench by default).
#include "floorloop.h"
#include "schedulingclass.h"
#include "signaltimes.h"

#include "client/scoped_daemon.h"
#include "driverinstance.h"
#include "driverregistry.h"
#include "moduleregistration.h"
#include "reportoutput.h"
#include "streamstatistics.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

using namespace asiohost;

namespace {

// The driver prints to standard output; the figures go to the real one alone.
constexpr auto print = ReportOutput::print;

struct Settings {
    double seconds = 10.0;
    double block = 1.0;
    int runs = 3;
    int32_t buffer = 32;
    std::vector<int> rates{48000, 192000};
    std::string driver = MIRELTO_ASIO_PATH;
};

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
        } else if (a == "--runs") {
            s->runs = std::atoi(v.c_str());
            if (s->runs <= 0)
                return false;
        } else if (a == "--driver") {
            s->driver = v;
        } else if (a == "--buffer") {
            s->buffer = std::atoi(v.c_str());
            if (s->buffer <= 0)
                return false;
        } else if (a == "--rates") {
            s->rates.clear();
            size_t start = 0;
            while (start < v.size()) {
                size_t comma = v.find(',', start);
                if (comma == std::string::npos)
                    comma = v.size();
                const int rate = std::atoi(v.substr(start, comma - start).c_str());
                if (rate <= 0)
                    return false;
                s->rates.push_back(rate);
                start = comma + 1;
            }
            if (s->rates.empty())
                return false;
        } else {
            return false;
        }
    }
    return true;
}

int64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// What the host's callbacks see on the driver's streaming thread, with room
// reserved before the stream starts.
struct SwitchProbe {
    SwitchProbe(size_t room, int32_t frames) : frames(frames) {
        entryNs.reserve(room);
        index.reserve(room);
    }
    const int32_t frames;
    std::vector<int64_t> entryNs;
    std::vector<int32_t> index;
    uint64_t calls = 0;
    SchedulingClass scheduling;
    int64_t cpuFirstNs = 0;
    int64_t cpuLastNs = 0;
    uint64_t cpuLastCall = 0;
    uint64_t lastPosition = 0;
    uint64_t missed = 0; // buffers the sample position skipped
};

// ASIO callbacks carry no context: the block being measured.
std::atomic<SwitchProbe*> activeProbe{nullptr};

// The CPU clock is read every so often only, so that reading it costs the
// thread next to nothing.
constexpr uint64_t kCpuSampleEvery = 64;

void onSwitch(int32_t index, const ASIOTime* time) {
    const int64_t entryNs = monotonicNs();
    SwitchProbe* p = activeProbe.load(std::memory_order_acquire);
    if (p == nullptr)
        return;
    ++p->calls;
    if (p->entryNs.size() < p->entryNs.capacity()) {
        p->entryNs.push_back(entryNs);
        p->index.push_back(index);
    }
    if (time != nullptr) {
        const uint64_t position =
            (uint64_t{time->timeInfo.samplePosition.hi} << 32) | time->timeInfo.samplePosition.lo;
        const uint64_t frames = static_cast<uint64_t>(p->frames);
        if (p->calls > 1 && position > p->lastPosition + frames)
            p->missed += (position - p->lastPosition) / frames - 1;
        p->lastPosition = position;
    }
    if (p->calls == 1) {
        p->scheduling = SchedulingClass::ofCurrentThread();
        p->cpuFirstNs = threadCpuNs();
    } else if (p->calls % kCpuSampleEvery == 0) {
        p->cpuLastNs = threadCpuNs();
        p->cpuLastCall = p->calls;
    }
}

void bufferSwitch(int32_t index, ASIOBool) {
    onSwitch(index, nullptr);
}

ASIOTime* bufferSwitchTimeInfo(ASIOTime* time, int32_t index, ASIOBool) {
    onSwitch(index, time);
    return nullptr;
}

void sampleRateDidChange(ASIOSampleRate) {}

std::atomic<uint32_t> resetRequests{0};

int32_t asioMessage(int32_t selector, int32_t value, void*, double*) {
    switch (selector) {
    case kAsioSelectorSupported:
        return value == kAsioSupportsTimeInfo || value == kAsioResetRequest || value == kAsioResyncRequest
                   ? 1
                   : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioSupportsTimeInfo:
        return 1; // as most hosts: the driver's full path, time info included
    case kAsioResetRequest:
        ++resetRequests;
        return 1;
    case kAsioResyncRequest:
        return 1;
    default:
        return 0;
    }
}

void printSpread(const char* label, const Spread& s) {
    print("  %-44s median %8.1f us   p99 %8.1f us   max %8.1f us   (n=%zu)\n", label, s.median, s.p99, s.max,
          s.count);
}

// The first wakes of a block are those of a thread or a stream just started,
// on either side: left out of both.
constexpr size_t kSettlingWakes = 16;

void appendSettled(std::vector<double>* to, const std::vector<double>& from) {
    if (from.size() > kSettlingWakes)
        to->insert(to->end(), from.begin() + kSettlingWakes, from.end());
}

// One run at one rate: the driver's blocks and the floor's, taking turns.
struct RunFigures {
    std::vector<double> pathUs;
    std::vector<double> floorUs;
    std::vector<double> intervalUs;
    size_t switches = 0;
    size_t unmatched = 0;
    uint64_t lostSignals = 0;
    uint64_t hostMissed = 0;
    int64_t deviceMissed = 0;
    int64_t deviceLate = 0;
    std::vector<double> deviceLateMedianUs; // per block: the device's lateness restarts with each stream
    double deviceLateP99Us = 0.0;
    double deviceLateMaxUs = 0.0;
    uint64_t floorCoalesced = 0;
    int64_t cpuNs = 0;
    uint64_t cpuBuffers = 0;
    double floorCpuUs = 0.0;
    uint64_t floorWakes = 0;
    std::string error;
};

struct Bench {
    const Settings& settings;
    devsim::ScopedDaemon& daemon;
    const std::string& serial;
    IASIO* driver;
    SchedulingClass deviceClass;
    SchedulingClass streamingClass; // as the first driver block found it
    bool streamingClassKnown = false;
};

bool driverBlock(Bench& bench, int rate, RunFigures* run) {
    const Settings& settings = bench.settings;
    IASIO* driver = bench.driver;
    SwitchProbe probe(static_cast<size_t>(settings.block * rate / settings.buffer * 1.5) + 1024,
                      settings.buffer);
    ASIOBufferInfo buffers[4] = {
        {ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
    static ASIOCallbacks callbacks{bufferSwitch, sampleRateDidChange, asioMessage, bufferSwitchTimeInfo};
    if (driver->setSampleRate(rate) != ASE_OK) {
        run->error = "setSampleRate refused";
        return false;
    }
    if (driver->createBuffers(buffers, 4, settings.buffer, &callbacks) != ASE_OK) {
        run->error = "createBuffers refused";
        return false;
    }
    SignalTimes signals(bench.daemon.control().mapStreamClock(bench.serial));
    signals.start();
    activeProbe.store(&probe, std::memory_order_release);
    const uint32_t resetsBefore = resetRequests.load();
    const ASIOError started = driver->start();
    if (started == ASE_OK)
        usleep(static_cast<useconds_t>(settings.block * 1e6));
    driver->stop();
    activeProbe.store(nullptr, std::memory_order_release);
    driver->disposeBuffers();
    signals.stop();
    if (started != ASE_OK || probe.calls == 0 || resetRequests.load() != resetsBefore) {
        run->error = started != ASE_OK  ? "start refused"
                     : probe.calls == 0 ? "no buffer switch"
                                        : "reset request";
        return false;
    }
    const nlohmann::json after = bench.daemon.control().device(bench.serial);
    if (!bench.streamingClassKnown) {
        bench.streamingClass = probe.scheduling;
        bench.streamingClassKnown = true;
    }
    const SignalTimes::Match matched = signals.match(probe.entryNs, probe.index);
    appendSettled(&run->pathUs, matched.latencyUs);
    for (size_t i = kSettlingWakes + 1; i < probe.entryNs.size(); ++i)
        run->intervalUs.push_back(static_cast<double>(probe.entryNs[i] - probe.entryNs[i - 1]) / 1e3);
    run->switches += probe.calls;
    run->unmatched += matched.unmatched;
    run->lostSignals += signals.lost();
    run->hostMissed += probe.missed;
    // Each block's stream starts the device's counts afresh.
    run->deviceMissed += after["halvesMissed"].get<int64_t>();
    run->deviceLate += after["ticksLate"].get<int64_t>();
    const nlohmann::json& late = after["signalLatencyUs"];
    run->deviceLateMedianUs.push_back(late["median"].get<double>());
    run->deviceLateP99Us = std::max(run->deviceLateP99Us, late["p99"].get<double>());
    run->deviceLateMaxUs = std::max(run->deviceLateMaxUs, late["max"].get<double>());
    if (probe.cpuLastCall > 1) {
        run->cpuNs += probe.cpuLastNs - probe.cpuFirstNs;
        run->cpuBuffers += probe.cpuLastCall - 1;
    }
    return true;
}

void floorBlock(Bench& bench, int rate, RunFigures* run) {
    const double period = bench.settings.buffer / static_cast<double>(rate);
    const FloorLoop::Result floor =
        FloorLoop::run(bench.settings.block, period, bench.deviceClass, bench.streamingClass);
    appendSettled(&run->floorUs, floor.wakeUs);
    run->floorCoalesced += floor.coalesced;
    if (floor.wakeUs.size() > 1) {
        run->floorCpuUs += floor.cpuUsPerWake * static_cast<double>(floor.wakeUs.size() - 1);
        run->floorWakes += floor.wakeUs.size() - 1;
    }
}

struct Ratios {
    double median = 0.0;
    double p99 = 0.0;
    double cpuOverFloorUs = 0.0;
};

Ratios report(const Settings& settings, int rate, int runIndex, const RunFigures& run,
              const SchedulingClass& streamingClass) {
    Ratios r;
    const double period = settings.buffer / static_cast<double>(rate);
    print("\n%d Hz, %d frames (period %.1f us), run %d of %d: %zu buffer switches in blocks of %.1f s; "
          "streaming thread %s\n",
          rate, settings.buffer, period * 1e6, runIndex + 1, settings.runs, run.switches, settings.block,
          streamingClass.text().c_str());
    const Spread path = Spread::of(run.pathUs);
    const Spread base = Spread::of(run.floorUs);
    printSpread("device signal -> bufferSwitch entry:", path);
    printSpread("floor, cross-process event -> waiting thread:", base);
    if (base.p99 > 0.0 && base.median > 0.0) {
        r.median = path.median / base.median;
        r.p99 = path.p99 / base.p99;
        print("  ratio to the floor:                          median %.2f   p99 %.2f   (goal: median <= 1.1, "
              "p99 <= 1.3)\n",
              r.median, r.p99);
    }
    if (run.unmatched > 0 || run.lostSignals > 0) {
        print("  (%zu callbacks without a signal of their half before them; %llu signal times not read in "
              "time)\n",
              run.unmatched, static_cast<unsigned long long>(run.lostSignals));
    }
    const Spread iv = Spread::of(run.intervalUs);
    print("  %-44s median %8.1f us   p99 %8.1f us   max %8.1f us   (std dev %.1f)\n",
          "bufferSwitch entry intervals:", iv.median, iv.p99, iv.max, iv.stdDev);
    const Spread lateMedians = Spread::of(run.deviceLateMedianUs);
    print("  %-44s median %8.1f us   p99 %8.1f us   max %8.1f us   (median of the blocks' medians, "
          "largest p99)\n",
          "device signal after its deadline:", lateMedians.median, run.deviceLateP99Us, run.deviceLateMaxUs);
    print("  missed buffers: host %llu, device %lld (late ticks %lld); floor coalesced %llu\n",
          static_cast<unsigned long long>(run.hostMissed), static_cast<long long>(run.deviceMissed),
          static_cast<long long>(run.deviceLate), static_cast<unsigned long long>(run.floorCoalesced));
    if (run.cpuBuffers > 0 && run.floorWakes > 0) {
        const double cpu = static_cast<double>(run.cpuNs) / 1e3 / static_cast<double>(run.cpuBuffers);
        const double floorCpu = run.floorCpuUs / static_cast<double>(run.floorWakes);
        r.cpuOverFloorUs = cpu - floorCpu;
        print("  streaming thread CPU per buffer:             %.2f us (floor waiter %.2f us per wake: "
              "%+.2f us; goal: <= +2)\n",
              cpu, floorCpu, r.cpuOverFloorUs);
    }
    return r;
}

void printRatioSpread(const char* label, std::vector<double> values, const char* unit) {
    const Spread s = Spread::of(std::move(values));
    print("  %-34s median %6.2f%s   min %6.2f%s   max %6.2f%s\n", label, s.median, unit, s.min, unit, s.max,
          unit);
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parse(argc, argv, &settings)) {
        std::fprintf(stderr, "usage: asio_latency_bench [--seconds S] [--block S] [--runs N] [--buffer N] "
                             "[--rates 48000,192000] [--driver PATH]\n");
        return 2;
    }
    ReportOutput::divert();

    devsim::ScopedDaemon daemon;
    const std::string registry = daemon.runtimeDir() + "/registry.txt";
    setenv("MIRELTO_REGISTRY_FILE", registry.c_str(), 1);
    const nlohmann::json plugged = daemon.control().plug("RV2");
    const std::string serial = plugged["serial"];

    const ModuleRegistration::Result reg =
        ModuleRegistration::run(settings.driver, ModuleRegistration::Action::Register);
    if (!reg.called || FAILED(reg.result)) {
        std::fprintf(stderr, "cannot register %s: %s\n", settings.driver.c_str(), reg.why.c_str());
        return 1;
    }
    InstalledDriver installed;
    std::string why;
    DriverInstance instance;
    if (!DriverRegistry::find("Mirelto Audio", &installed, &why) || !instance.create(installed, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    if (instance.driver()->init(nullptr) != ASIOTrue) {
        std::fprintf(stderr, "init failed\n");
        return 1;
    }
    daemon.control().set("buffer-size", std::to_string(settings.buffer));
    const SchedulingClass deviceClass = SchedulingClass::highestOfProcess(daemon.pid());
    Bench bench{settings, daemon, serial, instance.driver(), deviceClass, SchedulingClass{}, false};

    const int blocks = std::max(1, static_cast<int>(settings.seconds / settings.block + 0.5));
    print(
        "ASIO streaming latency: %d-frame buffers, %d runs of %d blocks of %.1f s per side, %ld processors\n",
        settings.buffer, settings.runs, blocks, settings.block, sysconf(_SC_NPROCESSORS_ONLN));
    print("driver: %s\n", settings.driver.c_str());
    print("virtual device clock thread: %s\n", bench.deviceClass.text().c_str());

    int status = 0;
    for (int rate : settings.rates) {
        std::vector<double> medians, p99s, cpus;
        for (int runIndex = 0; runIndex < settings.runs; ++runIndex) {
            RunFigures run;
            bool ok = true;
            for (int b = 0; b < blocks && ok; ++b) {
                // The floor waits at the streaming thread's class: the driver goes first once.
                const bool driverFirst = b % 2 == 0;
                if (!driverFirst)
                    floorBlock(bench, rate, &run);
                ok = driverBlock(bench, rate, &run);
                if (ok && driverFirst)
                    floorBlock(bench, rate, &run);
            }
            if (!ok) {
                print("%d Hz: streaming failed: %s\n", rate, run.error.c_str());
                status = 1;
                break;
            }
            const Ratios r = report(settings, rate, runIndex, run, bench.streamingClass);
            medians.push_back(r.median);
            p99s.push_back(r.p99);
            cpus.push_back(r.cpuOverFloorUs);
        }
        if (medians.size() > 1) {
            print("\n%d Hz: ratios to the floor over %zu runs\n", rate, medians.size());
            printRatioSpread("median ratio (goal <= 1.1):", medians, "");
            printRatioSpread("p99 ratio (goal <= 1.3):", p99s, "");
            printRatioSpread("CPU over the floor (goal <= +2):", cpus, " us");
        }
    }
    instance.release();
    unsetenv("MIRELTO_REGISTRY_FILE");
    return status;
}
