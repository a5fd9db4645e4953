/*
 * Drives Knob with hand-built mouse, wheel, key and accessibility input and checks the values it
 * emits through valueChangedSig, the pixels it paints and the events an AccessibilityWatch
 * records. The helpers deliver events straight to the widget with sendEvent, so most tests never
 * show the knob; only the editor and focus-ring tests show it and wait for it to become active.
 * Data-driven tests set minimum, maximum, displayOffset and value as plain fields through Range,
 * which bypasses setValue and its clamping. Painting tests give arc, track and text pure red, blue
 * and green and count matching pixels in a grab.
 */
#include "accessibilitywatch.h"
#include "knob.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// The three fields set on a knob before a test; volume is {-80, 6, 0} and gain {0, 56, 9}
// throughout.
struct Range {
    int minimum;
    int maximum;
    int displayOffset;
};

// Plain field writes: nothing is clamped and nothing emitted, so a value outside the range can be
// set, as one key row does with 40.
void configure(Knob& knob, Range range, int value) {
    knob.minimum = range.minimum;
    knob.maximum = range.maximum;
    knob.displayOffset = range.displayOffset;
    knob.value = value;
}

// The int argument of each valueChangedSig emission, in order.
QList<int> emitted(const QSignalSpy& spy) {
    QList<int> values;
    for (const QList<QVariant>& args : spy)
        values.append(args.at(0).toInt());
    return values;
}

// The changing button and the held buttons are passed separately, so a move can report held
// buttons without any press having been sent.
void sendMouse(Knob& knob, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, QPointF(pos), knob.mapToGlobal(QPointF(pos)), button, buttons, modifiers);
    QCoreApplication::sendEvent(&knob, &event);
}

// A move with no button changing; only `held` tells the knob which buttons are down.
void dragTo(Knob& knob, QPoint pos, Qt::MouseButtons held = Qt::LeftButton) {
    sendMouse(knob, QEvent::MouseMove, pos, Qt::NoButton, held);
}

// Only the vertical angle delta is set, with no pixel delta, at the knob's centre.
void sendWheel(Knob& knob, int deltaY) {
    const QPointF pos(knob.width() / 2, knob.height() / 2);
    QWheelEvent event(pos, knob.mapToGlobal(pos), QPoint(), QPoint(0, deltaY), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&knob, &event);
}

// Types like a keyboard does, character by character, so that any script reaches
// the editor unchanged.
void typeText(QLineEdit* editor, const QString& text) {
    // Each key carries the character only, with Qt::Key_unknown as the key code.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(editor, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(editor, &release);
    }
}

// RGB32 so that pixel() returns values comparable with the QColor constants.
QImage render(Knob& knob) {
    return knob.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Inclusive tolerance on each channel; 8 by default for exact colours, wider where antialiasing
// blends edges.
bool near(QRgb pixel, QColor colour, int tolerance = 8) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance &&
           std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

int countNear(const QImage& image, QColor colour, int tolerance = 8) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += near(image.pixel(x, y), colour, tolerance);
    return count;
}

// Pixel on the centre line of the arcs, t = 0 at the lower-left start, 1 at the
// lower-right end, going clockwise through the top.
QRgb arcPixel(const QImage& image, int arcWidth, double t) {
    // For a 120-px knob with arcWidth 7: radius (120 - 14) / 2 = 53 around centre 60; t = 0.5
    // gives theta 90 degrees and the pixel (60, 7), at the top.
    const double radius = (image.width() - 2 * arcWidth) / 2.0;
    const double centre = image.width() / 2.0;
    // 225 degrees at t = 0 sweeping 270 degrees clockwise to -45 degrees at t = 1, leaving the
    // bottom quarter open.
    const double theta = (225.0 - 270.0 * t) * std::numbers::pi / 180.0;
    // Image y grows downward, so the sine is subtracted.
    return image.pixel(int(std::floor(centre + radius * std::cos(theta))),
                       int(std::floor(centre - radius * std::sin(theta))));
}

// Press only, no release; the auto-repeat flag lets a test send a held key.
void sendKey(QWidget& widget, int key, bool autoRepeat = false) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(&widget, &press);
}

// Pixels of `colour` on the circle of the focus ring, sampled all round it.
int ringPixels(const QImage& image, const Knob& knob, QColor colour) {
    // The circle sampled lies halfway between width/2 - 1.5 * arcWidth and knobRatio * (width - 2
    // * arcWidth) / 2.
    const double a = knob.arcWidth;
    const double radius =
        ((knob.width() / 2.0 - 1.5 * a) + knob.knobRatio * (knob.width() - 2 * a) / 2.0) / 2.0;
    int count = 0;
    // 36 samples, one every 10 degrees, so the count runs from 0 to 36.
    for (int degrees = 0; degrees < 360; degrees += 10) {
        const double theta = degrees * std::numbers::pi / 180.0;
        const int x = int(std::floor(knob.width() / 2.0 + radius * std::cos(theta)));
        const int y = int(std::floor(knob.height() / 2.0 - radius * std::sin(theta)));
        count += near(image.pixel(x, y), colour, 60);
    }
    return count;
}

// The values announced for `knob`, in order.
QList<int> announced(const AccessibilityWatch& watch, const Knob& knob) {
    // Values of ValueChanged events only; other accessibility events about the knob are skipped.
    QList<int> values;
    for (const AccessibilityWatch::Event& event : watch.eventsOf(&knob))
        if (event.type == QAccessible::ValueChanged)
            values.append(event.value.toInt());
    return values;
}

