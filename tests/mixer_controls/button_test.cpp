/*
 * Tests Button, a push button whose status flips on each press and is reported through
 * pressed(bool). The checks cover its meta-object, its construction defaults, the style sheet and
 * drop-shadow glow it builds from the panel colours, the mouse, key and accessibility paths that
 * toggle it, its keyboard-only focus ring, and its accessible name and state announcements. Most
 * tests first give the button the panel colours and call updateStyle, then compare emitted values,
 * style sheet text or grabbed pixels. Pixel tests put the button on a black styled background so
 * that any accent colour found comes from the button.
 */
#include "accessibilitywatch.h"
#include "button.h"

#include <QAccessible>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>

#include <vector>

namespace {

// Null if the button's effect is not a drop shadow; the tests dereference it directly, relying on
// construction having installed one.
QGraphicsDropShadowEffect* glowOf(Button& button) {
    return qobject_cast<QGraphicsDropShadowEffect*>(button.graphicsEffect());
}

// Reduces each recorded pressed(bool) emission to its argument, in emission order.
QList<bool> emitted(const QSignalSpy& spy) {
    QList<bool> states;
    for (const QList<QVariant>& args : spy)
        states.append(args.at(0).toBool());
    return states;
}

// The colours every panel gives its buttons, with the button's accent.
void applyPanelColours(Button& button, const QString& accent) {
    button.textColorOn = accent;
    button.glowColor = accent;
    // Off text is grey and both backgrounds are the same, so in the style sheet only the text
    // colour tells on from off.
    button.textColorOff = QStringLiteral("#8a95aa");
    button.backgroundOn = QStringLiteral("#1b1e23");
    button.backgroundOff = QStringLiteral("#1b1e23");
    button.borderRadius = 3;
}

// Pixels of the accent colour just inside the button's edge, where the focus
// ring runs; the style sheet draws nothing in that colour there.
int ringPixels(QWidget& window, const Button& button, QColor accent) {
    // Converted to RGB32 so that every pixel reads back as plain RGB, whatever format the grab
    // had.
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Inset 2 px on each side: for a button at (110, 10) sized 80 by 40, the rows sampled are y =
    // 12 and y = 47.
    const QRect inner = button.geometry().adjusted(2, 2, -2, -2);
    int count = 0;
    auto check = [&](int x, int y) {
        const QColor pixel = image.pixelColor(x, y);
        // A pixel counts when each channel is within 59 of the accent.
        count += std::abs(pixel.red() - accent.red()) < 60 && std::abs(pixel.green() - accent.green()) < 60 &&
                 std::abs(pixel.blue() - accent.blue()) < 60;
    };
    // Stays 6 px short of both ends; with the inner left at 112 and right at 187, x runs 118 to
    // 180, so at most 126 pixels over the two rows.
    for (int x = inner.left() + 6; x < inner.right() - 6; ++x) {
        check(x, inner.top());
        check(x, inner.bottom());
    }
    return count;
}

// How many times the checked state of `button` was announced as changed.
int checkedChanges(const AccessibilityWatch& watch, const Button& button) {
    // Counts StateChanged events whose changed set includes checked; state changes of other flags
    // don't count.
    int count = 0;
    for (const AccessibilityWatch::Event& event : watch.eventsOf(&button))
        count += event.type == QAccessible::StateChanged && event.changed.checked;
    return count;
}

} // namespace

class ButtonTest : public QObject {
    Q_OBJECT

  private slots:
    void metaObjectMembers();
    void construction_data();
    void construction();
    void pressToggles_data();
    void pressToggles();
    void setStatusAlwaysEmits_data();
    void setStatusAlwaysEmits();
    void panelStyleSheet_data();
    void panelStyleSheet();
    void glowDrawnOnlyWhenOn();
    void keysToggle_data();
    void keysToggle();
    void focusRing_data();
    void focusRing();
    void accessibleSwitch_data();
    void accessibleSwitch();
    void accessibleActionsToggle();
    void stateChangeIsAnnounced();
};

