/*
 * Test fixture that runs a panel against a virtual device and inspects what reaches it. Each test
 * gets a fresh data directory and daemon in init, and start plugs a device, builds the panel and
 * records its meter start texts. Tests then act on controls and check the recorded device writes
 * against panelcases data through expectOneTableChange and expectOnePacket. Both of these measure
 * from a mark, the write count taken before the action. Qt messages are captured into log between
 * init and cleanup through a chained message handler.
 */
#include "panelfixture.h"

#include "button.h"
#include "control_codes.h"
#include "knob.h"

#include <winerror.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstring>

namespace {

// Points at the current test's log only between init and cleanup; while null, messages just pass
// through.
QStringList* capturedLog = nullptr;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (capturedLog) {
        capturedLog->append(text);
    }
    previousHandler(type, context, text);
}

// A function-local static, so Registration objects in other files can add to it during static
// initialisation whatever the file order.
std::vector<fixture::Factory>& factories() {
    static std::vector<fixture::Factory> all;
    return all;
}

} // namespace

namespace fixture {

std::vector<devicecalls::Call> deviceWrites() {
    // Only command sends and table writes count as device writes; other recorded calls are
    // filtered out.
    return devicecalls::recorded({IOCTL_MIXER_SEND_COMMAND, IOCTL_MIXER_WRITE_MIX_TABLE});
}

// A call whose input is not exactly one table in size yields an all-zero table rather than a
// partial copy.
mirelto::MixTable tableOf(const devicecalls::Call& call) {
    mirelto::MixTable table{};
    if (call.input.size() == sizeof(table)) {
        std::memcpy(&table, call.input.data(), sizeof(table));
    }
    return table;
}

// An empty result means the tables match. Values print with 17 significant digits so nearly equal
// doubles still show apart, and only the first 8 differing cells are reported, route cells before
// tail cells.
QString difference(const mirelto::MixTable& actual, const mirelto::MixTable& expected) {
    QStringList cells;
    for (int row = 0; row < 256; ++row) {
        for (int column = 0; column < 32; ++column) {
            if (actual.route[row][column] != expected.route[row][column]) {
                cells << QStringLiteral("route[%1][%2] is %3, expected %4")
                             .arg(row)
                             .arg(column)
                             .arg(actual.route[row][column], 0, 'g', 17)
                             .arg(expected.route[row][column], 0, 'g', 17);
            }
        }
    }
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 32; ++column) {
            if (actual.tail[row][column] != expected.tail[row][column]) {
                cells << QStringLiteral("tail[%1][%2] is %3, expected %4")
                             .arg(row)
                             .arg(column)
                             .arg(actual.tail[row][column], 0, 'g', 17)
                             .arg(expected.tail[row][column], 0, 'g', 17);
            }
        }
    }
    return cells.mid(0, 8).join(QStringLiteral("; "));
}

QString hex(const std::vector<uint8_t>& bytes) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.size()).toHex());
}

// Minimal parser: a [name] line sets the group and each key=value line becomes group/key. Lines
// without '=', or starting with it, are skipped, and a file that can't be opened gives an empty
// map.
StringMap readIni(const QString& path) {
    StringMap values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return values;
    }
    QString group;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
        } else if (const qsizetype equals = line.indexOf(QLatin1Char('=')); equals > 0) {
            values.insert(group + QLatin1Char('/') + line.left(equals), line.mid(equals + 1));
        }
    }
    return values;
}

// Each key splits at its first slash into group and name. Groups come out in QMap order, each
// section ends with a blank line, and QVERIFY fails the test if the file can't be opened.
void writeIni(const QString& path, const StringMap& values) {
    QMap<QString, QStringList> groups;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        groups[it.key().left(slash)] << it.key().mid(slash + 1) + QLatin1Char('=') + it.value();
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        file.write(QStringLiteral("[%1]\n%2\n\n").arg(it.key(), it.value().join(QLatin1Char('\n'))).toUtf8());
    }
}

