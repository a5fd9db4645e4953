// What the panels write and show in words: every log line of a handler, in
// order, with and without a failing device call, and the labels in Chinese.
#include "panelfixture.h"

#include "button.h"
#include "control_codes.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QTranslator>

#include <algorithm>

using namespace fixture;
using panelcases::gain;
using ui::CommandThrows;
using ui::Press;
using ui::TableWriteRefused;
using ui::Turn;

// Checks which lines each panel handler writes to the log and which texts the panels show once the
// Chinese catalogue is loaded. Each log row starts a model, replays its setup actions, arms one
// fault, then compares only the lines the final action adds. The label rows install a translator
// before the panel is built. They then collect the bold labels, order them by horizontal position
// and compare them with the expected titles, along with a few button texts.
class PanelTextsTest : public PanelFixture {
    Q_OBJECT

  private slots:
    void handlerLogLines_data();
    void handlerLogLines();
    void chineseCatalogueTranslatesTheLabels_data();
    void chineseCatalogueTranslatesTheLabels();
};
PANEL_TEST(PanelTextsTest);

void PanelTextsTest::handlerLogLines_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<ui::Actions>("setup");    // actions before the one looked at
    QTest::addColumn<ui::Fault>("failure");    // what fails during the action, if anything
    QTest::addColumn<ui::Action>("action");    // the action looked at
    QTest::addColumn<QStringList>("expected"); // every line the action logs, in order

    using ui::Actions;
    // Every row names a fault; this one arms nothing, so the action's success path is what gets
    // logged.
    const ui::Fault none = ui::NoFault{};
    // A refused table write carries no op or channel, unlike the faults built by fails(), and is
    // used for the level, source and phone rows.
    const ui::Fault table = TableWriteRefused{};
    // On two-input models this line follows every save, so a button that first rewrites a level
    // and then saves its own state shows it twice.
    const QString saved = QStringLiteral("控件状态已保存到配置文件");
    // Builds the expected number with gain() rather than writing it literally, so the row matches
    // whatever text gain() produces, e.g. gainText(-12) is the text of gain(-12).
    const auto gainText = [](double db) { return QStringLiteral("%1").arg(gain(db)); };
    // The channel picks which input's call throws: the rv2 mic 2 rows pass 2, while single-input
    // models and the mic 1 rows pass 1.
    const auto fails = [](mirelto::CommandOp op, uint8_t channel) {
        return ui::Fault{CommandThrows{op, channel}};
    };
    const auto turn = [](const ui::KnobId& knob, int value) { return ui::Action{Turn{knob, value}}; };
    const auto press = [](const ui::ButtonId& button) { return ui::Action{Press{button}}; };

    // Single-input models: no line after a save.
    QTest::newRow("rv1 gain") << "rv1" << Actions{} << none << turn(ui::micKnob, 5)
                              << QStringList{"Mic volume set to: 5"};
    // A failing write replaces the success line with the failure line; nothing else is logged.
    QTest::newRow("rv1 gain fails") << "rv1" << Actions{} << fails(mirelto::kOpMicVolume, 1)
                                    << turn(ui::micKnob, 5) << QStringList{"Failed to set mic volume."};
    // The click line is written before the device call, so it survives the failure and comes
    // first.
    QTest::newRow("rv1 pad fails") << "rv1" << Actions{} << fails(mirelto::kOpMic20dB, 1)
                                   << press(ui::padButton)
                                   << QStringList{"Mic 20dB Button Clicked 1", "Failed to switch mic 20dB."};
    QTest::newRow("rv1 phantom fails")
        << "rv1" << Actions{} << fails(mirelto::kOpMic48V, 1) << press(ui::phantomButton)
        << QStringList{"Mic 48V Button Clicked 1", "Failed to switch mic 48V."};
    // The setup sets -12 and mutes; pressing mute again writes -12 back before the button line.
    QTest::newRow("rv1 mute off") << "rv1"
                                  << Actions{turn(ui::headphoneKnob, -12), press(ui::headphoneMuteButton)}
                                  << none << press(ui::headphoneMuteButton)
                                  << QStringList{"Headphone volume set to: " + gainText(-12),
                                                 "Headphone Mute Button Clicked: Mute OFF"};
    // Dim on with the level at -12 writes -32, which is 20 dB lower, before the button line.
    QTest::newRow("rv1 dim on") << "rv1" << Actions{turn(ui::headphoneKnob, -12)} << none
                                << press(ui::headphoneDimButton)
                                << QStringList{"Headphone volume set to: " + gainText(-32),
                                               "Headphone Dim Button Clicked: Dim ON"};
    // Dim off restores the level set in the setup, -12.
    QTest::newRow("rv1 dim off") << "rv1"
                                 << Actions{turn(ui::headphoneKnob, -12), press(ui::headphoneDimButton)}
                                 << none << press(ui::headphoneDimButton)
                                 << QStringList{"Headphone volume set to: " + gainText(-12),
                                                "Headphone Dim Button Clicked: Dim OFF"};
    // A refused table write leaves only the failure line for the phone-to-headphone level.
    QTest::newRow("rv1 phone level fails")
        << "rv1" << Actions{} << table << turn(ui::phoneToHeadphoneKnob, -6)
        << QStringList{"Failed to set OTG to HP volume."};
    // QS logs no successful headphone write.
    QTest::newRow("qs gain fails") << "qs" << Actions{} << fails(mirelto::kOpMicVolume, 1)
                                   << turn(ui::micKnob, 5) << QStringList{"Failed to set mic volume."};
    // An empty list: on QS a successful headphone level change adds no log line at all.
    QTest::newRow("qs level") << "qs" << Actions{} << none << turn(ui::headphoneKnob, -12) << QStringList{};
    QTest::newRow("qs mute off") << "qs" << Actions{press(ui::headphoneMuteButton)} << none
                                 << press(ui::headphoneMuteButton)
                                 << QStringList{"Headphone Mute Button Clicked: Mute OFF"};
    QTest::newRow("qs dim on") << "qs" << Actions{} << none << press(ui::headphoneDimButton)
                               << QStringList{"Headphone Dim Button Clicked: Dim ON"};
    QTest::newRow("qs dim off") << "qs" << Actions{press(ui::headphoneDimButton)} << none
                                << press(ui::headphoneDimButton)
                                << QStringList{"Headphone Dim Button Clicked: Dim OFF"};
    // Two-input models: every save is followed by its line; the level
    // functions log the level they are given first.
    QTest::newRow("rv2 gain fails") << "rv2" << Actions{} << fails(mirelto::kOpMicVolume, 2)
                                    << turn(ui::mic2Knob, 5) << QStringList{"Failed to set mic volume."};
    QTest::newRow("rv2 mic2 pad fails")
        << "rv2" << Actions{} << fails(mirelto::kOpMic20dB, 2) << press(ui::mic2PadButton)
        << QStringList{"Mic 20dB Button Clicked 1", "Failed to switch mic 20dB."};
    // A successful phantom switch logs the click, the per-channel result and then the save line.
    QTest::newRow("rv2 mic1 phantom")
        << "rv2" << Actions{} << none << press(ui::mic1PhantomButton)
        << QStringList{"Mic 48V Button Clicked 1", "Mic 48V switched for channel 1.", saved};
    QTest::newRow("rv2 mic1 phantom fails")
        << "rv2" << Actions{} << fails(mirelto::kOpMic48V, 1) << press(ui::mic1PhantomButton)
        << QStringList{"Mic 48V Button Clicked 1", "Failed to switch mic 48V."};
    QTest::newRow("rv2 speaker level")
        << "rv2" << Actions{} << none << turn(ui::speakerKnob, -12)
        << QStringList{"Speaker Knob value changed: -12", "Speaker volume set to: -12", saved};
    // The knob line is logged before the write, so it stays in the list even when the write is
    // refused.
    QTest::newRow("rv2 speaker level fails")
        << "rv2" << Actions{} << table << turn(ui::speakerKnob, -12)
        << QStringList{"Speaker Knob value changed: -12", "Failed to set speaker volume."};
    // Mute on writes -80 through the level path, with its own knob line and save, and then logs
    // the button line and a second save.
    QTest::newRow("rv2 speaker mute on")
        << "rv2" << Actions{turn(ui::speakerKnob, -12)} << none << press(ui::speakerMuteButton)
        << QStringList{"Speaker Knob value changed: -80", "Speaker volume set to: -80", saved,
                       "Speaker Mute Button Clicked: Mute ON", saved};
    QTest::newRow("rv2 speaker mute off")
        << "rv2" << Actions{turn(ui::speakerKnob, -12), press(ui::speakerMuteButton)} << none
        << press(ui::speakerMuteButton)
        << QStringList{"Speaker Knob value changed: -12", "Speaker volume set to: -12", saved,
                       "Speaker Mute Button Clicked: Mute OFF", saved};
    // Dim on keeps the knob at -12 but writes -32, then saves twice and logs no button line.
    QTest::newRow("rv2 speaker dim on")
        << "rv2" << Actions{turn(ui::speakerKnob, -12)} << none << press(ui::speakerDimButton)
        << QStringList{"Speaker Knob value changed: -12", "Speaker volume set to: -32", saved, saved};
    QTest::newRow("rv2 headphone level")
        << "rv2" << Actions{} << none << turn(ui::headphoneKnob, -12)
        << QStringList{"Headphone Knob value changed: -12", "Headphone volume set to: -12", saved};
    // Headphone mute on keeps the knob line at -12 while the volume written is -80.
    QTest::newRow("rv2 headphone mute on")
        << "rv2" << Actions{turn(ui::headphoneKnob, -12)} << none << press(ui::headphoneMuteButton)
        << QStringList{"Headphone Knob value changed: -12", "Headphone volume set to: -80", saved, saved};
    QTest::newRow("rv2 headphone source fails")
        << "rv2" << Actions{} << table << press(ui::headphoneSourceButton)
        << QStringList{"Failed to set Headphone Source."};
    QTest::newRow("rv2 phone to speaker") << "rv2" << Actions{} << none << turn(ui::phoneToSpeakerKnob, -6)
                                          << QStringList{"OTG to SP volume set to: " + gainText(-6), saved};
    QTest::newRow("rv2 phone to speaker fails")
        << "rv2" << Actions{} << table << turn(ui::phoneToSpeakerKnob, -6)
        << QStringList{"Failed to set OTG to SP volume."};
    QTest::newRow("rv2 phone to headphone fails")
        << "rv2" << Actions{} << table << turn(ui::phoneToHeadphoneKnob, -6)
        << QStringList{"Failed to set OTG to HP volume."};
    // rv2max's instrument switch on mic 2, failing on channel 2: the click line, then the failure.
    QTest::newRow("rv2max mic2 instrument fails")
        << "rv2max" << Actions{} << fails(mirelto::kOpMicInstrument, 2) << press(ui::mic2InstrumentButton)
        << QStringList{"Mic Instr Button Clicked 1", "Failed to switch mic instruction."};
    // Dim off on rv2max restores -12 with the same two saves as dim on.
    QTest::newRow("rv2max speaker dim off")
        << "rv2max" << Actions{turn(ui::speakerKnob, -12), press(ui::speakerDimButton)} << none
        << press(ui::speakerDimButton)
        << QStringList{"Speaker Knob value changed: -12", "Speaker volume set to: -12", saved, saved};
}