// Button declares exactly one method of its own, the signal pressed(bool), and no properties;
// everything else comes from its base classes.
void ButtonTest::metaObjectMembers() {
    const QMetaObject& meta = Button::staticMetaObject;
    QCOMPARE(meta.className(), "Button");
    // Methods below methodOffset are inherited, so the difference is what Button itself adds.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 1);
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());

    const QMetaMethod signal = meta.method(meta.methodOffset());
    QCOMPARE(signal.methodType(), QMetaMethod::Signal);
    QCOMPARE(signal.methodSignature(), QByteArray("pressed(bool)"));
    QCOMPARE(signal.parameterNames(), QList<QByteArray>{"status"});
}

void ButtonTest::construction_data() {
    QTest::addColumn<bool>("withParent");
    QTest::addColumn<double>("blurRadius");

    // The blur is 1 % of the width at construction: 640 without parent, 100 with one.
    QTest::newRow("without parent, as the panels create them") << false << 6.4;
    QTest::newRow("with parent") << true << 1.0;
}

void ButtonTest::construction() {
    QFETCH(bool, withParent);
    QFETCH(double, blurRadius);

    // Declared before the button so that it is destroyed after it; the button removes itself from
    // the parent when it goes, so it is not deleted twice.
    QWidget parent;
    Button button(QStringLiteral("48V"), withParent ? &parent : nullptr);
    QCOMPARE(button.text(), QStringLiteral("48V"));
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!button.status);
    // Unstyled until updateStyle or the first change of state.
    QVERIFY(button.styleSheet().isEmpty());

    QGraphicsDropShadowEffect* glow = glowOf(button);
    QVERIFY(glow);
    // The button owns its glow.
    QCOMPARE(glow->parent(), &button);
    QVERIFY(!glow->isEnabled());
    QCOMPARE(glow->blurRadius(), blurRadius);
    QCOMPARE(glow->offset(), QPointF(0, 0));
    // Colour before any panel colours are applied.
    QCOMPARE(glow->color(), QColor(QStringLiteral("#00ff7f")));
}

void ButtonTest::pressToggles_data() {
    QTest::addColumn<Qt::MouseButton>("mouseButton");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

// Each mouse button toggles the status; the first click switches on, the second off.
void ButtonTest::pressToggles() {
    QFETCH(Qt::MouseButton, mouseButton);

    Button button(QStringLiteral("MUTE"));
    applyPanelColours(button, QStringLiteral("#00FFFF"));
    button.updateStyle();
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));

    QSignalSpy spy(&button, &Button::pressed);
    // The string form picks the inherited pressed() without arguments, not Button's pressed(bool);
    // it and clicked both staying at zero shows the press is handled without the base button's own
    // press and click.
    QSignalSpy basePressed(&button, SIGNAL(pressed()));
    QSignalSpy clicked(&button, &QAbstractButton::clicked);

    QTest::mouseClick(&button, mouseButton);
    QCOMPARE(emitted(spy), QList<bool>{true});
    QVERIFY(button.status);
    QVERIFY(glowOf(button)->isEnabled());
    // No pressed look is left after the click.
    QVERIFY(!button.isDown());

    QTest::mouseClick(&button, mouseButton);
    QCOMPARE(emitted(spy), (QList<bool>{true, false}));
    QVERIFY(!button.status);
    QVERIFY(!glowOf(button)->isEnabled());

    QCOMPARE(basePressed.count(), 0);
    QCOMPARE(clicked.count(), 0);
}

// All four combinations of current and requested state; each must emit exactly once.
void ButtonTest::setStatusAlwaysEmits_data() {
    QTest::addColumn<bool>("initial");
    QTest::addColumn<bool>("requested");

    QTest::newRow("off to on") << false << true;
    QTest::newRow("off stays off") << false << false;
    QTest::newRow("on stays on") << true << true;
    QTest::newRow("on to off") << true << false;
}