// Gives the text assistive technology reads: the name, a bar, then the value for a dial or on/off
// for a checkable button. Any other control yields its role number, so a comparison fails visibly.
QString spoken(QObject* control) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    if (!face) {
        return QStringLiteral("no interface");
    }
    const QString name = face->text(QAccessible::Name) + QStringLiteral(" | ");
    if (face->role() == QAccessible::Dial && face->valueInterface()) {
        return name + face->text(QAccessible::Value);
    }
    if (face->role() == QAccessible::Button && face->state().checkable) {
        return name + (face->state().checked ? QStringLiteral("on") : QStringLiteral("off"));
    }
    return QStringLiteral("role %1").arg(int(face->role()));
}

// Focus comes first so the key event reaches the widget's own key handling.
void sendKey(QWidget* widget, Qt::Key key) {
    widget->setFocus(Qt::TabFocusReason);
    QTest::keyClick(widget, key);
}

// Level relative to kMeterFullScale in dB with one decimal, so half of full scale reads -6.0 dB.
// The sign is dropped, so negative levels read like positive ones.
QString meterText(int32_t level) {
    return QString::number(
               20.0 * std::log10(std::fabs(static_cast<double>(level)) / mirelto::kMeterFullScale), 'f', 1) +
           QStringLiteral(" dB");
}

// The sum is taken in 64 bits so two large 32-bit levels cannot overflow before halving; the
// division truncates toward zero, so -3 and 0 give -1.
int32_t phoneAverage(int64_t left, int64_t right) {
    return static_cast<int32_t>((left + right) / 2);
}

// Returns an empty string for a value outside the three listed.
std::string deviceField(ui::InputSwitch which) {
    switch (which) {
    case ui::InputSwitch::pad:
        return "pad";
    case ui::InputSwitch::phantom:
        return "phantom";
    case ui::InputSwitch::instrument:
        return "instrument";
    }
    return {};
}

const std::vector<Factory>& registered() {
    return factories();
}

// Meant for static objects: each adds its factory when constructed, in construction order.
Registration::Registration(Factory factory) {
    factories().push_back(factory);
}

} // namespace fixture

void PanelFixture::initTestCase() {
    // The program runs one class after another: the handler is chained once.
    const QtMessageHandler current = qInstallMessageHandler(captureMessage);
    // Without this check, a later class would chain captureMessage to itself and recurse on every
    // message.
    if (current != captureMessage) {
        previousHandler = current;
    }
}

void PanelFixture::cleanupTestCase() {
    // Restores the handler that was in place before the first install.
    qInstallMessageHandler(previousHandler);
}

void PanelFixture::init() {
    // A new directory and daemon for each test, with XDG_DATA_HOME pointed at the directory so
    // saved state does not carry over from one test to the next.
    dataHome = std::make_unique<QTemporaryDir>();
    QVERIFY(dataHome->isValid());
    qputenv("XDG_DATA_HOME", dataHome->path().toUtf8());
    daemon = std::make_unique<devsim::ScopedDaemon>();
    devicecalls::clear();
    devicecalls::clearThrows();
    log.clear();
    capturedLog = &log;
}

void PanelFixture::cleanup() {
    // The panel goes first, while the daemon and data directory still exist.
    panel.reset();
    capturedLog = nullptr;
    devicecalls::clearThrows();
    daemon.reset();
    dataHome.reset();
}

void PanelFixture::addModelRows(const std::vector<const char*>& names) {
    QTest::addColumn<QString>("model");
    for (const char* name : names) {
        QTest::newRow(name) << QString::fromLatin1(name);
    }
}

// The plugged callback runs after the device is plugged but before the panel is built, so it can
// shape what the panel finds at construction.
void PanelFixture::start(const QString& name, const std::function<void()>& plugged) {
    modelName = name;
    daemon->control().plug(panelcases::model(name).devsimModel);
    if (plugged) {
        plugged();
    }
    panel = panelcases::createPanel(name);
    // The meter timer runs from construction on, and showing the panel runs the
    // event loop for as long as the machine takes: taken later, a readout may
    // already show the device's level instead of its start text.
    startTexts.clear();
    for (const QLabel* label : panel->findChildren<QLabel*>()) {
        if (label->objectName().endsWith(QLatin1String("MeterLabel"))) {
            startTexts.insert(label->objectName(), label->text());
        }
    }
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
}