// Pure primaries, far apart on every channel, so that even a tolerance of 60 cannot mistake one
// for another.
const QColor kArc(255, 0, 0);
const QColor kTrack(0, 0, 255);
const QColor kText(0, 255, 0);

// Whether pressesAndDoubleClicks sends a single press or a double click.
enum class Gesture { Press, DoubleClick };

} // namespace

// Registers the types so they can be used as test data columns and fetched with QFETCH.
Q_DECLARE_METATYPE(Range)
Q_DECLARE_METATYPE(Gesture)

class KnobTest : public QObject {
    Q_OBJECT

  private slots:
    void metaObjectMembers();
    void setValueClampsAndAlwaysEmits_data();
    void setValueClampsAndAlwaysEmits();
    void dragSteps_data();
    void dragSteps();
    void dragStartsFromPreviousDragPosition();
    void dragNeedsLeftButton();
    void wheelSteps_data();
    void wheelSteps();
    void pressesAndDoubleClicks_data();
    void pressesAndDoubleClicks();
    void editorOpensOnValueText_data();
    void editorOpensOnValueText();
    void typedValue_data();
    void typedValue();
    void editingEndsOnFocusLoss();
    void destroyedWhileEditing();
    void textShowsOffsetExceptAtZero_data();
    void textShowsOffsetExceptAtZero();
    void arcsFollowValue_data();
    void arcsFollowValue();
    void noValueArcAtMinimum_data();
    void noValueArcAtMinimum();
    void textOnlyWithShowValue_data();
    void textOnlyWithShowValue();
    void knobWithoutRange();
    void keySteps_data();
    void keySteps();
    void otherKeysAreLeftToTheParent();
    void focusRing_data();
    void focusRing();
    void accessibleDial_data();
    void accessibleDial();
    void accessibleValueAndActionsTurnTheKnob();
    void valueChangeIsAnnounced();
};

// Knob declares exactly two methods of its own, the signal first and the private slot finishEdit()
// second, and no properties.
void KnobTest::metaObjectMembers() {
    const QMetaObject& meta = Knob::staticMetaObject;
    QCOMPARE(meta.className(), "Knob");
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 2);
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());

    const QMetaMethod signal = meta.method(meta.methodOffset());
    QCOMPARE(signal.methodType(), QMetaMethod::Signal);
    QCOMPARE(signal.methodSignature(), QByteArray("valueChangedSig(int)"));
    QCOMPARE(signal.parameterNames(), QList<QByteArray>{"value"});

    const QMetaMethod slot = meta.method(meta.methodOffset() + 1);
    QCOMPARE(slot.methodType(), QMetaMethod::Slot);
    QCOMPARE(slot.access(), QMetaMethod::Private);
    QCOMPARE(slot.methodSignature(), QByteArray("finishEdit()"));
}

// A default knob runs from -80 to 6; setValue clamps to that and emits once, even when the value
// does not change.
void KnobTest::setValueClampsAndAlwaysEmits_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("expected");

    QTest::newRow("inside range") << -80 << -12 << -12;
    QTest::newRow("unchanged value") << -12 << -12 << -12;
    QTest::newRow("above maximum") << 0 << 100 << 6;
    QTest::newRow("below minimum") << 0 << -81 << -80;
    // The smallest int also clamps to -80 rather than misbehaving.
    QTest::newRow("integer limits") << 0 << std::numeric_limits<int>::min() << -80;
}

void KnobTest::setValueClampsAndAlwaysEmits() {
    QFETCH(int, start);
    QFETCH(int, requested);
    QFETCH(int, expected);

    Knob knob;
    // Set directly, so the spy sees only what setValue emits.
    knob.value = start;
    QSignalSpy spy(&knob, &Knob::valueChangedSig);
    knob.setValue(requested);
    QCOMPARE(knob.value, expected);
    QCOMPARE(emitted(spy), QList<int>{expected});
}

// Each move is compared with the last left-drag position: x grew gives +1, x shrank -1, y shrank
// +1, y grew -1, and the two add up. From (10, 10) to (11, 9): right +1 and up +1, a step of 2.
void KnobTest::dragSteps_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<QPoint>>("moves");
    QTest::addColumn<QList<int>>("expected");

    // The first move of a fresh knob compares with (0, 0): down and right cancel.
    QTest::newRow("up and right counts double")
        << 0 << QList<QPoint>{{10, 10}, {11, 9}, {12, 8}} << QList<int>{0, 2, 4};
    QTest::newRow("down and left counts double")
        << 0 << QList<QPoint>{{10, 10}, {9, 11}} << QList<int>{0, -2};
    // The step is one per axis however far the move; from (10, 10) to (10, -500) is still +1.
    QTest::newRow("one step whatever the distance up")
        << 0 << QList<QPoint>{{10, 10}, {10, -500}} << QList<int>{0, 1};
    QTest::newRow("one step whatever the distance left")
        << 0 << QList<QPoint>{{10, 10}, {-300, 10}} << QList<int>{0, -1};
    QTest::newRow("up and left cancel") << 0 << QList<QPoint>{{10, 10}, {9, 9}} << QList<int>{0, 0};
    QTest::newRow("no motion still emits") << 0 << QList<QPoint>{{10, 10}, {10, 10}} << QList<int>{0, 0};
    // The first move matches (0, 0) and leaves 6; the next adds +2, clamped back to 6, yet still
    // emitted.
    QTest::newRow("held at maximum") << 6 << QList<QPoint>{{0, 0}, {1, -1}, {2, -2}} << QList<int>{6, 6, 6};
    QTest::newRow("held at minimum") << -80 << QList<QPoint>{{0, 0}, {-1, 1}} << QList<int>{-80, -80};
    // 5 + 2 clamps to 6.
    QTest::newRow("one below maximum takes one step")
        << 5 << QList<QPoint>{{0, 0}, {1, -1}} << QList<int>{5, 6};
}

