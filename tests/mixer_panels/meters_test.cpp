// The meters: readouts and bars that follow the device's levels, the phone
// average, failing reads, where the bars stand and what a refresh repaints.
#include "panelfixture.h"

#include "control_codes.h"
#include "knob.h"
#include "levelmeter.h"

#include <winerror.h>

#include <QLabel>
#include <QLayout>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace fixture;

namespace {

// Every level bar of a model: its readout, the control it stands beside and on which side.
struct BarPlace {
    ui::BarId bar;
    ui::LabelId readout;
    ui::KnobId control;
    // True when the bar stands left of its control, false when it stands right of it.
    bool left;
};
using BarPlaces = QList<BarPlace>;

// Bars for each model: rv1 has the input and phone bars, qs only the input bar, and rv2 and rv2max
// share the same four.
const QList<QPair<QString, BarPlaces>>& barPlaces() {
    static const BarPlaces dual{
        {ui::mic1MeterBar, ui::mic1MeterLabel, ui::mic1Knob, false},
        {ui::mic2MeterBar, ui::mic2MeterLabel, ui::mic2Knob, false},
        {ui::phoneToSpeakerMeterBar, ui::phoneToSpeakerMeterLabel, ui::phoneToSpeakerKnob, true},
        {ui::phoneToHeadphoneMeterBar, ui::phoneToHeadphoneMeterLabel, ui::phoneToHeadphoneKnob, true},
    };
    static const QList<QPair<QString, BarPlaces>> places{
        {"rv1",
         {{ui::inputMeterBar, ui::inputMeterLabel, ui::micKnob, false},
          {ui::phoneMeterBar, ui::phoneMeterLabel, ui::phoneToHeadphoneKnob, true}}},
        {"rv2", dual},
        {"rv2max", dual},
        {"qs", {{ui::inputMeterBar, ui::inputMeterLabel, ui::micKnob, false}}},
    };
    return places;
}

// An unknown model gives an empty list, so the bar count check would expect no bars.
BarPlaces barPlacesOf(const QString& model) {
    for (const auto& [name, places] : barPlaces()) {
        if (name == model) {
            return places;
        }
    }
    return {};
}

// Searches nested layouts recursively, so a widget placed in any sub-layout is found.
bool inLayout(const QLayout* layout, const QWidget* widget) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget || (item->layout() && inLayout(item->layout(), widget))) {
            return true;
        }
    }
    return false;
}

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
  public:
    QMap<QWidget*, int> painted;
    // Counts each paint event against its widget, and returns false so that every event still
    // reaches the widget.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++painted[static_cast<QWidget*>(watched)];
        }
        return false;
    }
};

// The meter value the device reports for a full-scale signal.
constexpr int32_t kFullScale = mirelto::kMeterFullScale;

} // namespace

class PanelMetersTest : public PanelFixture {
    Q_OBJECT

  private slots:
    void metersShowTheDeviceLevels_data();
    void metersShowTheDeviceLevels();
    void phoneMeterAveragesWithoutOverflow_data();
    void phoneMeterAveragesWithoutOverflow();
    void failingMeterReadKeepsTheLastText_data();
    void failingMeterReadKeepsTheLastText();
    void barsStandBesideTheirReadouts_data();
    void barsStandBesideTheirReadouts();
    void barsFollowTheDeviceLevels_data();
    void barsFollowTheDeviceLevels();
    void meterRefreshRepaintsOnlyTheMeters_data();
    void meterRefreshRepaintsOnlyTheMeters();

  private:
    static void addBarModelRows();
};
PANEL_TEST(PanelMetersTest);

// One row for each model in barPlaces, tagged with the model name.
void PanelMetersTest::addBarModelRows() {
    QTest::addColumn<QString>("model");
    for (const auto& [model, places] : barPlaces()) {
        QTest::newRow(qPrintable(model)) << model;
    }
}

void PanelMetersTest::metersShowTheDeviceLevels_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::Labels>("first");  // labels of input 1
    QTest::addColumn<ui::Labels>("second"); // labels of input 2
    QTest::addColumn<ui::Labels>("phone");  // labels of the phone input
    // rv1 has no second input and qs has no phone input, so their lists are empty and the loops
    // below skip them.
    QTest::newRow("rv1") << "rv1" << ui::Labels{ui::inputMeterLabel} << ui::Labels{}
                         << ui::Labels{ui::phoneMeterLabel};
    QTest::newRow("rv2") << "rv2" << ui::Labels{ui::mic1MeterLabel} << ui::Labels{ui::mic2MeterLabel}
                         << ui::Labels{ui::phoneToSpeakerMeterLabel, ui::phoneToHeadphoneMeterLabel};
    QTest::newRow("rv2max") << "rv2max" << ui::Labels{ui::mic1MeterLabel} << ui::Labels{ui::mic2MeterLabel}
                            << ui::Labels{ui::phoneToSpeakerMeterLabel, ui::phoneToHeadphoneMeterLabel};
    QTest::newRow("qs") << "qs" << ui::Labels{ui::inputMeterLabel} << ui::Labels{} << ui::Labels{};
}

