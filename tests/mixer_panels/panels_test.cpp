// The four device panels against the virtual device: what the device receives
// at start-up and for every control, what the state file holds, the meters,
// the log lines, the translated labels and the empty panel. Each test row has its own virtual device and its
// own application-data directory.
#include "accessibilitywatch.h"
#include "devicecalls.h"
#include "panelcases.h"

#include "button.h"
#include "client/scoped_daemon.h"
#include "control_codes.h"
#include "device_records.h"
#include "knob.h"
#include "levelmeter.h"
#include "panel.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <cstring>
#include <memory>

using panelcases::Cell;
using panelcases::Cells;
using panelcases::gain;

namespace {

// Cell::kTail is copied here to keep the expected-cell lists short. The output-level, mute and dim
// checks put their expected gains in cells with this row, at the output's column and the one after
// it.
constexpr int kTail = Cell::kTail;
// Error codes passed to the simulated driver's failCode and failOpen. The driver then refuses the
// named call with that code.
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorAccessDenied = 5;
// Opcodes of the command packets. wordPacket and bytePacket take one as their first argument.
// savedStateIsReplayed reads kOpMicVolume back from byte 1 of a recorded input to find a gain
// packet.
constexpr uint8_t kOpOutVolume = 0x03;
constexpr uint8_t kOpMicVolume = 0x07;
constexpr uint8_t kOpPad = 0x5A;
constexpr uint8_t kOpPhantom = 0x5B;
constexpr uint8_t kOpInstrument = 0x64;
// The largest int32_t, which is the peak a meter level reaches at 0 dBFS. meterText divides by it,
// so this level reads "0.0 dB".
constexpr int32_t kFullScale = 2147483647;

using StringMap = QMap<QString, QString>;

// captureMessage appends here. init points it at the current row's log and cleanup sets it back to
// null, so messages logged between rows are passed on but not kept.
QStringList* capturedLog = nullptr;
// Kept by initTestCase so that captured messages still reach the output that was in place before.
QtMessageHandler previousHandler = nullptr;

// Keeps only the message text, with no type or source location, because the tests compare whole
// lines exactly. The message then goes on to the previous handler.
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (capturedLog) {
        capturedLog->append(text);
    }
    previousHandler(type, context, text);
}

// Both codes come in one list, so the interleaved order of packets and table writes stays as
// recorded. The start-up and apply tests check that order step by step. Meter reads and any other
// codes are left out.
std::vector<devicecalls::Call> deviceWrites() {
    return devicecalls::recorded({IOCTL_MIXER_SEND_COMMAND, IOCTL_MIXER_WRITE_MIX_TABLE});
}

// If the recorded input is not exactly one MixTable in size, the result stays all zeros rather
// than a partial copy. A write of the wrong size then shows up as a long difference.
mirelto::MixTable tableOf(const devicecalls::Call& call) {
    mirelto::MixTable table{};
    if (call.input.size() == sizeof(table)) {
        std::memcpy(&table, call.input.data(), sizeof(table));
    }
    return table;
}

// The first differing cells, empty when the tables are equal.
QString difference(const mirelto::MixTable& actual, const mirelto::MixTable& expected) {
    // Walks the 256 × 32 route cells first, then the 3 × 32 tail cells, each in row order. The
    // differences named first are therefore the lowest route rows.
    QStringList cells;
    for (int row = 0; row < 256; ++row) {
        for (int column = 0; column < 32; ++column) {
            if (actual.route[row][column] != expected.route[row][column]) {
                // Prints 17 significant digits, enough to tell apart two doubles that differ only
                // in their last bits. With the default six digits, two unequal gains could print
                // alike.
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
    // Names only the first 8 differing cells, so a table that is wholly off still gives a short
    // message. mid(0, 8) on a shorter list returns all of it.
    return cells.mid(0, 8).join(QStringLiteral("; "));
}

// Packets are compared as hex text, so a failed QCOMPARE prints both byte strings in readable
// form.
QString hex(const std::vector<uint8_t>& bytes) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.size()).toHex());
}

// The INI file as text: "Group/Name" -> value, exactly as written.
QMap<QString, QString> readIni(const QString& path) {
    // A missing or unreadable file gives an empty map. A lookup such as stateFile().value(key)
    // then reads as an empty string.
    QMap<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return values;
    }
    QString group;
    // Parses the file by hand, so values come back exactly as written, unquoted and unconverted.
    // For example, "[Dial]" followed by "MicValue=30" gives "Dial/MicValue" -> "30". Lines without
    // '=', or with '=' at position 0, are skipped. A key that comes before any group header is
    // stored as "/Name".
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Takes the text between the brackets: "[Button]" gives the group "Button".
            group = line.mid(1, line.size() - 2);
        } else if (const qsizetype equals = line.indexOf(QLatin1Char('=')); equals > 0) {
            // Splits at the first '=', so a value may itself contain '=' signs.
            values.insert(group + QLatin1Char('/') + line.left(equals), line.mid(equals + 1));
        }
    }
    return values;
}

void writeIni(const QString& path, const QMap<QString, QString>& values) {
    // Groups keys by the text before the first slash. QMap keeps groups and keys sorted, so the
    // file comes out in the same order whatever order the map was built in.
    QMap<QString, QStringList> groups;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        groups[it.key().left(slash)] << it.key().mid(slash + 1) + QLatin1Char('=') + it.value();
    }
    // The application-data directory under the row's temporary home does not exist before a first
    // start. It is therefore created before the file is opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // If the file cannot be opened, the current row fails.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        // Writes each group as "[Group]", then its "Name=value" lines, then a blank line. For
        // example, {"Dial/MicValue": "30"} becomes "[Dial]\nMicValue=30\n\n", which readIni turns
        // back into the same map.
        file.write(QStringLiteral("[%1]\n%2\n\n").arg(it.key(), it.value().join(QLatin1Char('\n'))).toUtf8());
    }
}

// How a control sits before a screen reader: "name | value" for a knob,
// "name | on" or "name | off" for a button.
QString spoken(QObject* control) {
    // Reads through Qt's accessibility layer, which is what a screen reader uses, not through the
    // widget's own members. The texts checked are therefore the ones a user would hear.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    if (!face) {
        return QStringLiteral("no interface");
    }
    const QString name = face->text(QAccessible::Name) + QStringLiteral(" | ");
    // A control counts as a knob only if it reports the Dial role and also offers a value
    // interface. Its Value text, such as "-12 dB", follows the name.
    if (face->role() == QAccessible::Dial && face->valueInterface()) {
        return name + face->text(QAccessible::Value);
    }
    // A button counts only if it is checkable. One that is not falls through to the role text
    // below.
    if (face->role() == QAccessible::Button && face->state().checkable) {
        return name + (face->state().checked ? QStringLiteral("on") : QStringLiteral("off"));
    }
    // A control with an unexpected role, or with no interface at all, returns a distinct text. The
    // comparison then fails with a readable reason instead of dereferencing null.
    return QStringLiteral("role %1").arg(int(face->role()));
}

void sendKey(QWidget* widget, Qt::Key key) {
    // Gives the widget focus first, as a keyboard user who tabbed to it would have. The key then
    // reaches the widget in the state it would be in during real use.
    widget->setFocus(Qt::TabFocusReason);
    QTest::keyClick(widget, key);
}

QString meterText(int32_t level) {
    // Converts the level's magnitude against full scale to decibels with one decimal. kFullScale
    // gives "0.0 dB" and half of it gives about -6.02, shown as "-6.0 dB". 0 gives log10(0), minus
    // infinity, shown as "-inf dB". The cast to double comes before fabs, so the most negative
    // int32_t cannot overflow; it reads "0.0 dB".
    return QString::number(20.0 * std::log10(std::fabs(static_cast<double>(level)) / kFullScale), 'f', 1) +
           QStringLiteral(" dB");
}

// Every level bar of a model: its readout, the control it stands beside and on which side.
struct BarPlace {
    // The objectNames of the level bar, its number readout and the knob it sits beside. left tells
    // barsStandBesideTheirReadouts which side of that knob the bar must be on, and which widget
    // its bottom edge must match.
    const char* bar;
    const char* readout;
    const char* control;
    bool left;
};
using BarPlaces = QList<BarPlace>;

const QList<QPair<QString, BarPlaces>>& barPlaces() {
    // Built once and kept for the whole run; rv2 and rv2max share one list. The same table
    // supplies the rows of the bar-placement, bar-level and repaint tests, named after its models.
    static const BarPlaces dual{
        {"mic1MeterBar", "mic1MeterLabel", "mic1Knob", false},
        {"mic2MeterBar", "mic2MeterLabel", "mic2Knob", false},
        {"phoneToSpeakerMeterBar", "phoneToSpeakerMeterLabel", "phoneToSpeakerKnob", true},
        {"phoneToHeadphoneMeterBar", "phoneToHeadphoneMeterLabel", "phoneToHeadphoneKnob", true},
    };
    static const QList<QPair<QString, BarPlaces>> places{
        {"rv1",
         {{"inputMeterBar", "inputMeterLabel", "micKnob", false},
          {"phoneMeterBar", "phoneMeterLabel", "phoneToHeadphoneKnob", true}}},
        {"rv2", dual},
        {"rv2max", dual},
        {"qs", {{"inputMeterBar", "inputMeterLabel", "micKnob", false}}},
    };
    return places;
}

// Recurses into nested layouts, so a bar placed in a strip's sub-layout would still count as part
// of the panel's layout.
bool inLayout(const QLayout* layout, const QWidget* widget) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // A layout item holds either a widget or a layout. Null results from either accessor
        // simply fail the comparison.
        if (item->widget() == widget || (item->layout() && inLayout(item->layout(), widget))) {
            return true;
        }
    }
    return false;
}

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
  public:
    // Paint counts, keyed by widget. A widget that never painted has no entry, so the repaint test
    // can list exactly which widgets drew.
    QMap<QWidget*, int> painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // Only paint events are counted; all other events pass through uncounted.
            ++painted[static_cast<QWidget*>(watched)];
        }
        // Returns false, so the paint event still reaches the widget and the counter only watches.
        return false;
    }
};

// What the panels show for the phone input: the average of its two channels.
int32_t phoneAverage(int64_t left, int64_t right) {
    // Both channels are widened to 64 bits before adding. Two full-scale levels then sum to
    // 4294967294 without overflow and average back to 2147483647. One full-scale and one silent
    // channel give 1073741823, about -6.0 dB.
    return static_cast<int32_t>((left + right) / 2);
}

} // namespace

// Each data row gets a fresh simulated daemon, application-data directory and captured log in
// init, and cleanup takes them down again. The private helpers give the test slots access to the
// panel and the device.
class PanelsTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstStartSendsDefaultsAndSavesEveryKey_data();
    void firstStartSendsDefaultsAndSavesEveryKey();
    void savedStateIsReplayed_data();
    void savedStateIsReplayed();
    void gainKnobSendsTwiceItsValue_data();
    void gainKnobSendsTwiceItsValue();
    void inputSwitchSendsItsPacket_data();
    void inputSwitchSendsItsPacket();
    void directSwitchSetsItsCells_data();
    void directSwitchSetsItsCells();
    void outputLevelSetsTheOutputGains_data();
    void outputLevelSetsTheOutputGains();
    void muteWinsOverDimAndDimSubtracts20dB_data();
    void muteWinsOverDimAndDimSubtracts20dB();
    void phoneLevelSetsItsCells_data();
    void phoneLevelSetsItsCells();
    void headphoneSourceSwitchesCellsAndText_data();
    void headphoneSourceSwitchesCellsAndText();
    void instrumentTextChangesOnSuccessOnly_data();
    void instrumentTextChangesOnSuccessOnly();
    void failedTableWriteGoesBackAndSavesNothing_data();
    void failedTableWriteGoesBackAndSavesNothing();
    void failedChangeGoesBackToTheDeviceValue_data();
    void failedChangeGoesBackToTheDeviceValue();
    void clickLeavesNoFocusForAStrayKey_data();
    void clickLeavesNoFocusForAStrayKey();
    void doubleClickSwitchesOnce_data();
    void doubleClickSwitchesOnce();
    void tabbedSwitchStillTakesTheKey();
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
    void emptyPanelSendsAndSavesNothing_data();
    void emptyPanelSendsAndSavesNothing();
    void onlyTheLastOutputVolumeCounts();
    void handlerLogLines_data();
    void handlerLogLines();
    void chineseCatalogueTranslatesTheLabels_data();
    void chineseCatalogueTranslatesTheLabels();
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
    void applySendsWhatTheRestoreSends_data();
    void applySendsWhatTheRestoreSends();

  private:
    // Adds a "model" column with one row per name, using the names as row names. The default
    // covers all four models.
    void addModelRows(const std::vector<const char*>& names = {"rv1", "rv2", "rv2max", "qs"});
    // Plugs the model's device, builds its panel and shows it. `plugged` runs
    // between the two, for faults that must be in place before the panel is.
    void start(const QString& name, const std::function<void()>& plugged = {});
    // Depends on modelName. A test that writes a state file before calling start must set
    // modelName first.
    QString statePath() const;
    // Rereads the file on every call, so checks see what the panel actually saved rather than what
    // it holds in memory.
    QMap<QString, QString> stateFile() const { return readIni(statePath()); }
    // The simulated device's state as JSON, fetched again on every call. After an action, it
    // reflects what the device took.
    nlohmann::json deviceState() const { return daemon->control().device(); }
    mirelto::MixTable deviceTable() const;
    template <typename Widget> Widget* find(const QString& objectName) const;
    // press and turn look up the control by objectName, so a missing control ends the run in find.
    // press clicks the button's centre; turn sets the knob's value directly.
    void press(const QString& button) const;
    void turn(const QString& knob, int value) const;
    // Checks that exactly one table write went out since `mark`, and that it
    // differs from the table before it in the given cells only.
    void expectOneTableChange(size_t mark, const Cells& cells);
    // Same counting rule as expectOneTableChange, but the single new write must be a command
    // packet equal to the given bytes.
    void expectOnePacket(size_t mark, const std::vector<uint8_t>& packet);
    void refreshMeters() const;

    // Declared in order of creation. cleanup resets them in reverse, panel first, so the panel is
    // destroyed while the device and directory it uses still exist.
    std::unique_ptr<QTemporaryDir> dataHome;
    std::unique_ptr<devsim::ScopedDaemon> daemon;
    std::unique_ptr<QWidget> panel;
    // The readouts' texts as the panel was built, before any event could run a meter read.
    QMap<QString, QString> startTexts;
    // Set by start, or by a test before it writes a state file. It selects the model's data and
    // names the state file.
    QString modelName;
    // Every message text logged during the current row, oldest first. captureMessage appends to it
    // through capturedLog.
    QStringList log;
};

void PanelsTest::initTestCase() {
    // Installed once, before any row runs. init and cleanup only switch capturedLog, so the
    // handler never has to be swapped during the run.
    previousHandler = qInstallMessageHandler(captureMessage);
}

