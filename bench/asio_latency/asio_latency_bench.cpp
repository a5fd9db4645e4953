// asio_latency_bench: streaming through the real driver, loaded as hosts load
// it, at small buffers against the virtual device: the spread of the host's
// bufferSwitch entries, the device's own lateness, missed buffers and the
// streaming thread's CPU time per buffer, each beside the floor of a plain
// cross-process event signal to a waiting thread of the same priority,
// measured in the same run.
//
//   asio_latency_bench [--seconds S] [--buffer N] [--rates 48000,192000]
#include "floorloop.h"
#include "schedulingclass.h"
#include "signaltimes.h"

#include "client/scoped_daemon.h"
#include "driverinstance.h"
#include "driverregistry.h"
#include "moduleregistration.h"
#include "reportoutput.h"
#include "streamsession.h"
#include "streamstatistics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

using namespace asiohost;

namespace {

// The driver prints to standard output; the figures go to the real one alone.
void print(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    ReportOutput::write(text);
}

struct Settings {
    double seconds = 30.0;
    int32_t buffer = 32;
    std::vector<int> rates{48000, 192000};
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

// What the hook sees on the driver's streaming thread, with room reserved
// before the stream starts.
struct SwitchProbe {
    explicit SwitchProbe(size_t room) {
        entryNs.reserve(room);
        index.reserve(room);
    }
    std::vector<int64_t> entryNs;
    std::vector<int32_t> index;
    uint64_t calls = 0;
    SchedulingClass scheduling;
    int64_t cpuFirstNs = 0;
    int64_t cpuLastNs = 0;
    uint64_t cpuLastCall = 0;
};

// The CPU clock is read every so often only, so that reading it costs the
// thread next to nothing.
constexpr uint64_t kCpuSampleEvery = 64;

void onSwitch(void* context, int32_t index, int64_t entryNs) {
    auto* p = static_cast<SwitchProbe*>(context);
    ++p->calls;
    if (p->entryNs.size() < p->entryNs.capacity()) {
        p->entryNs.push_back(entryNs);
        p->index.push_back(index);
    }
    if (p->calls == 1) {
        p->scheduling = SchedulingClass::ofCurrentThread();
        p->cpuFirstNs = threadCpuNs();
    } else if (p->calls % kCpuSampleEvery == 0) {
        p->cpuLastNs = threadCpuNs();
        p->cpuLastCall = p->calls;
    }
}

void printSpread(const char* label, const Spread& s) {
    print("  %-44s median %8.1f us   p99 %8.1f us   max %8.1f us   (n=%zu)\n", label, s.median, s.p99, s.max,
          s.count);
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parse(argc, argv, &settings)) {
        std::fprintf(stderr, "usage: asio_latency_bench [--seconds S] [--buffer N] [--rates 48000,192000]\n");
        return 2;
    }
    ReportOutput::divert();

    devsim::ScopedDaemon daemon;
    const std::string registry = daemon.runtimeDir() + "/registry.txt";
    setenv("MIRELTO_REGISTRY_FILE", registry.c_str(), 1);
    const nlohmann::json plugged = daemon.control().plug("RV2");
    const std::string serial = plugged["serial"];

