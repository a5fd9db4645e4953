// Prints how long MireltoMixer takes from launch until its tray icon is shown
// and until the RV2 panel is built, and its resident memory with the panel on
// screen, beside the same figures for a minimal Qt Widgets program with one
// window, all measured in the same run on the same private display.
//
//   mixer_startup_bench [runs]        (default 5 runs of each program)

#include "audioservice.h"
#include "mixerprocess.h"
#include "shellworld.h"
#include "xsession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <vector>

namespace {

// Poll period for timeUntil, so a condition that becomes true between polls is reported up to
// about this many milliseconds late.
constexpr int kPollMs = 2;
// Pause after the window is up before reading memory, so the resident figure comes from a program
// that has finished building its window rather than one still starting.
constexpr int kSettleMs = 1000;

// Takes the vector by value, so sorting leaves the caller's order alone; an even count averages
// the two middle values, e.g. {3, 1, 4, 2} sorts to {1, 2, 3, 4} and gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Resident memory of a process in KiB, from /proc.
double residentKiB(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    // A process whose /proc entry cannot be opened, for instance one that has already exited,
    // reports 0.
    if (!status.open(QIODevice::ReadOnly)) {
        return 0.0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // A line such as "VmRSS:    12345 kB" loses its six-character prefix, is trimmed, and
            // its first space-separated token, 12345, is the result.
            return line.mid(6).trimmed().split(' ').first().toDouble();
        }
    }
    return 0.0;
}

// Waits for `done`, checking every few milliseconds; the elapsed time in ms, or -1.
double timeUntil(const QElapsedTimer& clock, const std::function<bool()>& done, int timeoutMs = 20000) {
    // The timeout is compared against the clock's total elapsed time, not the time since this
    // call, so a later wait on the same clock needs an offset timeout.
    while (clock.elapsed() < timeoutMs) {
        if (done()) {
            return static_cast<double>(clock.nsecsElapsed()) / 1e6;
        }
        // qWait keeps processing events during the pause rather than blocking the thread.
        QTest::qWait(kPollMs);
    }
    return -1.0;
}

// One sample per launch; a time of -1 means that wait timed out.
struct MixerRun {
    double trayMs;
    double panelMs;
    double residentKiB;
};

struct BaselineRun {
    double windowMs;
    double residentKiB;
};

// Each run gets a fresh temporary directory as TMPDIR, and the clock starts before MixerProcess is
// constructed, so every time includes launching the process.
MixerRun runMixer(const XSession& session) {
    QTemporaryDir temp;
    QProcessEnvironment environment = session.environment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("TMPDIR", temp.path());
    QElapsedTimer clock;
    clock.start();
    MixerProcess mixer(environment);
    XSession::Window icon;
    MixerRun run{};
    run.trayMs =
        timeUntil(clock, [&] { return session.trayIcon(mixer.pid(), &icon) && icon.geometry.width() > 0; });
    // Counted on the same launch clock, so this figure includes the time spent waiting for the
    // tray icon.
    run.panelMs = timeUntil(clock, [&] { return mixer.count("Adding rv2 widget to layout.") > 0; });
    session.click(icon.geometry.center());
    // The timeout is the current elapsed time plus 10000 because timeUntil measures against the
    // whole run, which gives this wait 10 s of its own; its result is not kept.
    timeUntil(
        clock, [&] { return !session.topLevelWindows(mixer.pid()).isEmpty(); }, clock.elapsed() + 10000);
    QTest::qWait(kSettleMs);
    run.residentKiB = residentKiB(mixer.pid());
    return run;
}

// The baseline is killed and reaped before returning, so it is gone before the next mixer run
// starts.
BaselineRun runBaseline(const XSession& session) {
    QProcess program;
    QProcessEnvironment environment = session.environment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    program.start(MIRELTO_MINIMAL_WINDOW_PATH, {});
    program.waitForStarted();
    BaselineRun run{};
    run.windowMs = timeUntil(clock, [&] { return !session.topLevelWindows(program.processId()).isEmpty(); });
    QTest::qWait(kSettleMs);
    run.residentKiB = residentKiB(program.processId());
    program.kill();
    program.waitForFinished();
    return run;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    // A count below one, or a non-numeric argument that atoi turns into 0, becomes one run, which
    // keeps median from ever seeing an empty vector.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    ShellWorld world;
    XSession session(MIRELTO_BENCH_SCREENSHOT_DIR);
    if (!session.isUp()) {
        std::fprintf(stderr, "mixer_startup_bench: %s\n", qPrintable(session.error()));
        return 1;
    }
    // The RV2 is plugged once, before any run, so every mixer launch starts with it present.
    world.control().plug("RV2");
    AudioService service;

    std::vector<double> tray;
    std::vector<double> panel;
    std::vector<double> mixerMemory;
    std::vector<double> window;
    std::vector<double> baselineMemory;
    for (int i = 0; i < runs; ++i) {
        // Alternating the two programs spreads the machine's noise over both.
        const BaselineRun baseline = runBaseline(session);
        window.push_back(baseline.windowMs);
        baselineMemory.push_back(baseline.residentKiB);
        const MixerRun mixer = runMixer(session);
        tray.push_back(mixer.trayMs);
        panel.push_back(mixer.panelMs);
        mixerMemory.push_back(mixer.residentKiB);
    }
    session.screenshot("last-run");

    const double baselineWindow = median(window);
    const double baselineRss = median(baselineMemory);
    std::printf("mixer start-up on Xvfb with trayer, median of %d runs\n\n", runs);
    std::printf("%-52s %10s %10s\n", "", "value", "ratio");
    // Each ratio is a mixer median over the matching baseline median, e.g. a 300 ms panel against
    // a 100 ms window prints 3.00.
    std::printf("%-52s %8.1f ms %10s\n", "minimal Qt program: launch to window shown", baselineWindow,
                "1.00");
    std::printf("%-52s %8.1f ms %10.2f\n", "MireltoMixer: launch to tray icon shown", median(tray),
                median(tray) / baselineWindow);
    std::printf("%-52s %8.1f ms %10.2f\n", "MireltoMixer: launch to RV2 panel built", median(panel),
                median(panel) / baselineWindow);
    // A fixed figure printed as given, not measured in this run.
    std::printf("%-52s %8.1f ms %10s\n", "  of which the first detection pass waits", 1000.0, "");
    std::printf("%-52s %8.0f KiB %9s\n", "minimal Qt program: resident memory", baselineRss, "1.00");
    std::printf("%-52s %8.0f KiB %9.2f\n", "MireltoMixer with the RV2 panel shown: resident",
                median(mixerMemory), median(mixerMemory) / baselineRss);
    return 0;
}