void PanelsTest::init() {
    // A fresh temporary directory for each row, removed with the pointer in cleanup, so no row
    // sees another row's state file.
    dataHome = std::make_unique<QTemporaryDir>();
    QVERIFY(dataHome->isValid());
    // Pointing XDG_DATA_HOME here moves QStandardPaths::AppDataLocation inside the temporary
    // directory; firstStartSendsDefaultsAndSavesEveryKey checks this. It is set before any panel
    // exists to work out its state path.
    qputenv("XDG_DATA_HOME", dataHome->path().toUtf8());
    daemon = std::make_unique<devsim::ScopedDaemon>();
    // The recorded calls and the thrown-on commands belong to the whole process. Each row
    // therefore starts with both lists empty, and marks taken with deviceWrites().size() count
    // from here.
    devicecalls::clear();
    devicecalls::clearThrows();
    log.clear();
    // Set last, after the clear, so the row's log starts empty and catches everything from the
    // panel's construction onwards.
    capturedLog = &log;
}

void PanelsTest::cleanup() {
    // The panel goes first, while the daemon and directory it uses still exist.
    panel.reset();
    // From here on, messages are passed on but no longer added to the finished row's log.
    capturedLog = nullptr;
    // Removes any throwOnCommand fault set by the row, so it cannot reach the next row or a panel
    // destroyed below.
    devicecalls::clearThrows();
    daemon.reset();
    dataHome.reset();
}

void PanelsTest::addModelRows(const std::vector<const char*>& names) {
    // Used by data functions whose rows need only the model name.
    QTest::addColumn<QString>("model");
    for (const char* name : names) {
        QTest::newRow(name) << QString::fromLatin1(name);
    }
}

// Order matters. The device is plugged first, then plugged runs, then the panel is built. Faults
// such as failing meter reads are therefore already in force for the panel's first calls.
void PanelsTest::start(const QString& name, const std::function<void()>& plugged) {
    modelName = name;
    // panelcases::model maps the row's name to the simulated device model to plug.
    daemon->control().plug(panelcases::model(name).devsimModel);
    if (plugged) {
        plugged();
    }
    panel = panelcases::createPanel(name);
    // The meter timer runs from construction on, and showing the panel runs the
    // event loop for as long as the machine takes: taken later, a readout may
    // already show the device's level instead of its start text.
    startTexts.clear();
    // Only labels whose objectName ends in "MeterLabel" are level readouts. Their texts are kept
    // by name for the start-text checks.
    for (const QLabel* label : panel->findChildren<QLabel*>()) {
        if (label->objectName().endsWith(QLatin1String("MeterLabel"))) {
            startTexts.insert(label->objectName(), label->text());
        }
    }
    // The panel is shown only after the start texts have been taken.
    panel->show();
    // Waits until the window system has exposed the window, so the mouse, keyboard and paint
    // checks that follow act on a window that is really shown.
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
}

QString PanelsTest::statePath() const {
    // The state file is named after the model, for example "rv2.ini", inside the application-data
    // directory that init moved under the row's temporary home.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') + modelName +
           QStringLiteral(".ini");
}

mirelto::MixTable PanelsTest::deviceTable() const {
    // The device reports "route" as a list of [row, column, value] triples. Route cells not listed
    // stay 0 from the value-initialised table.
    const nlohmann::json table = deviceState()["mixTable"];
    mirelto::MixTable result{};
    for (const auto& cell : table["route"]) {
        result.route[cell[0].get<int>()][cell[1].get<int>()] = cell[2].get<double>();
    }
    // "tail" arrives as a full 3 × 32 array and is copied cell by cell.
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 32; ++column) {
            result.tail[row][column] = table["tail"][row][column].get<double>();
        }
    }
    return result;
}

template <typename Widget> Widget* PanelsTest::find(const QString& objectName) const {
    // A missing control ends the whole program through qFatal. No caller ever gets a null pointer,
    // and the callers in this file use the result straight away.
    auto* widget = panel->findChild<Widget*>(objectName);
    if (!widget) {
        qFatal("no control %s", qPrintable(objectName));
    }
    return widget;
}

void PanelsTest::press(const QString& button) const {
    // QTest clicks at the button's centre with a press and a release, as a mouse user would, so
    // the button's click handling runs.
    QTest::mouseClick(find<Button>(button), Qt::LeftButton);
}

void PanelsTest::turn(const QString& knob, int value) const {
    // Sets the knob's value directly, with no key or wheel event. The tests still expect the same
    // packets, saves and log lines as from a user's turn.
    find<Knob>(knob)->setValue(value);
}

