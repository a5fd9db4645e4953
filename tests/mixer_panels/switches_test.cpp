// The switches: pad, 48 V and instrument by command packet, direct monitoring
// and the headphone source by table cells, and the instrument switch's text.
#include "panelfixture.h"

#include "button.h"
#include "control_codes.h"

#include <QTest>

using namespace fixture;
using panelcases::Cells;

class PanelSwitchesTest : public PanelFixture {
    Q_OBJECT

  private slots:
    void inputSwitchSendsItsPacket_data();
    void inputSwitchSendsItsPacket();
    void directSwitchSetsItsCells_data();
    void directSwitchSetsItsCells();
    void headphoneSourceSwitchesCellsAndText_data();
    void headphoneSourceSwitchesCellsAndText();
    void instrumentTextChangesOnSuccessOnly_data();
    void instrumentTextChangesOnSuccessOnly();
};
PANEL_TEST(PanelSwitchesTest);

// Each row gives a switch, the opcode and channel of its packet, its state key, the start of its
// log line and the device field it sets.
void PanelSwitchesTest::inputSwitchSendsItsPacket_data() {
    using ui::InputSwitch;
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::ButtonId>("button");
    QTest::addColumn<mirelto::CommandOp>("op");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("clickLine");
    QTest::addColumn<InputSwitch>("field");
    QTest::newRow("rv1 pad") << "rv1" << ui::padButton << mirelto::kOpMic20dB << 1
                             << "Button/Mic20dBIsChecked"
                             << "Mic 20dB Button Clicked" << InputSwitch::pad;
    QTest::newRow("rv1 phantom") << "rv1" << ui::phantomButton << mirelto::kOpMic48V << 1
                                 << "Button/Mic48VIsChecked"
                                 << "Mic 48V Button Clicked" << InputSwitch::phantom;
    QTest::newRow("rv1 instrument") << "rv1" << ui::instrumentButton << mirelto::kOpMicInstrument << 1
                                    << "Button/MicInstrIsChecked"
                                    << "Mic Instr Button Clicked" << InputSwitch::instrument;
    QTest::newRow("rv2 mic1 pad") << "rv2" << ui::mic1PadButton << mirelto::kOpMic20dB << 1
                                  << "Button/Mic120dBIsChecked"
                                  << "Mic 20dB Button Clicked" << InputSwitch::pad;
    QTest::newRow("rv2 mic2 pad") << "rv2" << ui::mic2PadButton << mirelto::kOpMic20dB << 2
                                  << "Button/Mic220dBIsChecked"
                                  << "Mic 20dB Button Clicked" << InputSwitch::pad;
    QTest::newRow("rv2 mic1 phantom")
        << "rv2" << ui::mic1PhantomButton << mirelto::kOpMic48V << 1 << "Button/Mic148VIsChecked"
        << "Mic 48V Button Clicked" << InputSwitch::phantom;
    QTest::newRow("rv2max mic2 phantom")
        << "rv2max" << ui::mic2PhantomButton << mirelto::kOpMic48V << 2 << "Button/Mic248VIsChecked"
        << "Mic 48V Button Clicked" << InputSwitch::phantom;
    QTest::newRow("rv2max mic1 instrument") << "rv2max" << ui::mic1InstrumentButton
                                            << mirelto::kOpMicInstrument << 1 << "Button/Mic1InstrIsChecked"
                                            << "Mic Instr Button Clicked" << InputSwitch::instrument;
    QTest::newRow("rv2max mic2 instrument") << "rv2max" << ui::mic2InstrumentButton
                                            << mirelto::kOpMicInstrument << 2 << "Button/Mic2InstrIsChecked"
                                            << "Mic Instr Button Clicked" << InputSwitch::instrument;
}