// inject runs after the setup so that the setup actions never meet the fault; only the last action
// can.
void PanelTextsTest::handlerLogLines() {
    QFETCH(QString, model);
    QFETCH(ui::Actions, setup);
    QFETCH(ui::Fault, failure);
    QFETCH(ui::Action, action);
    QFETCH(QStringList, expected);
    start(model);
    for (const ui::Action& step : setup) {
        act(step);
    }
    inject(failure);

    // Lines already logged by start and the setup are skipped by taking the log's size here and
    // comparing only what comes after it.
    const qsizetype logged = log.size();
    act(action);
    QCOMPARE(log.mid(logged), expected);
}

// A default ButtonId, with no name, marks a model that has no pad, so the 20dB check is skipped.
void PanelTextsTest::chineseCatalogueTranslatesTheLabels_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("titles");        // strip titles, left to right
    QTest::addColumn<ui::ButtonId>("switchButton"); // a translated button and its text
    QTest::addColumn<QString>("switchText");
    QTest::addColumn<ui::ButtonId>("padButton"); // no name: the model has no pad
    QTest::newRow("rv1") << "rv1" << QStringList{"输入", "耳机"} << ui::directButton << "直接监听"
                         << ui::padButton;
    QTest::newRow("rv2") << "rv2" << QStringList{"麦克风1", "麦克风2", "音箱", "耳机"} << ui::mic2DirectButton
                         << "直接监听" << ui::mic1PadButton;
    QTest::newRow("rv2max") << "rv2max" << QStringList{"麦克风1", "麦克风2", "音箱", "耳机"}
                            << ui::mic1InstrumentButton << "麦克风" << ui::mic1PadButton;
    // QS leaves its headphone title untranslated.
    QTest::newRow("qs") << "qs" << QStringList{"麦克风", "HEADPHONE"} << ui::directButton << "直接监听"
                        << ui::ButtonId{};
}

