// What the mixer looks like: the four panels, the control gallery, the settings
// dialog and the main window without a device, rendered offscreen with pinned
// fonts and compared with their golden images (goldenimage.h says how to
// regenerate them), and the sizes, margins and order that the layouts fix.

#include "goldenimage.h"
#include "panelmodels.h"
#include "pinnedfonts.h"
#include "shellworld.h"

#include "button.h"
#include "devicebringup.h"
#include "gallery.h"
#include "knob.h"
#include "mainwindow.h"
#include "settings.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// One strip of a panel, left to right: its title, its level or gain knob, its
// buttons in layout order and, on outputs with a phone input, the phone knob.
struct Strip {
    // Decides the expected margins, the button arrangement and on which side of the separator the
    // strip lies.
    bool input;
    QString title;
    // Object name of the strip's main knob, the first knob in layout order.
    QString knob;
    QStringList buttons;
    // Empty when the strip has no phone knob; then exactly one knob is expected.
    QString phoneKnob;
    // Whether the strip's last layout item is a spacer.
    bool stretch;
};
using Strips = QList<Strip>;

// Finds the kPanels entry by name; an unknown name ends the run through qFatal instead of
// returning a reference to nothing.
const PanelModel& panelModel(const QString& name) {
    for (const PanelModel& model : kPanels) {
        if (name == QLatin1String(model.name)) {
            return model;
        }
    }
    qFatal("no panel %s", qPrintable(name));
}

// The widgets of a layout and its nested layouts, in layout order.
QList<QWidget*> widgetsIn(QLayout* layout) {
    // Nested layouts are flattened in place by recursion; items that are neither widget nor
    // layout, such as spacers, add nothing.
    QList<QWidget*> widgets;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget()) {
            widgets << item->widget();
        } else if (item->layout()) {
            widgets << widgetsIn(item->layout());
        }
    }
    return widgets;
}

// Keeps the widgets that qobject_cast accepts as T, in their original order, so index 0 is the
// first such widget in the layout.
template <typename T> QList<T*> only(const QList<QWidget*>& widgets) {
    QList<T*> found;
    for (QWidget* widget : widgets) {
        if (auto* typed = qobject_cast<T*>(widget)) {
            found << typed;
        }
    }
    return found;
}

// Track thickness as drawn at the top of the dial, in pixels: down the middle
// column above the face, each pixel counts by how far its colour has gone from
// the background (the corner pixel) to the track colour.
double drawnArcWidth(Knob& knob) {
    // RGB32 drops alpha, so each pixel is compared as the opaque colour seen on screen.
    const QImage image = knob.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The top-left corner lies outside the round dial, so it shows the plain background.
    const QColor background = image.pixelColor(0, 0);
    const QColor track = knob.trackColor;
    // The face starts below the track and half the gap between the track's inner diameter and the
    // face: a 120-pixel knob with arcWidth 7 and a knobRatio of 0.8 scans 7 + int(0.2 * 106 / 2) =
    // 17 rows.
    const int faceTop =
        knob.arcWidth + static_cast<int>((1 - knob.knobRatio) * (knob.width() - 2 * knob.arcWidth) / 2);
    double width = 0;
    for (int y = 0; y < faceTop; ++y) {
        const QColor pixel = image.pixelColor(knob.width() / 2, y);
        // Only the blue channel is measured; the fraction is clamped to 0..1, so a fully coloured
        // pixel adds 1, one halfway to the track adds 0.5 and pixels beyond either colour add
        // nothing extra.
        width += std::clamp(double(pixel.blue() - background.blue()) / (track.blue() - background.blue()),
                            0.0, 1.0);
    }
    return width;
}

} // namespace

// Registers Strips as a metatype so it can serve as a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(Strips)

class LooksTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void panelMatchesGolden_data();
    void panelMatchesGolden();
    void panelLayout_data();
    void panelLayout();
    void knobArcIsAsWideAsConfigured_data();
    void knobArcIsAsWideAsConfigured();
    void galleryMatchesGolden();
    void settingsDialogMatchesGolden();
    void settingsFailureMatchesGolden_data();
    void settingsFailureMatchesGolden();
    void notConnectedMainWindowMatchesGolden();

  private:
    // The model's panel on the main window's background, shown.
    void showPanel(const QString& model);
    template <typename Widget> Widget* find(const QString& objectName) const;

    // Created anew in init for each test function, so a device plugged by one test never reaches
    // the next.
    std::unique_ptr<ShellWorld> world;
    // The window owns the panel as its central widget, so resetting it deletes the panel; panel
    // itself is only a non-owning pointer.
    std::unique_ptr<QMainWindow> window;
    QWidget* panel = nullptr;
};

// Runs once, before any widget exists, so every rendering in the run uses the same fonts and
// style.
void LooksTest::initTestCase() {
    const QString failure = PinnedFonts::install();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void LooksTest::init() {
    world = std::make_unique<ShellWorld>();
}

// The window, and the panel with it, is destroyed before the world, the reverse of the order
// showPanel builds them in.
void LooksTest::cleanup() {
    window.reset();
    panel = nullptr;
    world.reset();
}

void LooksTest::showPanel(const QString& model) {
    // The virtual device is plugged before the panel is constructed.
    world->control().plug(panelModel(model).devsimModel);
    window = std::make_unique<QMainWindow>();
    window->setStyleSheet(QStringLiteral("QMainWindow { background-color: #2c313c; }"));
    panel = panelModel(model).create();
    window->setCentralWidget(panel);
    window->show();
    // Waiting for exposure gives the layouts their geometry before positions are read or the
    // window is grabbed.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

template <typename Widget> Widget* LooksTest::find(const QString& objectName) const {
    // findChild searches all descendants; a missing name aborts through qFatal, so callers never
    // see null.
    auto* widget = panel->findChild<Widget*>(objectName);
    if (!widget) {
        qFatal("no control %s", qPrintable(objectName));
    }
    return widget;
}

void LooksTest::panelMatchesGolden_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("pressed"); // buttons switched on
    QTest::addColumn<QString>("gainKnob");
    QTest::addColumn<QString>("levelKnob");
    QTest::newRow("rv1") << "rv1" << QStringList{"directButton", "instrumentButton"} << "micKnob"
                         << "headphoneKnob";
    QTest::newRow("rv2") << "rv2" << QStringList{"mic1PhantomButton", "headphoneSourceButton"} << "mic1Knob"
                         << "speakerKnob";
    QTest::newRow("rv2max") << "rv2max"
                            << QStringList{"mic1PhantomButton", "mic2InstrumentButton", "speakerMuteButton"}
                            << "mic2Knob"
                            << "headphoneKnob";
    QTest::newRow("qs") << "qs" << QStringList{"directButton", "headphoneDimButton"} << "micKnob"
                        << "headphoneKnob";
}

void LooksTest::panelMatchesGolden() {
    QFETCH(QString, model);
    QFETCH(QStringList, pressed);
    QFETCH(QString, gainKnob);
    QFETCH(QString, levelKnob);
    showPanel(model);
    // A gain and a level that show part of their arcs, switches on, and meters
    // with fixed levels after one refresh.
    find<Knob>(gainKnob)->setValue(20);
    find<Knob>(levelKnob)->setValue(-20);
    for (const QString& button : pressed) {
        QTest::mouseClick(find<Button>(button), Qt::LeftButton);
    }
    const devsim::Control& control = world->control();
    control.set("meter-interval", "20");
    // Each of the four channels gets its own level, so every meter in the golden shows a distinct
    // reading.
    control.generator("0", "sine", 1000, -12.5);
    control.generator("1", "sine", 1000, -31.0);
    control.generator("2", "sine", 1000, -20.0);
    control.generator("3", "sine", 1000, -26.0);
    // Settled once each input reads its generator's level after the gain.
    control.waitFor([](const nlohmann::json& device) {
        for (int channel = 0; channel < 4; ++channel) {
            const auto& generator = device["generators"][channel];
            const auto& level = device["inputLevelsDb"][channel];
            // The expected reading is the generator level plus the gain, capped at 0 dB: -31 under
            // a 20 dB gain should read -11, while -12.5 under the same gain caps at 0.
            const double expected =
                std::min(0.0, generator["levelDb"].get<double>() + generator["gainDb"].get<double>());
            // A null level means the channel has not been measured yet; the wait continues until
            // all four are within 0.05 dB.
            if (level.is_null() || std::abs(level.get<double>() - expected) > 0.05) {
                return false;
            }
        }
        return true;
    });
    // findChild returns the first QTimer under the panel; it is taken as the meter refresh timer.
    auto* meterTimer = panel->findChild<QTimer*>();
    QVERIFY(meterTimer);
    // Stopped so no later refresh changes the meters between this refresh and the grab.
    meterTimer->stop();
    // Invoking the timeout signal from this thread runs the connected refresh once, right now,
    // instead of waiting for the interval.
    QVERIFY(QMetaObject::invokeMethod(meterTimer, "timeout"));
    // The rv2 and rv2max panels name their first meter mic1MeterLabel; rv1 and qs name it
    // inputMeterLabel.
    const QString meter = model.startsWith(QLatin1String("rv2")) ? QStringLiteral("mic1MeterLabel")
                                                                 : QStringLiteral("inputMeterLabel");
    // Guards against grabbing a meter that still reads "-160 dB".
    QVERIFY(find<QLabel>(meter)->text() != QLatin1String("-160 dB"));

    // The whole window is grabbed, its background included, and compared with "panel_" plus the
    // model, for example panel_rv2.
    const QString mismatch = GoldenImage::compare(window->grab().toImage(), QStringLiteral("panel_") + model);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void LooksTest::panelLayout_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<Strips>("strips");
    const Strip headphoneRv1{false,
                             "HEADPHONE",
                             "headphoneKnob",
                             {"headphoneMuteButton", "headphoneDimButton"},
                             "phoneToHeadphoneKnob",
                             true};
    QTest::newRow("rv1") << "rv1"
                         << Strips{{true,
                                    "INPUT",
                                    "micKnob",
                                    {"instrumentButton", "padButton", "phantomButton", "directButton"},
                                    {},
                                    false},
                                   headphoneRv1};
    // Both RV2 models have these two output strips, so rv2 and rv2max share them.
    const Strips outputsRv2{{false,
                             "SPEAKER",
                             "speakerKnob",
                             {"speakerMuteButton", "speakerDimButton"},
                             "phoneToSpeakerKnob",
                             true},
                            {false,
                             "HEADPHONE",
                             "headphoneKnob",
                             {"headphoneMuteButton", "headphoneSourceButton"},
                             "phoneToHeadphoneKnob",
                             true}};
    QTest::newRow("rv2") << "rv2"
                         << Strips{{true,
                                    "MIC1",
                                    "mic1Knob",
                                    {"mic1PadButton", "mic1PhantomButton", "mic1DirectButton"},
                                    {},
                                    true},
                                   {true,
                                    "MIC2",
                                    "mic2Knob",
                                    {"mic2PadButton", "mic2PhantomButton", "mic2DirectButton"},
                                    {},
                                    true},
                                   outputsRv2[0],
                                   outputsRv2[1]};
    QTest::newRow("rv2max")
        << "rv2max"
        << Strips{{true,
                   "MIC1",
                   "mic1Knob",
                   {"mic1InstrumentButton", "mic1PadButton", "mic1PhantomButton", "mic1DirectButton"},
                   {},
                   true},
                  {true,
                   "MIC2",
                   "mic2Knob",
                   {"mic2InstrumentButton", "mic2PadButton", "mic2PhantomButton", "mic2DirectButton"},
                   {},
                   true},
                  outputsRv2[0],
                  outputsRv2[1]};
    // The qs headphone strip has no phone knob, so exactly one knob is expected there.
    QTest::newRow("qs") << "qs"
                        << Strips{{true, "MIC", "micKnob", {"directButton"}, {}, false},
                                  {false,
                                   "HEADPHONE",
                                   "headphoneKnob",
                                   {"headphoneMuteButton", "headphoneDimButton"},
                                   {},
                                   true}};
}

void LooksTest::panelLayout() {
    QFETCH(QString, model);
    QFETCH(Strips, strips);
    showPanel(model);

    // A top layout that is not a QHBoxLayout yields null here and fails the test.
    auto* row = qobject_cast<QHBoxLayout*>(panel->layout());
    QVERIFY(row);
    QCOMPARE(row->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(row->alignment(), Qt::AlignCenter);
    // Input strips, the separator, output strips.
    QCOMPARE(row->count(), strips.size() + 1);
    int previousRight = -1;
    // i walks the layout items and s the expected strips; from the separator on, s trails i by
    // one.
    for (int i = 0, s = 0; i < row->count(); ++i) {
        QLayoutItem* item = row->itemAt(i);
        if (auto* separator = qobject_cast<QFrame*>(item->widget())) {
            // The separator must fall exactly where the inputs end: the strip before it is an
            // input and the one after it an output.
            QVERIFY2(s > 0 && !strips[s].input && strips[s - 1].input,
                     "separator between inputs and outputs");
            QCOMPARE(separator->frameShape(), QFrame::VLine);
            QCOMPARE(separator->frameShadow(), QFrame::Sunken);
            QCOMPARE(separator->width(), 1);
            QCOMPARE(separator->styleSheet(), QStringLiteral("background-color: #555555;"));
            // previousRight carries the right edge of the last item checked, which keeps the whole
            // row in left-to-right order.
            QVERIFY(separator->x() >= previousRight);
            QVERIFY(separator->height() > 200);
            previousRight = separator->geometry().right();
            continue;
        }
        // Only strip items advance s, so the separator consumes no expected entry.
        const Strip& expected = strips[s++];
        const QByteArray where = expected.title.toUtf8();
        auto* strip = qobject_cast<QVBoxLayout*>(item->layout());
        QVERIFY2(strip, where.constData());
        // The wider margin, 20 pixels, always lies on the side facing the separator.
        QCOMPARE(strip->contentsMargins(),
                 expected.input ? QMargins(10, 10, 20, 10) : QMargins(20, 10, 10, 10));
        if (!expected.input) {
            QCOMPARE(strip->alignment(), Qt::AlignCenter);
        }
        // The strip's last item is a spacer exactly when the expectation says stretch.
        QCOMPARE(strip->itemAt(strip->count() - 1)->spacerItem() != nullptr, expected.stretch);

        // Strips lie left to right in their order.
        QVERIFY2(strip->geometry().left() >= previousRight, where.constData());
        previousRight = strip->geometry().right();

        const QList<QWidget*> widgets = widgetsIn(strip);
        // The first widget in layout order must be the strip's title label; anything else casts to
        // null and fails.
        auto* title = qobject_cast<QLabel*>(widgets.first());
        QVERIFY2(title, where.constData());
        QCOMPARE(title->text(), expected.title);
        QCOMPARE(title->styleSheet(), QStringLiteral("font-weight: bold; font-size: 12px; color: white;"));

        const QList<Knob*> knobs = only<Knob>(widgets);
        QCOMPARE(knobs.size(), expected.phoneKnob.isEmpty() ? 1 : 2);
        // only keeps layout order and the main knob comes first, so index 0 is the main knob and
        // index 1 the phone knob.
        Knob* knob = knobs[0];
        QCOMPARE(knob->objectName(), expected.knob);
        QCOMPARE(knob->size(), QSize(120, 120));
        // Equal minimum and maximum sizes keep the layout from resizing the knob.
        QCOMPARE(knob->minimumSize(), knob->maximumSize());
        QCOMPARE(knob->arcWidth, 7);
        QVERIFY2(knob->y() > title->geometry().bottom(), where.constData());
        if (!expected.phoneKnob.isEmpty()) {
            Knob* phone = knobs[1];
            QCOMPARE(phone->objectName(), expected.phoneKnob);
            QCOMPARE(phone->size(), QSize(70, 70));
            QCOMPARE(phone->minimumSize(), phone->maximumSize());
            QCOMPARE(phone->arcWidth, 3);
            QCOMPARE(phone->fontSize, 10);
            QVERIFY(phone->y() > knob->geometry().bottom());
            // findChildren searches the strip's nested layouts, and indexOf picks out the
            // horizontal row that holds the phone knob.
            const auto phoneRows = strip->findChildren<QHBoxLayout*>();
            const auto phoneRowIt =
                std::find_if(phoneRows.begin(), phoneRows.end(),
                             [&](QHBoxLayout* layout) { return layout->indexOf(phone) >= 0; });
            QVERIFY(phoneRowIt != phoneRows.end());
            QCOMPARE((*phoneRowIt)->spacing(), 8);
        }

        QStringList buttonNames;
        const QList<Button*> buttons = only<Button>(widgets);
        for (Button* button : buttons) {
            buttonNames << button->objectName();
            // Width pinned at 80 by equal minimum and maximum; the height is pinned at 40 only for
            // output buttons.
            QCOMPARE(button->width(), 80);
            QCOMPARE(button->minimumWidth(), 80);
            QCOMPARE(button->maximumWidth(), 80);
            QVERIFY(button->y() > knob->geometry().bottom());
            if (!expected.input) {
                QCOMPARE(button->height(), 40);
            }
        }
        // Compares names in layout order, so a button in the wrong place fails even if the set of
        // names is right.
        QCOMPARE(buttonNames, expected.buttons);
        // Input buttons stand in a column, output buttons side by side.
        for (int b = 1; b < buttons.size(); ++b) {
            if (expected.input) {
                QCOMPARE(buttons[b]->x(), buttons[b - 1]->x());
                // Each input button starts below the bottom of the one above it, so they never
                // overlap.
                QVERIFY(buttons[b]->y() > buttons[b - 1]->geometry().bottom());
            } else {
                QCOMPARE(buttons[b]->y(), buttons[b - 1]->y());
                QVERIFY(buttons[b]->x() > buttons[b - 1]->geometry().right());
            }
        }
    }
}

void LooksTest::knobArcIsAsWideAsConfigured_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("knob");
    QTest::newRow("rv2 gain") << "rv2"
                              << "mic1Knob";
    QTest::newRow("rv2 speaker") << "rv2"
                                 << "speakerKnob";
    QTest::newRow("rv2 phone") << "rv2"
                               << "phoneToSpeakerKnob";
    QTest::newRow("rv1 phone") << "rv1"
                               << "phoneToHeadphoneKnob";
}

void LooksTest::knobArcIsAsWideAsConfigured() {
    QFETCH(QString, model);
    QFETCH(QString, knob);
    showPanel(model);
    // find aborts if the panel has no knob of that name.
    auto* dial = find<Knob>(knob);
    // At its minimum the top of the dial shows the track alone.
    dial->setValue(dial->minimum);
    const double width = drawnArcWidth(*dial);
    // The two antialiased edges add a little; a pixel more or less is a fault.
    QVERIFY2(std::abs(width - dial->arcWidth) < 0.75,
             qPrintable(QStringLiteral("%1 draws its arc %2 pixels wide").arg(knob).arg(width)));
}

// The gallery is shown as its own window, with no device plugged and no panel.
void LooksTest::galleryMatchesGolden() {
    Gallery gallery;
    gallery.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gallery));
    const QString mismatch = GoldenImage::compare(gallery.grab().toImage(), QStringLiteral("gallery"));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void LooksTest::settingsDialogMatchesGolden() {
    Settings dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(40, 10, 40, 40));
    QCOMPARE(layout->spacing(), 15);
    QStringList shown;
    // The flattened layout order is the order a reader sees; combo boxes appear as their first
    // item in brackets and push buttons as their text in parentheses.
    for (QWidget* widget : widgetsIn(layout)) {
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            shown << label->text();
        } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
            shown << QStringLiteral("[%1]").arg(box->itemText(0));
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            shown << QStringLiteral("(%1)").arg(button->text());
        }
    }
    // The whole sequence is compared, including the "USB Error" label that follows the OK button.
    QCOMPARE(shown, (QStringList{"Settings", "Buffer Size", "[48]", "USB Latency Size", "[8]", "Safe Mode",
                                 "[Disabled]", "(OK)", "USB Error"}));

    const QString mismatch = GoldenImage::compare(dialog.grab().toImage(), QStringLiteral("settings"));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void LooksTest::settingsFailureMatchesGolden_data() {
    QTest::addColumn<DeviceBringUp::Recovery>("recovery");
    QTest::addColumn<QString>("golden");
    QTest::newRow("audio running again")
        << DeviceBringUp::Recovery::AudioRestarted << "settings_failure_restarted";
    QTest::newRow("audio stopped") << DeviceBringUp::Recovery::AudioStopped << "settings_failure_stopped";
}