void PanelsTest::expectOneTableChange(size_t mark, const Cells& cells) {
    const auto writes = deviceWrites();
    // Exactly one new write since the mark, and it must be a table write. A packet, or two writes,
    // fails here.
    QCOMPARE(writes.size(), mark + 1);
    QCOMPARE(writes.back().code, IOCTL_MIXER_WRITE_MIX_TABLE);
    mirelto::MixTable expected{};
    // Walks back from the last write before the mark to find the most recent table sent, which is
    // the baseline. If there is none, the baseline stays all zeros. The i-- > 0 idiom stops after
    // index 0 without wrapping the unsigned counter.
    for (size_t i = mark; i-- > 0;) {
        if (writes[i].code == IOCTL_MIXER_WRITE_MIX_TABLE) {
            expected = tableOf(writes[i]);
            break;
        }
    }
    // The expected table is the baseline with only the given cells changed. Any other cell that
    // moved therefore shows up in the difference.
    panelcases::apply(expected, cells);
    const QString diff = difference(tableOf(writes.back()), expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void PanelsTest::expectOnePacket(size_t mark, const std::vector<uint8_t>& packet) {
    const auto writes = deviceWrites();
    // Same counting rule as for tables; then the whole packet is compared byte for byte as hex.
    QCOMPARE(writes.size(), mark + 1);
    QCOMPARE(writes.back().code, IOCTL_MIXER_SEND_COMMAND);
    QCOMPARE(hex(writes.back().input), hex(packet));
}

void PanelsTest::refreshMeters() const {
    // The meter timer's tick, without waiting half a second for it.
    auto* timer = panel->findChild<QTimer*>();
    // findChild returns the first QTimer child it finds, taken here to be the meter timer.
    QVERIFY(timer);
    // Invoking the timeout signal runs whatever is connected to it at once, on this thread, with
    // no event-loop wait.
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
}

// ---------------------------------------------------------------- start-up

void PanelsTest::firstStartSendsDefaultsAndSavesEveryKey_data() {
    // Four rows, one per model, each starting with no stored state.
    addModelRows();
}

void PanelsTest::firstStartSendsDefaultsAndSavesEveryKey() {
    QFETCH(QString, model);
    const panelcases::Model& expected = panelcases::model(model);
    start(model);

    // The expected start-up order: one output-volume packet with value 100 for each of the model's
    // output channels, then the model's own first-start steps. Each step is either a packet or a
    // set of table changes.
    std::vector<panelcases::Step> steps;
    for (const uint8_t channel : expected.outputChannels) {
        steps.push_back({panelcases::wordPacket(kOpOutVolume, channel, 100), {}});
    }
    steps.insert(steps.end(), expected.firstStart.begin(), expected.firstStart.end());

    const auto writes = deviceWrites();
    // The count must match exactly, so an extra or missing write fails before the step-by-step
    // walk.
    QCOMPARE(writes.size(), steps.size());
    // Table steps are checked cumulatively. Each step applies its changes on top of the previous
    // expected table, starting from the model's initial table, so each table write must hold
    // everything sent so far.
    mirelto::MixTable table = panelcases::initialTable(expected);
    int packets = 0;
    int tables = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const QByteArray where = QByteArray("step ") + QByteArray::number(qulonglong(i));
        // Every start-up call must have succeeded. where names the step in the failure message.
        QVERIFY2(writes[i].ok, where.constData());
        if (steps[i].packet) {
            QVERIFY2(writes[i].code == IOCTL_MIXER_SEND_COMMAND, where.constData());
            QCOMPARE(hex(writes[i].input), hex(*steps[i].packet));
            ++packets;
        } else {
            QVERIFY2(writes[i].code == IOCTL_MIXER_WRITE_MIX_TABLE, where.constData());
            // Changes accumulate across table steps; they are never reset between them.
            panelcases::apply(table, steps[i].tableChanges);
            const QString diff = difference(tableOf(writes[i]), table);
            QVERIFY2(diff.isEmpty(), qPrintable(where + ": " + diff));
            ++tables;
        }
    }

    // The device took every one of them.
    const nlohmann::json device = deviceState();
    // The device counts packets and table writes separately. Each count must equal the number
    // recorded for that kind.
    QCOMPARE(device["commandCount"].get<int>(), packets);
    QCOMPARE(device["mixTableWrites"].get<int>(), tables);
    // The device's final table must equal the cumulative expected table.
    const QString diff = difference(deviceTable(), table);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // One file, named after the model, with every key at its default.
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Confirms that init's XDG_DATA_HOME took effect, so the state file is inside the row's
    // temporary directory.
    QVERIFY(directory.startsWith(dataHome->path()));
    // Exactly one file in the directory, so nothing else was written next to the state file.
    QCOMPARE(QDir(directory).entryList(QDir::Files), QStringList{model + QStringLiteral(".ini")});
    const auto saved = stateFile();
    // The file holds the model's keys and no others, each at its default text.
    QCOMPARE(saved.size(), qsizetype(expected.keys.size()));
    for (const panelcases::Key& key : expected.keys) {
        QCOMPARE(saved.value(key.name), key.defaultValue);
    }
    // The line logged when the state is loaded must appear once, not once per control.
    QCOMPARE(log.count(QStringLiteral("已从配置文件加载控件状态")), 1);
    QVERIFY(!startTexts.isEmpty());
    // rv1 and qs have inputMeterLabel, rv2 and rv2max have mic1MeterLabel. findChild returns null
    // for the other name, so each model checks exactly one readout.
    for (const QString& label : {QStringLiteral("inputMeterLabel"), QStringLiteral("mic1MeterLabel")}) {
        if (panel->findChild<QLabel*>(label)) {
            QCOMPARE(startTexts.value(label), QStringLiteral("-160 dB"));
        }
    }
}

void PanelsTest::savedStateIsReplayed_data() {
    // The stored map is written as the state file before the panel starts. mics and texts are
    // compared against the device and the buttons afterwards.
    QTest::addColumn<QString>("model");
    QTest::addColumn<StringMap>("stored");
    QTest::addColumn<StringMap>("savedAfter"); // keys whose value changes
    QTest::addColumn<Cells>("cells");          // final cells, on top of the initial table
    QTest::addColumn<QStringList>("mics");     // per input: "gain pad phantom instrument"
    QTest::addColumn<StringMap>("texts");

    using Map = StringMap;
    // rv1 with values in range. Dim on the -12 dB headphone level gives gain(-32) on both tail
    // cells. Direct monitoring sets (64,0) and (65,1), and the -6 dB phone level sets (64,2) and
    // (65,3). Nothing needs rewriting, so savedAfter is empty.
    QTest::newRow("rv1, values in range")
        << QStringLiteral("rv1")
        << Map{{"Button/MicInstrIsChecked", "true"},
               {"Button/Mic20dBIsChecked", "true"},
               {"Button/Mic48VIsChecked", "false"},
               {"Button/MonitorMicIsChecked", "true"},
               {"Dial/MicValue", "30"},
               {"Dial/HeadphoneValue", "-12"},
               {"Button/HeadphoneMuteIsChecked", "false"},
               {"Button/HeadphoneDimIsChecked", "true"},
               {"Dial/OtgToHpValue", "-6"}}
        << Map{} << Cells{{64, 0, 1.0},          {65, 1, 1.0},      {kTail, 0, gain(-32)},
                          {kTail, 1, gain(-32)}, {64, 2, gain(-6)}, {65, 3, gain(-6)}}
        << QStringList{"30 1 0 1"} << Map{{"instrumentButton", "INST"}};
    // A gain of 99 is clamped to 42, the top of the rv1 range. "loud" and -200 become -80. With
    // mute stored on, the headphone tail cells are 0, and at -80 the phone level's cells are 0 as
    // well.
    QTest::newRow("rv1, out of range and not numbers")
        << QStringLiteral("rv1")
        << Map{{"Dial/MicValue", "99"},
               {"Dial/HeadphoneValue", "loud"},
               {"Button/HeadphoneMuteIsChecked", "true"},
               {"Dial/OtgToHpValue", "-200"}}
        << Map{{"Dial/MicValue", "42"}, {"Dial/HeadphoneValue", "-80"}, {"Dial/OtgToHpValue", "-80"}}
        << Cells{{kTail, 0, 0.0}, {kTail, 1, 0.0}, {64, 2, 0.0}, {65, 3, 0.0}} << QStringList{"42 0 0 0"}
        << Map{{"instrumentButton", "MIC"}};
    // Values that are not whole numbers fall back to their defaults: "3x" gives -80 for the
    // headphone level, and the empty phone level gives 0, whose cells are 1.0. Both are written
    // back with their new values.
    QTest::newRow("rv1, output level not a number, phone level empty")
        << QStringLiteral("rv1") << Map{{"Dial/HeadphoneValue", "3x"}, {"Dial/OtgToHpValue", ""}}
        << Map{{"Dial/HeadphoneValue", "-80"}, {"Dial/OtgToHpValue", "0"}}
        << Cells{{kTail, 0, 0.0}, {kTail, 1, 0.0}, {64, 2, 1.0}, {65, 3, 1.0}} << QStringList{"0 0 0 0"}
        << Map{};
    // rv2 clamps mic2's -5 to 0 and the phone-to-headphone 12 to 6, and "abc" defaults to 0. The
    // muted speaker zeroes tail columns 0 and 1, and headphone -20 puts gain(-20) in tail 4 and 5.
    // The source switch moves the 1.0 from (132,0),(133,1) to (132,4),(133,5), and mic2 monitoring
    // sets rows 64, 65, 68 and 69 in column 1.
    const Map rv2Stored{{"Dial/Mic1Value", "10"},
                        {"Dial/Mic2Value", "-5"},
                        {"Button/Mic220dBIsChecked", "true"},
                        {"Button/Mic248VIsChecked", "true"},
                        {"Button/MonitorMic2IsChecked", "true"},
                        {"Dial/SpeakerValue", "3"},
                        {"Button/SpeakerMuteIsChecked", "true"},
                        {"Button/SpeakerDimIsChecked", "true"},
                        {"Dial/HeadphoneValue", "-20"},
                        {"Button/HeadphoneSourceIsChecked", "true"},
                        {"Dial/OtgToHpValue", "12"},
                        {"Dial/OtgToSPValue", "abc"}};
    const Map rv2After{{"Dial/Mic2Value", "0"}, {"Dial/OtgToHpValue", "6"}, {"Dial/OtgToSPValue", "0"}};
    const Cells rv2Cells{{64, 1, 1.0},     {65, 1, 1.0},     {68, 1, 1.0},          {69, 1, 1.0},
                         {kTail, 0, 0.0},  {kTail, 1, 0.0},  {kTail, 4, gain(-20)}, {kTail, 5, gain(-20)},
                         {132, 0, 0.0},    {133, 1, 0.0},    {132, 4, 1.0},         {133, 5, 1.0},
                         {68, 2, gain(6)}, {69, 3, gain(6)}, {64, 2, 1.0},          {65, 3, 1.0}};
    QTest::newRow("rv2") << QStringLiteral("rv2") << rv2Stored << rv2After << rv2Cells
                         << QStringList{"10 0 0 0", "0 1 1 0"} << Map{{"headphoneSourceButton", "ASIO 5-6"}};
    // rv2max stores the same keys plus the second input's instrument switch. Mic 2 then reads "0 1
    // 1 1" and its button shows "INST", while mic 1's still shows "MIC".
    Map rv2maxStored = rv2Stored;
    rv2maxStored.insert("Button/Mic2InstrIsChecked", "true");
    QTest::newRow("rv2max") << QStringLiteral("rv2max") << rv2maxStored << rv2After << rv2Cells
                            << QStringList{"10 0 0 0", "0 1 1 1"}
                            << Map{{"headphoneSourceButton", "ASIO 5-6"},
                                   {"mic1InstrumentButton", "MIC"},
                                   {"mic2InstrumentButton", "INST"}};
    // On qs, dim on a -10 level gives -30, and the stored gain 50 is clamped to 42.
    QTest::newRow("qs, dimmed level")
        << QStringLiteral("qs")
        << Map{{"Button/MonitorMicIsChecked", "true"},
               {"Dial/MicValue", "50"},
               {"Dial/HeadphoneValue", "-10"},
               {"Button/HeadphoneDimIsChecked", "true"}}
        << Map{{"Dial/MicValue", "42"}}
        << Cells{{64, 0, 1.0}, {65, 1, 1.0}, {kTail, 0, gain(-30)}, {kTail, 1, gain(-30)}}
        << QStringList{"42 0 0 0"} << Map{};
    // Button keys: only a clear boolean counts, anything else is the default (off).
    const struct {
        const char* stored;
        bool on;
    } flags[] = {{"true", true}, {"1", true},   {"false", false},     {"0", false},  {"TRUE", false},
                 {"yes", false}, {"on", false}, {"2", false},         {"-1", false}, {"True", false},
                 {"1.0", false}, {"", false},   {"@Invalid()", false}};
    // Collects the table changes of every rv2 first-start step, in order. The phantom rows below
    // expect the table a first start would send, because phantom power travels as a packet, not as
    // a table cell.
    Cells rv2Defaults; // the table of a first start
    for (const panelcases::Step& step : panelcases::model(QStringLiteral("rv2")).firstStart) {
        rv2Defaults.insert(rv2Defaults.end(), step.tableChanges.begin(), step.tableChanges.end());
    }
    // One row per stored spelling. Only "true" and "1" turn phantom power on. Every spelling is
    // written back as "true" or "false", so "1" is saved as "true" and "TRUE" as "false".
    for (const auto& flag : flags) {
        const Map stored{{"Button/Mic148VIsChecked", flag.stored}};
        const Map after{{"Button/Mic148VIsChecked", flag.on ? "true" : "false"}};
        QTest::addRow("rv2, phantom stored as \"%s\"", flag.stored)
            << QStringLiteral("rv2") << stored << after << rv2Defaults
            << QStringList{flag.on ? "0 0 1 0" : "0 0 0 0", "0 0 0 0"} << Map{};
    }
    // On qs, "+-" is not a number, so the level falls to -80 and the tail cells are silent.
    QTest::newRow("qs, output level not a number")
        << QStringLiteral("qs") << Map{{"Dial/HeadphoneValue", "+-"}} << Map{{"Dial/HeadphoneValue", "-80"}}
        << Cells{{kTail, 0, 0.0}, {kTail, 1, 0.0}} << QStringList{"0 0 0 0"} << Map{};
}

void PanelsTest::savedStateIsReplayed() {
    QFETCH(QString, model);
    QFETCH(StringMap, stored);
    QFETCH(StringMap, savedAfter);
    QFETCH(Cells, cells);
    QFETCH(QStringList, mics);
    QFETCH(StringMap, texts);
    // start would set modelName only later. It is set here so the stored file is written where the
    // panel will look for it.
    modelName = model;
    writeIni(statePath(), stored);
    start(model);

    mirelto::MixTable expected = panelcases::initialTable(panelcases::model(model));
    panelcases::apply(expected, cells);
    const QString diff = difference(deviceTable(), expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    const nlohmann::json device = deviceState();
    // One entry per input listed in the row: the rv2 and rv2max rows check two mics, the others
    // one.
    for (int input = 0; input < mics.size(); ++input) {
        const nlohmann::json& mic = device["mics"][input];
        const QString actual = QStringLiteral("%1 %2 %3 %4")
                                   .arg(mic["gainDb"].get<double>())
                                   .arg(int(mic["pad"].get<bool>()))
                                   .arg(int(mic["phantom"].get<bool>()))
                                   .arg(int(mic["instrument"].get<bool>()));
        QCOMPARE(actual, mics[input]);
        // The panel clamps before sending; the device would clamp a larger value itself.
        const uint8_t channel = static_cast<uint8_t>(input + 1);
        const auto packets = devicecalls::recorded({IOCTL_MIXER_SEND_COMMAND});
        // Searched from the newest, so the latest gain packet for this channel is the one
        // compared. The op is byte 1 of the recorded input and the channel is byte 4.
        const auto gainPacket =
            std::find_if(packets.rbegin(), packets.rend(), [&](const devicecalls::Call& call) {
                return call.input[1] == kOpMicVolume && call.input[4] == channel;
            });
        QVERIFY(gainPacket != packets.rend());
        // The expected gain is the first word of the row's mic string, already clamped. The packet
        // carries twice that value: a stored 99 on rv1 becomes 42 and a word of 84.
        const auto gainDb = static_cast<uint16_t>(mics[input].section(QLatin1Char(' '), 0, 0).toInt());
        QCOMPARE(hex(gainPacket->input), hex(panelcases::wordPacket(kOpMicVolume, channel, 2 * gainDb)));
    }

    // Every key is written back: clamped and defaulted ones with their new value.
    const auto saved = stateFile();
    for (const panelcases::Key& key : panelcases::model(model).keys) {
        // The expected saved value is the row's new value if listed, otherwise the stored one,
        // otherwise the key's default for keys the row did not store.
        const QString want = savedAfter.value(key.name, stored.value(key.name, key.defaultValue));
        QCOMPARE(saved.value(key.name), want);
    }
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        QCOMPARE(find<Button>(it.key())->text(), it.value());
    }
}

// ---------------------------------------------------------------- handlers

void PanelsTest::gainKnobSendsTwiceItsValue_data() {
    // maximum is the top of the knob's range: 42 on the single-input models and 56 on the
    // two-input ones.
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("knob");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QString>("key");
    QTest::newRow("rv1") << "rv1"
                         << "micKnob" << 1 << 42 << "Dial/MicValue";
    QTest::newRow("rv2 mic1") << "rv2"
                              << "mic1Knob" << 1 << 56 << "Dial/Mic1Value";
    QTest::newRow("rv2 mic2") << "rv2"
                              << "mic2Knob" << 2 << 56 << "Dial/Mic2Value";
    QTest::newRow("rv2max mic2") << "rv2max"
                                 << "mic2Knob" << 2 << 56 << "Dial/Mic2Value";
    QTest::newRow("qs") << "qs"
                        << "micKnob" << 1 << 42 << "Dial/MicValue";
}

void PanelsTest::gainKnobSendsTwiceItsValue() {
    QFETCH(QString, model);
    QFETCH(QString, knob);
    QFETCH(int, channel);
    QFETCH(int, maximum);
    QFETCH(QString, key);
    start(model);

    size_t mark = deviceWrites().size();
    // Turning to 10 sends a gain word of 20, twice the dB value. The device then reports 10 dB for
    // that input, and the file and log show 10.
    turn(knob, 10);
    expectOnePacket(mark, panelcases::wordPacket(kOpMicVolume, channel, 20));
    QCOMPARE(stateFile().value(key), QStringLiteral("10"));
    QVERIFY(log.contains(QStringLiteral("Mic volume set to: 10")));
    QCOMPARE(deviceState()["mics"][channel - 1]["gainDb"].get<double>(), 10.0);

    // A wheel step past the top stays at the maximum and still sends it.
    turn(knob, maximum);
    // The mark is taken after the knob is already at its top, so only the wheel's write is
    // counted.
    mark = deviceWrites().size();
    // One notch up (angle delta 120) at the top. The knob stays at maximum but still sends it: 2 ×
    // 56 = 112 on rv2, 84 on rv1.
    QWheelEvent wheel(QPointF(60, 60), QPointF(60, 60), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(find<Knob>(knob), &wheel);
    expectOnePacket(mark, panelcases::wordPacket(kOpMicVolume, channel, static_cast<uint16_t>(2 * maximum)));
    QCOMPARE(stateFile().value(key), QString::number(maximum));
}

void PanelsTest::inputSwitchSendsItsPacket_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("clickLine");
    QTest::addColumn<QString>("field");
    QTest::newRow("rv1 pad") << "rv1"
                             << "padButton" << int(kOpPad) << 1 << "Button/Mic20dBIsChecked"
                             << "Mic 20dB Button Clicked"
                             << "pad";
    QTest::newRow("rv1 phantom") << "rv1"
                                 << "phantomButton" << int(kOpPhantom) << 1 << "Button/Mic48VIsChecked"
                                 << "Mic 48V Button Clicked"
                                 << "phantom";
    QTest::newRow("rv1 instrument") << "rv1"
                                    << "instrumentButton" << int(kOpInstrument) << 1
                                    << "Button/MicInstrIsChecked"
                                    << "Mic Instr Button Clicked"
                                    << "instrument";
    QTest::newRow("rv2 mic1 pad") << "rv2"
                                  << "mic1PadButton" << int(kOpPad) << 1 << "Button/Mic120dBIsChecked"
                                  << "Mic 20dB Button Clicked"
                                  << "pad";
    QTest::newRow("rv2 mic2 pad") << "rv2"
                                  << "mic2PadButton" << int(kOpPad) << 2 << "Button/Mic220dBIsChecked"
                                  << "Mic 20dB Button Clicked"
                                  << "pad";
    QTest::newRow("rv2 mic1 phantom")
        << "rv2"
        << "mic1PhantomButton" << int(kOpPhantom) << 1 << "Button/Mic148VIsChecked"
        << "Mic 48V Button Clicked"
        << "phantom";
    QTest::newRow("rv2max mic2 phantom")
        << "rv2max"
        << "mic2PhantomButton" << int(kOpPhantom) << 2 << "Button/Mic248VIsChecked"
        << "Mic 48V Button Clicked"
        << "phantom";
    QTest::newRow("rv2max mic1 instrument")
        << "rv2max"
        << "mic1InstrumentButton" << int(kOpInstrument) << 1 << "Button/Mic1InstrIsChecked"
        << "Mic Instr Button Clicked"
        << "instrument";
    QTest::newRow("rv2max mic2 instrument")
        << "rv2max"
        << "mic2InstrumentButton" << int(kOpInstrument) << 2 << "Button/Mic2InstrIsChecked"
        << "Mic Instr Button Clicked"
        << "instrument";
}

void PanelsTest::inputSwitchSendsItsPacket() {
    QFETCH(QString, model);
    QFETCH(QString, button);
    QFETCH(int, op);
    QFETCH(int, channel);
    QFETCH(QString, key);
    QFETCH(QString, clickLine);
    QFETCH(QString, field);
    start(model);

    // The first press turns the switch on and the second turns it off. Each sends one byte packet
    // carrying 1 or 0 for the channel, and the device and file follow.
    for (const bool on : {true, false}) {
        const size_t mark = deviceWrites().size();
        const qsizetype logged = log.size();
        press(button);
        expectOnePacket(mark, panelcases::bytePacket(op, channel, on ? 1 : 0));
        QCOMPARE(stateFile().value(key), on ? QStringLiteral("true") : QStringLiteral("false"));
        QCOMPARE(deviceState()["mics"][channel - 1][field.toStdString()].get<bool>(), on);
        // At least two new lines must exist before the second is read. The first is the click line
        // with the new state; the second names the channel switched.
        QVERIFY(log.size() > logged + 1);
        QCOMPARE(log.at(logged), clickLine + (on ? QStringLiteral(" 1") : QStringLiteral(" 0")));
        QVERIFY(log.at(logged + 1).endsWith(QStringLiteral(" switched for channel %1.").arg(channel)));
    }
}

void PanelsTest::directSwitchSetsItsCells_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("input");
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QString>("key");
    QTest::newRow("rv1") << "rv1"
                         << "directButton" << -1 << QList<int>{} << "Button/MonitorMicIsChecked";
    QTest::newRow("qs") << "qs"
                        << "directButton" << -1 << QList<int>{} << "Button/MonitorMicIsChecked";
    QTest::newRow("rv2 mic1") << "rv2"
                              << "mic1DirectButton" << 0 << QList<int>{64, 65, 68, 69}
                              << "Button/MonitorMic1IsChecked";
    QTest::newRow("rv2 mic2") << "rv2"
                              << "mic2DirectButton" << 1 << QList<int>{64, 65, 68, 69}
                              << "Button/MonitorMic2IsChecked";
    QTest::newRow("rv2max mic1") << "rv2max"
                                 << "mic1DirectButton" << 0 << QList<int>{64, 65, 68, 69}
                                 << "Button/MonitorMic1IsChecked";
}

void PanelsTest::directSwitchSetsItsCells() {
    QFETCH(QString, model);
    QFETCH(QString, button);
    QFETCH(int, input);
    QFETCH(QList<int>, rows);
    QFETCH(QString, key);
    start(model);

    for (const bool on : {true, false}) {
        const double value = on ? 1.0 : 0.0;
        // The single-input models: the input pair to outputs 1 and 2; the
        // two-input ones: one input to both channels of both outputs.
        Cells cells;
        // input is -1 for the single-input rows, whose two cells are fixed. The two-input rows set
        // column input in each listed row; for example, mic2 sets (64,1), (65,1), (68,1) and
        // (69,1).
        if (input < 0) {
            cells = {{64, 0, value}, {65, 1, value}};
        } else {
            for (const int row : rows) {
                cells.push_back({row, input, value});
            }
        }
        // Each press is a single table write that differs from the previous table only in these
        // cells, first setting them to 1.0 and then back to 0.
        const size_t mark = deviceWrites().size();
        press(button);
        expectOneTableChange(mark, cells);
        QCOMPARE(stateFile().value(key), on ? QStringLiteral("true") : QStringLiteral("false"));
        QVERIFY(log.contains(on ? QStringLiteral("Monitor Mic set to: 1")
                                : QStringLiteral("Monitor Mic set to: 0")));
    }
}

