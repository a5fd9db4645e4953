// The panels without a mouse: keys turn knobs and switch buttons through the
// same handlers as the mouse, Tab walks the strips in order, and a screen
// reader hears every control's name and state and every change.
#include "panelfixture.h"

#include "accessibilitywatch.h"
#include "button.h"
#include "knob.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>

using namespace fixture;
using ui::Press;
using ui::Turn;

namespace {

// Keys each expected text by the control's object name, so a widget found at run time can look up
// its own text. The caller compares the map's size with the table's size to catch a name that
// appears twice.
StringMap byName(const ui::ControlTexts& texts) {
    StringMap map;
    for (const auto& [control, text] : texts) {
        map.insert(control.objectName(), text);
    }
    return map;
}

} // namespace

// Each test slot pairs with a _data slot that gives one row per panel model. Each test calls
// start() with the model's name before touching any control. The fixture provides the panel, the
// log, the device writes and the state file that the tests read.
class PanelAccessibilityTest : public PanelFixture {
    Q_OBJECT

  private slots:
    void keysTurnKnobsThroughTheirHandler_data();
    void keysTurnKnobsThroughTheirHandler();
    void keysSwitchButtonsThroughTheirHandler_data();
    void keysSwitchButtonsThroughTheirHandler();
    void tabWalksTheStripsInOrder_data();
    void tabWalksTheStripsInOrder();
    void controlsAreNamedForScreenReaders_data();
    void controlsAreNamedForScreenReaders();
    void changesAreAnnouncedToScreenReaders_data();
    void changesAreAnnouncedToScreenReaders();
};
PANEL_TEST(PanelAccessibilityTest);

// The rows cover several keys. Up moves one step (10 to 11). PageDown moves six (-20 to -26). Home
// and End jump to an end (-75 to -80, 5 to 42). Up at the top leaves the value as it is (6 stays
// 6). micChannel is 1-based.
void PanelAccessibilityTest::keysTurnKnobsThroughTheirHandler_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::KnobId>("knob");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("key_");
    QTest::addColumn<int>("micChannel"); // 0: not a gain knob
    QTest::newRow("rv2 mic1 up") << "rv2" << ui::mic1Knob << Qt::Key_Up << 10 << 11 << "Dial/Mic1Value" << 1;
    QTest::newRow("qs gain end") << "qs" << ui::micKnob << Qt::Key_End << 5 << 42 << "Dial/MicValue" << 1;
    QTest::newRow("rv1 headphone page down")
        << "rv1" << ui::headphoneKnob << Qt::Key_PageDown << -20 << -26 << "Dial/HeadphoneValue" << 0;
    QTest::newRow("rv2max phone to speaker home")
        << "rv2max" << ui::phoneToSpeakerKnob << Qt::Key_Home << -75 << -80 << "Dial/OtgToSPValue" << 0;
    QTest::newRow("rv2 speaker up at maximum")
        << "rv2" << ui::speakerKnob << Qt::Key_Up << 6 << 6 << "Dial/SpeakerValue" << 0;
}