void ButtonTest::setStatusAlwaysEmits() {
    QFETCH(bool, initial);
    QFETCH(bool, requested);

    Button button(QStringLiteral("DIM"));
    applyPanelColours(button, QStringLiteral("#00FFFF"));
    // Set directly, so no signal is emitted before the spy is attached.
    button.status = initial;
    button.updateStyle();
    // Cleared after updateStyle, so a style sheet found below can only come from setStatus.
    button.setStyleSheet(QString());

    QSignalSpy spy(&button, &Button::pressed);
    button.setStatus(requested);
    QCOMPARE(emitted(spy), QList<bool>{requested});
    QCOMPARE(button.status, requested);
    QCOMPARE(glowOf(button)->isEnabled(), requested);
    // Restyled even when the state did not change.
    QVERIFY(button.styleSheet().contains(requested ? QStringLiteral("color: #00FFFF;")
                                                   : QStringLiteral("color: #8a95aa;")));
}

// The off style sheet is the same for every accent, since off text and both backgrounds come from
// the panel colours.
void ButtonTest::panelStyleSheet_data() {
    QTest::addColumn<QString>("accent");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("styleSheet");

    const QString off =
        QStringLiteral("QPushButton {   color: #8a95aa;   background-color: #1b1e23;   "
                       "border-radius: 3px;}QPushButton:pressed {   background-color: #1b1e23;}");
    for (const char* accent : {"#00ff7f", "#ff7f00", "#ff1111", "#00FFFF"})
        QTest::addRow("%s off", accent) << QString::fromLatin1(accent) << false << off;
    QTest::newRow("#00ff7f on") << "#00ff7f" << true
                                << "QPushButton {   color: #00ff7f;   background-color: #1b1e23;   "
                                   "border-radius: 3px;}QPushButton:pressed {   background-color: #1b1e23;}";
    QTest::newRow("#ff7f00 on") << "#ff7f00" << true
                                << "QPushButton {   color: #ff7f00;   background-color: #1b1e23;   "
                                   "border-radius: 3px;}QPushButton:pressed {   background-color: #1b1e23;}";
    QTest::newRow("#ff1111 on") << "#ff1111" << true
                                << "QPushButton {   color: #ff1111;   background-color: #1b1e23;   "
                                   "border-radius: 3px;}QPushButton:pressed {   background-color: #1b1e23;}";
    QTest::newRow("#00FFFF on") << "#00FFFF" << true
                                << "QPushButton {   color: #00FFFF;   background-color: #1b1e23;   "
                                   "border-radius: 3px;}QPushButton:pressed {   background-color: #1b1e23;}";
}

void ButtonTest::panelStyleSheet() {
    QFETCH(QString, accent);
    QFETCH(bool, on);
    QFETCH(QString, styleSheet);

    Button button(QStringLiteral("20dB"));
    applyPanelColours(button, accent);
    button.updateStyle();
    // Switched on through a click, so the style sheet checked is the one the press path writes.
    if (on)
        QTest::mouseClick(&button, Qt::LeftButton);

    QCOMPARE(button.styleSheet(), styleSheet);
    QCOMPARE(glowOf(button)->isEnabled(), on);
    // The glow takes the accent from glowColor even while it is disabled.
    QCOMPARE(glowOf(button)->color(), QColor(accent));
}

// The glow shows as a tint in the accent colour just outside the button.
void ButtonTest::glowDrawnOnlyWhenOn() {
    // A black, styled background makes any red in the sampled column come from the button.
    QWidget panel;
    panel.setFixedSize(200, 100);
    panel.setStyleSheet(QStringLiteral("background-color: #000000;"));
    panel.setAttribute(Qt::WA_StyledBackground);
    // Made without parent and then reparented, as the panels create them; construction test rows
    // show the glow's blur depends on this.
    auto* button = new Button(QStringLiteral("48V"));
    button->setParent(&panel);
    applyPanelColours(*button, QStringLiteral("#ff1111"));
    // The button covers x 60 to 139; the column sampled below, x = 58, is two pixels outside its
    // left edge, and rows 32 to 67 lie within its height.
    button->setGeometry(60, 30, 80, 40);
    button->updateStyle();
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));

    auto redOutside = [&] {
        const QImage image = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
        int red = 0;
        // The highest red in the column; zero means nothing red reached it.
        for (int y = 32; y < 68; ++y)
            red = std::max(red, qRed(image.pixel(58, y)));
        return red;
    };
    QCOMPARE(redOutside(), 0);
    button->setStatus(true);
    QVERIFY(redOutside() > 0);
    button->setStatus(false);
    QCOMPARE(redOutside(), 0);
}