void KnobTest::dragSteps() {
    QFETCH(int, start);
    QFETCH(QList<QPoint>, moves);
    QFETCH(QList<int>, expected);

    Knob knob;
    knob.resize(120, 120);
    knob.value = start;
    QSignalSpy spy(&knob, &Knob::valueChangedSig);
    // No press is sent; a move with the left button held is enough to drag.
    for (QPoint pos : moves)
        dragTo(knob, pos);
    QCOMPARE(emitted(spy), expected);
    QCOMPARE(knob.value, expected.last());
}

void KnobTest::dragStartsFromPreviousDragPosition() {
    Knob knob;
    knob.resize(120, 120);
    knob.value = 0;
    QSignalSpy spy(&knob, &Knob::valueChangedSig);

    // Against the press position (30, 30) this first move would count down and left.
    sendMouse(knob, QEvent::MouseButtonPress, {30, 30}, Qt::LeftButton, Qt::LeftButton);
    dragTo(knob, {20, 40});
    sendMouse(knob, QEvent::MouseButtonRelease, {20, 40}, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(emitted(spy), QList<int>{0});

    // A move with the left button held, after the release: it still drags, from (20, 40) to (50,
    // 50), net 0, and records (50, 50).
    dragTo(knob, {50, 50});
    sendMouse(knob, QEvent::MouseButtonRelease, {50, 50}, Qt::LeftButton, Qt::NoButton);
    spy.clear();

    // Against the press position (100, 100) this would count up and left, net 0.
    sendMouse(knob, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    dragTo(knob, {60, 40});
    QCOMPARE(emitted(spy), QList<int>{2});
}

// Moves without the left button change nothing and record no position.
void KnobTest::dragNeedsLeftButton() {
    Knob knob;
    knob.resize(120, 120);
    knob.value = 0;
    QSignalSpy spy(&knob, &Knob::valueChangedSig);
    dragTo(knob, {10, 10}, Qt::RightButton);
    dragTo(knob, {20, 0}, Qt::RightButton | Qt::MiddleButton);
    dragTo(knob, {30, -10}, Qt::NoButton);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(knob.value, 0);

    // Nothing was recorded either: the first left drag still compares with (0, 0).
    dragTo(knob, {10, -10});
    QCOMPARE(emitted(spy), QList<int>{2});
}

// Only the sign of the vertical delta counts: above zero is one step up, zero or below one step
// down, clamped to the range.
void KnobTest::wheelSteps_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("expected");

    QTest::newRow("notch up") << 0 << 120 << 1;
    QTest::newRow("notch down") << 0 << -120 << -1;
    QTest::newRow("large delta is still one step") << 0 << 960 << 1;
    QTest::newRow("smallest delta up") << 0 << 1 << 1;
    QTest::newRow("zero delta counts as down") << 0 << 0 << -1;
    QTest::newRow("up at maximum") << 6 << 120 << 6;
    QTest::newRow("down at minimum") << -80 << -120 << -80;
}

void KnobTest::wheelSteps() {
    QFETCH(int, start);
    QFETCH(int, delta);
    QFETCH(int, expected);

    Knob knob;
    knob.resize(120, 120);
    knob.value = start;
    QSignalSpy spy(&knob, &Knob::valueChangedSig);
    sendWheel(knob, delta);
    // One wheel event gives exactly one emission.
    QCOMPARE(emitted(spy), QList<int>{expected});
}

// Control with any button resets to the minimum on press; a double click resets unless it lands on
// the value text while showValue is on, which opens the editor and emits nothing.
void KnobTest::pressesAndDoubleClicks_data() {
    QTest::addColumn<Gesture>("gesture");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("onText");
    QTest::addColumn<bool>("showValue");
    QTest::addColumn<QList<int>>("expected");

    const Qt::KeyboardModifiers none = Qt::NoModifier;
    QTest::newRow("control-click resets")
        << Gesture::Press << Qt::LeftButton << Qt::KeyboardModifiers(Qt::ControlModifier) << false << true
        << QList<int>{-80};
    QTest::newRow("control-right-click resets")
        << Gesture::Press << Qt::RightButton << Qt::KeyboardModifiers(Qt::ControlModifier) << true << true
        << QList<int>{-80};
    QTest::newRow("plain press does nothing")
        << Gesture::Press << Qt::LeftButton << none << true << true << QList<int>{};
    QTest::newRow("shift-press does nothing")
        << Gesture::Press << Qt::LeftButton << Qt::KeyboardModifiers(Qt::ShiftModifier) << false << true
        << QList<int>{};
    QTest::newRow("double-click outside the text resets")
        << Gesture::DoubleClick << Qt::LeftButton << none << false << true << QList<int>{-80};
    QTest::newRow("double-click on the text without showValue resets")
        << Gesture::DoubleClick << Qt::LeftButton << none << true << false << QList<int>{-80};
    QTest::newRow("double-click on the text opens the editor")
        << Gesture::DoubleClick << Qt::LeftButton << none << true << true << QList<int>{};
}

void KnobTest::pressesAndDoubleClicks() {
    QFETCH(Gesture, gesture);
    QFETCH(Qt::MouseButton, button);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, onText);
    QFETCH(bool, showValue);
    QFETCH(QList<int>, expected);

    Knob knob;
    knob.resize(120, 120);
    knob.value = -12;
    knob.showValue = showValue;
    render(knob);
    QSignalSpy spy(&knob, &Knob::valueChangedSig);

    // (60, 60) is the centre, where the value text sits; (3, 3) is a corner far from it.
    const QPoint pos = onText ? QPoint(60, 60) : QPoint(3, 3);
    const QEvent::Type type =
        gesture == Gesture::Press ? QEvent::MouseButtonPress : QEvent::MouseButtonDblClick;
    // The same button is the one that changed and the one held.
    sendMouse(knob, type, pos, button, button, modifiers);

    QCOMPARE(emitted(spy), expected);
    // Without an emission the value stays at the -12 it started from.
    QCOMPARE(knob.value, expected.isEmpty() ? -12 : expected.last());
}