// The same change is made twice, first by key and then by wheel notches. The test checks that both
// paths end in the same last device write and the same log lines.
void PanelAccessibilityTest::keysTurnKnobsThroughTheirHandler() {
    QFETCH(QString, model);
    QFETCH(ui::KnobId, knob);
    QFETCH(Qt::Key, key);
    QFETCH(int, start);
    QFETCH(int, expected);
    QFETCH(QString, key_);
    QFETCH(int, micChannel);
    this->start(model);
    Knob* dial = find(knob);

    // By key.
    turn(knob, start);
    // Marks taken here count only what the key causes. Every row expects exactly one device write,
    // including the row at the maximum, where the value does not move.
    size_t mark = deviceWrites().size();
    qsizetype logged = log.size();
    sendKey(dial, key);
    QCOMPARE(dial->value, expected);
    auto writes = deviceWrites();
    QCOMPARE(writes.size(), mark + 1);
    const devicecalls::Call byKey = writes.back();
    const QStringList keyLines = log.mid(logged);
    // The saved state under key_ holds the new value as decimal text, for example "11" for the rv2
    // mic1 row.
    QCOMPARE(stateFile().value(key_), QString::number(expected));
    if (micChannel > 0) {
        // micChannel is 1-based, so channel 1 reads the first entry of the device's "mics" array.
        QCOMPARE(deviceState()["mics"][micChannel - 1]["gainDb"].get<double>(), double(expected));
    }

    // The same value reached by the wheel's path sends, saves and logs the same.
    turn(knob, start);
    mark = deviceWrites().size();
    logged = log.size();
    // Sends one notch of ±120 per unit of change. For example, -20 to -26 sends six notches of
    // -120, and 5 to 42 sends 37 notches of +120. When start equals expected, one notch is still
    // sent, upward only for Key_Up, so the at-maximum row presses against its limit as the key
    // did.
    const int steps = std::abs(expected - start);
    for (int i = 0; i < std::max(steps, 1); ++i) {
        const int delta = expected > start || (steps == 0 && key == Qt::Key_Up) ? 120 : -120;
        QWheelEvent wheel(QPointF(30, 30), QPointF(30, 30), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(dial, &wheel);
    }
    writes = deviceWrites();
    // Only the last write is compared, by operation code and by input bytes shown as hex. The
    // writes from earlier notches are not checked.
    QCOMPARE(writes.back().code, byKey.code);
    QCOMPARE(hex(writes.back().input), hex(byKey.input));
    // Compares only the tail of the log, as many lines as the key produced. A multi-notch wheel
    // turn logs more lines in total, but its final step must log what the key logged.
    QCOMPARE(log.mid(log.size() - keyLines.size()), keyLines);
}

// channel is 1-based, field names the device input state that the switch flips, and key_ is its
// entry in the state file. The three rows cover the three activation keys: Space, Return and
// Enter.
void PanelAccessibilityTest::keysSwitchButtonsThroughTheirHandler_data() {
    using ui::InputSwitch;
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::ButtonId>("button");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("channel");
    QTest::addColumn<InputSwitch>("field");
    QTest::addColumn<QString>("key_");
    QTest::newRow("rv1 phantom, space") << "rv1" << ui::phantomButton << Qt::Key_Space << 1
                                        << InputSwitch::phantom << "Button/Mic48VIsChecked";
    QTest::newRow("rv2 mic2 pad, return") << "rv2" << ui::mic2PadButton << Qt::Key_Return << 2
                                          << InputSwitch::pad << "Button/Mic220dBIsChecked";
    QTest::newRow("rv2max mic1 instrument, enter")
        << "rv2max" << ui::mic1InstrumentButton << Qt::Key_Enter << 1 << InputSwitch::instrument
        << "Button/Mic1InstrIsChecked";
}

// The switch must start off. The first key turns it on and the second turns it off, and each press
// is checked on the widget, the device state and the state file.
void PanelAccessibilityTest::keysSwitchButtonsThroughTheirHandler() {
    QFETCH(QString, model);
    QFETCH(ui::ButtonId, button);
    QFETCH(Qt::Key, key);
    QFETCH(int, channel);
    QFETCH(ui::InputSwitch, field);
    QFETCH(QString, key_);
    start(model);
    Button* control = find(button);

    QStringList byKey;
    for (const bool on : {true, false}) {
        const qsizetype logged = log.size();
        sendKey(control, key);
        QCOMPARE(control->status, on);
        QCOMPARE(deviceState()["mics"][channel - 1][deviceField(field)].get<bool>(), on);
        QCOMPARE(stateFile().value(key_), on ? QStringLiteral("true") : QStringLiteral("false"));
        // Collects the log lines of both presses, in order, for comparison with two clicks.
        byKey << log.mid(logged);
    }
    // A click says and sends the same.
    const qsizetype logged = log.size();
    press(button);
    press(button);
    // Two clicks must log exactly the lines of the two key presses, in the same order.
    QCOMPARE(log.mid(logged), byKey);
}

// Gives the expected Tab order per model. For rv2 and rv2max the microphone strips come first,
// then the shared outputs: speaker, then headphone. The lists hold 9, 16, 18 and 5 controls.
void PanelAccessibilityTest::tabWalksTheStripsInOrder_data() {
    using namespace ui;
    QTest::addColumn<QString>("model");
    QTest::addColumn<Controls>("order");
    QTest::newRow("rv1")
        << "rv1"
        << Controls{micKnob,       instrumentButton,    padButton,          phantomButton,       directButton,
                    headphoneKnob, headphoneMuteButton, headphoneDimButton, phoneToHeadphoneKnob};
    const Controls outputs{speakerKnob,   speakerMuteButton,   speakerDimButton,      phoneToSpeakerKnob,
                           headphoneKnob, headphoneMuteButton, headphoneSourceButton, phoneToHeadphoneKnob};
    QTest::newRow("rv2") << "rv2"
                         << Controls{mic1Knob, mic1PadButton, mic1PhantomButton, mic1DirectButton,
                                     mic2Knob, mic2PadButton, mic2PhantomButton, mic2DirectButton} +
                                outputs;
    QTest::newRow("rv2max")
        << "rv2max"
        << Controls{mic1Knob, mic1InstrumentButton, mic1PadButton, mic1PhantomButton, mic1DirectButton,
                    mic2Knob, mic2InstrumentButton, mic2PadButton, mic2PhantomButton, mic2DirectButton} +
               outputs;
    QTest::newRow("qs") << "qs"
                        << Controls{micKnob, directButton, headphoneKnob, headphoneMuteButton,
                                    headphoneDimButton};
}

void PanelAccessibilityTest::tabWalksTheStripsInOrder() {
    QFETCH(QString, model);
    QFETCH(ui::Controls, order);
    start(model);
    // Keyboard focus moves only in the active window, so the test waits for activation before any
    // Tab.
    QVERIFY(QTest::qWaitForWindowActive(panel.get()));

    QStringList names;
    for (const ui::ControlId& control : order) {
        names << control.objectName();
    }
    // Every knob and button takes part.
    QCOMPARE(panel->findChildren<Knob*>().size() + panel->findChildren<Button*>().size(), names.size());
    // Starting on the last control means the first Tab must wrap to the first. After names.size()
    // presses, the walk has visited every control once and is back on the last.
    find<QWidget>(names.last())->setFocus(Qt::OtherFocusReason);
    QStringList visited;
    for (qsizetype i = 0; i < names.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, names);
    // And back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    // From the last control, Backtab must land on the one before it.
    QCOMPARE(QApplication::focusWidget()->objectName(), names.at(names.size() - 2));
}

// Each expected text is "STRIP label | state". The state is a dB value for a knob and on or off
// for a switch. Some switches also change their label with their state: MIC becomes INST, and ASIO
// 1-2 becomes ASIO 5-6.
void PanelAccessibilityTest::controlsAreNamedForScreenReaders_data() {
    using namespace ui;
    QTest::addColumn<QString>("model");
    QTest::addColumn<ControlTexts>("spokenAtStart");
    QTest::addColumn<Actions>("actions");
    QTest::addColumn<ControlTexts>("spokenAfter");
    QTest::newRow("rv1") << "rv1"
                         << ControlTexts{{micKnob, "INPUT Gain | 0 dB"},
                                         {instrumentButton, "INPUT MIC | off"},
                                         {padButton, "INPUT 20dB | off"},
                                         {phantomButton, "INPUT 48V | off"},
                                         {directButton, "INPUT DIRECT | off"},
                                         {headphoneKnob, "HEADPHONE Volume | -80 dB"},
                                         {headphoneMuteButton, "HEADPHONE MUTE | off"},
                                         {headphoneDimButton, "HEADPHONE DIM | off"},
                                         {phoneToHeadphoneKnob, "HEADPHONE Phone To HP Volume | 0 dB"}}
                         << Actions{Turn{micKnob, 30}, Press{instrumentButton}, Turn{headphoneKnob, -12}}
                         << ControlTexts{{micKnob, "INPUT Gain | 30 dB"},
                                         {instrumentButton, "INPUT INST | on"},
                                         {headphoneKnob, "HEADPHONE Volume | -12 dB"}};
    // The output strips shared by rv2 and rv2max. The order of entries is irrelevant because
    // byName keys them by name.
    const ControlTexts outputs{{speakerKnob, "SPEAKER Volume | -80 dB"},
                               {speakerMuteButton, "SPEAKER MUTE | off"},
                               {speakerDimButton, "SPEAKER DIM | off"},
                               {phoneToSpeakerKnob, "SPEAKER Phone To SP Volume | 0 dB"},
                               {headphoneKnob, "HEADPHONE Volume | -80 dB"},
                               {headphoneMuteButton, "HEADPHONE MUTE | off"},
                               {headphoneSourceButton, "HEADPHONE ASIO 1-2 | off"},
                               {phoneToHeadphoneKnob, "HEADPHONE Phone To HP Volume | 0 dB"}};
    const ControlTexts rv2 =
        outputs +
        ControlTexts{{mic1Knob, "MIC1 Gain | 0 dB"},        {mic1PadButton, "MIC1 20dB | off"},
                     {mic1PhantomButton, "MIC1 48V | off"}, {mic1DirectButton, "MIC1 DIRECT | off"},
                     {mic2Knob, "MIC2 Gain | 0 dB"},        {mic2PadButton, "MIC2 20dB | off"},
                     {mic2PhantomButton, "MIC2 48V | off"}, {mic2DirectButton, "MIC2 DIRECT | off"}};
    QTest::newRow("rv2") << "rv2" << rv2
                         << Actions{Turn{mic1Knob, 10}, Press{mic1PhantomButton},
                                    Press{headphoneSourceButton}}
                         << ControlTexts{{mic1Knob, "MIC1 Gain | 19 dB"},
                                         {mic1PhantomButton, "MIC1 48V | on"},
                                         {headphoneSourceButton, "HEADPHONE ASIO 5-6 | on"}};
    const ControlTexts rv2max = rv2 + ControlTexts{{mic1InstrumentButton, "MIC1 MIC | off"},
                                                   {mic2InstrumentButton, "MIC2 MIC | off"}};
    // Lists mic1InstrumentButton with its starting text, which checks that switching mic2's
    // instrument input leaves mic1's switch as it was.
    QTest::newRow("rv2max") << "rv2max" << rv2max
                            << Actions{Turn{mic2Knob, 56}, Press{mic2InstrumentButton},
                                       Press{speakerMuteButton}}
                            << ControlTexts{{mic2Knob, "MIC2 Gain | 65 dB"},
                                            {mic2InstrumentButton, "MIC2 INST | on"},
                                            {speakerMuteButton, "SPEAKER MUTE | on"},
                                            {mic1InstrumentButton, "MIC1 MIC | off"}};
    QTest::newRow("qs") << "qs"
                        << ControlTexts{{micKnob, "MIC Gain | 0 dB"},
                                        {directButton, "MIC DIRECT | off"},
                                        {headphoneKnob, "HEADPHONE Volume | -80 dB"},
                                        {headphoneMuteButton, "HEADPHONE MUTE | off"},
                                        {headphoneDimButton, "HEADPHONE DIM | off"}}
                        << Actions{Turn{headphoneKnob, 6}, Press{headphoneDimButton}}
                        << ControlTexts{{headphoneKnob, "HEADPHONE Volume | 6 dB"},
                                        {headphoneDimButton, "HEADPHONE DIM | on"}};
}

void PanelAccessibilityTest::controlsAreNamedForScreenReaders() {
    QFETCH(QString, model);
    QFETCH(ui::ControlTexts, spokenAtStart);
    QFETCH(ui::Actions, actions);
    QFETCH(ui::ControlTexts, spokenAfter);
    const StringMap atStart = byName(spokenAtStart);
    // A control named twice collapses to one entry, so the two sizes would differ.
    QCOMPARE(atStart.size(), spokenAtStart.size()); // no control named twice in the table
    start(model);

    QList<QWidget*> controls;
    for (Knob* knob : panel->findChildren<Knob*>()) {
        controls << knob;
    }
    for (Button* button : panel->findChildren<Button*>()) {
        controls << button;
    }
    // Together with the per-control lookup below, this keeps the table and the panel's knobs and
    // buttons in one-to-one correspondence. An unlisted control finds no expected text and fails
    // the comparison.
    QCOMPARE(controls.size(), atStart.size());
    QAccessibleInterface* panelFace = QAccessible::queryAccessibleInterface(panel.get());
    QVERIFY(panelFace);
    for (QWidget* control : controls) {
        // Prefixing both sides with the object name makes a failing comparison show which control
        // spoke wrongly.
        QCOMPARE(control->objectName() + QStringLiteral(": ") + spoken(control),
                 control->objectName() + QStringLiteral(": ") + atStart.value(control->objectName()));
        // Reachable from the window, where a screen reader starts.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        // Every control must be a direct accessible child of the panel, not hidden under an
        // intermediate object.
        QVERIFY(face->parent() && face->parent()->object() == panel.get());
        QVERIFY(panelFace->indexOfChild(face) >= 0);
    }

    // Actions run in table order. Afterwards, only the controls listed in spokenAfter are checked
    // again.
    for (const ui::Action& action : actions) {
        act(action);
    }
    for (const auto& [control, text] : spokenAfter) {
        QCOMPARE(control.objectName() + QStringLiteral(": ") + spoken(find<QWidget>(control)),
                 control.objectName() + QStringLiteral(": ") + text);
    }
}

// events lists the announcements in the order they must arrive. A key at the headphone minimum
// must announce nothing. PageUp from the minimum of -80 must announce -74. The source switch must
// announce "checked" and then "name", because its label changes.
void PanelAccessibilityTest::changesAreAnnouncedToScreenReaders_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::ControlId>("control");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("rv2 gain up") << "rv2" << ui::ControlId(ui::mic1Knob) << Qt::Key_Up
                                 << QStringList{"value 10"};
    QTest::newRow("rv1 headphone at minimum stays silent")
        << "rv1" << ui::ControlId(ui::headphoneKnob) << Qt::Key_Down << QStringList{};
    QTest::newRow("qs headphone page up")
        << "qs" << ui::ControlId(ui::headphoneKnob) << Qt::Key_PageUp << QStringList{"value -74"};
    QTest::newRow("rv2 phantom on") << "rv2" << ui::ControlId(ui::mic2PhantomButton) << Qt::Key_Space
                                    << QStringList{"checked"};
    QTest::newRow("rv2 source switch renames itself") << "rv2" << ui::ControlId(ui::headphoneSourceButton)
                                                      << Qt::Key_Space << QStringList{"checked", "name"};
}

void PanelAccessibilityTest::changesAreAnnouncedToScreenReaders() {
    QFETCH(QString, model);
    QFETCH(ui::ControlId, control);
    QFETCH(Qt::Key, key);
    QFETCH(QStringList, events);
    start(model);

    QWidget* target = find<QWidget>(control);
    // The watch is created after start() and just before the key, so it records only events caused
    // by that key.
    AccessibilityWatch watch;
    sendKey(target, key);
    QStringList seen;
    // Only value changes, changes of the checked state and name changes are turned into text.
    // Other events, including state changes that do not touch checked, are ignored, so extra
    // events of those kinds do not fail the test.
    for (const AccessibilityWatch::Event& event : watch.eventsOf(target)) {
        if (event.type == QAccessible::ValueChanged) {
            seen << QStringLiteral("value ") + event.value.toString();
        } else if (event.type == QAccessible::StateChanged && event.changed.checked) {
            seen << QStringLiteral("checked");
        } else if (event.type == QAccessible::NameChanged) {
            seen << QStringLiteral("name");
        }
    }
    QCOMPARE(seen, events);
}

#include "accessibility_test.moc"
