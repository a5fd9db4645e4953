// The knobs: microphone gain by command packet, output and phone levels by
// table cells, and mute and dim on top of an output level.
#include "panelfixture.h"

#include "button.h"
#include "control_codes.h"
#include "knob.h"

#include <QCoreApplication>
#include <QTest>
#include <QWheelEvent>

using namespace fixture;
using panelcases::gain;

namespace {
// Row value of the table tail, where each output's two gain cells sit at column and column+1.
constexpr int kTail = panelcases::Cell::kTail;
} // namespace

class PanelLevelsTest : public PanelFixture {
    Q_OBJECT

  private slots:
    void gainKnobSendsTwiceItsValue_data();
    void gainKnobSendsTwiceItsValue();
    void outputLevelSetsTheOutputGains_data();
    void outputLevelSetsTheOutputGains();
    void muteWinsOverDimAndDimSubtracts20dB_data();
    void muteWinsOverDimAndDimSubtracts20dB();
    void phoneLevelSetsItsCells_data();
    void phoneLevelSetsItsCells();
};
PANEL_TEST(PanelLevelsTest);

// Each row gives a gain knob with its command channel, its top value and its saved key; rv1 and qs
// top out at 42, the rv2 models at 56.
void PanelLevelsTest::gainKnobSendsTwiceItsValue_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::KnobId>("knob");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QString>("key");
    QTest::newRow("rv1") << "rv1" << ui::micKnob << 1 << 42 << "Dial/MicValue";
    QTest::newRow("rv2 mic1") << "rv2" << ui::mic1Knob << 1 << 56 << "Dial/Mic1Value";
    QTest::newRow("rv2 mic2") << "rv2" << ui::mic2Knob << 2 << 56 << "Dial/Mic2Value";
    QTest::newRow("rv2max mic2") << "rv2max" << ui::mic2Knob << 2 << 56 << "Dial/Mic2Value";
    QTest::newRow("qs") << "qs" << ui::micKnob << 1 << 42 << "Dial/MicValue";
}

void PanelLevelsTest::gainKnobSendsTwiceItsValue() {
    QFETCH(QString, model);
    QFETCH(ui::KnobId, knob);
    QFETCH(int, channel);
    QFETCH(int, maximum);
    QFETCH(QString, key);
    start(model);

    // Writes recorded from mark on are the ones this step sent; expectOnePacket checks those
    // alone.
    size_t mark = deviceWrites().size();
    turn(knob, 10);
    // The packet word is twice the knob value, so 10 goes out as 20.
    expectOnePacket(mark, panelcases::wordPacket(mirelto::kOpMicVolume, channel, 20));
    QCOMPARE(stateFile().value(key), QStringLiteral("10"));
    QVERIFY(log.contains(QStringLiteral("Mic volume set to: 10")));
    // The device takes the word 20 as 10 dB, which is why the knob value is doubled.
    QCOMPARE(deviceState()["mics"][channel - 1]["gainDb"].get<double>(), 10.0);

    // A wheel step past the top stays at the maximum and still sends it.
    turn(knob, maximum);
    mark = deviceWrites().size();
    // One wheel notch up: an angle delta of 120, at a point inside the knob.
    QWheelEvent wheel(QPointF(60, 60), QPointF(60, 60), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(find(knob), &wheel);
    // Still exactly one packet, carrying 2 × maximum: 112 when the top is 56.
    expectOnePacket(
        mark, panelcases::wordPacket(mirelto::kOpMicVolume, channel, static_cast<uint16_t>(2 * maximum)));
    QCOMPARE(stateFile().value(key), QString::number(maximum));
}

void PanelLevelsTest::outputLevelSetsTheOutputGains_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::KnobId>("knob");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("successLine"); // for -12 dB; empty: none
    // rv1 logs the linear gain of the level, the rv2 models log the level in dB, and qs logs no
    // line at all.
    QTest::newRow("rv1 headphone") << "rv1" << ui::headphoneKnob << 0 << "Dial/HeadphoneValue"
                                   << QStringLiteral("Headphone volume set to: %1").arg(gain(-12));
    QTest::newRow("qs headphone") << "qs" << ui::headphoneKnob << 0 << "Dial/HeadphoneValue" << QString();
    QTest::newRow("rv2 speaker") << "rv2" << ui::speakerKnob << 0 << "Dial/SpeakerValue"
                                 << "Speaker volume set to: -12";
    // On rv2 and rv2max the headphone gains sit in tail columns 4 and 5; the speaker gains sit in
    // columns 0 and 1.
    QTest::newRow("rv2 headphone") << "rv2" << ui::headphoneKnob << 4 << "Dial/HeadphoneValue"
                                   << "Headphone volume set to: -12";
    QTest::newRow("rv2max headphone") << "rv2max" << ui::headphoneKnob << 4 << "Dial/HeadphoneValue"
                                      << "Headphone volume set to: -12";
}