void PanelsTest::outputLevelSetsTheOutputGains_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("knob");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("successLine"); // for -12 dB; empty: none
    QTest::newRow("rv1 headphone") << "rv1"
                                   << "headphoneKnob" << 0 << "Dial/HeadphoneValue"
                                   << QStringLiteral("Headphone volume set to: %1").arg(gain(-12));
    QTest::newRow("qs headphone") << "qs"
                                  << "headphoneKnob" << 0 << "Dial/HeadphoneValue" << QString();
    QTest::newRow("rv2 speaker") << "rv2"
                                 << "speakerKnob" << 0 << "Dial/SpeakerValue"
                                 << "Speaker volume set to: -12";
    QTest::newRow("rv2 headphone") << "rv2"
                                   << "headphoneKnob" << 4 << "Dial/HeadphoneValue"
                                   << "Headphone volume set to: -12";
    QTest::newRow("rv2max headphone") << "rv2max"
                                      << "headphoneKnob" << 4 << "Dial/HeadphoneValue"
                                      << "Headphone volume set to: -12";
}

void PanelsTest::outputLevelSetsTheOutputGains() {
    QFETCH(QString, model);
    QFETCH(QString, knob);
    QFETCH(int, column);
    QFETCH(QString, key);
    QFETCH(QString, successLine);
    start(model);

    // Pairs of requested and resulting level: 20 is clamped to the top of 6, and -200 to the floor
    // of -80. Both cells of the output's column pair get the same gain.
    const std::vector<std::pair<int, int>> steps = {{-12, -12}, {20, 6}, {-80, -80}, {-200, -80}};
    for (const auto& [asked, level] : steps) {
        const size_t mark = deviceWrites().size();
        const qsizetype logged = log.size();
        turn(knob, asked);
        expectOneTableChange(mark, {{kTail, column, gain(level)}, {kTail, column + 1, gain(level)}});
        QCOMPARE(stateFile().value(key), QString::number(level));
        // Only the -12 step's line is checked, and only for models that log a success. rv1 logs
        // the gain value; the two-input models log the level in dB.
        if (asked == -12 && !successLine.isEmpty()) {
            QVERIFY(log.mid(logged).contains(successLine));
        }
    }
    // After the four steps, the device's table equals the last table sent, so that write was
    // taken.
    const QString diff = difference(deviceTable(), tableOf(deviceWrites().back()));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void PanelsTest::muteWinsOverDimAndDimSubtracts20dB_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("knob");
    QTest::addColumn<QString>("mute");
    QTest::addColumn<QString>("dim"); // empty: the output has no dim
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("muteOnLine"); // empty: not logged
    QTest::newRow("rv1 headphone") << "rv1"
                                   << "headphoneKnob"
                                   << "headphoneMuteButton"
                                   << "headphoneDimButton" << 0 << "Headphone Mute Button Clicked: Mute ON";
    QTest::newRow("qs headphone") << "qs"
                                  << "headphoneKnob"
                                  << "headphoneMuteButton"
                                  << "headphoneDimButton" << 0 << "Headphone Mute Button Clicked: Mute ON";
    QTest::newRow("rv2 speaker") << "rv2"
                                 << "speakerKnob"
                                 << "speakerMuteButton"
                                 << "speakerDimButton" << 0 << "Speaker Mute Button Clicked: Mute ON";
    QTest::newRow("rv2max speaker") << "rv2max"
                                    << "speakerKnob"
                                    << "speakerMuteButton"
                                    << "speakerDimButton" << 0 << "Speaker Mute Button Clicked: Mute ON";
    QTest::newRow("rv2 headphone") << "rv2"
                                   << "headphoneKnob"
                                   << "headphoneMuteButton" << QString() << 4 << QString();
}

void PanelsTest::muteWinsOverDimAndDimSubtracts20dB() {
    QFETCH(QString, model);
    QFETCH(QString, knob);
    QFETCH(QString, mute);
    QFETCH(QString, dim);
    QFETCH(int, column);
    QFETCH(QString, muteOnLine);
    start(model);
    // The saved keys are named after the output, such as "Dial/SpeakerValue" or
    // "Button/HeadphoneMuteIsChecked", so the output's name is derived from the knob's.
    const QString output =
        knob == QLatin1String("speakerKnob") ? QStringLiteral("Speaker") : QStringLiteral("Headphone");
    const auto expectGain = [&](size_t mark, double value) {
        expectOneTableChange(mark, {{kTail, column, value}, {kTail, column + 1, value}});
    };
    // Every step must cause exactly one table write with both of the output's cells at the
    // expected gain. This holds even where the cells do not change, such as pressing dim while
    // muted.
    const auto step = [&](auto action, double expectedGain) {
        const size_t mark = deviceWrites().size();
        action();
        expectGain(mark, expectedGain);
    };
    const auto levelSaved = [&] { return stateFile().value(QStringLiteral("Dial/%1Value").arg(output)); };

    // The level is set to -12 first, so later gains can be traced from a known value.
    step([&] { turn(knob, -12); }, gain(-12));
    const qsizetype logged = log.size();
    // Mute overrides the level: both cells drop to 0.0, and the mute key is saved as "true".
    step([&] { press(mute); }, 0.0);
    if (!muteOnLine.isEmpty()) {
        QVERIFY(log.mid(logged).contains(muteOnLine));
    }
    QCOMPARE(stateFile().value(QStringLiteral("Button/%1MuteIsChecked").arg(output)), QStringLiteral("true"));
    // Moving the knob while muted saves the knob and still sends silence.
    step([&] { turn(knob, -5); }, 0.0);
    // The knob moved while muted keeps and shows -5, though the device still gets silence.
    QCOMPARE(levelSaved(), QStringLiteral("-5"));
    QCOMPARE(find<Knob>(knob)->value, -5);

    // An output with no dim, such as rv2's headphone, only checks that unmuting brings back the -5
    // level.
    if (dim.isEmpty()) {
        step([&] { press(mute); }, gain(-5));
        return;
    }
    // Dim is turned on under mute. Unmuting then gives -5 - 20 = -25 dB, and the saved level stays
    // -5.
    step([&] { press(dim); }, 0.0); // mute wins
    step([&] { press(mute); }, gain(-25));
    QCOMPARE(levelSaved(), QStringLiteral("-5"));
    // At -70, the dimmed level would be -90, below the -80 floor, so both cells go to 0.0. At 6,
    // the dimmed level is -14.
    step([&] { turn(knob, -70); }, 0.0); // -90 dB is below the floor
    step([&] { turn(knob, 6); }, gain(-14));
    // Mute, then dim off while still muted, then unmute: the full 6 dB comes back, and both
    // switches end up saved as "false".
    step([&] { press(mute); }, 0.0);
    step([&] { press(dim); }, 0.0);
    step([&] { press(mute); }, gain(6));
    QCOMPARE(find<Knob>(knob)->value, 6);
    QCOMPARE(levelSaved(), QStringLiteral("6"));
    const auto saved = stateFile();
    QCOMPARE(saved.value(QStringLiteral("Button/%1MuteIsChecked").arg(output)), QStringLiteral("false"));
    QCOMPARE(saved.value(QStringLiteral("Button/%1DimIsChecked").arg(output)), QStringLiteral("false"));
}

void PanelsTest::phoneLevelSetsItsCells_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("knob");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("successText");
    QTest::newRow("rv1") << "rv1"
                         << "phoneToHeadphoneKnob" << 64 << "Dial/OtgToHpValue"
                         << "OTG to HP volume set to:";
    QTest::newRow("rv2 speaker") << "rv2"
                                 << "phoneToSpeakerKnob" << 64 << "Dial/OtgToSPValue"
                                 << "OTG to SP volume set to:";
    QTest::newRow("rv2 headphone") << "rv2"
                                   << "phoneToHeadphoneKnob" << 68 << "Dial/OtgToHpValue"
                                   << "OTG to HP volume set to:";
    QTest::newRow("rv2max headphone") << "rv2max"
                                      << "phoneToHeadphoneKnob" << 68 << "Dial/OtgToHpValue"
                                      << "OTG to HP volume set to:";
}

void PanelsTest::phoneLevelSetsItsCells() {
    QFETCH(QString, model);
    QFETCH(QString, knob);
    QFETCH(int, row);
    QFETCH(QString, key);
    QFETCH(QString, successText);
    start(model);

    // Levels -6, 6 and -80. Each sets two cells in one write: column 2 of row and column 3 of the
    // row after it, both to the gain of the level.
    for (const int level : {-6, 6, -80}) {
        const size_t mark = deviceWrites().size();
        const qsizetype logged = log.size();
        turn(knob, level);
        expectOneTableChange(mark, {{row, 2, gain(level)}, {row + 1, 3, gain(level)}});
        QCOMPARE(stateFile().value(key), QString::number(level));
        // The first line after the turn must be the success text followed by the gain, so no other
        // line may come before it.
        QCOMPARE(log.at(logged), QStringLiteral("%1 %2").arg(successText).arg(gain(level)));
    }
}

void PanelsTest::headphoneSourceSwitchesCellsAndText_data() {
    addModelRows({"rv2", "rv2max"});
}

void PanelsTest::headphoneSourceSwitchesCellsAndText() {
    QFETCH(QString, model);
    start(model);
    auto* source = find<Button>(QStringLiteral("headphoneSourceButton"));
    // The source starts on the first pair, shown as "ASIO 1-2".
    QCOMPARE(source->text(), QStringLiteral("ASIO 1-2"));

    for (const bool on : {true, false}) {
        const double second = on ? 1.0 : 0.0;
        const size_t mark = deviceWrites().size();
        press(QStringLiteral("headphoneSourceButton"));
        // Switching on moves (132,0) and (133,1) to 0 and (132,4) and (133,5) to 1.0 in one write.
        // Switching off swaps them back, also in one write.
        expectOneTableChange(
            mark, {{132, 0, 1.0 - second}, {133, 1, 1.0 - second}, {132, 4, second}, {133, 5, second}});
        QCOMPARE(source->text(), on ? QStringLiteral("ASIO 5-6") : QStringLiteral("ASIO 1-2"));
        QCOMPARE(stateFile().value(QStringLiteral("Button/HeadphoneSourceIsChecked")),
                 on ? QStringLiteral("true") : QStringLiteral("false"));
        QVERIFY(log.contains(on ? QStringLiteral("set Headphone Source: 1")
                                : QStringLiteral("set Headphone Source: 0")));
    }
}

void PanelsTest::instrumentTextChangesOnSuccessOnly_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("key");
    QTest::newRow("rv1") << "rv1"
                         << "instrumentButton" << 1 << "Button/MicInstrIsChecked";
    QTest::newRow("rv2max mic1") << "rv2max"
                                 << "mic1InstrumentButton" << 1 << "Button/Mic1InstrIsChecked";
    QTest::newRow("rv2max mic2") << "rv2max"
                                 << "mic2InstrumentButton" << 2 << "Button/Mic2InstrIsChecked";
}

void PanelsTest::instrumentTextChangesOnSuccessOnly() {
    QFETCH(QString, model);
    QFETCH(QString, button);
    QFETCH(int, channel);
    QFETCH(QString, key);
    start(model);
    auto* instrument = find<Button>(button);

    // Two successful presses come first, so the text is seen to follow the switch: "INST" when on,
    // "MIC" when off.
    press(button);
    QCOMPARE(instrument->text(), QStringLiteral("INST"));
    press(button);
    QCOMPARE(instrument->text(), QStringLiteral("MIC"));

    // The packet cannot go out: the button goes back to the device's state, the
    // text stays, nothing is saved and the next successful switch sets the text.
    devicecalls::throwOnCommand(kOpInstrument, static_cast<uint8_t>(channel));
    // The mark is compared below to show that the refused switch left no recorded write.
    const size_t mark = deviceWrites().size();
    press(button);
    // The switch drops back to off, matching the device, which still reports the instrument as
    // off.
    QVERIFY(!instrument->status);
    QCOMPARE(instrument->text(), QStringLiteral("MIC"));
    QVERIFY(log.contains(QStringLiteral("Failed to switch mic instruction.")));
    // The key keeps the "false" saved by the second press.
    QCOMPARE(stateFile().value(key), QStringLiteral("false"));
    QCOMPARE(deviceWrites().size(), mark);
    QCOMPARE(deviceState()["mics"][channel - 1]["instrument"].get<bool>(), false);

    // With the fault removed, the next press succeeds and sets the text, the saved key and the
    // device.
    devicecalls::clearThrows();
    press(button);
    QVERIFY(instrument->status);
    QCOMPARE(instrument->text(), QStringLiteral("INST"));
    QCOMPARE(stateFile().value(key), QStringLiteral("true"));
    QCOMPARE(deviceState()["mics"][channel - 1]["instrument"].get<bool>(), true);
}

void PanelsTest::failedTableWriteGoesBackAndSavesNothing_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("direct");
    QTest::addColumn<Cells>("directCells");
    QTest::addColumn<QString>("directKey");
    QTest::addColumn<QString>("knob");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("failureLine");
    QTest::newRow("rv1") << "rv1"
                         << "directButton" << Cells{{64, 0, 1.0}, {65, 1, 1.0}}
                         << "Button/MonitorMicIsChecked"
                         << "headphoneKnob" << 0 << "Failed to set headphone volume.";
    QTest::newRow("rv2") << "rv2"
                         << "mic1DirectButton"
                         << Cells{{64, 0, 1.0}, {65, 0, 1.0}, {68, 0, 1.0}, {69, 0, 1.0}}
                         << "Button/MonitorMic1IsChecked"
                         << "speakerKnob" << 0 << "Failed to set speaker volume.";
    QTest::newRow("qs") << "qs"
                        << "directButton" << Cells{{64, 0, 1.0}, {65, 1, 1.0}} << "Button/MonitorMicIsChecked"
                        << "headphoneKnob" << 0 << "Failed to set headphone volume.";
}