// The editor holds value + displayOffset with no unit, even at zero: value 0 with offset 9 reads
// 9, while the painted text and the accessible value read 0.
void KnobTest::editorOpensOnValueText_data() {
    QTest::addColumn<Range>("range");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("editorText");

    QTest::newRow("volume") << Range{-80, 6, 0} << -20 << "-20";
    QTest::newRow("gain with offset") << Range{0, 56, 9} << 10 << "19";
    QTest::newRow("gain with offset at zero") << Range{0, 56, 9} << 0 << "9";
}

void KnobTest::editorOpensOnValueText() {
    QFETCH(Range, range);
    QFETCH(int, value);
    QFETCH(QString, editorText);

    Knob knob;
    knob.setFixedSize(120, 120);
    configure(knob, range, value);
    knob.show();
    // The editor must take focus, which needs an active window.
    QVERIFY(QTest::qWaitForWindowActive(&knob));
    render(knob);
    // The editor already exists as a hidden child before the double click.
    auto* editor = knob.findChild<QLineEdit*>();
    QVERIFY(editor);
    QVERIFY(!editor->isVisible());

    QSignalSpy spy(&knob, &Knob::valueChangedSig);
    sendMouse(knob, QEvent::MouseButtonDblClick, {60, 60}, Qt::LeftButton, Qt::LeftButton);

    QVERIFY(editor->isVisible());
    QVERIFY(editor->hasFocus());
    QCOMPARE(editor->text(), editorText);
    // The whole text is selected, so typing replaces it.
    QCOMPARE(editor->selectedText(), editorText);
    // Opening the editor emits nothing.
    QCOMPARE(spy.count(), 0);
    // Laid over the value text, which is centred in the knob.
    const QRect area = editor->geometry();
    QVERIFY(QRect(0, 0, 120, 120).contains(area));
    QVERIFY(area.width() < 120 && area.height() < 120);
    QVERIFY(std::abs(area.center().x() - 60) <= 1);
    QVERIFY(std::abs(area.center().y() - 60) <= 1);
}

// Accepted: an ASCII integer within int, optionally signed, with spaces around it, optionally
// ending in lower-case dB with spaces allowed only before it. The offset is subtracted and the
// result clamped: "30" with offset 9 gives 21. Anything else keeps the start value.
void KnobTest::typedValue_data() {
    QTest::addColumn<Range>("range");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("expected");

    const Range volume{-80, 6, 0};
    const Range gain{0, 56, 9};
    QTest::newRow("number with unit") << volume << 0 << "-20dB" << -20;
    QTest::newRow("bare number") << volume << 0 << "-20" << -20;
    QTest::newRow("explicit plus sign") << volume << 0 << "+3" << 3;
    QTest::newRow("above maximum clamps") << volume << 0 << "12" << 6;
    QTest::newRow("below minimum clamps") << volume << 0 << "-100dB" << -80;
    // A rejected text still emits once, with the value kept.
    QTest::newRow("not a number keeps") << volume << -7 << "abc" << -7;
    QTest::newRow("empty keeps") << volume << -7 << "" << -7;
    QTest::newRow("unit alone keeps") << volume << -7 << "dB" << -7;
    QTest::newRow("unit in other case keeps") << volume << -7 << "-20DB" << -7;
    QTest::newRow("unit twice keeps") << volume << -7 << "-20dBdB" << -7;
    QTest::newRow("spaces around the number") << volume << -7 << "  -20  " << -20;
    QTest::newRow("space before the unit") << volume << -7 << "-20 dB" << -20;
    QTest::newRow("space after the unit keeps") << volume << -7 << "-20dB " << -7;
    QTest::newRow("space inside the number keeps") << volume << -7 << "- 20" << -7;
    QTest::newRow("decimal keeps") << volume << -7 << "-2.5" << -7;
    QTest::newRow("hexadecimal keeps") << volume << -7 << "0x10" << -7;
    QTest::newRow("beyond the integer range keeps") << volume << -7 << "2147483648" << -7;
    QTest::newRow("far beyond the integer range keeps") << volume << -7 << "-99999999999999999999" << -7;
    QTest::newRow("very long keeps") << volume << -7 << QString(5000, QLatin1Char('9')) << -7;
    QTest::newRow("fullwidth digits keep") << volume << -7 << QString::fromUtf8("－２０") << -7;
    QTest::newRow("arabic-indic digits keep") << volume << -7 << QString::fromUtf8("٢٠") << -7;
    QTest::newRow("chinese numerals keep") << volume << -7 << QString::fromUtf8("二十") << -7;
    QTest::newRow("unicode minus keeps") << volume << -7 << QString::fromUtf8("−20dB") << -7;
    QTest::newRow("offset subtracted") << gain << 0 << "30" << 21;
    QTest::newRow("offset subtracted with unit") << gain << 0 << "19dB" << 10;
    QTest::newRow("offset itself is zero") << gain << 5 << "9" << 0;
    QTest::newRow("below the offset clamps") << gain << 5 << "5" << 0;
    QTest::newRow("above maximum with offset clamps") << gain << 5 << "70" << 56;
    QTest::newRow("largest integer with offset clamps") << gain << 5 << "2147483647" << 56;
    // -2147483648 less the offset 9 would leave int; the result is still clamped to 0.
    QTest::newRow("smallest integer with offset clamps") << gain << 5 << "-2147483648" << 0;
    QTest::newRow("non-number with offset keeps") << gain << 5 << "x" << 5;
}