void PanelLevelsTest::outputLevelSetsTheOutputGains() {
    QFETCH(QString, model);
    QFETCH(ui::KnobId, knob);
    QFETCH(int, column);
    QFETCH(QString, key);
    QFETCH(QString, successLine);
    start(model);

    // Pairs of asked and resulting level. 20 stops at the top, 6; -200 stops at the floor, -80.
    // Asking -200 right after -80 must still send one change.
    const std::vector<std::pair<int, int>> steps = {{-12, -12}, {20, 6}, {-80, -80}, {-200, -80}};
    for (const auto& [asked, level] : steps) {
        const size_t mark = deviceWrites().size();
        const qsizetype logged = log.size();
        turn(knob, asked);
        // Each step changes exactly the two tail cells of this output, both to the linear gain of
        // the resulting level.
        expectOneTableChange(mark, {{kTail, column, gain(level)}, {kTail, column + 1, gain(level)}});
        QCOMPARE(stateFile().value(key), QString::number(level));
        if (asked == -12 && !successLine.isEmpty()) {
            QVERIFY(log.mid(logged).contains(successLine));
        }
    }
    // After all steps the device table matches the table carried by the last write.
    const QString diff = difference(deviceTable(), tableOf(deviceWrites().back()));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void PanelLevelsTest::muteWinsOverDimAndDimSubtracts20dB_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::KnobId>("knob");
    QTest::addColumn<ui::ButtonId>("mute");
    QTest::addColumn<ui::ButtonId>("dim"); // no name: the output has no dim
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("muteOnLine"); // empty: not logged
    QTest::newRow("rv1 headphone") << "rv1" << ui::headphoneKnob << ui::headphoneMuteButton
                                   << ui::headphoneDimButton << 0 << "Headphone Mute Button Clicked: Mute ON";
    QTest::newRow("qs headphone") << "qs" << ui::headphoneKnob << ui::headphoneMuteButton
                                  << ui::headphoneDimButton << 0 << "Headphone Mute Button Clicked: Mute ON";
    QTest::newRow("rv2 speaker") << "rv2" << ui::speakerKnob << ui::speakerMuteButton << ui::speakerDimButton
                                 << 0 << "Speaker Mute Button Clicked: Mute ON";
    QTest::newRow("rv2max speaker") << "rv2max" << ui::speakerKnob << ui::speakerMuteButton
                                    << ui::speakerDimButton << 0 << "Speaker Mute Button Clicked: Mute ON";
    // rv2's headphone output has no dim button: the empty ButtonId sends the test down the short
    // path after unmuting.
    QTest::newRow("rv2 headphone") << "rv2" << ui::headphoneKnob << ui::headphoneMuteButton << ui::ButtonId{}
                                   << 4 << QString();
}

