// When the device does not take a change, or is not there at all: controls go
// back to what the device holds and nothing is saved; a panel whose device
// cannot be reached stays empty, sends nothing more and saves nothing.
#include "panelfixture.h"

#include "button.h"
#include "control_codes.h"
#include "knob.h"

#include <winerror.h>

#include <QFile>
#include <QLayout>
#include <QTest>

#include <algorithm>

using namespace fixture;
using panelcases::Cell;
using panelcases::Cells;
using panelcases::gain;

namespace {

// Shorthand for the row value Cell uses for the tail of the mix table, where each output's two
// gain cells sit in columns column and column+1.
constexpr int kTail = Cell::kTail;

// Why a change does not reach the device.
enum class Refusal {
    refused,   // the driver fails the control code once
    unplugged, // the device is gone
};

// Why a panel stays empty.
enum class NoPanel {
    noDevice,
    openRefused,
    // The command packet for the model's last output channel throws while the panel is being
    // built.
    lastOutputVolumeFails,
};

} // namespace

// Registered so that both enums can be columns of QTest data tables.
Q_DECLARE_METATYPE(Refusal)
Q_DECLARE_METATYPE(NoPanel)

class PanelFailuresTest : public PanelFixture {
    Q_OBJECT

  private slots:
    void failedTableWriteGoesBackAndSavesNothing_data();
    void failedTableWriteGoesBackAndSavesNothing();
    void failedChangeGoesBackToTheDeviceValue_data();
    void failedChangeGoesBackToTheDeviceValue();
    void emptyPanelSendsAndSavesNothing_data();
    void emptyPanelSendsAndSavesNothing();
    void onlyTheLastOutputVolumeCounts();
};
PANEL_TEST(PanelFailuresTest);

// Each row names a model, its direct monitoring button with the table cells that button would
// switch on, the button's saved key, a level knob whose output gains sit in the tail row at column
// and column+1, and the line logged when that knob's table write fails.
void PanelFailuresTest::failedTableWriteGoesBackAndSavesNothing_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::ButtonId>("direct");
    QTest::addColumn<Cells>("directCells");
    QTest::addColumn<QString>("directKey");
    QTest::addColumn<ui::KnobId>("knob");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("failureLine");
    QTest::newRow("rv1") << "rv1" << ui::directButton << Cells{{64, 0, 1.0}, {65, 1, 1.0}}
                         << "Button/MonitorMicIsChecked" << ui::headphoneKnob << 0
                         << "Failed to set headphone volume.";
    QTest::newRow("rv2") << "rv2" << ui::mic1DirectButton
                         << Cells{{64, 0, 1.0}, {65, 0, 1.0}, {68, 0, 1.0}, {69, 0, 1.0}}
                         << "Button/MonitorMic1IsChecked" << ui::speakerKnob << 0
                         << "Failed to set speaker volume.";
    QTest::newRow("qs") << "qs" << ui::directButton << Cells{{64, 0, 1.0}, {65, 1, 1.0}}
                        << "Button/MonitorMicIsChecked" << ui::headphoneKnob << 0
                        << "Failed to set headphone volume.";
}