// Space, Return and keypad Enter toggle; an auto-repeated press and any other key change nothing.
void ButtonTest::keysToggle_data() {
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<QList<bool>>("expected");

    QTest::newRow("space") << Qt::Key_Space << false << QList<bool>{true};
    QTest::newRow("return") << Qt::Key_Return << false << QList<bool>{true};
    QTest::newRow("keypad enter") << Qt::Key_Enter << false << QList<bool>{true};
    QTest::newRow("held space does not repeat") << Qt::Key_Space << true << QList<bool>{};
    QTest::newRow("other key") << Qt::Key_M << false << QList<bool>{};
}

void ButtonTest::keysToggle() {
    QFETCH(Qt::Key, key);
    QFETCH(bool, autoRepeat);
    QFETCH(QList<bool>, expected);

    Button button(QStringLiteral("48V"));
    applyPanelColours(button, QStringLiteral("#ff1111"));
    button.updateStyle();
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QSignalSpy spy(&button, &Button::pressed);
    QSignalSpy clicked(&button, &QAbstractButton::clicked);

    // Events built by hand so that both press and release carry the auto-repeat flag.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(&button, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(&button, &release);

    QCOMPARE(emitted(spy), expected);
    QCOMPARE(button.status, !expected.isEmpty());
    QCOMPARE(glowOf(button)->isEnabled(), !expected.isEmpty());
    // The same press path as the mouse: restyled, no down look, no base click.
    QVERIFY(button.styleSheet().contains(expected.isEmpty() ? QStringLiteral("color: #8a95aa;")
                                                            : QStringLiteral("color: #ff1111;")));
    QVERIFY(!button.isDown());
    QCOMPARE(clicked.count(), 0);

    // A second press switches back.
    if (!expected.isEmpty()) {
        // Toggles back off through keyClick, adding false to the earlier true.
        QTest::keyClick(&button, key);
        QCOMPARE(emitted(spy), (QList<bool>{true, false}));
    }
}

// Each row names how focus reaches the second button and whether its focus ring must show.
void ButtonTest::focusRing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("ring");

    QTest::newRow("tab") << "tab" << true;
    QTest::newRow("click") << "click" << false;
    QTest::newRow("program") << "program" << false;
    // Focus set by the program shows no ring until a key is used on the button.
    QTest::newRow("program, then space") << "program+key" << true;
}

