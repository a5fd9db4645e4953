// 48 V on purpose only: a click leaves no focus for a stray key, a double
// click switches once, and a switch reached with Tab still takes its key.
// Mouse and keys go through the window, as the system delivers them.
#include "panelfixture.h"

#include "button.h"

#include <QTest>
#include <QWindow>

using namespace fixture;

class PanelSafetyTest : public PanelFixture {
    Q_OBJECT

  private slots:
    void clickLeavesNoFocusForAStrayKey_data();
    void clickLeavesNoFocusForAStrayKey();
    void doubleClickSwitchesOnce_data();
    void doubleClickSwitchesOnce();
    void tabbedSwitchStillTakesTheKey();
};
PANEL_TEST(PanelSafetyTest);

void PanelSafetyTest::clickLeavesNoFocusForAStrayKey_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::ButtonId>("button");
    QTest::addColumn<Qt::Key>("key");
    QTest::newRow("rv1 48V, space") << "rv1" << ui::phantomButton << Qt::Key_Space;
    QTest::newRow("rv2 mic2 48V, return") << "rv2" << ui::mic2PhantomButton << Qt::Key_Return;
    QTest::newRow("rv2max mic1 48V, enter") << "rv2max" << ui::mic1PhantomButton << Qt::Key_Enter;
}

void PanelSafetyTest::clickLeavesNoFocusForAStrayKey() {
    QFETCH(QString, model);
    QFETCH(ui::ButtonId, button);
    QFETCH(Qt::Key, key);
    start(model);
    panel->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(panel.get()));
    Button* phantom = find(button);
    QWindow* window = panel->windowHandle();
    const QPoint centre = phantom->mapTo(panel.get(), phantom->rect().center());

    // Switched on and off by the mouse, as a person does.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre);
    QVERIFY(phantom->status);
    QTest::mouseClick(window, Qt::LeftButton, {}, centre);
    QVERIFY(!phantom->status);
    QVERIFY(!phantom->hasFocus());
    const int packets = deviceState()["commandCount"].get<int>();

    // A key pressed later, meant for something else, reaches no switch.
    QTest::keyClick(window, key);
    QTest::keyClick(window, key);
    QVERIFY(!phantom->status);
    QCOMPARE(deviceState()["commandCount"].get<int>(), packets);
    QCOMPARE(phantom->focusPolicy(), Qt::TabFocus);
}

void PanelSafetyTest::doubleClickSwitchesOnce_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::ButtonId>("button");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("channel");
    QTest::newRow("rv1") << "rv1" << ui::phantomButton << "Button/Mic48VIsChecked" << 1;
    QTest::newRow("rv2max mic2") << "rv2max" << ui::mic2PhantomButton << "Button/Mic248VIsChecked" << 2;
}

void PanelSafetyTest::doubleClickSwitchesOnce() {
    QFETCH(QString, model);
    QFETCH(ui::ButtonId, button);
    QFETCH(QString, key);
    QFETCH(int, channel);
    start(model);
    Button* phantom = find(button);
    QWindow* window = panel->windowHandle();
    const QPoint centre = phantom->mapTo(panel.get(), phantom->rect().center());
    const size_t mark = deviceWrites().size();
    log.clear();

    // Press, release, press (a double click), release: through the window, as the system delivers it.
    QTest::mouseDClick(window, Qt::LeftButton, {}, centre);
    QVERIFY(phantom->status);
    expectOnePacket(mark, panelcases::bytePacket(mirelto::kOpMic48V, static_cast<uint8_t>(channel), 1));
    QCOMPARE(deviceState()["mics"][channel - 1]["phantom"].get<bool>(), true);
    QCOMPARE(stateFile().value(key), QStringLiteral("true"));
    QCOMPARE(log.count(QStringLiteral("Mic 48V Button Clicked 1")), 1);
    QCOMPARE(log.count(QStringLiteral("Mic 48V Button Clicked 0")), 0);

    // A second double click switches it off again, once.
    QTest::mouseDClick(window, Qt::LeftButton, {}, centre);
    QVERIFY(!phantom->status);
    QCOMPARE(deviceWrites().size(), mark + 2);
    QCOMPARE(deviceState()["mics"][channel - 1]["phantom"].get<bool>(), false);
}

void PanelSafetyTest::tabbedSwitchStillTakesTheKey() {
    start(QStringLiteral("rv2"));
    panel->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(panel.get()));
    Button* phantom = find(ui::mic1PhantomButton);
    QWindow* window = panel->windowHandle();
    // Tab from the control before it in the strip reaches the switch.
    Button* pad = find(ui::mic1PadButton);
    pad->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Tab);
    QVERIFY(phantom->hasFocus());
    QTest::keyClick(window, Qt::Key_Space);
    QVERIFY(phantom->status);
    QCOMPARE(deviceState()["mics"][0]["phantom"].get<bool>(), true);
    QTest::keyClick(window, Qt::Key_Space);
    QVERIFY(!phantom->status);
    QCOMPARE(deviceState()["mics"][0]["phantom"].get<bool>(), false);
}

#include "safety_test.moc"