void PanelsTest::failedTableWriteGoesBackAndSavesNothing() {
    QFETCH(QString, model);
    QFETCH(QString, direct);
    QFETCH(Cells, directCells);
    QFETCH(QString, directKey);
    QFETCH(QString, knob);
    QFETCH(int, column);
    QFETCH(QString, failureLine);
    start(model);
    // The table as it stood after start, used as the baseline for both checks below.
    const mirelto::MixTable before = deviceTable();

    // The next two table writes fail: the monitor press and the turn to -10 below. The third, at
    // -11, goes through.
    daemon->control().failCode(IOCTL_MIXER_WRITE_MIX_TABLE, 2, kErrorGenFailure);
    press(direct);
    QVERIFY(log.contains(QStringLiteral("Failed to set Monitor Mic.")));
    QVERIFY(!log.contains(QStringLiteral("Monitor Mic set to: 1")));
    // The refused monitor switch ends off, and its key stays "false".
    QVERIFY(!find<Button>(direct)->status);
    QCOMPARE(stateFile().value(directKey), QStringLiteral("false"));
    turn(knob, -10);
    QVERIFY(log.contains(failureLine));
    // The saved key is named after the output the knob belongs to.
    const QString levelKey = knob == QLatin1String("speakerKnob") ? QStringLiteral("Dial/SpeakerValue")
                                                                  : QStringLiteral("Dial/HeadphoneValue");
    // The knob falls back to -80, its level after start, and "-80" stays in the file.
    QCOMPARE(find<Knob>(knob)->value, -80);
    QCOMPARE(stateFile().value(levelKey), QStringLiteral("-80"));
    // The last recorded write is the refused one, and the device's table is unchanged from the
    // baseline.
    QVERIFY(!deviceWrites().back().ok);
    QString diff = difference(deviceTable(), before);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // The next write that gets through carries its own change only: the
    // refused monitoring stays off on the device as on the panel.
    turn(knob, -11);
    // Expected: the baseline with only the new -11 level in both tail cells. The refused monitor
    // cells stay 0 on the device, as checked cell by cell below.
    mirelto::MixTable expected = before;
    panelcases::apply(expected, {{kTail, column, gain(-11)}, {kTail, column + 1, gain(-11)}});
    diff = difference(deviceTable(), expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QCOMPARE(stateFile().value(levelKey), QStringLiteral("-11"));
    QCOMPARE(stateFile().value(directKey), QStringLiteral("false"));
    const mirelto::MixTable now = deviceTable();
    for (const Cell& cell : directCells) {
        QCOMPARE(now.route[cell.row][cell.column], 0.0);
    }
}

void PanelsTest::failedChangeGoesBackToTheDeviceValue_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("cause"); // "refused" (the driver fails the code once) or "unplugged"
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("failureLine");
    QTest::addColumn<QString>("successLine");
    QTest::newRow("rv2 48V, refused") << "rv2"
                                      << "mic1PhantomButton"
                                      << "refused"
                                      << "Button/Mic148VIsChecked"
                                      << "Failed to switch mic 48V."
                                      << "Mic 48V switched for channel 1.";
    QTest::newRow("rv1 48V, unplugged") << "rv1"
                                        << "phantomButton"
                                        << "unplugged"
                                        << "Button/Mic48VIsChecked"
                                        << "Failed to switch mic 48V."
                                        << "Mic 48V switched for channel 1.";
    QTest::newRow("rv2max pad, refused") << "rv2max"
                                         << "mic2PadButton"
                                         << "refused"
                                         << "Button/Mic220dBIsChecked"
                                         << "Failed to switch mic 20dB."
                                         << "Mic 20dB switched for channel 2.";
    QTest::newRow("qs gain, refused") << "qs"
                                      << "micKnob"
                                      << "refused"
                                      << "Dial/MicValue"
                                      << "Failed to set mic volume."
                                      << "Mic volume set to:";
    QTest::newRow("rv2 gain, unplugged") << "rv2"
                                         << "mic2Knob"
                                         << "unplugged"
                                         << "Dial/Mic2Value"
                                         << "Failed to set mic volume."
                                         << "Mic volume set to:";
}

void PanelsTest::failedChangeGoesBackToTheDeviceValue() {
    QFETCH(QString, model);
    QFETCH(QString, control);
    QFETCH(QString, cause);
    QFETCH(QString, key);
    QFETCH(QString, failureLine);
    QFETCH(QString, successLine);
    start(model);
    // The control is either a button or a knob; whichever findChild finds chooses the path below.
    auto* button = panel->findChild<Button*>(control);
    auto* knob = panel->findChild<Knob*>(control);
    QVERIFY(button || knob);
    const QString before = stateFile().value(key);
    // Both kinds start from their default: "false" for a switch and "0" for a gain.
    QCOMPARE(before, button ? QStringLiteral("false") : QStringLiteral("0"));

    // "refused" fails the next send-command once. "unplugged" removes every device, so no later
    // call can succeed.
    if (cause == QLatin1String("refused")) {
        daemon->control().failCode(IOCTL_MIXER_SEND_COMMAND, 1, kErrorGenFailure);
    } else {
        daemon->control().unplugAll();
    }
    // Cleared so the checks below see only the lines this action logs.
    log.clear();
    if (button) {
        QTest::mouseClick(button, Qt::LeftButton);
        // The switch returns to off, the state the device still has.
        QVERIFY(!button->status);
    } else {
        // Turned by the keyboard, as a person would: End goes to the top of the range.
        sendKey(knob, Qt::Key_End);
        // End asks for the top of the range, but the knob shows 0 again because the device still
        // holds 0.
        QCOMPARE(knob->value, 0);
    }
    QVERIFY2(log.contains(failureLine), qPrintable(log.join(QLatin1Char('\n'))));
    // Matched by prefix, because the success line for a gain ends with the value.
    const auto succeeded = [&] {
        return std::any_of(log.begin(), log.end(),
                           [&](const QString& line) { return line.startsWith(successLine); });
    };
    QVERIFY2(!succeeded(), qPrintable(log.join(QLatin1Char('\n'))));
    // The save line must not appear, since a failed change saves nothing.
    QVERIFY(!log.contains(QStringLiteral("控件状态已保存到配置文件")));
    QCOMPARE(stateFile().value(key), before);
    // With the device gone there is nothing left to retry.
    if (cause == QLatin1String("unplugged")) {
        return;
    }

    // The refusal was a single one: the next change goes through and is kept.
    if (button) {
        // After the single refusal, the same click now turns the switch on and saves it.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(button->status);
        QCOMPARE(stateFile().value(key), QStringLiteral("true"));
    } else {
        // The retry sets 30 directly; it is sent, shown and saved.
        knob->setValue(30);
        QCOMPARE(knob->value, 30);
        QCOMPARE(stateFile().value(key), QStringLiteral("30"));
    }
    QVERIFY(succeeded());
}

// ---------------------------------------------------------------- 48 V on purpose only

void PanelsTest::clickLeavesNoFocusForAStrayKey_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("button");
    QTest::addColumn<Qt::Key>("key");
    QTest::newRow("rv1 48V, space") << "rv1"
                                    << "phantomButton" << Qt::Key_Space;
    QTest::newRow("rv2 mic2 48V, return") << "rv2"
                                          << "mic2PhantomButton" << Qt::Key_Return;
    QTest::newRow("rv2max mic1 48V, enter") << "rv2max"
                                            << "mic1PhantomButton" << Qt::Key_Enter;
}

void PanelsTest::clickLeavesNoFocusForAStrayKey() {
    QFETCH(QString, model);
    QFETCH(QString, button);
    QFETCH(Qt::Key, key);
    start(model);
    // The window is activated so it receives the key clicks below and focus can be checked.
    panel->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(panel.get()));
    Button* phantom = find<Button>(button);
    QWindow* window = panel->windowHandle();
    // The switch's centre in window coordinates. Clicks sent through the QWindow take the same
    // path as system events, including focus on click.
    const QPoint centre = phantom->mapTo(panel.get(), phantom->rect().center());

    // Switched on and off by the mouse, as a person does.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre);
    // Neither click may leave focus on the switch; its focus policy must be Tab only, as checked
    // at the end.
    QVERIFY(phantom->status);
    QTest::mouseClick(window, Qt::LeftButton, {}, centre);
    QVERIFY(!phantom->status);
    QVERIFY(!phantom->hasFocus());
    // The device's command count before the keys; it must be the same after them.
    const int packets = deviceState()["commandCount"].get<int>();

    // A key pressed later, meant for something else, reaches no switch.
    QTest::keyClick(window, key);
    QTest::keyClick(window, key);
    QVERIFY(!phantom->status);
    QCOMPARE(deviceState()["commandCount"].get<int>(), packets);
    QCOMPARE(phantom->focusPolicy(), Qt::TabFocus);
}

void PanelsTest::doubleClickSwitchesOnce_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("channel");
    QTest::newRow("rv1") << "rv1"
                         << "phantomButton"
                         << "Button/Mic48VIsChecked" << 1;
    QTest::newRow("rv2max mic2") << "rv2max"
                                 << "mic2PhantomButton"
                                 << "Button/Mic248VIsChecked" << 2;
}

void PanelsTest::doubleClickSwitchesOnce() {
    QFETCH(QString, model);
    QFETCH(QString, button);
    QFETCH(QString, key);
    QFETCH(int, channel);
    start(model);
    Button* phantom = find<Button>(button);
    QWindow* window = panel->windowHandle();
    const QPoint centre = phantom->mapTo(panel.get(), phantom->rect().center());
    const size_t mark = deviceWrites().size();
    // Cleared so the click-line counts cover only the double click.
    log.clear();

    // Press, release, press (a double click), release: through the window, as the system delivers it.
    QTest::mouseDClick(window, Qt::LeftButton, {}, centre);
    QVERIFY(phantom->status);
    expectOnePacket(mark, panelcases::bytePacket(kOpPhantom, static_cast<uint8_t>(channel), 1));
    QCOMPARE(deviceState()["mics"][channel - 1]["phantom"].get<bool>(), true);
    QCOMPARE(stateFile().value(key), QStringLiteral("true"));
    QCOMPARE(log.count(QStringLiteral("Mic 48V Button Clicked 1")), 1);
    QCOMPARE(log.count(QStringLiteral("Mic 48V Button Clicked 0")), 0);

    // A second double click switches it off again, once.
    QTest::mouseDClick(window, Qt::LeftButton, {}, centre);
    // The second double click adds one more write, two in all since the mark, and the device
    // reports phantom power off.
    QVERIFY(!phantom->status);
    QCOMPARE(deviceWrites().size(), mark + 2);
    QCOMPARE(deviceState()["mics"][channel - 1]["phantom"].get<bool>(), false);
}

void PanelsTest::tabbedSwitchStillTakesTheKey() {
    start(QStringLiteral("rv2"));
    panel->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(panel.get()));
    Button* phantom = find<Button>(QStringLiteral("mic1PhantomButton"));
    QWindow* window = panel->windowHandle();
    // Tab from the control before it in the strip reaches the switch.
    Button* pad = find<Button>(QStringLiteral("mic1PadButton"));
    // Focus is placed on the pad switch with the Tab reason, so the next Tab moves along the focus
    // chain as it would for a keyboard user.
    pad->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Tab);
    QVERIFY(phantom->hasFocus());
    // Space on the focused switch toggles it like a click, on and then off, and the device follows
    // each time.
    QTest::keyClick(window, Qt::Key_Space);
    QVERIFY(phantom->status);
    QCOMPARE(deviceState()["mics"][0]["phantom"].get<bool>(), true);
    QTest::keyClick(window, Qt::Key_Space);
    QVERIFY(!phantom->status);
    QCOMPARE(deviceState()["mics"][0]["phantom"].get<bool>(), false);
}

// ---------------------------------------------------------------- meters

void PanelsTest::metersShowTheDeviceLevels_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("first");  // labels of input 1
    QTest::addColumn<QStringList>("second"); // labels of input 2
    QTest::addColumn<QStringList>("phone");  // labels of the phone input
    QTest::newRow("rv1") << "rv1" << QStringList{"inputMeterLabel"} << QStringList{}
                         << QStringList{"phoneMeterLabel"};
    QTest::newRow("rv2") << "rv2" << QStringList{"mic1MeterLabel"} << QStringList{"mic2MeterLabel"}
                         << QStringList{"phoneToSpeakerMeterLabel", "phoneToHeadphoneMeterLabel"};
    QTest::newRow("rv2max") << "rv2max" << QStringList{"mic1MeterLabel"} << QStringList{"mic2MeterLabel"}
                            << QStringList{"phoneToSpeakerMeterLabel", "phoneToHeadphoneMeterLabel"};
    QTest::newRow("qs") << "qs" << QStringList{"inputMeterLabel"} << QStringList{} << QStringList{};
}

void PanelsTest::metersShowTheDeviceLevels() {
    QFETCH(QString, model);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QStringList, phone);
    const devsim::Control& control = daemon->control();
    start(model);
    for (const QStringList* labels : {&first, &second, &phone}) {
        for (const QString& label : *labels) {
            QCOMPARE(startTexts.value(label), QStringLiteral("-160 dB"));
        }
    }
    // The device's meter interval is shortened to 20, and tones at set levels drive inputs 0 to 3.
    // waitFor blocks until the device reports all four levels.
    control.set("meter-interval", "20");
    control.generator("0", "sine", 1000, -12.5);
    control.generator("1", "sine", 1000, -31.0);
    control.generator("2", "sine", 1000, -20.0);
    control.generator("3", "sine", 1000, -26.0);
    control.waitFor([](const nlohmann::json& d) {
        const auto& levels = d["inputLevelsDb"];
        return levels[0] == -12.5 && levels[1] == -31.0 && levels[2] == -20.0 && levels[3] == -26.0;
    });

    // The meter timer keeps running: the labels follow what the device reports.
    const auto shows = [&](const QStringList& labels, auto levelOf) {
        // QTRY_COMPARE retries while the event loop runs, which lets the panel's own meter timer
        // catch up. The expected text is recomputed from what the device reports at each try.
        for (const QString& label : labels) {
            QTRY_COMPARE(find<QLabel>(label)->text(), meterText(levelOf(deviceState()["meterLevels"])));
        }
    };
    shows(first, [](const nlohmann::json& m) { return m[0].get<int32_t>(); });
    shows(second, [](const nlohmann::json& m) { return m[1].get<int32_t>(); });
    // Phone readouts show inputs 2 and 3 combined through phoneAverage, not either input alone.
    shows(phone,
          [](const nlohmann::json& m) { return phoneAverage(m[2].get<int32_t>(), m[3].get<int32_t>()); });
    // The first input's readout matches the generator's level to one decimal.
    QCOMPARE(find<QLabel>(first.first())->text(), QStringLiteral("-12.5 dB"));
    if (!second.isEmpty()) {
        QCOMPARE(find<QLabel>(second.first())->text(), QStringLiteral("-31.0 dB"));
    }
    // Silence has no level in dB.
    control.generator("0", "silence");
    // A silent input reads 0, and meterText turns that into "-inf dB".
    QTRY_COMPARE(find<QLabel>(first.first())->text(), QStringLiteral("-inf dB"));
}

void PanelsTest::phoneMeterAveragesWithoutOverflow_data() {
    addModelRows({"rv1", "rv2", "rv2max"});
}

void PanelsTest::phoneMeterAveragesWithoutOverflow() {
    QFETCH(QString, model);
    start(model);
    const QString label = model == QLatin1String("rv1") ? QStringLiteral("phoneMeterLabel")
                                                        : QStringLiteral("phoneToHeadphoneMeterLabel");
    const devsim::Control& control = daemon->control();
    // A shorter device meter interval, so new levels show up quickly.
    control.set("meter-interval", "20");
    // A 1 kHz tone at 0 dBFS peaks at exactly 2147483647 (48 samples a period).
    control.generator("2", "sine", 1000, 0.0);
    control.generator("3", "sine", 1000, 0.0);
    control.waitFor([](const nlohmann::json& d) {
        return d["meterLevels"][2] == kFullScale && d["meterLevels"][3] == kFullScale;
    });
    // Both inputs at full scale average to full scale, shown as "0.0 dB".
    QTRY_COMPARE(find<QLabel>(label)->text(), QStringLiteral("0.0 dB"));

    // With input 3 silent, the average is half of full scale: 20 × log10(0.5) ≈ -6.02, shown as
    // "-6.0 dB".
    control.generator("3", "silence");
    control.waitFor([](const nlohmann::json& d) { return d["meterLevels"][3] == 0; });
    QTRY_COMPARE(find<QLabel>(label)->text(), QStringLiteral("-6.0 dB"));
}