// modelName is only set by start, so this names the panel's file only once start has run.
QString PanelFixture::statePath() const {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') + modelName +
           QStringLiteral(".ini");
}

// Reads the daemon's state JSON. Route holds sparse [row, column, value] triples, with unlisted
// cells left zero, and tail holds a full 3 by 32 array.
mirelto::MixTable PanelFixture::deviceTable() const {
    const nlohmann::json table = deviceState()["mixTable"];
    mirelto::MixTable result{};
    for (const auto& cell : table["route"]) {
        result.route[cell[0].get<int>()][cell[1].get<int>()] = cell[2].get<double>();
    }
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 32; ++column) {
            result.tail[row][column] = table["tail"][row][column].get<double>();
        }
    }
    return result;
}

Knob* PanelFixture::find(const ui::KnobId& id) const {
    return find<Knob>(id.objectName());
}

Button* PanelFixture::find(const ui::ButtonId& id) const {
    return find<Button>(id.objectName());
}

void PanelFixture::press(const ui::ButtonId& button) const {
    QTest::mouseClick(find(button), Qt::LeftButton);
}

// Sets the value directly rather than through mouse or key events.
void PanelFixture::turn(const ui::KnobId& knob, int value) const {
    find(knob)->setValue(value);
}

// Any action that is not a Turn is taken as a Press.
void PanelFixture::act(const ui::Action& action) const {
    if (const auto* turned = std::get_if<ui::Turn>(&action)) {
        turn(turned->knob, turned->value);
    } else {
        press(std::get<ui::Press>(action).button);
    }
}

// Fault kinds other than these two leave the device as it is.
void PanelFixture::inject(const ui::Fault& fault) const {
    if (const auto* thrown = std::get_if<ui::CommandThrows>(&fault)) {
        devicecalls::throwOnCommand(thrown->op, thrown->channel);
    } else if (std::holds_alternative<ui::TableWriteRefused>(fault)) {
        daemon->control().failCode(IOCTL_MIXER_WRITE_MIX_TABLE, 1, ERROR_GEN_FAILURE);
    }
}

// Exactly one write may follow mark, and it must be a table write. Its expected content is the
// last table write before mark with cells applied, or all zeros if there was none. The i-- > 0
// loop also handles a mark of 0 without underflow.
void PanelFixture::expectOneTableChange(size_t mark, const panelcases::Cells& cells) {
    const auto writes = fixture::deviceWrites();
    QCOMPARE(writes.size(), mark + 1);
    QCOMPARE(writes.back().code, IOCTL_MIXER_WRITE_MIX_TABLE);
    mirelto::MixTable expected{};
    for (size_t i = mark; i-- > 0;) {
        if (writes[i].code == IOCTL_MIXER_WRITE_MIX_TABLE) {
            expected = fixture::tableOf(writes[i]);
            break;
        }
    }
    panelcases::apply(expected, cells);
    const QString diff = fixture::difference(fixture::tableOf(writes.back()), expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void PanelFixture::expectOnePacket(size_t mark, const std::vector<uint8_t>& packet) {
    const auto writes = fixture::deviceWrites();
    QCOMPARE(writes.size(), mark + 1);
    QCOMPARE(writes.back().code, IOCTL_MIXER_SEND_COMMAND);
    // Compared as hex so that a failure shows both byte strings.
    QCOMPARE(fixture::hex(writes.back().input), fixture::hex(packet));
}

// Emits the first QTimer child's timeout signal at once instead of waiting for its interval.
void PanelFixture::refreshMeters() const {
    auto* timer = panel->findChild<QTimer*>();
    QVERIFY(timer);
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
}