void PanelFailuresTest::failedTableWriteGoesBackAndSavesNothing() {
    QFETCH(QString, model);
    QFETCH(ui::ButtonId, direct);
    QFETCH(Cells, directCells);
    QFETCH(QString, directKey);
    QFETCH(ui::KnobId, knob);
    QFETCH(int, column);
    QFETCH(QString, failureLine);
    start(model);
    const mirelto::MixTable before = deviceTable();

    // The next two mix table writes fail: the first is the one sent by pressing direct, the second
    // the one sent by the knob turn below.
    daemon->control().failCode(IOCTL_MIXER_WRITE_MIX_TABLE, 2, ERROR_GEN_FAILURE);
    press(direct);
    QVERIFY(log.contains(QStringLiteral("Failed to set Monitor Mic.")));
    QVERIFY(!log.contains(QStringLiteral("Monitor Mic set to: 1")));
    // The refused button goes back to off, and off is what the state file holds.
    QVERIFY(!find(direct)->status);
    QCOMPARE(stateFile().value(directKey), QStringLiteral("false"));
    turn(knob, -10);
    QVERIFY(log.contains(failureLine));
    const QString levelKey =
        knob == ui::speakerKnob ? QStringLiteral("Dial/SpeakerValue") : QStringLiteral("Dial/HeadphoneValue");
    // Unlike the button, the knob keeps the value it shows and that value is saved, although the
    // refused write left the device table unchanged.
    QCOMPARE(find(knob)->value, -80);
    QCOMPARE(stateFile().value(levelKey), QStringLiteral("-80"));
    // The most recent recorded table write is the refused one.
    QVERIFY(!deviceWrites().back().ok);
    QString diff = difference(deviceTable(), before);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // The next write that gets through carries its own change only: the
    // refused monitoring stays off on the device as on the panel.
    turn(knob, -11);
    mirelto::MixTable expected = before;
    // Only the knob's two tail cells differ from the starting table, both at gain(-11); nothing of
    // the refused direct change is carried along.
    panelcases::apply(expected, {{kTail, column, gain(-11)}, {kTail, column + 1, gain(-11)}});
    diff = difference(deviceTable(), expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QCOMPARE(stateFile().value(levelKey), QStringLiteral("-11"));
    QCOMPARE(stateFile().value(directKey), QStringLiteral("false"));
    const mirelto::MixTable now = deviceTable();
    // Every cell the direct button would have switched on is still 0 on the device.
    for (const Cell& cell : directCells) {
        QCOMPARE(now.route[cell.row][cell.column], 0.0);
    }
}

// Each row names a control, how its change fails to reach the device, its saved key, and the
// failure and success log lines; a success line is matched by prefix, because the knob's line ends
// in a value.
void PanelFailuresTest::failedChangeGoesBackToTheDeviceValue_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::ControlId>("control");
    QTest::addColumn<Refusal>("cause");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("failureLine");
    QTest::addColumn<QString>("successLine");
    QTest::newRow("rv2 48V, refused")
        << "rv2" << ui::ControlId(ui::mic1PhantomButton) << Refusal::refused << "Button/Mic148VIsChecked"
        << "Failed to switch mic 48V."
        << "Mic 48V switched for channel 1.";
    QTest::newRow("rv1 48V, unplugged")
        << "rv1" << ui::ControlId(ui::phantomButton) << Refusal::unplugged << "Button/Mic48VIsChecked"
        << "Failed to switch mic 48V."
        << "Mic 48V switched for channel 1.";
    QTest::newRow("rv2max pad, refused")
        << "rv2max" << ui::ControlId(ui::mic2PadButton) << Refusal::refused << "Button/Mic220dBIsChecked"
        << "Failed to switch mic 20dB."
        << "Mic 20dB switched for channel 2.";
    QTest::newRow("qs gain, refused")
        << "qs" << ui::ControlId(ui::micKnob) << Refusal::refused << "Dial/MicValue"
        << "Failed to set mic volume."
        << "Mic volume set to:";
    QTest::newRow("rv2 gain, unplugged")
        << "rv2" << ui::ControlId(ui::mic2Knob) << Refusal::unplugged << "Dial/Mic2Value"
        << "Failed to set mic volume."
        << "Mic volume set to:";
}

void PanelFailuresTest::failedChangeGoesBackToTheDeviceValue() {
    QFETCH(QString, model);
    QFETCH(ui::ControlId, control);
    QFETCH(Refusal, cause);
    QFETCH(QString, key);
    QFETCH(QString, failureLine);
    QFETCH(QString, successLine);
    start(model);
    // Exactly one of the two lookups finds the control, because the other type does not match and
    // gives null.
    auto* button = panel->findChild<Button*>(control.objectName());
    auto* knob = panel->findChild<Knob*>(control.objectName());
    QVERIFY(button || knob);
    const QString before = stateFile().value(key);
    // Each control starts off: "false" for a button, "0" for a knob.
    QCOMPARE(before, button ? QStringLiteral("false") : QStringLiteral("0"));

    if (cause == Refusal::refused) {
        // Only the next command packet fails, so the refusal is used up by the change below.
        // Unplugging instead makes the device unreachable, and the test ends after the first
        // checks.
        daemon->control().failCode(IOCTL_MIXER_SEND_COMMAND, 1, ERROR_GEN_FAILURE);
    } else {
        daemon->control().unplugAll();
    }
    // Cleared so that the checks below see only what this one change logs.
    log.clear();
    if (button) {
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!button->status);
    } else {
        // Turned by the keyboard, as a person would: End goes to the top of the range.
        sendKey(knob, Qt::Key_End);
        // After the failure the knob is back at 0, the value the device holds, rather than at the
        // top it was sent to.
        QCOMPARE(knob->value, 0);
    }
    QVERIFY2(log.contains(failureLine), qPrintable(log.join(QLatin1Char('\n'))));
    const auto succeeded = [&] {
        return std::any_of(log.begin(), log.end(),
                           [&](const QString& line) { return line.startsWith(successLine); });
    };
    QVERIFY2(!succeeded(), qPrintable(log.join(QLatin1Char('\n'))));
    // The line logged when control state is saved must not appear.
    QVERIFY(!log.contains(QStringLiteral("控件状态已保存到配置文件")));
    // The state file still holds the value it had before the change.
    QCOMPARE(stateFile().value(key), before);
    if (cause == Refusal::unplugged) {
        return;
    }

    // The refusal was a single one: the next change goes through and is kept.
    if (button) {
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(button->status);
        QCOMPARE(stateFile().value(key), QStringLiteral("true"));
    } else {
        // Set directly this time: with the single refusal used up, 30 reaches the device and is
        // saved.
        knob->setValue(30);
        QCOMPARE(knob->value, 30);
        QCOMPARE(stateFile().value(key), QStringLiteral("30"));
    }
    QVERIFY(succeeded());
}