void ButtonTest::focusRing() {
    QFETCH(QString, how);
    QFETCH(bool, ring);

    QWidget window;
    window.setFixedSize(200, 60);
    window.setStyleSheet(QStringLiteral("background-color: #000000;"));
    window.setAttribute(Qt::WA_StyledBackground);
    auto* first = new Button(QStringLiteral("MUTE"), &window);
    auto* second = new Button(QStringLiteral("DIM"), &window);
    for (Button* button : {first, second}) {
        applyPanelColours(*button, QStringLiteral("#00FFFF"));
        button->setFixedSize(80, 40);
        button->updateStyle();
    }
    first->move(10, 10);
    second->move(110, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Focus starts on the first button, so Tab moves it to the second.
    first->setFocus(Qt::OtherFocusReason);
    const QColor accent(QStringLiteral("#00FFFF"));
    // No ring on the second button before the step under test.
    QCOMPARE(ringPixels(window, *second, accent), 0);

    if (how == QLatin1String("tab")) {
        QTest::keyClick(first, Qt::Key_Tab);
    } else if (how == QLatin1String("click")) {
        // Clicked twice so that the status ends off again; the text then is grey and cannot be
        // taken for ring pixels.
        QTest::mouseClick(second, Qt::LeftButton);
        QTest::mouseClick(second, Qt::LeftButton);
    } else {
        second->setFocus(Qt::OtherFocusReason);
        if (how.endsWith(QLatin1String("+key"))) {
            // Two presses for the same reason: the status returns to off.
            QTest::keyClick(second, Qt::Key_Space);
            QTest::keyClick(second, Qt::Key_Space);
        }
    }
    if (how == QLatin1String("click")) {
        // A click leaves the focus where it was: no later key can switch the button.
        QVERIFY(!second->hasFocus());
        QVERIFY(first->hasFocus());
    } else {
        QVERIFY(second->hasFocus());
    }
    // Every row leaves the button off, so accent pixels near its edge can only be the ring.
    QVERIFY(!second->status);
    const int pixels = ringPixels(window, *second, accent);
    // More than 80 of at most 126 sampled pixels must be in the accent.
    if (ring)
        QVERIFY2(pixels > 80, qPrintable(QStringLiteral("%1 ring pixels").arg(pixels)));
    else
        QCOMPARE(pixels, 0);

    // The ring leaves with the focus.
    first->setFocus(Qt::TabFocusReason);
    QCOMPARE(ringPixels(window, *second, accent), 0);
}

// The name is the strip title and the text joined by a space, the text alone when the strip title
// is empty, and an accessible name set by the owner wins over both.
void ButtonTest::accessibleSwitch_data() {
    QTest::addColumn<QString>("stripTitle");
    QTest::addColumn<QString>("accessibleName");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("name");

    QTest::newRow("strip and text, off") << "MIC1"
                                         << "" << false << "MIC1 48V";
    QTest::newRow("strip and text, on") << "MIC1"
                                        << "" << true << "MIC1 48V";
    QTest::newRow("text alone") << ""
                                << "" << false << "48V";
    QTest::newRow("name given by the owner") << "MIC1"
                                             << "Phantom power" << true << "Phantom power";
}

void ButtonTest::accessibleSwitch() {
    QFETCH(QString, stripTitle);
    QFETCH(QString, accessibleName);
    QFETCH(bool, on);
    QFETCH(QString, name);

    Button button(QStringLiteral("48V"));
    button.stripTitle = stripTitle;
    button.setAccessibleName(accessibleName);
    // Turned on or off before the query, so the checked state below reflects setStatus.
    button.setStatus(on);
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(&button);
    QVERIFY(control);
    QCOMPARE(control->role(), QAccessible::Button);
    QCOMPARE(control->text(QAccessible::Name), name);
    QVERIFY(control->state().checkable);
    QCOMPARE(bool(control->state().checked), on);
    QVERIFY(control->state().focusable);

    // The name follows the text, as the instrument and source switches change theirs.
    if (accessibleName.isEmpty()) {
        // Only without an owner-given name does the name track the text.
        button.setText(QStringLiteral("INST"));
        QVERIFY(control->text(QAccessible::Name).endsWith(QStringLiteral("INST")));
    }
}

// Both the toggle and the press action flip the status: on, then off, with the glow following.
void ButtonTest::accessibleActionsToggle() {
    Button button(QStringLiteral("DIRECT"));
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(&button);
    QVERIFY(control && control->actionInterface());
    QAccessibleActionInterface* actions = control->actionInterface();
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    QSignalSpy spy(&button, &Button::pressed);
    actions->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(control->state().checked);
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(emitted(spy), (QList<bool>{true, false}));
    QVERIFY(!control->state().checked);
    QVERIFY(!glowOf(button)->isEnabled());
}

void ButtonTest::stateChangeIsAnnounced() {
    Button button(QStringLiteral("MUTE"));
    // Created after the button, so only the calls below are counted.
    AccessibilityWatch watch;

    button.setStatus(true);
    QCOMPARE(checkedChanges(watch, button), 1);
    // Emitted again, but the state is the same.
    button.setStatus(true);
    QCOMPARE(checkedChanges(watch, button), 1);
    // The click switches the button off: a second checked change.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(checkedChanges(watch, button), 2);
    // Space switches it back on: a third change, and the status ends on.
    QTest::keyClick(&button, Qt::Key_Space);
    QCOMPARE(checkedChanges(watch, button), 3);
    QVERIFY(button.status);
    QVERIFY(QAccessible::queryAccessibleInterface(&button)->state().checked);
}

QTEST_MAIN(ButtonTest)
#include "button_test.moc"