// The translator is installed before start so that the widgets get translated texts when they are
// built. The guard removes it again on every exit, including an early return from a failed
// QCOMPARE. It is declared after the translator, so it runs before the translator is destroyed.
void PanelTextsTest::chineseCatalogueTranslatesTheLabels() {
    QFETCH(QString, model);
    QFETCH(QStringList, titles);
    QFETCH(ui::ButtonId, switchButton);
    QFETCH(QString, switchText);
    QFETCH(ui::ButtonId, padButton);
    QTranslator translator;
    // Fails the row at once if the compiled catalogue is missing from the catalogue folder.
    QVERIFY(translator.load(QStringLiteral(MIRELTO_CATALOGUE_DIR "/MireltoDriver_zh_CN.qm")));
    QCoreApplication::installTranslator(&translator);
    struct Uninstall {
        QTranslator& translator;
        ~Uninstall() { QCoreApplication::removeTranslator(&translator); }
    } uninstall{translator};
    start(model);

    // Strip titles are the bold labels, in the order of the strips.
    QList<QLabel*> bold;
    // Strip titles are told apart from other labels only by the bold weight in their style sheet.
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        if (label->styleSheet().contains(QLatin1String("font-weight: bold"))) {
            bold.append(label);
        }
    }
    // findChildren gives no positional order, so sorting by x makes the list read left to right
    // like the strips.
    std::sort(bold.begin(), bold.end(), [](QLabel* a, QLabel* b) { return a->x() < b->x(); });
    QStringList shown;
    for (QLabel* label : bold) {
        shown << label->text();
    }
    QCOMPARE(shown, titles);
    QCOMPARE(find(switchButton)->text(), switchText);
    // Texts that stay as they are in every language.
    if (padButton.name) {
        QCOMPARE(find(padButton)->text(), QStringLiteral("20dB"));
    }
    QCOMPARE(find(ui::headphoneMuteButton)->text(), QStringLiteral("MUTE"));
    // Only rv2max is checked after a press, which must change the switch button's text to the
    // translated instrument label.
    if (model == QLatin1String("rv2max")) {
        press(switchButton);
        QCOMPARE(find(switchButton)->text(), QStringLiteral("乐器"));
    }
}

#include "texts_test.moc"