void PanelMetersTest::metersShowTheDeviceLevels() {
    QFETCH(QString, model);
    QFETCH(ui::Labels, first);
    QFETCH(ui::Labels, second);
    QFETCH(ui::Labels, phone);
    const devsim::Control& control = daemon->control();
    start(model);
    for (const ui::Labels* labels : {&first, &second, &phone}) {
        for (const ui::LabelId& label : *labels) {
            // Before any level has been read, every meter label shows -160 dB.
            QCOMPARE(startTexts.value(label.objectName()), QStringLiteral("-160 dB"));
        }
    }
    control.set("meter-interval", "20");
    // Channels 0 and 1 feed inputs 1 and 2, and channels 2 and 3 feed the phone meter. The levels
    // differ enough for the labels to be told apart.
    control.generator("0", "sine", 1000, -12.5);
    control.generator("1", "sine", 1000, -31.0);
    control.generator("2", "sine", 1000, -20.0);
    control.generator("3", "sine", 1000, -26.0);
    // Waits until the device reports all four levels before comparing labels.
    control.waitFor([](const nlohmann::json& d) {
        const auto& levels = d["inputLevelsDb"];
        return levels[0] == -12.5 && levels[1] == -31.0 && levels[2] == -20.0 && levels[3] == -26.0;
    });

    // The meter timer keeps running: the labels follow what the device reports.
    const auto shows = [&](const ui::Labels& labels, auto levelOf) {
        for (const ui::LabelId& label : labels) {
            QTRY_COMPARE(find<QLabel>(label)->text(), meterText(levelOf(deviceState()["meterLevels"])));
        }
    };
    shows(first, [](const nlohmann::json& m) { return m[0].get<int32_t>(); });
    shows(second, [](const nlohmann::json& m) { return m[1].get<int32_t>(); });
    // The phone label shows the average of channels 2 and 3, not either one.
    shows(phone,
          [](const nlohmann::json& m) { return phoneAverage(m[2].get<int32_t>(), m[3].get<int32_t>()); });
    // The level is shown with one decimal.
    QCOMPARE(find<QLabel>(first.first())->text(), QStringLiteral("-12.5 dB"));
    if (!second.isEmpty()) {
        QCOMPARE(find<QLabel>(second.first())->text(), QStringLiteral("-31.0 dB"));
    }
    // Silence has no level in dB.
    control.generator("0", "silence");
    QTRY_COMPARE(find<QLabel>(first.first())->text(), QStringLiteral("-inf dB"));
}

void PanelMetersTest::phoneMeterAveragesWithoutOverflow_data() {
    addModelRows({"rv1", "rv2", "rv2max"});
}

void PanelMetersTest::phoneMeterAveragesWithoutOverflow() {
    QFETCH(QString, model);
    start(model);
    const ui::LabelId label =
        model == QLatin1String("rv1") ? ui::phoneMeterLabel : ui::phoneToHeadphoneMeterLabel;
    const devsim::Control& control = daemon->control();
    control.set("meter-interval", "20");
    // A 1 kHz tone at 0 dBFS peaks at exactly 2147483647 (48 samples a period).
    control.generator("2", "sine", 1000, 0.0);
    control.generator("3", "sine", 1000, 0.0);
    control.waitFor([](const nlohmann::json& d) {
        return d["meterLevels"][2] == kFullScale && d["meterLevels"][3] == kFullScale;
    });
    // Both channels at full scale average to full scale, 0.0 dB, though their sum would overflow
    // int32.
    QTRY_COMPARE(find<QLabel>(label)->text(), QStringLiteral("0.0 dB"));

    control.generator("3", "silence");
    control.waitFor([](const nlohmann::json& d) { return d["meterLevels"][3] == 0; });
    // One channel silent halves the average: 20·log10(0.5) ≈ -6.0 dB.
    QTRY_COMPARE(find<QLabel>(label)->text(), QStringLiteral("-6.0 dB"));
}

void PanelMetersTest::failingMeterReadKeepsTheLastText_data() {
    addModelRows();
}