void PanelsTest::failingMeterReadKeepsTheLastText_data() {
    addModelRows();
}

void PanelsTest::failingMeterReadKeepsTheLastText() {
    QFETCH(QString, model);
    const devsim::Control& control = daemon->control();
    // Every read fails from the start, also those of the panel's own timer
    // while it is being shown, which on a slow machine may tick first.
    start(model, [&] { control.failCode(IOCTL_MIXER_READ_METERS, 100000, kErrorGenFailure); });
    // Single-input models have inputMeterLabel; two-input models have mic1MeterLabel.
    const QString label = panel->findChild<QLabel*>(QStringLiteral("inputMeterLabel"))
                              ? QStringLiteral("inputMeterLabel")
                              : QStringLiteral("mic1MeterLabel");
    control.set("meter-interval", "20");

    // Failing before any success: the start text stays.
    refreshMeters();
    // A read that fails before any success leaves the start text, "-160 dB", on screen.
    QCOMPARE(find<QLabel>(label)->text(), QStringLiteral("-160 dB"));
    // Each failed read logs one line.
    QCOMPARE(log.last(), QStringLiteral("Failed to read meter data from driver."));
    // Faults are cleared, so the next read after the -10 dB tone sets the text.
    control.clearFaults();

    control.generator("0", "sine", 1000, -10.0);
    control.waitFor([](const nlohmann::json& d) { return d["inputLevelsDb"][0] == -10.0; });
    refreshMeters();
    QCOMPARE(find<QLabel>(label)->text(), QStringLiteral("-10.0 dB"));

    control.generator("0", "sine", 1000, -40.0);
    control.waitFor([](const nlohmann::json& d) { return d["inputLevelsDb"][0] == -40.0; });
    // Two reads in a row fail. The text keeps -10.0 although the device is at -40 by then, and two
    // lines are logged. The third read succeeds and shows -40.0.
    control.failCode(IOCTL_MIXER_READ_METERS, 2, kErrorGenFailure);
    const qsizetype logged = log.size();
    refreshMeters();
    refreshMeters();
    QCOMPARE(find<QLabel>(label)->text(), QStringLiteral("-10.0 dB"));
    QCOMPARE(log.mid(logged).count(QStringLiteral("Failed to read meter data from driver.")), 2);
    refreshMeters();
    QCOMPARE(find<QLabel>(label)->text(), QStringLiteral("-40.0 dB"));
}

void PanelsTest::barsStandBesideTheirReadouts_data() {
    QTest::addColumn<QString>("model");
    // One row per model in barPlaces; barsFollowTheDeviceLevels and
    // meterRefreshRepaintsOnlyTheMeters reuse these rows.
    for (const auto& [model, places] : barPlaces()) {
        QTest::newRow(qPrintable(model)) << model;
    }
}

void PanelsTest::barsStandBesideTheirReadouts() {
    QFETCH(QString, model);
    start(model);
    BarPlaces places;
    // Picks this model's bar list. The panel must hold exactly that many LevelMeter widgets.
    for (const auto& [name, modelPlaces] : barPlaces()) {
        if (name == model) {
            places = modelPlaces;
        }
    }
    QCOMPARE(panel->findChildren<LevelMeter*>().size(), places.size());
    for (const BarPlace& place : places) {
        auto* bar = find<LevelMeter>(place.bar);
        const QRect control = find<Knob>(place.control)->geometry();
        const QRect readout = find<QLabel>(place.readout)->geometry();
        const QRect at = bar->geometry();
        // Each bar is shown and 6 pixels wide.
        QVERIFY2(bar->isVisible() && bar->width() == 6, place.bar);
        // No item of the layout: the panel is laid out as with the numbers alone.
        QVERIFY2(!inLayout(panel->layout(), bar), place.bar);
        // Tops line up with the control's top. QRect right() and bottom() are the last pixels
        // inside, so a left bar ends 8 pixels before the knob's first pixel, leaving 7 free, and
        // its bottom matches the knob's. A right bar starts 8 after the knob's last pixel and ends
        // level with the readout.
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
            // Only the panel's direct children, and only visible ones, are checked for overlap.
            if (other != bar && other->isVisible()) {
                QVERIFY2(!other->geometry().intersects(at),
                         qPrintable(QStringLiteral("%1 covers %2").arg(place.bar, other->objectName())));
            }
        }
    }
}

void PanelsTest::barsFollowTheDeviceLevels_data() {
    barsStandBesideTheirReadouts_data();
}

void PanelsTest::barsFollowTheDeviceLevels() {
    QFETCH(QString, model);
    start(model);
    // The first bar is mic1MeterBar on the two-input models and inputMeterBar on the others.
    const QString firstBar = model.startsWith(QLatin1String("rv2")) ? QStringLiteral("mic1MeterBar")
                                                                    : QStringLiteral("inputMeterBar");
    auto* bar = find<LevelMeter>(firstBar);
    // Before any read, the bar rests at LevelMeter::kFloorDb.
    QCOMPARE(bar->barDb(), LevelMeter::kFloorDb);
    const devsim::Control& control = daemon->control();
    control.set("meter-interval", "20");
    // Input 0 drives the first bar; inputs 2 and 3, both at -20, drive any phone bars.
    control.generator("0", "sine", 1000, -12.5);
    control.generator("2", "sine", 1000, -20.0);
    control.generator("3", "sine", 1000, -20.0);
    control.waitFor([](const nlohmann::json& d) {
        const auto& levels = d["inputLevelsDb"];
        return levels[0] == -12.5 && levels[2] == -20.0 && levels[3] == -20.0;
    });
    // A single manual refresh, so the bar and its readout come from the same read.
    refreshMeters();
    // The same read as the number.
    QVERIFY(std::abs(bar->barDb() - (-12.5)) < 0.05);
    QVERIFY(!bar->clipped());
    // Bars whose names start with "phone" show the average of inputs 2 and 3, so -20 here.
    for (LevelMeter* phone : panel->findChildren<LevelMeter*>()) {
        if (phone->objectName().startsWith(QLatin1String("phone"))) {
            QVERIFY(std::abs(phone->barDb() - (-20.0)) < 0.05);
        }
    }

    // Full scale lights the clip.
    control.generator("0", "sine", 1000, 0.0);
    // A full-scale peak: the readout reads 0.0, and the bar reaches 0.0 and lights its clip.
    control.waitFor([](const nlohmann::json& d) { return d["meterLevels"][0] == kFullScale; });
    refreshMeters();
    // chopped(3) drops "Bar": "mic1MeterBar" becomes "mic1Meter", then "Label" is appended.
    QCOMPARE(find<QLabel>(firstBar.chopped(3) + QStringLiteral("Label"))->text(), QStringLiteral("0.0 dB"));
    QCOMPARE(bar->barDb(), 0.0);
    QVERIFY(bar->clipped());

    // Silence: the number says so at once, the bar falls and the clip stays lit.
    control.generator("0", "silence");
    // The readout follows silence at once. Right after it, the bar has only started to fall and is
    // still above -10 while animating, its peak holds at 0, and the clip stays lit.
    control.waitFor([](const nlohmann::json& d) { return d["meterLevels"][0] == 0; });
    refreshMeters();
    QVERIFY(bar->barDb() > -10.0);
    QVERIFY(bar->peakDb() == 0.0);
    QVERIFY(bar->isAnimating());
    QVERIFY(bar->clipped());
    // A click on the bar clears the clip.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QVERIFY(!bar->clipped());
}

void PanelsTest::meterRefreshRepaintsOnlyTheMeters_data() {
    barsStandBesideTheirReadouts_data();
}

void PanelsTest::meterRefreshRepaintsOnlyTheMeters() {
    QFETCH(QString, model);
    start(model);
    auto* timer = panel->findChild<QTimer*>();
    QVERIFY(timer);
    // The timer is stopped, so only the single refresh below can change the meters and every paint
    // counted comes from it.
    timer->stop();
    const devsim::Control& control = daemon->control();
    control.set("meter-interval", "20");
    for (const char* channel : {"0", "1", "2", "3"}) {
        control.generator(channel, "sine", 1000, -18.0);
    }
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
    // The filter goes on every widget of the panel, so any repaint is counted per widget.
    PaintCounter counter;
    for (QWidget* widget : panel->findChildren<QWidget*>()) {
        widget->installEventFilter(&counter);
    }

    refreshMeters();
    // Waits for the repaints the refresh schedules to be delivered.
    QTest::qWait(100);

    // The widgets allowed to paint: this model's bars and their readouts.
    QStringList meters;
    for (const auto& [name, places] : barPlaces()) {
        if (name == model) {
            for (const BarPlace& place : places) {
                meters << QString::fromLatin1(place.bar) << QString::fromLatin1(place.readout);
            }
        }
    }
    // Each bar and readout of the model must have painted at least once.
    for (const QString& meter : std::as_const(meters)) {
        QVERIFY2(counter.painted.value(panel->findChild<QWidget*>(meter)) > 0,
                 qPrintable(meter + " not drawn"));
    }
    // Any widget that painted but is not a bar or readout fails, with its objectName and class
    // named.
    for (auto it = counter.painted.begin(); it != counter.painted.end(); ++it) {
        QVERIFY2(meters.contains(it.key()->objectName()),
                 qPrintable(QStringLiteral("%1 (%2) drawn again")
                                .arg(it.key()->objectName(), it.key()->metaObject()->className())));
    }
}

// ---------------------------------------------------------------- empty panel

void PanelsTest::emptyPanelSendsAndSavesNothing_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("cause");
    // Three causes for each model: no device plugged, the device refusing to open with access
    // denied, and the last output-volume packet throwing.
    for (const char* model : {"rv1", "rv2", "rv2max", "qs"}) {
        for (const char* cause : {"no device", "open refused", "last output volume fails"}) {
            QTest::addRow("%s, %s", model, cause) << QString::fromLatin1(model) << QString::fromLatin1(cause);
        }
    }
}

void PanelsTest::emptyPanelSendsAndSavesNothing() {
    QFETCH(QString, model);
    QFETCH(QString, cause);
    modelName = model;
    const panelcases::Model& expected = panelcases::model(model);
    const devsim::Control& control = daemon->control();
    // The failure line for the first two causes; the third cause replaces it below.
    QString failureLine = QStringLiteral("Failed to create device in %1.").arg(model);
    size_t packetsSent = 0;
    if (cause != QLatin1String("no device")) {
        control.plug(expected.devsimModel);
    }
    if (cause == QLatin1String("open refused")) {
        control.failOpen(1, kErrorAccessDenied);
    }
    if (cause == QLatin1String("last output volume fails")) {
        devicecalls::throwOnCommand(kOpOutVolume, expected.outputChannels.back());
        failureLine = QStringLiteral("Failed to set output volume.");
        // Every output-volume packet but the last goes out and is recorded. The last one throws
        // and is not recorded.
        packetsSent = expected.outputChannels.size() - 1;
    }

    // Built without start, because start requires a shown panel and would read meter labels this
    // panel does not have.
    panel = panelcases::createPanel(model);
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    // Waits 600, longer than one meter period, so a meter timer that had started would have read
    // by now.
    QTest::qWait(600); // longer than a meter period: nothing may tick

    // The failure must be the very last line logged.
    QCOMPARE(log.last(), failureLine);
    const auto writes = deviceWrites();
    QCOMPARE(writes.size(), packetsSent);
    for (size_t i = 0; i < writes.size(); ++i) {
        // The recorded writes are the output-volume packets with value 100, in channel order.
        QCOMPARE(hex(writes[i].input),
                 hex(panelcases::wordPacket(kOpOutVolume, expected.outputChannels[i], 100)));
    }
    // No meter read, no child objects, no layout and no state file: the panel stays empty.
    QVERIFY(devicecalls::recorded({IOCTL_MIXER_READ_METERS}).empty());
    QVERIFY(panel->children().isEmpty());
    QVERIFY(!panel->layout());
    QVERIFY(!QFile::exists(statePath()));
    // The panel is destroyed before openHandles is read, so its destruction is what returns the
    // handle.
    panel.reset();
    if (cause != QLatin1String("no device")) {
        // The handle was given back.
        QCOMPARE(control.device()["openHandles"].get<int>(), 0);
    }
}

void PanelsTest::onlyTheLastOutputVolumeCounts() {
    // Output channel 1 throws, but it is not rv2's last output channel, so the panel carries on:
    // no failure line, controls built and every key saved.
    devicecalls::throwOnCommand(kOpOutVolume, 1);
    start(QStringLiteral("rv2"));
    QVERIFY(!log.contains(QStringLiteral("Failed to set output volume.")));
    QVERIFY(panel->findChild<Knob*>(QStringLiteral("mic1Knob")));
    QCOMPARE(stateFile().size(), qsizetype(panelcases::model(QStringLiteral("rv2")).keys.size()));
    const auto packets = devicecalls::recorded({IOCTL_MIXER_SEND_COMMAND});
    // The thrown packet is not recorded, so the first recorded packet is the output volume for
    // channel 2.
    QCOMPARE(hex(packets.front().input), hex(panelcases::wordPacket(kOpOutVolume, 2, 100)));
}

// ---------------------------------------------------------------- log lines

