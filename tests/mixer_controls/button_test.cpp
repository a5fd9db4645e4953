#include "button.h"

#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>

namespace {

QGraphicsDropShadowEffect* glowOf(Button& button) {
    return qobject_cast<QGraphicsDropShadowEffect*>(button.graphicsEffect());
}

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
    button.textColorOff = QStringLiteral("#8a95aa");
    button.backgroundOn = QStringLiteral("#1b1e23");
    button.backgroundOff = QStringLiteral("#1b1e23");
    button.borderRadius = 3;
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
};

void ButtonTest::metaObjectMembers() {
    const QMetaObject& meta = Button::staticMetaObject;
    QCOMPARE(meta.className(), "Button");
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

    QWidget parent;
    Button button(QStringLiteral("48V"), withParent ? &parent : nullptr);
    QCOMPARE(button.text(), QStringLiteral("48V"));
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!button.status);
    // Unstyled until updateStyle or the first change of state.
    QVERIFY(button.styleSheet().isEmpty());

    QGraphicsDropShadowEffect* glow = glowOf(button);
    QVERIFY(glow);
    QCOMPARE(glow->parent(), &button);
    QVERIFY(!glow->isEnabled());
    QCOMPARE(glow->blurRadius(), blurRadius);
    QCOMPARE(glow->offset(), QPointF(0, 0));
    QCOMPARE(glow->color(), QColor(QStringLiteral("#00ff7f")));
}

void ButtonTest::pressToggles_data() {
    QTest::addColumn<Qt::MouseButton>("mouseButton");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void ButtonTest::pressToggles() {
    QFETCH(Qt::MouseButton, mouseButton);

    Button button(QStringLiteral("MUTE"));
    applyPanelColours(button, QStringLiteral("#00FFFF"));
    button.updateStyle();
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));

    QSignalSpy spy(&button, &Button::pressed);
    QSignalSpy basePressed(&button, SIGNAL(pressed()));
    QSignalSpy clicked(&button, &QAbstractButton::clicked);

    QTest::mouseClick(&button, mouseButton);
    QCOMPARE(emitted(spy), QList<bool>{true});
    QVERIFY(button.status);
    QVERIFY(glowOf(button)->isEnabled());
    QVERIFY(!button.isDown());

    QTest::mouseClick(&button, mouseButton);
    QCOMPARE(emitted(spy), (QList<bool>{true, false}));
    QVERIFY(!button.status);
    QVERIFY(!glowOf(button)->isEnabled());

    QCOMPARE(basePressed.count(), 0);
    QCOMPARE(clicked.count(), 0);
}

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
    button.status = initial;
    button.updateStyle();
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
    if (on)
        QTest::mouseClick(&button, Qt::LeftButton);

    QCOMPARE(button.styleSheet(), styleSheet);
    QCOMPARE(glowOf(button)->isEnabled(), on);
    QCOMPARE(glowOf(button)->color(), QColor(accent));
}

// The glow shows as a tint in the accent colour just outside the button.
void ButtonTest::glowDrawnOnlyWhenOn() {
    QWidget panel;
    panel.setFixedSize(200, 100);
    panel.setStyleSheet(QStringLiteral("background-color: #000000;"));
    panel.setAttribute(Qt::WA_StyledBackground);
    auto* button = new Button(QStringLiteral("48V"));
    button->setParent(&panel);
    applyPanelColours(*button, QStringLiteral("#ff1111"));
    button->setGeometry(60, 30, 80, 40);
    button->updateStyle();
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));

    auto redOutside = [&] {
        const QImage image = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
        int red = 0;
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

QTEST_MAIN(ButtonTest)
#include "button_test.moc"