void PanelMetersTest::failingMeterReadKeepsTheLastText() {
    QFETCH(QString, model);
    const devsim::Control& control = daemon->control();
    // Every read fails from the start, also those of the panel's own timer
    // while it is being shown, which on a slow machine may tick first.
    start(model, [&] { control.failCode(IOCTL_MIXER_READ_METERS, 100000, ERROR_GEN_FAILURE); });
    // Single-input models have inputMeterLabel, the rv2 models mic1MeterLabel.
    const ui::LabelId label = panel->findChild<QLabel*>(ui::inputMeterLabel.objectName())
                                  ? ui::inputMeterLabel
                                  : ui::mic1MeterLabel;
    control.set("meter-interval", "20");

    // Failing before any success: the start text stays.
    refreshMeters();
    // A failed read before any success leaves the start text, and the failure is the last line
    // logged.
    QCOMPARE(find<QLabel>(label)->text(), QStringLiteral("-160 dB"));
    QCOMPARE(log.last(), QStringLiteral("Failed to read meter data from driver."));
    // Faults are cleared so that the reads below succeed.
    control.clearFaults();

    control.generator("0", "sine", 1000, -10.0);
    control.waitFor([](const nlohmann::json& d) { return d["inputLevelsDb"][0] == -10.0; });
    refreshMeters();
    QCOMPARE(find<QLabel>(label)->text(), QStringLiteral("-10.0 dB"));

    control.generator("0", "sine", 1000, -40.0);
    control.waitFor([](const nlohmann::json& d) { return d["inputLevelsDb"][0] == -40.0; });
    // Two failing reads keep the last good text, -10.0 dB, and each logs the failure once. The
    // third read succeeds and shows -40.0 dB.
    control.failCode(IOCTL_MIXER_READ_METERS, 2, ERROR_GEN_FAILURE);
    const qsizetype logged = log.size();
    refreshMeters();
    refreshMeters();
    QCOMPARE(find<QLabel>(label)->text(), QStringLiteral("-10.0 dB"));
    QCOMPARE(log.mid(logged).count(QStringLiteral("Failed to read meter data from driver.")), 2);
    refreshMeters();
    QCOMPARE(find<QLabel>(label)->text(), QStringLiteral("-40.0 dB"));
}

void PanelMetersTest::barsStandBesideTheirReadouts_data() {
    addBarModelRows();
}

void PanelMetersTest::barsStandBesideTheirReadouts() {
    QFETCH(QString, model);
    start(model);
    const BarPlaces places = barPlacesOf(model);
    // Exactly one LevelMeter for each place listed for the model.
    QCOMPARE(panel->findChildren<LevelMeter*>().size(), places.size());
    for (const BarPlace& place : places) {
        auto* bar = find<LevelMeter>(place.bar);
        const QRect control = find(place.control)->geometry();
        const QRect readout = find<QLabel>(place.readout)->geometry();
        const QRect at = bar->geometry();
        // Every bar is visible and 6 pixels wide.
        QVERIFY2(bar->isVisible() && bar->width() == 6, place.bar.name);
        // No item of the layout: the panel is laid out as with the numbers alone.
        QVERIFY2(!inLayout(panel->layout(), bar), place.bar.name);
        // Tops line up with the control. A left bar ends 8 px left of the control and shares its
        // bottom. A right bar starts 8 px right of it and ends at the readout's bottom.
        QCOMPARE(at.top(), control.top());
        if (place.left) {
            QCOMPARE(at.right(), control.left() - 8);
            QCOMPARE(at.bottom(), control.bottom());
        } else {
            QCOMPARE(at.left(), control.right() + 8);
            QCOMPARE(at.bottom(), readout.bottom());
        }
        // It covers nothing else of the panel.
        for (QWidget* other : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other != bar && other->isVisible()) {
                QVERIFY2(
                    !other->geometry().intersects(at),
                    qPrintable(
                        QStringLiteral("%1 covers %2").arg(place.bar.objectName(), other->objectName())));
            }
        }
    }
}

void PanelMetersTest::barsFollowTheDeviceLevels_data() {
    addBarModelRows();
}