    const std::string module = MIRELTO_ASIO_PATH;
    const ModuleRegistration::Result reg =
        ModuleRegistration::run(module, ModuleRegistration::Action::Register);
    if (!reg.called || FAILED(reg.result)) {
        std::fprintf(stderr, "cannot register %s: %s\n", module.c_str(), reg.why.c_str());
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
    const SchedulingClass deviceClass = SchedulingClass::highestOfProcess(daemon.pid());

    print("ASIO streaming latency: %d-frame buffers, %.0f s per measurement, %ld processors\n",
          settings.buffer, settings.seconds, sysconf(_SC_NPROCESSORS_ONLN));
    print("virtual device clock thread: %s\n", deviceClass.text().c_str());

    int status = 0;
    for (int rate : settings.rates) {
        daemon.control().set("buffer-size", std::to_string(settings.buffer));
        const nlohmann::json before = daemon.control().device(serial);

        StreamSession::Options options;
        options.seconds = settings.seconds;
        options.bufferSize = settings.buffer;
        options.sampleRate = rate;
        options.signal = TestSignal::Kind::Silence;
        options.probe = false;
        SwitchProbe probe(static_cast<size_t>(settings.seconds * rate / settings.buffer * 1.5) + 1024);
        options.hook = &onSwitch;
        options.hookContext = &probe;
        SignalTimes signals(daemon.control().mapStreamClock(serial));
        signals.start();
        StreamSession session(instance.driver(), options);
        const StreamSession::Outcome outcome = session.run();
        signals.stop();
        const nlohmann::json after = daemon.control().device(serial);
        if (!outcome.ok || outcome.segments.empty()) {
            print("%d Hz: streaming failed: %s\n", rate, outcome.error.c_str());
            status = 1;
            continue;
        }
        const StreamStatistics stats(outcome.segments.front(), outcome.sampleRate, session.log(),
                                     session.probe());

        const double period = settings.buffer / static_cast<double>(rate);
        const FloorLoop::Result floor =
            FloorLoop::run(settings.seconds, period, deviceClass, probe.scheduling);

        print("\n%d Hz, %d frames (period %.1f us), %zu buffer switches; streaming thread %s\n", rate,
              settings.buffer, period * 1e6, stats.switches(), probe.scheduling.text().c_str());
        const Spread base = Spread::of(floor.wakeUs);
        const SignalTimes::Match matched = signals.match(probe.entryNs, probe.index);
        const Spread path = Spread::of(matched.latencyUs);
        printSpread("device signal -> bufferSwitch entry:", path);
        printSpread("floor, cross-process event -> waiting thread:", base);
        if (base.p99 > 0.0 && base.median > 0.0) {
            print("  ratio to the floor:                          median %.2f   p99 %.2f   (goal: p99 <= "
                  "1.5)\n",
                  path.median / base.median, path.p99 / base.p99);
        }
        if (matched.unmatched > 0 || signals.lost() > 0) {
            print(
                "  (%zu callbacks without a signal of their half before them; %llu signal times not read in "
                "time)\n",
                matched.unmatched, static_cast<unsigned long long>(signals.lost()));
        }
        const Spread& iv = stats.intervals();
        print("  %-44s median %8.1f us   p99 %8.1f us   max %8.1f us   (std dev %.1f)\n",
              "bufferSwitch entry intervals:", iv.median, iv.p99, iv.max, iv.stdDev);
        const nlohmann::json& late = after["signalLatencyUs"];
        print("  %-44s median %8.1f us   p99 %8.1f us   max %8.1f us   (whole run)\n",
              "device signal after its deadline:", late["median"].get<double>(), late["p99"].get<double>(),
              late["max"].get<double>());
        // A rate change restarts the device's counts: then all of them are this run's.
        const auto delta = [&](const char* key) {
            const int64_t now = after[key].get<int64_t>();
            const int64_t then = before[key].get<int64_t>();
            return now >= then ? now - then : now;
        };
        print("  missed buffers: host %llu, device %lld (late ticks %lld); floor coalesced %llu\n",
              static_cast<unsigned long long>(stats.missedBuffers()),
              static_cast<long long>(delta("halvesMissed")), static_cast<long long>(delta("ticksLate")),
              static_cast<unsigned long long>(floor.coalesced));
        if (probe.cpuLastCall > 1) {
            const double cpu = static_cast<double>(probe.cpuLastNs - probe.cpuFirstNs) / 1e3 /
                               static_cast<double>(probe.cpuLastCall - 1);
            print("  streaming thread CPU per buffer:             %.2f us (floor waiter %.2f us per wake: "
                  "%+.2f us)\n",
                  cpu, floor.cpuUsPerWake, cpu - floor.cpuUsPerWake);
        }
    }
    instance.release();
    unsetenv("MIRELTO_REGISTRY_FILE");
    return status;
}