// Every model is crossed with every cause, giving 4 × 3 = 12 rows tagged like "rv2, open refused".
void PanelFailuresTest::emptyPanelSendsAndSavesNothing_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<NoPanel>("cause");
    const struct {
        NoPanel cause;
        const char* name;
    } causes[] = {{NoPanel::noDevice, "no device"},
                  {NoPanel::openRefused, "open refused"},
                  {NoPanel::lastOutputVolumeFails, "last output volume fails"}};
    for (const char* model : {"rv1", "rv2", "rv2max", "qs"}) {
        for (const auto& cause : causes) {
            QTest::addRow("%s, %s", model, cause.name) << QString::fromLatin1(model) << cause.cause;
        }
    }
}

void PanelFailuresTest::emptyPanelSendsAndSavesNothing() {
    QFETCH(QString, model);
    QFETCH(NoPanel, cause);
    // start() is not used here: the panel is built by hand below, after the faults for this cause
    // are in place.
    modelName = model;
    const panelcases::Model& expected = panelcases::model(model);
    const devsim::Control& control = daemon->control();
    QString failureLine = QStringLiteral("Failed to create device in %1.").arg(model);
    // The number of output volume packets expected to be recorded; it stays 0 when there is no
    // device or the open fails.
    size_t packetsSent = 0;
    if (cause != NoPanel::noDevice) {
        control.plug(expected.devsimModel);
    }
    if (cause == NoPanel::openRefused) {
        control.failOpen(1, ERROR_ACCESS_DENIED);
    }
    if (cause == NoPanel::lastOutputVolumeFails) {
        // Only the packet for the last output channel throws. Those before it are sent and
        // recorded, so a model with two output channels records one packet.
        inject(ui::CommandThrows{mirelto::kOpOutVolume, expected.outputChannels.back()});
        failureLine = QStringLiteral("Failed to set output volume.");
        packetsSent = expected.outputChannels.size() - 1;
    }

    panel = panelcases::createPanel(model);
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    QTest::qWait(600); // longer than a meter period: nothing may tick

    // The last log line names the cause, so nothing after the failure logs anything.
    QCOMPARE(log.last(), failureLine);
    const auto writes = deviceWrites();
    // The recorded writes are exactly the output volume packets sent before the throw, each
    // carrying 100 for its channel, in channel order.
    QCOMPARE(writes.size(), packetsSent);
    for (size_t i = 0; i < writes.size(); ++i) {
        QCOMPARE(hex(writes[i].input),
                 hex(panelcases::wordPacket(mirelto::kOpOutVolume, expected.outputChannels[i], 100)));
    }
    QVERIFY(devicecalls::recorded({IOCTL_MIXER_READ_METERS}).empty());
    // An empty panel has neither children nor a layout, and no state file is ever written for it.
    QVERIFY(panel->children().isEmpty());
    QVERIFY(!panel->layout());
    QVERIFY(!QFile::exists(statePath()));
    // Destroying the panel gives the device handle back.
    panel.reset();
    if (cause != NoPanel::noDevice) {
        // The handle was given back. The daemon learns of it when it sees the
        // connection end, which may come after the next question on its control
        // connection: read at once, the count was now and then still 1.
        const nlohmann::json released =
            control.waitFor([](const nlohmann::json& d) { return d["openHandles"] == 0; });
        QCOMPARE(released["openHandles"].get<int>(), 0);
    }
}

void PanelFailuresTest::onlyTheLastOutputVolumeCounts() {
    // Channel 1 is not the last output channel of rv2. A throw there leaves the panel built in
    // full, with no failure logged.
    inject(ui::CommandThrows{mirelto::kOpOutVolume, 1});
    start(QStringLiteral("rv2"));
    QVERIFY(!log.contains(QStringLiteral("Failed to set output volume.")));
    QVERIFY(panel->findChild<Knob*>(ui::mic1Knob.objectName()));
    // The state file holds one entry for each key of the model, so the state was saved as usual.
    QCOMPARE(stateFile().size(), qsizetype(panelcases::model(QStringLiteral("rv2")).keys.size()));
    const auto packets = devicecalls::recorded({IOCTL_MIXER_SEND_COMMAND});
    // The throwing packet is not recorded, so the first recorded command packet is channel 2's
    // output volume packet.
    QCOMPARE(hex(packets.front().input), hex(panelcases::wordPacket(mirelto::kOpOutVolume, 2, 100)));
}

#include "failures_test.moc"