void PanelSwitchesTest::inputSwitchSendsItsPacket() {
    QFETCH(QString, model);
    QFETCH(ui::ButtonId, button);
    QFETCH(mirelto::CommandOp, op);
    QFETCH(int, channel);
    QFETCH(QString, key);
    QFETCH(QString, clickLine);
    QFETCH(ui::InputSwitch, field);
    start(model);

    // Starting fresh, the first press turns the switch on and the second turns it off, so each row
    // checks both 1 and 0.
    for (const bool on : {true, false}) {
        // Counts taken before each press, so only what this press wrote and logged is checked.
        const size_t mark = deviceWrites().size();
        const qsizetype logged = log.size();
        press(button);
        // One command packet: the opcode, the channel and 1 or 0. For example, rv2 mic2 pad on
        // sends kOpMic20dB, 2, 1.
        expectOnePacket(mark, panelcases::bytePacket(op, channel, on ? 1 : 0));
        QCOMPARE(stateFile().value(key), on ? QStringLiteral("true") : QStringLiteral("false"));
        // Channels are 1-based, but the device's mic list is 0-based.
        QCOMPARE(deviceState()["mics"][channel - 1][deviceField(field)].get<bool>(), on);
        // At least two new log lines: the click line with its state digit, then a line that ends
        // with the channel.
        QVERIFY(log.size() > logged + 1);
        QCOMPARE(log.at(logged), clickLine + (on ? QStringLiteral(" 1") : QStringLiteral(" 0")));
        QVERIFY(log.at(logged + 1).endsWith(QStringLiteral(" switched for channel %1.").arg(channel)));
    }
}

void PanelSwitchesTest::directSwitchSetsItsCells_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::ButtonId>("button");
    QTest::addColumn<int>("input");
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QString>("key");
    // An input of -1 marks the single-input models, whose cells are fixed in the test body; their
    // rows list is empty.
    QTest::newRow("rv1") << "rv1" << ui::directButton << -1 << QList<int>{} << "Button/MonitorMicIsChecked";
    QTest::newRow("qs") << "qs" << ui::directButton << -1 << QList<int>{} << "Button/MonitorMicIsChecked";
    QTest::newRow("rv2 mic1") << "rv2" << ui::mic1DirectButton << 0 << QList<int>{64, 65, 68, 69}
                              << "Button/MonitorMic1IsChecked";
    QTest::newRow("rv2 mic2") << "rv2" << ui::mic2DirectButton << 1 << QList<int>{64, 65, 68, 69}
                              << "Button/MonitorMic2IsChecked";
    QTest::newRow("rv2max mic1") << "rv2max" << ui::mic1DirectButton << 0 << QList<int>{64, 65, 68, 69}
                                 << "Button/MonitorMic1IsChecked";
}

void PanelSwitchesTest::directSwitchSetsItsCells() {
    QFETCH(QString, model);
    QFETCH(ui::ButtonId, button);
    QFETCH(int, input);
    QFETCH(QList<int>, rows);
    QFETCH(QString, key);
    start(model);

    for (const bool on : {true, false}) {
        const double value = on ? 1.0 : 0.0;
        // The single-input models: the input pair to outputs 1 and 2; the
        // two-input ones: one input to both channels of both outputs.
        Cells cells;
        if (input < 0) {
            cells = {{64, 0, value}, {65, 1, value}};
        } else {
            // For rv2 mic2 on, this gives cells (64,1), (65,1), (68,1) and (69,1), each 1.0.
            for (const int row : rows) {
                cells.push_back({row, input, value});
            }
        }
        const size_t mark = deviceWrites().size();
        press(button);
        // Checked against the write count taken before the press, so earlier writes do not count.
        expectOneTableChange(mark, cells);
        QCOMPARE(stateFile().value(key), on ? QStringLiteral("true") : QStringLiteral("false"));
        // The log text is the same for every model and input, so only its state digit tells on
        // from off.
        QVERIFY(log.contains(on ? QStringLiteral("Monitor Mic set to: 1")
                                : QStringLiteral("Monitor Mic set to: 0")));
    }
}

void PanelSwitchesTest::headphoneSourceSwitchesCellsAndText_data() {
    // Only the two-input models have a headphone source switch.
    addModelRows({"rv2", "rv2max"});
}