void PanelsTest::handlerLogLines_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("setup");    // actions before the one looked at
    QTest::addColumn<QString>("failure");      // what fails during the action, if anything
    QTest::addColumn<QString>("action");       // "turn <knob> <value>" or "press <button>"
    QTest::addColumn<QStringList>("expected"); // every line the action logs, in order

    // The save line, which the two-input models log after each save.
    const QString saved = QStringLiteral("控件状态已保存到配置文件");
    const auto gainText = [](double db) { return QStringLiteral("%1").arg(gain(db)); };
    // A failure spec: "throw <op in hex> <channel>" makes that packet throw, and "table" fails the
    // next table write once.
    const QString micGainFails = QStringLiteral("throw 0x07 1");

    // Single-input models: no line after a save.
    QTest::newRow("rv1 gain") << "rv1" << QStringList{} << QString() << "turn micKnob 5"
                              << QStringList{"Mic volume set to: 5"};
    // A refused gain logs only the failure line, with no success line before it.
    QTest::newRow("rv1 gain fails") << "rv1" << QStringList{} << micGainFails << "turn micKnob 5"
                                    << QStringList{"Failed to set mic volume."};
    QTest::newRow("rv1 pad fails") << "rv1" << QStringList{} << "throw 0x5a 1"
                                   << "press padButton"
                                   << QStringList{"Mic 20dB Button Clicked 1", "Failed to switch mic 20dB."};
    QTest::newRow("rv1 phantom fails")
        << "rv1" << QStringList{} << "throw 0x5b 1"
        << "press phantomButton" << QStringList{"Mic 48V Button Clicked 1", "Failed to switch mic 48V."};
    QTest::newRow("rv1 mute off") << "rv1"
                                  << QStringList{"turn headphoneKnob -12", "press headphoneMuteButton"}
                                  << QString() << "press headphoneMuteButton"
                                  << QStringList{"Headphone volume set to: " + gainText(-12),
                                                 "Headphone Mute Button Clicked: Mute OFF"};
    QTest::newRow("rv1 dim on") << "rv1" << QStringList{"turn headphoneKnob -12"} << QString()
                                << "press headphoneDimButton"
                                << QStringList{"Headphone volume set to: " + gainText(-32),
                                               "Headphone Dim Button Clicked: Dim ON"};
    QTest::newRow("rv1 dim off") << "rv1" << QStringList{"turn headphoneKnob -12", "press headphoneDimButton"}
                                 << QString() << "press headphoneDimButton"
                                 << QStringList{"Headphone volume set to: " + gainText(-12),
                                                "Headphone Dim Button Clicked: Dim OFF"};
    QTest::newRow("rv1 phone level fails")
        << "rv1" << QStringList{} << "table"
        << "turn phoneToHeadphoneKnob -6" << QStringList{"Failed to set OTG to HP volume."};
    // QS logs no successful headphone write.
    QTest::newRow("qs gain fails") << "qs" << QStringList{} << micGainFails << "turn micKnob 5"
                                   << QStringList{"Failed to set mic volume."};
    // qs logs nothing for a successful headphone level.
    QTest::newRow("qs level") << "qs" << QStringList{} << QString() << "turn headphoneKnob -12"
                              << QStringList{};
    QTest::newRow("qs mute off") << "qs" << QStringList{"press headphoneMuteButton"} << QString()
                                 << "press headphoneMuteButton"
                                 << QStringList{"Headphone Mute Button Clicked: Mute OFF"};
    QTest::newRow("qs dim on") << "qs" << QStringList{} << QString() << "press headphoneDimButton"
                               << QStringList{"Headphone Dim Button Clicked: Dim ON"};
    QTest::newRow("qs dim off") << "qs" << QStringList{"press headphoneDimButton"} << QString()
                                << "press headphoneDimButton"
                                << QStringList{"Headphone Dim Button Clicked: Dim OFF"};
    // Two-input models: every save is followed by its line; the level
    // functions log the level they are given first.
    QTest::newRow("rv2 gain fails") << "rv2" << QStringList{} << "throw 0x07 2"
                                    << "turn mic2Knob 5" << QStringList{"Failed to set mic volume."};
    // A refused switch logs its click line with the new state, then the failure line.
    QTest::newRow("rv2 mic2 pad fails")
        << "rv2" << QStringList{} << "throw 0x5a 2"
        << "press mic2PadButton" << QStringList{"Mic 20dB Button Clicked 1", "Failed to switch mic 20dB."};
    QTest::newRow("rv2 mic1 phantom")
        << "rv2" << QStringList{} << QString() << "press mic1PhantomButton"
        << QStringList{"Mic 48V Button Clicked 1", "Mic 48V switched for channel 1.", saved};
    QTest::newRow("rv2 mic1 phantom fails")
        << "rv2" << QStringList{} << "throw 0x5b 1"
        << "press mic1PhantomButton" << QStringList{"Mic 48V Button Clicked 1", "Failed to switch mic 48V."};
    QTest::newRow("rv2 speaker level")
        << "rv2" << QStringList{} << QString() << "turn speakerKnob -12"
        << QStringList{"Speaker Knob value changed: -12", "Speaker volume set to: -12", saved};
    QTest::newRow("rv2 speaker level fails")
        << "rv2" << QStringList{} << "table"
        << "turn speakerKnob -12"
        << QStringList{"Speaker Knob value changed: -12", "Failed to set speaker volume."};
    // Muting an rv2 output is logged as a knob change to -80, a volume line for -80 and a save,
    // followed by the mute line and a second save.
    QTest::newRow("rv2 speaker mute on")
        << "rv2" << QStringList{"turn speakerKnob -12"} << QString() << "press speakerMuteButton"
        << QStringList{"Speaker Knob value changed: -80", "Speaker volume set to: -80", saved,
                       "Speaker Mute Button Clicked: Mute ON", saved};
    QTest::newRow("rv2 speaker mute off")
        << "rv2" << QStringList{"turn speakerKnob -12", "press speakerMuteButton"} << QString()
        << "press speakerMuteButton"
        << QStringList{"Speaker Knob value changed: -12", "Speaker volume set to: -12", saved,
                       "Speaker Mute Button Clicked: Mute OFF", saved};
    // Dim on logs the knob's -12, then the dimmed -32 that was sent, then two saves, with no dim
    // line.
    QTest::newRow("rv2 speaker dim on")
        << "rv2" << QStringList{"turn speakerKnob -12"} << QString() << "press speakerDimButton"
        << QStringList{"Speaker Knob value changed: -12", "Speaker volume set to: -32", saved, saved};
    QTest::newRow("rv2 headphone level")
        << "rv2" << QStringList{} << QString() << "turn headphoneKnob -12"
        << QStringList{"Headphone Knob value changed: -12", "Headphone volume set to: -12", saved};
    QTest::newRow("rv2 headphone mute on")
        << "rv2" << QStringList{"turn headphoneKnob -12"} << QString() << "press headphoneMuteButton"
        << QStringList{"Headphone Knob value changed: -12", "Headphone volume set to: -80", saved, saved};
    QTest::newRow("rv2 headphone source fails")
        << "rv2" << QStringList{} << "table"
        << "press headphoneSourceButton" << QStringList{"Failed to set Headphone Source."};
    QTest::newRow("rv2 phone to speaker")
        << "rv2" << QStringList{} << QString() << "turn phoneToSpeakerKnob -6"
        << QStringList{"OTG to SP volume set to: " + gainText(-6), saved};
    QTest::newRow("rv2 phone to speaker fails")
        << "rv2" << QStringList{} << "table"
        << "turn phoneToSpeakerKnob -6" << QStringList{"Failed to set OTG to SP volume."};
    QTest::newRow("rv2 phone to headphone fails")
        << "rv2" << QStringList{} << "table"
        << "turn phoneToHeadphoneKnob -6" << QStringList{"Failed to set OTG to HP volume."};
    QTest::newRow("rv2max mic2 instrument fails")
        << "rv2max" << QStringList{} << "throw 0x64 2"
        << "press mic2InstrumentButton"
        << QStringList{"Mic Instr Button Clicked 1", "Failed to switch mic instruction."};
    QTest::newRow("rv2max speaker dim off")
        << "rv2max" << QStringList{"turn speakerKnob -12", "press speakerDimButton"} << QString()
        << "press speakerDimButton"
        << QStringList{"Speaker Knob value changed: -12", "Speaker volume set to: -12", saved, saved};
}

void PanelsTest::handlerLogLines() {
    QFETCH(QString, model);
    QFETCH(QStringList, setup);
    QFETCH(QString, failure);
    QFETCH(QString, action);
    QFETCH(QStringList, expected);
    start(model);
    const auto act = [this](const QString& step) {
        // "turn micKnob 5" turns that knob to 5; any other first word presses words[1].
        const QStringList words = step.split(QLatin1Char(' '));
        if (words[0] == QLatin1String("turn")) {
            turn(words[1], words[2].toInt());
        } else {
            press(words[1]);
        }
    };
    for (const QString& step : setup) {
        act(step);
    }
    // An empty failure splits into a single empty word, so neither fault is set.
    const QStringList words = failure.split(QLatin1Char(' '));
    if (words[0] == QLatin1String("throw")) {
        devicecalls::throwOnCommand(static_cast<uint8_t>(words[1].toUInt(nullptr, 16)),
                                    static_cast<uint8_t>(words[2].toUInt()));
    } else if (words[0] == QLatin1String("table")) {
        daemon->control().failCode(IOCTL_MIXER_WRITE_MIX_TABLE, 1, kErrorGenFailure);
    }

    // Everything logged after the mark must equal the expected list exactly: same lines, same
    // order, nothing extra.
    const qsizetype logged = log.size();
    act(action);
    QCOMPARE(log.mid(logged), expected);
}

// ---------------------------------------------------------------- translation

void PanelsTest::chineseCatalogueTranslatesTheLabels_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("titles");   // strip titles, left to right
    QTest::addColumn<QString>("switchButton"); // a translated button and its text
    QTest::addColumn<QString>("switchText");
    QTest::newRow("rv1") << "rv1" << QStringList{"输入", "耳机"} << "directButton"
                         << "直接监听";
    QTest::newRow("rv2") << "rv2" << QStringList{"麦克风1", "麦克风2", "音箱", "耳机"} << "mic2DirectButton"
                         << "直接监听";
    QTest::newRow("rv2max") << "rv2max" << QStringList{"麦克风1", "麦克风2", "音箱", "耳机"}
                            << "mic1InstrumentButton"
                            << "麦克风";
    // QS leaves its headphone title untranslated.
    QTest::newRow("qs") << "qs" << QStringList{"麦克风", "HEADPHONE"} << "directButton"
                        << "直接监听";
}

void PanelsTest::chineseCatalogueTranslatesTheLabels() {
    QFETCH(QString, model);
    QFETCH(QStringList, titles);
    QFETCH(QString, switchButton);
    QFETCH(QString, switchText);
    QTranslator translator;
    // MIRELTO_CATALOGUE_DIR comes from the build. The catalogue must load, or the row fails before
    // any panel exists.
    QVERIFY(translator.load(QStringLiteral(MIRELTO_CATALOGUE_DIR "/MireltoDriver_zh_CN.qm")));
    QCoreApplication::installTranslator(&translator);
    // Removes the translator at scope exit, including when a QCOMPARE returns early, so later rows
    // run untranslated.
    struct Uninstall {
        QTranslator& translator;
        ~Uninstall() { QCoreApplication::removeTranslator(&translator); }
    } uninstall{translator};
    // The translator is installed before start, so the panel's texts are translated as it builds
    // them.
    start(model);

    // Strip titles are the bold labels, in the order of the strips.
    QList<QLabel*> bold;
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        // Strip titles are told apart by their bold style sheet and ordered by x, left to right.
        if (label->styleSheet().contains(QLatin1String("font-weight: bold"))) {
            bold.append(label);
        }
    }
    std::sort(bold.begin(), bold.end(), [](QLabel* a, QLabel* b) { return a->x() < b->x(); });
    QStringList shown;
    for (QLabel* label : bold) {
        shown << label->text();
    }
    QCOMPARE(shown, titles);
    QCOMPARE(find<Button>(switchButton)->text(), switchText);
    // Texts that stay as they are in every language.
    const QString pad = model == QLatin1String("qs") ? QString() : QStringLiteral("20dB");
    if (!pad.isEmpty()) {
        const QString padName =
            model == QLatin1String("rv1") ? QStringLiteral("padButton") : QStringLiteral("mic1PadButton");
        QCOMPARE(find<Button>(padName)->text(), pad);
    }
    QCOMPARE(find<Button>(QStringLiteral("headphoneMuteButton"))->text(), QStringLiteral("MUTE"));
    // On rv2max, the instrument switch's "on" text is translated too.
    if (model == QLatin1String("rv2max")) {
        press(switchButton);
        QCOMPARE(find<Button>(switchButton)->text(), QStringLiteral("乐器"));
    }
}

// ---------------------------------------------------------------- keyboard and screen readers

void PanelsTest::keysTurnKnobsThroughTheirHandler_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("knob");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("key_");
    QTest::addColumn<int>("micChannel"); // 0: not a gain knob
    QTest::newRow("rv2 mic1 up") << "rv2"
                                 << "mic1Knob" << Qt::Key_Up << 10 << 11 << "Dial/Mic1Value" << 1;
    QTest::newRow("qs gain end") << "qs"
                                 << "micKnob" << Qt::Key_End << 5 << 42 << "Dial/MicValue" << 1;
    QTest::newRow("rv1 headphone page down")
        << "rv1"
        << "headphoneKnob" << Qt::Key_PageDown << -20 << -26 << "Dial/HeadphoneValue" << 0;
    QTest::newRow("rv2max phone to speaker home")
        << "rv2max"
        << "phoneToSpeakerKnob" << Qt::Key_Home << -75 << -80 << "Dial/OtgToSPValue" << 0;
    QTest::newRow("rv2 speaker up at maximum")
        << "rv2"
        << "speakerKnob" << Qt::Key_Up << 6 << 6 << "Dial/SpeakerValue" << 0;
}

void PanelsTest::keysTurnKnobsThroughTheirHandler() {
    QFETCH(QString, model);
    QFETCH(QString, knob);
    QFETCH(Qt::Key, key);
    QFETCH(int, start);
    QFETCH(int, expected);
    QFETCH(QString, key_);
    QFETCH(int, micChannel);
    this->start(model);
    Knob* dial = find<Knob>(knob);

    // By key.
    turn(knob, start);
    // The knob first goes to start; a single key press from there must then cause exactly one
    // write.
    size_t mark = deviceWrites().size();
    qsizetype logged = log.size();
    sendKey(dial, key);
    QCOMPARE(dial->value, expected);
    auto writes = deviceWrites();
    QCOMPARE(writes.size(), mark + 1);
    // The key's write and log lines are kept, to be compared with the wheel's.
    const devicecalls::Call byKey = writes.back();
    const QStringList keyLines = log.mid(logged);
    QCOMPARE(stateFile().value(key_), QString::number(expected));
    if (micChannel > 0) {
        QCOMPARE(deviceState()["mics"][micChannel - 1]["gainDb"].get<double>(), double(expected));
    }

    // The same value reached by the wheel's path sends, saves and logs the same.
    turn(knob, start);
    mark = deviceWrites().size();
    logged = log.size();
    // One wheel notch per unit: rv1's headphone going from -20 to -26 takes six notches down. With
    // no steps, as at the maximum, one notch up is still sent.
    const int steps = std::abs(expected - start);
    for (int i = 0; i < std::max(steps, 1); ++i) {
        const int delta = expected > start || (steps == 0 && key == Qt::Key_Up) ? 120 : -120;
        QWheelEvent wheel(QPointF(30, 30), QPointF(30, 30), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(dial, &wheel);
    }
    writes = deviceWrites();
    QCOMPARE(writes.back().code, byKey.code);
    QCOMPARE(hex(writes.back().input), hex(byKey.input));
    // The last lines logged by the wheel must match the key's lines. Earlier notches may log their
    // own intermediate values.
    QCOMPARE(log.mid(log.size() - keyLines.size()), keyLines);
}

void PanelsTest::keysSwitchButtonsThroughTheirHandler_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("button");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("key_");
    QTest::newRow("rv1 phantom, space") << "rv1"
                                        << "phantomButton" << Qt::Key_Space << 1 << "phantom"
                                        << "Button/Mic48VIsChecked";
    QTest::newRow("rv2 mic2 pad, return") << "rv2"
                                          << "mic2PadButton" << Qt::Key_Return << 2 << "pad"
                                          << "Button/Mic220dBIsChecked";
    QTest::newRow("rv2max mic1 instrument, enter")
        << "rv2max"
        << "mic1InstrumentButton" << Qt::Key_Enter << 1 << "instrument"
        << "Button/Mic1InstrIsChecked";
}