void KnobTest::typedValue() {
    QFETCH(Range, range);
    QFETCH(int, start);
    QFETCH(QString, typed);
    QFETCH(int, expected);

    Knob knob;
    knob.setFixedSize(120, 120);
    configure(knob, range, start);
    knob.show();
    QVERIFY(QTest::qWaitForWindowActive(&knob));
    render(knob);
    auto* editor = knob.findChild<QLineEdit*>();
    QVERIFY(editor);
    sendMouse(knob, QEvent::MouseButtonDblClick, {60, 60}, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(editor->isVisible());

    QSignalSpy spy(&knob, &Knob::valueChangedSig);
    // The whole text is selected, so typing replaces it.
    QTest::keyClick(editor, Qt::Key_Backspace);
    typeText(editor, typed);
    // The editor takes the text unchanged, so any rejection comes from the knob, not from input
    // filtering.
    QCOMPARE(editor->text(), typed);
    // Return ends editing, applies the text and hides the editor.
    QTest::keyClick(editor, Qt::Key_Return);

    QCOMPARE(emitted(spy), QList<int>{expected});
    QCOMPARE(knob.value, expected);
    QVERIFY(!editor->isVisible());
}

// Losing focus ends editing the same way Return does: the text is applied and the editor hidden.
void KnobTest::editingEndsOnFocusLoss() {
    Knob knob;
    knob.setFixedSize(120, 120);
    knob.value = 0;
    knob.show();
    QVERIFY(QTest::qWaitForWindowActive(&knob));
    render(knob);
    auto* editor = knob.findChild<QLineEdit*>();
    QVERIFY(editor);
    sendMouse(knob, QEvent::MouseButtonDblClick, {60, 60}, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(editor->hasFocus());

    QSignalSpy spy(&knob, &Knob::valueChangedSig);
    QTest::keyClick(editor, Qt::Key_Backspace);
    typeText(editor, QStringLiteral("-33"));
    editor->clearFocus();

    QCOMPARE(emitted(spy), QList<int>{-33});
    QVERIFY(!editor->isVisible());
}

void KnobTest::destroyedWhileEditing() {
    // On the heap so that it can be deleted while the editor still has focus and an uncommitted
    // text.
    auto* knob = new Knob;
    knob->setFixedSize(120, 120);
    knob->value = 0;
    knob->show();
    QVERIFY(QTest::qWaitForWindowActive(knob));
    render(*knob);
    auto* editor = knob->findChild<QLineEdit*>();
    QVERIFY(editor);
    sendMouse(*knob, QEvent::MouseButtonDblClick, {60, 60}, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(editor->hasFocus());
    typeText(editor, QStringLiteral("-5"));

    // The unfinished edit is dropped: nothing reaches the owner from a knob being destroyed.
    QSignalSpy spy(knob, &Knob::valueChangedSig);
    delete knob;
    QCOMPARE(spy.count(), 0);
}

// The painted text shows value + displayOffset, except that 0 stays 0; -5 with offset 9 reads 4.
void KnobTest::textShowsOffsetExceptAtZero_data() {
    QTest::addColumn<int>("displayOffset");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("plainValue");
    QTest::addColumn<bool>("same");

    QTest::newRow("10 with offset 9 reads 19") << 9 << 10 << 19 << true;
    QTest::newRow("10 with offset 9 does not read 10") << 9 << 10 << 10 << false;
    QTest::newRow("-5 with offset 9 reads 4") << 9 << -5 << 4 << true;
    QTest::newRow("0 with offset 9 reads 0") << 9 << 0 << 0 << true;
    QTest::newRow("0 with offset 9 does not read 9") << 9 << 0 << 9 << false;
}

// Compares the knob with a knob without offset; the value arcs are transparent so
// that only the text can differ.
void KnobTest::textShowsOffsetExceptAtZero() {
    QFETCH(int, displayOffset);
    QFETCH(int, value);
    QFETCH(int, plainValue);
    QFETCH(bool, same);

    Knob shifted;
    Knob plain;
    for (Knob* knob : {&shifted, &plain}) {
        knob->resize(120, 120);
        knob->minimum = -80;
        knob->maximum = 56;
        // The range -80 to 56 makes -5 a valid value.
        knob->arcColor = Qt::transparent;
    }
    shifted.displayOffset = displayOffset;
    shifted.value = value;
    plain.value = plainValue;
    // Image equality means the two knobs painted the same pixels.
    QCOMPARE(render(shifted) == render(plain), same);
}

// filled is (value - minimum) / (maximum - minimum), offset ignored: -37 in -80..6 is 43/86 = 0.5;
// 42 in 0..56 is 0.75.
void KnobTest::arcsFollowValue_data() {
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("arcWidth");
    QTest::addColumn<Range>("range");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("showTrack");
    QTest::addColumn<double>("filled");

    const Range volume{-80, 6, 0};
    const Range gain{0, 56, 9};
    QTest::newRow("volume at minimum") << 120 << 7 << volume << -80 << true << 0.0;
    QTest::newRow("volume at maximum") << 120 << 7 << volume << 6 << true << 1.0;
    QTest::newRow("volume at maximum without track") << 120 << 7 << volume << 6 << false << 1.0;
    QTest::newRow("volume half way without track") << 120 << 7 << volume << -37 << false << 0.5;
    QTest::newRow("gain half way") << 120 << 7 << gain << 28 << true << 0.5;
    QTest::newRow("gain a quarter") << 120 << 7 << gain << 14 << true << 0.25;
    QTest::newRow("phone knob at maximum") << 70 << 3 << volume << 6 << true << 1.0;
    QTest::newRow("phone knob at minimum") << 70 << 3 << volume << -80 << true << 0.0;
    QTest::newRow("phone knob three quarters") << 70 << 3 << Range{0, 56, 0} << 42 << false << 0.75;
}

void KnobTest::arcsFollowValue() {
    QFETCH(int, side);
    QFETCH(int, arcWidth);
    QFETCH(Range, range);
    QFETCH(int, value);
    QFETCH(bool, showTrack);
    QFETCH(double, filled);

    Knob knob;
    knob.resize(side, side);
    configure(knob, range, value);
    knob.arcWidth = arcWidth;
    knob.showTrack = showTrack;
    // No text, so only the arcs are coloured.
    knob.showValue = false;
    knob.arcColor = kArc;
    knob.trackColor = kTrack;
    const QImage image = render(knob);

    // The caps reach a little past the ends; leave that much out around the edge.
    const double margin = 0.04;
    // 41 samples in steps of 0.025; those within 0.04 of the fill boundary are skipped, for 0.5
    // that is 0.475, 0.5 and 0.525.
    for (int i = 0; i <= 40; ++i) {
        const double t = i / 40.0;
        if (std::abs(t - filled) < margin)
            continue;
        const QRgb pixel = arcPixel(image, arcWidth, t);
        if (t < filled) {
            QVERIFY2(near(pixel, kArc), qPrintable(QStringLiteral("no value arc at t=%1").arg(t)));
        } else if (showTrack) {
            QVERIFY2(near(pixel, kTrack), qPrintable(QStringLiteral("no track at t=%1").arg(t)));
        } else {
            // Without a track the unfilled part must match neither colour, even loosely.
            QVERIFY2(!near(pixel, kTrack, 60) && !near(pixel, kArc, 60),
                     qPrintable(QStringLiteral("arc drawn at t=%1").arg(t)));
        }
    }
    // The gap at the bottom stays empty.
    const QRgb bottom = image.pixel(side / 2, side - arcWidth);
    QVERIFY(!near(bottom, kArc, 60) && !near(bottom, kTrack, 60));
}

void KnobTest::noValueArcAtMinimum_data() {
    QTest::addColumn<bool>("roundCap");
    QTest::newRow("round caps") << true;
    QTest::newRow("flat caps") << false;
}

// At the minimum no value-arc pixel at all may appear, with either cap style; one step above, some
// must.
void KnobTest::noValueArcAtMinimum() {
    QFETCH(bool, roundCap);

    Knob knob;
    knob.resize(120, 120);
    knob.roundCap = roundCap;
    knob.arcColor = kArc;
    knob.trackColor = kTrack;
    knob.value = knob.minimum;
    QCOMPARE(countNear(render(knob), kArc, 60), 0);

    knob.value = knob.minimum + 1;
    QVERIFY(countNear(render(knob), kArc, 60) > 0);
}

void KnobTest::textOnlyWithShowValue_data() {
    QTest::addColumn<bool>("showValue");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("fontSize");
    QTest::newRow("shown") << true << 120 << 12;
    QTest::newRow("hidden") << false << 120 << 12;
    QTest::newRow("phone knob shown") << true << 70 << 10;
    QTest::newRow("phone knob hidden") << false << 70 << 10;
}

void KnobTest::textOnlyWithShowValue() {
    QFETCH(bool, showValue);
    QFETCH(int, side);
    QFETCH(int, fontSize);

    Knob knob;
    knob.resize(side, side);
    knob.fontSize = fontSize;
    knob.textColor = kText;
    knob.showValue = showValue;
    knob.value = -20;
    const QImage image = render(knob);
    const int textPixels = countNear(image, kText, 40);
    if (showValue) {
        QVERIFY(textPixels > 10);
        // All of it on the face.
        const QRect face(side * 15 / 100, side * 15 / 100, side * 70 / 100, side * 70 / 100);
        // Equal counts mean no text pixel lies outside the face.
        QCOMPARE(countNear(image.copy(face), kText, 40), textPixels);
    } else {
        QCOMPARE(textPixels, 0);
    }
}

// With minimum equal to maximum every input lands on 3 and still emits, and no value arc is drawn.
void KnobTest::knobWithoutRange() {
    Knob knob;
    knob.resize(120, 120);
    knob.minimum = 3;
    knob.maximum = 3;
    knob.arcColor = kArc;
    QSignalSpy spy(&knob, &Knob::valueChangedSig);
    knob.setValue(10);
    QCOMPARE(knob.value, 3);
    sendWheel(knob, 120);
    dragTo(knob, {10, -10});
    // setValue, the wheel and the drag emit once each; the drag goes from (0, 0) to (10, -10), +2,
    // clamped to 3.
    QCOMPARE(emitted(spy), (QList<int>{3, 3, 3}));
    QCOMPARE(countNear(render(knob), kArc, 60), 0);
}

// Arrows step by 1, page keys by 6, Home and End jump to the ends, all clamped, and each press
// emits even when nothing changes. Starting above the range at 40, Down gives 39, clamped to 6.
void KnobTest::keySteps_data() {
    QTest::addColumn<Range>("range");
    QTest::addColumn<int>("start");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("expected");

    const Range volume{-80, 6, 0};
    const Range gain{0, 56, 9};
    QTest::newRow("up") << volume << -20 << Qt::Key_Up << -19;
    QTest::newRow("right") << volume << -20 << Qt::Key_Right << -19;
    QTest::newRow("down") << volume << -20 << Qt::Key_Down << -21;
    QTest::newRow("left") << volume << -20 << Qt::Key_Left << -21;
    QTest::newRow("page up") << volume << -20 << Qt::Key_PageUp << -14;
    QTest::newRow("page down") << volume << -20 << Qt::Key_PageDown << -26;
    QTest::newRow("home") << volume << -20 << Qt::Key_Home << -80;
    QTest::newRow("end") << volume << -20 << Qt::Key_End << 6;
    QTest::newRow("page up clamps at maximum") << volume << 3 << Qt::Key_PageUp << 6;
    QTest::newRow("page down clamps at minimum") << volume << -77 << Qt::Key_PageDown << -80;
    QTest::newRow("up at maximum still emits") << volume << 6 << Qt::Key_Up << 6;
    QTest::newRow("down at minimum still emits") << volume << -80 << Qt::Key_Down << -80;
    QTest::newRow("home at minimum still emits") << volume << -80 << Qt::Key_Home << -80;
    QTest::newRow("end at maximum still emits") << volume << 6 << Qt::Key_End << 6;
    QTest::newRow("gain up, offset untouched") << gain << 10 << Qt::Key_Up << 11;
    QTest::newRow("gain end") << gain << 10 << Qt::Key_End << 56;
    QTest::newRow("gain page down to zero") << gain << 4 << Qt::Key_PageDown << 0;
    QTest::newRow("value above range is clamped") << volume << 40 << Qt::Key_Down << 6;
}

void KnobTest::keySteps() {
    QFETCH(Range, range);
    QFETCH(int, start);
    QFETCH(Qt::Key, key);
    QFETCH(int, expected);

    Knob knob;
    knob.resize(120, 120);
    configure(knob, range, start);
    QSignalSpy spy(&knob, &Knob::valueChangedSig);
    // Press only; the knob acts on the press.
    sendKey(knob, key);
    // One emission per key, as a wheel step makes one.
    QCOMPARE(emitted(spy), QList<int>{expected});
    QCOMPARE(knob.value, expected);

    // A second press of an arrow moves on from there, auto-repeat included.
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        sendKey(knob, key, true);
        // The expected next value is clamped like the knob's: Up at 6 gives 7, then 6.
        const int next = std::clamp(expected + (key == Qt::Key_Up ? 1 : -1), range.minimum, range.maximum);
        QCOMPARE(emitted(spy), (QList<int>{expected, next}));
    }
}

// Space, Return, letters and Escape are not handled: the press must come back unaccepted so it can
// go on to the parent, and nothing is emitted.
void KnobTest::otherKeysAreLeftToTheParent() {
    Knob knob;
    knob.value = -20;
    QSignalSpy spy(&knob, &Knob::valueChangedSig);
    for (const int key : {int(Qt::Key_Space), int(Qt::Key_Return), int(Qt::Key_A), int(Qt::Key_Escape)}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&knob, &press);
        QVERIFY2(!press.isAccepted(), qPrintable(QString::number(key, 16)));
    }
    QCOMPARE(spy.count(), 0);
    QCOMPARE(knob.value, -20);
}

// Each row names how focus is sought, whether the second knob has it, and whether its ring must
// show; the ring only follows Tab or a key used after program focus.
void KnobTest::focusRing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("ring");

    QTest::newRow("tab") << "tab" << true << true;
    QTest::newRow("click does not take focus") << "click" << false << false;
    QTest::newRow("focus from the program, no key used yet") << "program" << true << false;
    QTest::newRow("focus from the program, then an arrow key") << "program+key" << true << true;
}