// The message a person reads when the device refused a setting: between the
// options and "OK", wrapped inside the dialog, nothing else moved.
void LooksTest::settingsFailureMatchesGolden() {
    QFETCH(DeviceBringUp::Recovery, recovery);
    QFETCH(QString, golden);
    Settings dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Emits the bring-up's failure signal directly, as if setting the buffer size had failed,
    // without any device or bring-up run.
    emit dialog.bringUp().stepFailed(DeviceBringUp::Option::BufferSize, recovery);
    QCoreApplication::processEvents(); // the layout request the new text posted

    auto* failure = dialog.findChild<QLabel*>("failureLabel");
    QVERIFY(failure != nullptr && failure->isVisible());
    auto* ok = dialog.findChild<QPushButton*>("okButton");
    QVERIFY(ok != nullptr);
    // The failure text must end strictly above the OK button.
    QCOMPARE_LT(failure->geometry().bottom(), ok->geometry().top());
    // The label must lie entirely inside the dialog.
    QVERIFY(dialog.rect().contains(failure->geometry()));
    // Every wrapped line shows: the label is as tall as its text needs at its width.
    QCOMPARE_GE(failure->height(), failure->heightForWidth(failure->width()));

    const QString mismatch = GoldenImage::compare(dialog.grab().toImage(), golden);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void LooksTest::notConnectedMainWindowMatchesGolden() {
    MainWindow mainWindow;
    // No detection pass: the window as it is before the first one.
    for (QTimer* timer : mainWindow.findChildren<QTimer*>()) {
        // All timers are stopped before the window is shown, so no detection timer can fire before
        // the grab.
        timer->stop();
    }
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
    const QList<QLabel*> labels = mainWindow.findChildren<QLabel*>();
    // The not-connected message must be the window's only label.
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels[0]->text(), QStringLiteral("声卡未连接！"));

    const QString mismatch =
        GoldenImage::compare(mainWindow.grab().toImage(), QStringLiteral("mainwindow_not_connected"));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// QTEST_MAIN creates the application object before the test functions run, which
// PinnedFonts::install needs in initTestCase.
QTEST_MAIN(LooksTest)
#include "tst_looks.moc"