void PanelsTest::keysSwitchButtonsThroughTheirHandler() {
    QFETCH(QString, model);
    QFETCH(QString, button);
    QFETCH(Qt::Key, key);
    QFETCH(int, channel);
    QFETCH(QString, field);
    QFETCH(QString, key_);
    start(model);
    Button* control = find<Button>(button);

    // Key on, then key off, checking the device and the file after each. The lines each logs are
    // collected in order.
    QStringList byKey;
    for (const bool on : {true, false}) {
        const qsizetype logged = log.size();
        sendKey(control, key);
        QCOMPARE(control->status, on);
        QCOMPARE(deviceState()["mics"][channel - 1][field.toStdString()].get<bool>(), on);
        QCOMPARE(stateFile().value(key_), on ? QStringLiteral("true") : QStringLiteral("false"));
        byKey << log.mid(logged);
    }
    // A click says and sends the same.
    const qsizetype logged = log.size();
    // Two clicks, on then off, must log the same lines in the same order as the keys did.
    press(button);
    press(button);
    QCOMPARE(log.mid(logged), byKey);
}

void PanelsTest::tabWalksTheStripsInOrder_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("rv1") << "rv1" << QStringList{"micKnob",
                                                 "instrumentButton",
                                                 "padButton",
                                                 "phantomButton",
                                                 "directButton",
                                                 "headphoneKnob",
                                                 "headphoneMuteButton",
                                                 "headphoneDimButton",
                                                 "phoneToHeadphoneKnob"};
    const QStringList outputs{"speakerKnob",           "speakerMuteButton",   "speakerDimButton",
                              "phoneToSpeakerKnob",    "headphoneKnob",       "headphoneMuteButton",
                              "headphoneSourceButton", "phoneToHeadphoneKnob"};
    QTest::newRow("rv2") << "rv2"
                         << QStringList{"mic1Knob",          "mic1PadButton",   "mic1PhantomButton",
                                        "mic1DirectButton",  "mic2Knob",        "mic2PadButton",
                                        "mic2PhantomButton", "mic2DirectButton"} +
                                outputs;
    QTest::newRow("rv2max") << "rv2max"
                            << QStringList{"mic1Knob",
                                           "mic1InstrumentButton",
                                           "mic1PadButton",
                                           "mic1PhantomButton",
                                           "mic1DirectButton",
                                           "mic2Knob",
                                           "mic2InstrumentButton",
                                           "mic2PadButton",
                                           "mic2PhantomButton",
                                           "mic2DirectButton"} +
                                   outputs;
    QTest::newRow("qs") << "qs"
                        << QStringList{"micKnob", "directButton", "headphoneKnob", "headphoneMuteButton",
                                       "headphoneDimButton"};
}

void PanelsTest::tabWalksTheStripsInOrder() {
    QFETCH(QString, model);
    QFETCH(QStringList, order);
    start(model);
    QVERIFY(QTest::qWaitForWindowActive(panel.get()));

    // Every knob and button takes part.
    QCOMPARE(panel->findChildren<Knob*>().size() + panel->findChildren<Button*>().size(), order.size());
    // Starting on the last control, the first Tab wraps to the first one, so a full round visits
    // the list in order. The count above guards against controls outside that order.
    find<QWidget>(order.last())->setFocus(Qt::OtherFocusReason);
    QStringList visited;
    for (qsizetype i = 0; i < order.size(); ++i) {
        // Each Tab is sent to whatever has focus at that moment, as a real key press would be.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, order);
    // And back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    // After the full round, focus is back on the last control, and Backtab moves to the one before
    // it.
    QCOMPARE(QApplication::focusWidget()->objectName(), order.at(order.size() - 2));
}

void PanelsTest::controlsAreNamedForScreenReaders_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<StringMap>("spokenAtStart");
    QTest::addColumn<QStringList>("actions"); // "turn knob value" or "press button"
    QTest::addColumn<StringMap>("spokenAfter");
    QTest::newRow("rv1") << "rv1"
                         << StringMap{{"micKnob", "INPUT Gain | 0 dB"},
                                      {"instrumentButton", "INPUT MIC | off"},
                                      {"padButton", "INPUT 20dB | off"},
                                      {"phantomButton", "INPUT 48V | off"},
                                      {"directButton", "INPUT DIRECT | off"},
                                      {"headphoneKnob", "HEADPHONE Volume | -80 dB"},
                                      {"headphoneMuteButton", "HEADPHONE MUTE | off"},
                                      {"headphoneDimButton", "HEADPHONE DIM | off"},
                                      {"phoneToHeadphoneKnob", "HEADPHONE Phone To HP Volume | 0 dB"}}
                         << QStringList{"turn micKnob 30", "press instrumentButton", "turn headphoneKnob -12"}
                         << StringMap{{"micKnob", "INPUT Gain | 30 dB"},
                                      {"instrumentButton", "INPUT INST | on"},
                                      {"headphoneKnob", "HEADPHONE Volume | -12 dB"}};
    // The output strips shared by rv2 and rv2max. Each value is what spoken returns: "name |
    // value" for a knob or "name | on/off" for a switch.
    const StringMap outputs{{"speakerKnob", "SPEAKER Volume | -80 dB"},
                            {"speakerMuteButton", "SPEAKER MUTE | off"},
                            {"speakerDimButton", "SPEAKER DIM | off"},
                            {"phoneToSpeakerKnob", "SPEAKER Phone To SP Volume | 0 dB"},
                            {"headphoneKnob", "HEADPHONE Volume | -80 dB"},
                            {"headphoneMuteButton", "HEADPHONE MUTE | off"},
                            {"headphoneSourceButton", "HEADPHONE ASIO 1-2 | off"},
                            {"phoneToHeadphoneKnob", "HEADPHONE Phone To HP Volume | 0 dB"}};
    StringMap rv2 = outputs;
    rv2.insert({{"mic1Knob", "MIC1 Gain | 0 dB"},
                {"mic1PadButton", "MIC1 20dB | off"},
                {"mic1PhantomButton", "MIC1 48V | off"},
                {"mic1DirectButton", "MIC1 DIRECT | off"},
                {"mic2Knob", "MIC2 Gain | 0 dB"},
                {"mic2PadButton", "MIC2 20dB | off"},
                {"mic2PhantomButton", "MIC2 48V | off"},
                {"mic2DirectButton", "MIC2 DIRECT | off"}});
    QTest::newRow("rv2") << "rv2" << rv2
                         << QStringList{"turn mic1Knob 10", "press mic1PhantomButton",
                                        "press headphoneSourceButton"}
                         << StringMap{{"mic1Knob", "MIC1 Gain | 19 dB"},
                                      {"mic1PhantomButton", "MIC1 48V | on"},
                                      {"headphoneSourceButton", "HEADPHONE ASIO 5-6 | on"}};
    StringMap rv2max = rv2;
    // rv2max adds the two instrument switches to rv2's list. The after-map also confirms that
    // mic1's instrument switch is untouched.
    rv2max.insert({{"mic1InstrumentButton", "MIC1 MIC | off"}, {"mic2InstrumentButton", "MIC2 MIC | off"}});
    QTest::newRow("rv2max") << "rv2max" << rv2max
                            << QStringList{"turn mic2Knob 56", "press mic2InstrumentButton",
                                           "press speakerMuteButton"}
                            << StringMap{{"mic2Knob", "MIC2 Gain | 65 dB"},
                                         {"mic2InstrumentButton", "MIC2 INST | on"},
                                         {"speakerMuteButton", "SPEAKER MUTE | on"},
                                         {"mic1InstrumentButton", "MIC1 MIC | off"}};
    QTest::newRow("qs") << "qs"
                        << StringMap{{"micKnob", "MIC Gain | 0 dB"},
                                     {"directButton", "MIC DIRECT | off"},
                                     {"headphoneKnob", "HEADPHONE Volume | -80 dB"},
                                     {"headphoneMuteButton", "HEADPHONE MUTE | off"},
                                     {"headphoneDimButton", "HEADPHONE DIM | off"}}
                        << QStringList{"turn headphoneKnob 6", "press headphoneDimButton"}
                        << StringMap{{"headphoneKnob", "HEADPHONE Volume | 6 dB"},
                                     {"headphoneDimButton", "HEADPHONE DIM | on"}};
}

void PanelsTest::controlsAreNamedForScreenReaders() {
    QFETCH(QString, model);
    QFETCH(StringMap, spokenAtStart);
    QFETCH(QStringList, actions);
    QFETCH(StringMap, spokenAfter);
    start(model);

    QList<QWidget*> controls;
    // Every knob and button is listed and counted against the start list, so a control without an
    // expected text fails.
    for (Knob* knob : panel->findChildren<Knob*>()) {
        controls << knob;
    }
    for (Button* button : panel->findChildren<Button*>()) {
        controls << button;
    }
    QCOMPARE(controls.size(), spokenAtStart.size());
    QAccessibleInterface* panelFace = QAccessible::queryAccessibleInterface(panel.get());
    QVERIFY(panelFace);
    for (QWidget* control : controls) {
        QCOMPARE(control->objectName() + QStringLiteral(": ") + spoken(control),
                 control->objectName() + QStringLiteral(": ") + spokenAtStart.value(control->objectName()));
        // Reachable from the window, where a screen reader starts.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        // The control's accessible parent must be the panel, and the panel must list it among its
        // children. A reader walking down from the window then finds it.
        QVERIFY(face->parent() && face->parent()->object() == panel.get());
        QVERIFY(panelFace->indexOfChild(face) >= 0);
    }

    for (const QString& action : actions) {
        // Same step syntax as in handlerLogLines: "turn <knob> <value>" or "press <button>".
        const QStringList words = action.split(QLatin1Char(' '));
        if (words[0] == QLatin1String("turn")) {
            turn(words[1], words[2].toInt());
        } else {
            press(words[1]);
        }
    }
    // Only the controls named in spokenAfter are read again.
    for (auto it = spokenAfter.begin(); it != spokenAfter.end(); ++it) {
        QCOMPARE(it.key() + QStringLiteral(": ") + spoken(find<QWidget>(it.key())),
                 it.key() + QStringLiteral(": ") + it.value());
    }
}

void PanelsTest::changesAreAnnouncedToScreenReaders_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("control");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("rv2 gain up") << "rv2"
                                 << "mic1Knob" << Qt::Key_Up << QStringList{"value 10"};
    QTest::newRow("rv1 headphone at minimum stays silent")
        << "rv1"
        << "headphoneKnob" << Qt::Key_Down << QStringList{};
    QTest::newRow("qs headphone page up") << "qs"
                                          << "headphoneKnob" << Qt::Key_PageUp << QStringList{"value -74"};
    QTest::newRow("rv2 phantom on") << "rv2"
                                    << "mic2PhantomButton" << Qt::Key_Space << QStringList{"checked"};
    QTest::newRow("rv2 source switch renames itself")
        << "rv2"
        << "headphoneSourceButton" << Qt::Key_Space << QStringList{"checked", "name"};
}

void PanelsTest::changesAreAnnouncedToScreenReaders() {
    QFETCH(QString, model);
    QFETCH(QString, control);
    QFETCH(Qt::Key, key);
    QFETCH(QStringList, events);
    start(model);

    QWidget* target = find<QWidget>(control);
    // Created before the key, so it records only the events the key causes.
    AccessibilityWatch watch;
    sendKey(target, key);
    QStringList seen;
    // Only value changes, checked-state changes and name changes are mapped; other event types are
    // ignored.
    for (const AccessibilityWatch::Event& event : watch.eventsOf(target)) {
        if (event.type == QAccessible::ValueChanged) {
            seen << QStringLiteral("value ") + event.value.toString();
        } else if (event.type == QAccessible::StateChanged && event.changed.checked) {
            seen << QStringLiteral("checked");
        } else if (event.type == QAccessible::NameChanged) {
            seen << QStringLiteral("name");
        }
    }
    // The events must match exactly and in order, so an extra announcement fails as well as a
    // missing one.
    QCOMPARE(seen, events);
}

// ---------------------------------------------------------------- snapshot and apply

void PanelsTest::applySendsWhatTheRestoreSends_data() {
    addModelRows();
}

void PanelsTest::applySendsWhatTheRestoreSends() {
    QFETCH(QString, model);
    const panelcases::Model& expected = panelcases::model(model);
    // Every key away from its default: 3 fits every knob's range.
    StringMap stored;
    // Every key is set away from its default: "3" for knobs, since it fits every knob's range, and
    // "true" for switches.
    for (const panelcases::Key& key : expected.keys) {
        stored.insert(key.name, key.name.startsWith(QLatin1String("Dial/")) ? QStringLiteral("3")
                                                                            : QStringLiteral("true"));
    }
    modelName = model;
    writeIni(statePath(), stored);
    start(model);
    const auto restored = deviceWrites();
    const nlohmann::json restoredMics = deviceState()["mics"];
    const mirelto::MixTable restoredTable = deviceTable();
    const auto restoredFile = stateFile();
    // Start-up wrote the file back unchanged, so every stored value was accepted as it was.
    QCOMPARE(restoredFile, stored);

    // snapshot lists the settings in the model's key order, each with its value as stored.
    const std::vector<Panel::Setting> settings = qobject_cast<Panel*>(panel.get())->snapshot();
    QCOMPARE(settings.size(), expected.keys.size());
    QMap<QString, QVariant> values;
    for (size_t i = 0; i < settings.size(); ++i) {
        QCOMPARE(settings[i].key, expected.keys[i].name);
        QCOMPARE(settings[i].value.toString(), stored.value(settings[i].key));
        values.insert(settings[i].key, settings[i].value);
    }

    // A panel started from defaults, then given the snapshot.
    panel.reset();
    // The state file is removed after the panel is gone, so the second start runs from defaults.
    QVERIFY(QFile::remove(statePath()));
    start(model);
    // Confirms that the second start really came from defaults.
    QVERIFY(stateFile() != stored);
    // Cleared so that only apply's writes are recorded.
    devicecalls::clear();
    qobject_cast<Panel*>(panel.get())->apply(values);

    // The same packets in the same order; the tables differ only on the way,
    // since they start from another table.
    const auto applied = deviceWrites();
    // apply's writes match the restore's once the restore's first writes are skipped, one
    // output-volume packet per output channel; the rest compare in order.
    const size_t skipped = expected.outputChannels.size();
    QCOMPARE(applied.size(), restored.size() - skipped);
    for (size_t i = 0; i < applied.size(); ++i) {
        QCOMPARE(applied[i].code, restored[i + skipped].code);
        // Table writes are compared by code only; their contents depend on the table each started
        // from.
        if (applied[i].code == IOCTL_MIXER_SEND_COMMAND) {
            QCOMPARE(hex(applied[i].input), hex(restored[i + skipped].input));
        }
    }
    // The end states must agree: the mics, the device's table and the state file.
    QVERIFY(deviceState()["mics"] == restoredMics);
    const QString diff = difference(deviceTable(), restoredTable);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QCOMPARE(stateFile(), stored);
}

// QTEST_MAIN creates the application object and runs PanelsTest's slots, each data row between
// init and cleanup.
QTEST_MAIN(PanelsTest)
#include "panels_test.moc"