void PanelSwitchesTest::headphoneSourceSwitchesCellsAndText() {
    QFETCH(QString, model);
    start(model);
    Button* source = find(ui::headphoneSourceButton);
    // After a first start the switch is off and reads ASIO 1-2.
    QCOMPARE(source->text(), QStringLiteral("ASIO 1-2"));

    for (const bool on : {true, false}) {
        // second is 1.0 when on: the cells at rows 132 and 133 move from columns 0 and 1 to
        // columns 4 and 5, and move back when off.
        const double second = on ? 1.0 : 0.0;
        const size_t mark = deviceWrites().size();
        press(ui::headphoneSourceButton);
        expectOneTableChange(
            mark, {{132, 0, 1.0 - second}, {133, 1, 1.0 - second}, {132, 4, second}, {133, 5, second}});
        // The text follows the state: ASIO 5-6 when on, ASIO 1-2 when off.
        QCOMPARE(source->text(), on ? QStringLiteral("ASIO 5-6") : QStringLiteral("ASIO 1-2"));
        QCOMPARE(stateFile().value(QStringLiteral("Button/HeadphoneSourceIsChecked")),
                 on ? QStringLiteral("true") : QStringLiteral("false"));
        QVERIFY(log.contains(on ? QStringLiteral("set Headphone Source: 1")
                                : QStringLiteral("set Headphone Source: 0")));
    }
}

void PanelSwitchesTest::instrumentTextChangesOnSuccessOnly_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::ButtonId>("button");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("key");
    // Each row gives the instrument button, the 1-based channel of its packet and its state key.
    QTest::newRow("rv1") << "rv1" << ui::instrumentButton << 1 << "Button/MicInstrIsChecked";
    QTest::newRow("rv2max mic1") << "rv2max" << ui::mic1InstrumentButton << 1 << "Button/Mic1InstrIsChecked";
    QTest::newRow("rv2max mic2") << "rv2max" << ui::mic2InstrumentButton << 2 << "Button/Mic2InstrIsChecked";
}

void PanelSwitchesTest::instrumentTextChangesOnSuccessOnly() {
    QFETCH(QString, model);
    QFETCH(ui::ButtonId, button);
    QFETCH(int, channel);
    QFETCH(QString, key);
    start(model);
    Button* instrument = find(button);

    // A working on and off round trip comes first, so the text is known to follow successful
    // switches before the failure is tried.
    press(button);
    QCOMPARE(instrument->text(), QStringLiteral("INST"));
    press(button);
    QCOMPARE(instrument->text(), QStringLiteral("MIC"));

    // The packet cannot go out: the button goes back to the device's state, the
    // text stays, nothing is saved and the next successful switch sets the text.
    inject(ui::CommandThrows{mirelto::kOpMicInstrument, static_cast<uint8_t>(channel)});
    const size_t mark = deviceWrites().size();
    press(button);
    // The button is off again, matching the device, which never got the packet.
    QVERIFY(!instrument->status);
    QCOMPARE(instrument->text(), QStringLiteral("MIC"));
    QVERIFY(log.contains(QStringLiteral("Failed to switch mic instruction.")));
    QCOMPARE(stateFile().value(key), QStringLiteral("false"));
    // The failed packet adds no write to the recorder.
    QCOMPARE(deviceWrites().size(), mark);
    QCOMPARE(deviceState()["mics"][channel - 1]["instrument"].get<bool>(), false);

    // Removing the injected throw lets the next press go through.
    devicecalls::clearThrows();
    press(button);
    // The switch was left off, so this press turns it on and sets INST, which shows the text was
    // only held back while the packet failed.
    QVERIFY(instrument->status);
    QCOMPARE(instrument->text(), QStringLiteral("INST"));
    QCOMPARE(stateFile().value(key), QStringLiteral("true"));
    QCOMPARE(deviceState()["mics"][channel - 1]["instrument"].get<bool>(), true);
}

#include "switches_test.moc"