void PanelMetersTest::barsFollowTheDeviceLevels() {
    QFETCH(QString, model);
    start(model);
    // The rv2 models show mic1 meters, while rv1 and qs show an input meter.
    const bool dual = model.startsWith(QLatin1String("rv2"));
    const ui::BarId firstBar = dual ? ui::mic1MeterBar : ui::inputMeterBar;
    const ui::LabelId firstReadout = dual ? ui::mic1MeterLabel : ui::inputMeterLabel;
    auto* bar = find<LevelMeter>(firstBar);
    // Before any read the bar stands at its floor.
    QCOMPARE(bar->barDb(), LevelMeter::kFloorDb);
    const devsim::Control& control = daemon->control();
    control.set("meter-interval", "20");
    control.generator("0", "sine", 1000, -12.5);
    control.generator("2", "sine", 1000, -20.0);
    control.generator("3", "sine", 1000, -20.0);
    control.waitFor([](const nlohmann::json& d) {
        const auto& levels = d["inputLevelsDb"];
        return levels[0] == -12.5 && levels[2] == -20.0 && levels[3] == -20.0;
    });
    // One explicit refresh, so the bar takes the same read as the readout.
    refreshMeters();
    // The same read as the number.
    QVERIFY(std::abs(bar->barDb() - (-12.5)) < 0.05);
    QVERIFY(!bar->clipped());
    // Bars whose names start with "phone" show the phone level; two channels at -20 dB average to
    // -20 dB.
    for (LevelMeter* phone : panel->findChildren<LevelMeter*>()) {
        if (phone->objectName().startsWith(QLatin1String("phone"))) {
            QVERIFY(std::abs(phone->barDb() - (-20.0)) < 0.05);
        }
    }

    // Full scale lights the clip.
    control.generator("0", "sine", 1000, 0.0);
    control.waitFor([](const nlohmann::json& d) { return d["meterLevels"][0] == kFullScale; });
    refreshMeters();
    QCOMPARE(find<QLabel>(firstReadout)->text(), QStringLiteral("0.0 dB"));
    // Full scale puts the bar at 0.0 dB and lights the clip.
    QCOMPARE(bar->barDb(), 0.0);
    QVERIFY(bar->clipped());

    // Silence: the number says so at once, the bar falls and the clip stays lit.
    control.generator("0", "silence");
    control.waitFor([](const nlohmann::json& d) { return d["meterLevels"][0] == 0; });
    refreshMeters();
    // After one refresh the bar has only begun to fall, so it is still above -10 dB while its peak
    // holds 0.
    QVERIFY(bar->barDb() > -10.0);
    QVERIFY(bar->peakDb() == 0.0);
    QVERIFY(bar->isAnimating());
    QVERIFY(bar->clipped());
    // A click on the bar puts the clip out.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QVERIFY(!bar->clipped());
}

void PanelMetersTest::meterRefreshRepaintsOnlyTheMeters_data() {
    addBarModelRows();
}

void PanelMetersTest::meterRefreshRepaintsOnlyTheMeters() {
    QFETCH(QString, model);
    start(model);
    // The panel's meter timer is stopped, so only the refreshMeters() below reads and repaints.
    auto* timer = panel->findChild<QTimer*>();
    QVERIFY(timer);
    timer->stop();
    const devsim::Control& control = daemon->control();
    control.set("meter-interval", "20");
    for (const char* channel : {"0", "1", "2", "3"}) {
        control.generator(channel, "sine", 1000, -18.0);
    }
    // Only channels 0 and 1 are waited for.
    control.waitFor([](const nlohmann::json& d) {
        const auto& levels = d["inputLevelsDb"];
        for (int channel = 0; channel < 2; ++channel) {
            if (levels[channel] != -18.0) {
                return false;
            }
        }
        return true;
    });
    // Everything drawn once before counting.
    QTest::qWait(100);
    // The filter goes on after the settling wait, so paints from before the refresh are not
    // counted.
    PaintCounter counter;
    for (QWidget* widget : panel->findChildren<QWidget*>()) {
        widget->installEventFilter(&counter);
    }

    refreshMeters();
    QTest::qWait(100);

    QStringList meters;
    for (const BarPlace& place : barPlacesOf(model)) {
        meters << place.bar.objectName() << place.readout.objectName();
    }
    // Every bar and readout of the model must have been repainted at least once.
    for (const QString& meter : std::as_const(meters)) {
        QVERIFY2(counter.painted.value(panel->findChild<QWidget*>(meter)) > 0,
                 qPrintable(meter + " not drawn"));
    }
    // Any other widget that got a paint event fails the test, its class named in the message.
    for (auto it = counter.painted.begin(); it != counter.painted.end(); ++it) {
        QVERIFY2(meters.contains(it.key()->objectName()),
                 qPrintable(QStringLiteral("%1 (%2) drawn again")
                                .arg(it.key()->objectName(), it.key()->metaObject()->className())));
    }
}

#include "meters_test.moc"