void KnobTest::focusRing() {
    QFETCH(QString, how);
    QFETCH(bool, focused);
    QFETCH(bool, ring);

    QWidget window;
    auto* first = new Knob(&window);
    auto* second = new Knob(&window);
    for (Knob* knob : {first, second}) {
        knob->setFixedSize(120, 120);
        // The ring is looked for in the text colour, so the text itself is hidden.
        knob->showValue = false;
        knob->textColor = kText;
        knob->value = -20;
    }
    second->move(130, 0);
    window.resize(250, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(ringPixels(render(*second), *second, kText), 0);

    if (how == QLatin1String("tab")) {
        first->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(first, Qt::Key_Tab);
    } else if (how == QLatin1String("click")) {
        // A click near the top; it must leave the knob without focus.
        QTest::mouseClick(second, Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
    } else {
        second->setFocus(Qt::OtherFocusReason);
        if (how.endsWith(QLatin1String("+key")))
            QTest::keyClick(second, Qt::Key_Up);
    }
    QCOMPARE(second->hasFocus(), focused);
    const int pixels = ringPixels(render(*second), *second, kText);
    if (ring)
        QVERIFY2(pixels >= 30, qPrintable(QStringLiteral("%1 of 36 ring samples drawn").arg(pixels)));
    else
        QCOMPARE(pixels, 0);

    // The ring goes with the focus.
    if (focused) {
        first->setFocus(Qt::TabFocusReason);
        QCOMPARE(ringPixels(render(*second), *second, kText), 0);
    }
}

// The value text is the shown number plus " dB", zero staying 0; for {0, 56, 9} the reported range
// is 0 to 65, the maximum carrying the offset.
void KnobTest::accessibleDial_data() {
    QTest::addColumn<Range>("range");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");

    QTest::newRow("gain with offset") << Range{0, 56, 9} << 10 << "19 dB" << 19 << 0 << 65;
    QTest::newRow("gain with offset at zero") << Range{0, 56, 9} << 0 << "0 dB" << 0 << 0 << 65;
    QTest::newRow("gain without offset") << Range{0, 42, 0} << 30 << "30 dB" << 30 << 0 << 42;
    QTest::newRow("volume") << Range{-80, 6, 0} << -20 << "-20 dB" << -20 << -80 << 6;
    QTest::newRow("volume at maximum") << Range{-80, 6, 0} << 6 << "6 dB" << 6 << -80 << 6;
}

void KnobTest::accessibleDial() {
    QFETCH(Range, range);
    QFETCH(int, value);
    QFETCH(QString, text);
    QFETCH(int, current);
    QFETCH(int, minimum);
    QFETCH(int, maximum);

    Knob knob;
    configure(knob, range, value);
    knob.setAccessibleName(QStringLiteral("MIC1 Gain"));
    QAccessibleInterface* dial = QAccessible::queryAccessibleInterface(&knob);
    QVERIFY(dial);
    QCOMPARE(dial->role(), QAccessible::Dial);
    QCOMPARE(dial->text(QAccessible::Name), QStringLiteral("MIC1 Gain"));
    QCOMPARE(dial->text(QAccessible::Value), text);
    QVERIFY(dial->state().focusable);
    QAccessibleValueInterface* values = dial->valueInterface();
    QVERIFY(values);
    QCOMPARE(values->currentValue().toInt(), current);
    QCOMPARE(values->minimumValue().toInt(), minimum);
    QCOMPARE(values->maximumValue().toInt(), maximum);
    QCOMPARE(values->minimumStepSize().toInt(), 1);
}

// Values set through the value interface are in the shown numbers: 30 stores 21, 500 clamps to 56.
// The list holds five values for the six calls made, and the value ends at 56, read as 65 dB.
void KnobTest::accessibleValueAndActionsTurnTheKnob() {
    Knob knob;
    configure(knob, {0, 56, 9}, 10);
    QAccessibleInterface* dial = QAccessible::queryAccessibleInterface(&knob);
    QVERIFY(dial && dial->actionInterface() && dial->valueInterface());
    QSignalSpy spy(&knob, &Knob::valueChangedSig);

    // Set in the shown numbers, like a typed value: 30 shown is 21 stored.
    dial->valueInterface()->setCurrentValue(30);
    dial->valueInterface()->setCurrentValue(500);
    dial->valueInterface()->setCurrentValue(QStringLiteral("loud"));
    QAccessibleActionInterface* actions = dial->actionInterface();
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::decreaseAction()));
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    actions->doAction(QAccessibleActionInterface::increaseAction());
    actions->doAction(QAccessibleActionInterface::increaseAction());
    QCOMPARE(emitted(spy), (QList<int>{21, 56, 55, 56, 56}));
    QCOMPARE(dial->text(QAccessible::Value), QStringLiteral("65 dB"));
}

// Traced with offset 9: setValue(12) announces 21; repeating it says nothing; End gives 56, read
// 65; Up at the maximum changes nothing; the wheel down gives 55, read 64; the drag from (0, 0) to
// (10, 10) nets 0; Home gives 0, read 0.
void KnobTest::valueChangeIsAnnounced() {
    Knob knob;
    configure(knob, {0, 56, 9}, 10);
    knob.resize(120, 120);
    AccessibilityWatch watch;

    // In the numbers the dial shows; a step that changes nothing says nothing.
    knob.setValue(12);
    knob.setValue(12);
    sendKey(knob, Qt::Key_End);
    sendKey(knob, Qt::Key_Up);
    sendWheel(knob, -120);
    dragTo(knob, {10, 10});
    sendKey(knob, Qt::Key_Home);
    QCOMPARE(announced(watch, knob), (QList<int>{21, 65, 64, 0}));
}

QTEST_MAIN(KnobTest)
#include "knob_test.moc"