void PanelLevelsTest::muteWinsOverDimAndDimSubtracts20dB() {
    QFETCH(QString, model);
    QFETCH(ui::KnobId, knob);
    QFETCH(ui::ButtonId, mute);
    QFETCH(ui::ButtonId, dim);
    QFETCH(int, column);
    QFETCH(QString, muteOnLine);
    start(model);
    const QString output = knob == ui::speakerKnob ? QStringLiteral("Speaker") : QStringLiteral("Headphone");
    const auto expectGain = [&](size_t mark, double value) {
        expectOneTableChange(mark, {{kTail, column, value}, {kTail, column + 1, value}});
    };
    // Each action must cause exactly one table change, with both tail cells of the output at
    // expectedGain.
    const auto step = [&](auto action, double expectedGain) {
        const size_t mark = deviceWrites().size();
        action();
        expectGain(mark, expectedGain);
    };
    const auto levelSaved = [&] { return stateFile().value(QStringLiteral("Dial/%1Value").arg(output)); };

    step([&] { turn(knob, -12); }, gain(-12));
    const qsizetype logged = log.size();
    // Muting sends gain 0 to both cells.
    step([&] { press(mute); }, 0.0);
    if (!muteOnLine.isEmpty()) {
        QVERIFY(log.mid(logged).contains(muteOnLine));
    }
    QCOMPARE(stateFile().value(QStringLiteral("Button/%1MuteIsChecked").arg(output)), QStringLiteral("true"));
    // Moving the knob while muted saves the knob and still sends silence.
    step([&] { turn(knob, -5); }, 0.0);
    QCOMPARE(levelSaved(), QStringLiteral("-5"));
    QCOMPARE(find(knob)->value, -5);

    // Without a dim, unmuting sends the level saved while muted, -5.
    if (!dim.name) {
        step([&] { press(mute); }, gain(-5));
        return;
    }
    // Dim pressed while muted: the output stays at 0.
    step([&] { press(dim); }, 0.0); // mute wins
    // Unmuting with dim on sends the knob level less 20 dB: -5 - 20 = -25. The saved level is
    // still the knob's -5.
    step([&] { press(mute); }, gain(-25));
    QCOMPARE(levelSaved(), QStringLiteral("-5"));
    step([&] { turn(knob, -70); }, 0.0); // -90 dB is below the floor
    // Dim still on: 6 - 20 = -14.
    step([&] { turn(knob, 6); }, gain(-14));
    step([&] { press(mute); }, 0.0);
    step([&] { press(dim); }, 0.0);
    // Dim was switched off while muted, so unmuting sends the plain level 6.
    step([&] { press(mute); }, gain(6));
    QCOMPARE(find(knob)->value, 6);
    QCOMPARE(levelSaved(), QStringLiteral("6"));
    const auto saved = stateFile();
    QCOMPARE(saved.value(QStringLiteral("Button/%1MuteIsChecked").arg(output)), QStringLiteral("false"));
    QCOMPARE(saved.value(QStringLiteral("Button/%1DimIsChecked").arg(output)), QStringLiteral("false"));
}

// Each row gives the first of the two table rows for the phone input; the knob sets cell (row, 2)
// and cell (row+1, 3). rv1 and rv2's speaker use row 64, and the rv2 headphone uses row 68.
void PanelLevelsTest::phoneLevelSetsItsCells_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::KnobId>("knob");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("successText");
    QTest::newRow("rv1") << "rv1" << ui::phoneToHeadphoneKnob << 64 << "Dial/OtgToHpValue"
                         << "OTG to HP volume set to:";
    QTest::newRow("rv2 speaker") << "rv2" << ui::phoneToSpeakerKnob << 64 << "Dial/OtgToSPValue"
                                 << "OTG to SP volume set to:";
    QTest::newRow("rv2 headphone") << "rv2" << ui::phoneToHeadphoneKnob << 68 << "Dial/OtgToHpValue"
                                   << "OTG to HP volume set to:";
    QTest::newRow("rv2max headphone") << "rv2max" << ui::phoneToHeadphoneKnob << 68 << "Dial/OtgToHpValue"
                                      << "OTG to HP volume set to:";
}

void PanelLevelsTest::phoneLevelSetsItsCells() {
    QFETCH(QString, model);
    QFETCH(ui::KnobId, knob);
    QFETCH(int, row);
    QFETCH(QString, key);
    QFETCH(QString, successText);
    start(model);

    for (const int level : {-6, 6, -80}) {
        const size_t mark = deviceWrites().size();
        const qsizetype logged = log.size();
        turn(knob, level);
        // Exactly one table change per level, both cells set to the linear gain of that level.
        expectOneTableChange(mark, {{row, 2, gain(level)}, {row + 1, 3, gain(level)}});
        QCOMPARE(stateFile().value(key), QString::number(level));
        // The first line logged after the turn is the success text followed by the linear gain,
        // not the dB level.
        QCOMPARE(log.at(logged), QStringLiteral("%1 %2").arg(successText).arg(gain(level)));
    }
}

#include "levels_test.moc"
