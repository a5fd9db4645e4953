// What a knob step and a meter refresh cost on a live panel, beside the bare
// device calls and state-file write they are made of, measured in the same run
// against a private virtual device. The meter refresh is measured twice, on a
// panel with its level bars and on one whose bars were taken away, each with
// the repaint it causes, and the widgets each refresh repaints are counted.
//
//   panel_bench [steps]      (default 1000; runs offscreen unless a platform is set)
//
// The state file goes to a temporary directory under $TMPDIR (else /tmp): its
// filesystem decides most of a step's cost, since every step rewrites the file.
#include "knob.h"
#include "levelmeter.h"
#include "mireltoiocontrol.h"
#include "rv2.h"

#include "client/scoped_daemon.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median;
    double p99;
    double max;
};

Figures summarise(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
    return {at(0.5), at(0.99), micros.back()};
}

double timeOnce(const std::function<void()>& work) {
    const auto begin = Clock::now();
    work();
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

void print(const char* what, const Figures& f) {
    std::printf("  %-44s median %8.1f us   p99 %8.1f us   max %8.1f us\n", what, f.median, f.p99, f.max);
}

// Counts paint events per widget class of the widgets it watches.
class PaintCounter : public QObject {
  public:
    std::map<QString, long> painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++painted[QString::fromLatin1(watched->metaObject()->className())];
        }
        return false;
    }
    void watch(QWidget& panel) {
        for (QWidget* widget : panel.findChildren<QWidget*>()) {
            widget->installEventFilter(this);
        }
    }
    void print(const char* what, int refreshes) const {
        std::printf("  %-44s", what);
        for (const auto& [className, count] : painted) {
            std::printf(" %s %ld (%.2f)", qPrintable(className), count, double(count) / refreshes);
        }
        std::printf("  paints (per refresh)\n");
    }
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const int steps = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    // The panels log every step; the figures are about the work, not the terminal.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication app(argc, argv);

    devsim::ScopedDaemon daemon;
    daemon.control().plug("RV2");

    const auto built = Clock::now();
    rv2 panel;
    const double constructionMs = std::chrono::duration<double, std::milli>(Clock::now() - built).count();
    panel.show();
    auto* knob = panel.findChild<Knob*>(QStringLiteral("speakerKnob"));
    auto* meterTimer = panel.findChild<QTimer*>();
    if (!knob || !meterTimer) {
        std::fprintf(stderr, "panel_bench: the panel did not come up (no device?)\n");
        return 1;
    }
    meterTimer->stop();

    MireltoIoControl bare;
    if (!bare.openDevice()) {
        std::fprintf(stderr, "panel_bench: cannot open the virtual device\n");
        return 1;
    }
    MixTable table{};
    for (auto& row : table.tail) {
        std::fill(std::begin(row), std::end(row), 1.0);
    }
    MeterRecord meters{};
    QSettings file(dataHome.path() + QStringLiteral("/bench.ini"), QSettings::IniFormat);

    // Interleaved, so that both see the same machine.
    std::vector<double> step, tableWrite, fileWrite, refresh, meterRead;
    for (int i = 0; i < steps; ++i) {
        const int delta = i % 2 == 0 ? 120 : -120;
        step.push_back(timeOnce([&] {
            QWheelEvent wheel(QPointF(60, 60), QPointF(60, 60), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(knob, &wheel);
        }));
        tableWrite.push_back(timeOnce([&] {
            table.tail[0][0] = MireltoIoControl::dbToGain(-20 - i % 2);
            bare.writeMixTable(table);
        }));
        fileWrite.push_back(timeOnce([&] {
            file.setValue(QStringLiteral("Dial/SpeakerValue"), -20 - i % 2);
            file.sync();
        }));
        refresh.push_back(timeOnce([&] { QMetaObject::invokeMethod(meterTimer, "timeout"); }));
        meterRead.push_back(timeOnce([&] { bare.readMeters(meters); }));
    }

    // Meter refresh with and without the bars: two RV2 panels on the same device,
    // whose inputs climb from -60 to 0 dBFS by 1 dB a read, so that every read
    // changes every number and lifts every bar: the bars' worst case. Before
    // each climb the bars are left to fall back to rest, untimed. Each
    // refresh is timed with the repaint it asks for; the bars' falling frames
    // run between the timed refreshes and are counted, not timed.
    daemon.control().set("meter-interval", "2");
    rv2 textOnly;
    for (LevelMeter* bar : textOnly.findChildren<LevelMeter*>()) {
        delete bar;
    }
    textOnly.show();
    auto* textOnlyTimer = textOnly.findChild<QTimer*>();
    textOnlyTimer->stop();
    // Shown, activated and drawn before counting.
    for (int i = 0; i < 5; ++i) {
        QThread::msleep(20);
        QCoreApplication::processEvents();
    }
    PaintCounter withBarsPaints;
    PaintCounter textOnlyPaints;
    withBarsPaints.watch(panel);
    textOnlyPaints.watch(textOnly);
    // Widgets draw at most once a frame: a refresh that comes sooner after the
    // last drawing has its repaint put off, out of its time and into another's.
    // A pause of a frame first, as the half-second meter timer has anyway.
    const auto refreshAndPaint = [](QTimer* timer) {
        QThread::msleep(20);
        QCoreApplication::processEvents();
        return timeOnce([timer] {
            QMetaObject::invokeMethod(timer, "timeout");
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        });
    };
    constexpr int kClimb = 61;
    const int refreshes = kClimb * std::max(1, steps / 250);
    std::vector<double> withBars, withoutBars;
    for (int i = 0; i < refreshes; ++i) {
        const int step = i % kClimb;
        if (step == 0) {
            daemon.control().generator("all", "silence");
            QElapsedTimer resting;
            resting.start();
            while (resting.elapsed() < 3500) {
                QThread::msleep(10);
                QCoreApplication::processEvents();
            }
        }
        daemon.control().generator("all", "sine", 1000, -60.0 + 1.0 * step);
        // Taking turns at going first, as the first after the pause runs colder.
        if (i % 4 < 2) {
            withBars.push_back(refreshAndPaint(meterTimer));
            withoutBars.push_back(refreshAndPaint(textOnlyTimer));
        } else {
            withoutBars.push_back(refreshAndPaint(textOnlyTimer));
            withBars.push_back(refreshAndPaint(meterTimer));
        }
    }

    const Figures stepFigures = summarise(step);
    const Figures tableFigures = summarise(tableWrite);
    const Figures fileFigures = summarise(fileWrite);
    const Figures refreshFigures = summarise(refresh);
    const Figures readFigures = summarise(meterRead);
    std::printf("RV2 panel on the virtual device, %d steps, built in %.1f ms\n", steps, constructionMs);
    std::printf("knob step (speaker level, wheel event to saved key):\n");
    print("panel knob step", stepFigures);
    print("bare table write (66304 bytes)", tableFigures);
    print("bare state-file write and sync", fileFigures);
    std::printf("  step / (table write + file write): median %.2f, p99 %.2f\n",
                stepFigures.median / (tableFigures.median + fileFigures.median),
                stepFigures.p99 / (tableFigures.p99 + fileFigures.p99));
    std::printf("  p99 of a step against one 60 Hz frame (16667 us): %.1f %%\n",
                100.0 * stepFigures.p99 / 16667.0);
    std::printf("meter refresh (read, four labels and their bars, no repaint):\n");
    print("panel meter refresh", refreshFigures);
    print("bare meter read (768 bytes)", readFigures);
    std::printf("  refresh / read: median %.2f\n", refreshFigures.median / readFigures.median);
    const Figures withBarsFigures = summarise(withBars);
    const Figures withoutBarsFigures = summarise(withoutBars);
    std::printf("meter refresh and its repaint, inputs climbing 1 dB a read, %d refreshes each:\n",
                refreshes);
    print("with level bars", withBarsFigures);
    print("numbers only (bars taken away)", withoutBarsFigures);
    std::printf("  with bars / numbers only: median %.2f, p99 %.2f (goal under 1.5)\n",
                withBarsFigures.median / withoutBarsFigures.median,
                withBarsFigures.p99 / withoutBarsFigures.p99);
    withBarsPaints.print("with level bars", refreshes);
    textOnlyPaints.print("numbers only", refreshes);
    return 0;
}
