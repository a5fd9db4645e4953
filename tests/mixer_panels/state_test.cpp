// The state file: what a first start sends and saves, how a saved state is
// replayed to the device (also values out of range or not numbers), and that
// a preset applied to a live panel sends what a restore of the same values sends.
#include "panelfixture.h"

#include "button.h"
#include "control_codes.h"
#include "panel.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

using namespace fixture;
using panelcases::Cells;
using panelcases::gain;

namespace {

// Short alias so the cell lists below fit on a line; it is the same row value as
// panelcases::Cell::kTail, and rows like {kTail, 0, x} put it first, as the row.
constexpr int kTail = panelcases::Cell::kTail;

// What the device holds for one input after a restore.
struct MicState {
    // Whole dB. The test expects the device's gainDb to equal it as a double, and the last
    // mic-volume packet to carry twice this value, so 42 dB goes out as 84.
    int gainDb = 0;
    // Defaulted to false so a brace list such as {42} or {0, true, true} sets only its leading
    // fields and leaves the rest off.
    bool pad = false;
    bool phantom = false;
    bool instrument = false;
};
using MicStates = QList<MicState>;

} // namespace

// Registers MicStates with Qt's meta-type system so it can serve as a QTest data column and be
// read back by QFETCH.
Q_DECLARE_METATYPE(MicStates)

class PanelStateTest : public PanelFixture {
    Q_OBJECT

  private slots:
    // Each _data slot builds the table that QTest uses to run the slot of the same name once per
    // row.
    void firstStartSendsDefaultsAndSavesEveryKey_data();
    void firstStartSendsDefaultsAndSavesEveryKey();
    void savedStateIsReplayed_data();
    void savedStateIsReplayed();
    void applySendsWhatTheRestoreSends_data();
    void applySendsWhatTheRestoreSends();
};
PANEL_TEST(PanelStateTest);

void PanelStateTest::firstStartSendsDefaultsAndSavesEveryKey_data() {
    // Adds one row per model; the test reads only the "model" column.
    addModelRows();
}

void PanelStateTest::firstStartSendsDefaultsAndSavesEveryKey() {
    QFETCH(QString, model);
    // The expected packets, table changes and keys come from panelcases, so the test never reads
    // them back from the panel it checks.
    const panelcases::Model& expected = panelcases::model(model);
    start(model);

    // A first start is expected to open with one output-volume word packet of value 100 for each
    // output channel, before the model's own steps; a step without a packet stands for a table
    // write.
    std::vector<panelcases::Step> steps;
    for (const uint8_t channel : expected.outputChannels) {
        steps.push_back({panelcases::wordPacket(mirelto::kOpOutVolume, channel, 100), {}});
    }
    // The model's first-start steps follow in order, so writes and steps must match one to one by
    // index.
    steps.insert(steps.end(), expected.firstStart.begin(), expected.firstStart.end());

    const auto writes = deviceWrites();
    // Equal counts are checked first, so the loop that indexes writes by step can never run past
    // either list.
    QCOMPARE(writes.size(), steps.size());
    // Table steps add up: each step's changes go into this running copy, so the nth table write is
    // compared with the initial table plus every change up to and including that step.
    mirelto::MixTable table = panelcases::initialTable(expected);
    int packets = 0;
    int tables = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        // A label for failure messages, so a mismatch names its step index.
        const QByteArray where = QByteArray("step ") + QByteArray::number(qulonglong(i));
        QVERIFY2(writes[i].ok, where.constData());
        if (steps[i].packet) {
            QVERIFY2(writes[i].code == IOCTL_MIXER_SEND_COMMAND, where.constData());
            // Compared as hex strings so a failure prints readable bytes.
            QCOMPARE(hex(writes[i].input), hex(*steps[i].packet));
            ++packets;
        } else {
            QVERIFY2(writes[i].code == IOCTL_MIXER_WRITE_MIX_TABLE, where.constData());
            panelcases::apply(table, steps[i].tableChanges);
            // difference gives an empty string when the tables match and a description otherwise,
            // and that description becomes the failure message.
            const QString diff = difference(tableOf(writes[i]), table);
            QVERIFY2(diff.isEmpty(), qPrintable(where + ": " + diff));
            ++tables;
        }
    }

    // The device took every one of them.
    const nlohmann::json device = deviceState();
    // Checks the recorded writes against the device's own counts of commands and table writes.
    QCOMPARE(device["commandCount"].get<int>(), packets);
    QCOMPARE(device["mixTableWrites"].get<int>(), tables);
    // The device's final table must equal the running table after the last step.
    const QString diff = difference(deviceTable(), table);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // One file, named after the model, with every key at its default.
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The writable data location must lie under the fixture's data home, so the state file checked
    // here is the one the fixture controls.
    QVERIFY(directory.startsWith(dataHome->path()));
    // Exactly one file, the model name plus .ini; any second file fails the comparison.
    QCOMPARE(QDir(directory).entryList(QDir::Files), QStringList{model + QStringLiteral(".ini")});
    const auto saved = stateFile();
    // The file must hold as many entries as the model has keys, so it has no extra key.
    QCOMPARE(saved.size(), qsizetype(expected.keys.size()));
    for (const panelcases::Key& key : expected.keys) {
        QCOMPARE(saved.value(key.name), key.defaultValue);
    }
    // The load message must appear exactly once per start.
    QCOMPARE(log.count(QStringLiteral("已从配置文件加载控件状态")), 1);
    QVERIFY(!startTexts.isEmpty());
    // Only meter labels this model actually has are checked, because findChild returns null for
    // the others; each one must have been captured as -160 dB.
    for (const ui::LabelId& label : {ui::inputMeterLabel, ui::mic1MeterLabel}) {
        if (panel->findChild<QLabel*>(label.objectName())) {
            QCOMPARE(startTexts.value(label.objectName()), QStringLiteral("-160 dB"));
        }
    }
}

void PanelStateTest::savedStateIsReplayed_data() {
    // Each row writes stored to the state file before start, then checks the device table, each
    // input's state, the saved keys and the listed button texts.
    QTest::addColumn<QString>("model");
    QTest::addColumn<StringMap>("stored");
    QTest::addColumn<StringMap>("savedAfter"); // keys whose value changes
    QTest::addColumn<Cells>("cells");          // final cells, on top of the initial table
    QTest::addColumn<MicStates>("mics");       // per input
    QTest::addColumn<ui::ButtonTexts>("texts");

    using Map = StringMap;
    // Every value is in range, so savedAfter is empty. With dim on, the headphone level -12 is
    // expected 20 dB lower, as gain(-32) in the tail cells, and Dial/OtgToHpValue -6 lands as
    // gain(-6) in two cells.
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
        << MicStates{{30, true, false, true}} << ui::ButtonTexts{{ui::instrumentButton, "INST"}};
    // The mic gain 99 is saved and sent as 42, "loud" becomes -80 and -200 also becomes -80. Mute
    // zeroes the tail cells, and the OtgToHp level of -80 is expected to give 0.0 in its two
    // cells.
    QTest::newRow("rv1, out of range and not numbers")
        << QStringLiteral("rv1")
        << Map{{"Dial/MicValue", "99"},
               {"Dial/HeadphoneValue", "loud"},
               {"Button/HeadphoneMuteIsChecked", "true"},
               {"Dial/OtgToHpValue", "-200"}}
        << Map{{"Dial/MicValue", "42"}, {"Dial/HeadphoneValue", "-80"}, {"Dial/OtgToHpValue", "-80"}}
        << Cells{{kTail, 0, 0.0}, {kTail, 1, 0.0}, {64, 2, 0.0}, {65, 3, 0.0}} << MicStates{{42}}
        << ui::ButtonTexts{{ui::instrumentButton, "MIC"}};
    // "3x" falls to -80, which puts 0.0 in the tail cells. An empty OtgToHp becomes "0", which
    // leaves its two cells at 1.0.
    QTest::newRow("rv1, output level not a number, phone level empty")
        << QStringLiteral("rv1") << Map{{"Dial/HeadphoneValue", "3x"}, {"Dial/OtgToHpValue", ""}}
        << Map{{"Dial/HeadphoneValue", "-80"}, {"Dial/OtgToHpValue", "0"}}
        << Cells{{kTail, 0, 0.0}, {kTail, 1, 0.0}, {64, 2, 1.0}, {65, 3, 1.0}} << MicStates{{0}}
        << ui::ButtonTexts{};
    // These stored values are shared by the rv2 and rv2max rows.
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
    // Mic2 -5 is saved back as 0, OtgToHp 12 as 6 and "abc" as 0; mic1's 10 is kept as stored.
    const Map rv2After{{"Dial/Mic2Value", "0"}, {"Dial/OtgToHpValue", "6"}, {"Dial/OtgToSPValue", "0"}};
    // The mic2 monitor switch sets four cells in column 1. Mute puts 0.0 in tail columns 0 and 1
    // even though the speaker level is 3 and dim is on. Headphone -20 gives gain(-20) in tail
    // columns 4 and 5, and the source switch moves cells 132 and 133 over to columns 4 and 5.
    // OtgToHp 6 gives gain(6), and the defaulted OtgToSP 0 gives 1.0.
    const Cells rv2Cells{{64, 1, 1.0},     {65, 1, 1.0},     {68, 1, 1.0},          {69, 1, 1.0},
                         {kTail, 0, 0.0},  {kTail, 1, 0.0},  {kTail, 4, gain(-20)}, {kTail, 5, gain(-20)},
                         {132, 0, 0.0},    {133, 1, 0.0},    {132, 4, 1.0},         {133, 5, 1.0},
                         {68, 2, gain(6)}, {69, 3, gain(6)}, {64, 2, 1.0},          {65, 3, 1.0}};
    // Mic2 ends at 0 dB with pad and phantom on; no instrument key is stored for rv2, so it stays
    // off.
    QTest::newRow("rv2") << QStringLiteral("rv2") << rv2Stored << rv2After << rv2Cells
                         << MicStates{{10}, {0, true, true, false}}
                         << ui::ButtonTexts{{ui::headphoneSourceButton, "ASIO 5-6"}};
    // rv2max takes the same values plus the Mic2 instrument switch, which shows in mic2's state
    // and as MIC and INST on the two instrument buttons.
    Map rv2maxStored = rv2Stored;
    rv2maxStored.insert("Button/Mic2InstrIsChecked", "true");
    QTest::newRow("rv2max") << QStringLiteral("rv2max") << rv2maxStored << rv2After << rv2Cells
                            << MicStates{{10}, {0, true, true, true}}
                            << ui::ButtonTexts{{ui::headphoneSourceButton, "ASIO 5-6"},
                                               {ui::mic1InstrumentButton, "MIC"},
                                               {ui::mic2InstrumentButton, "INST"}};
    // The mic gain 50 is saved as 42; headphone -10 with dim on is expected 20 dB lower, as
    // gain(-30).
    QTest::newRow("qs, dimmed level")
        << QStringLiteral("qs")
        << Map{{"Button/MonitorMicIsChecked", "true"},
               {"Dial/MicValue", "50"},
               {"Dial/HeadphoneValue", "-10"},
               {"Button/HeadphoneDimIsChecked", "true"}}
        << Map{{"Dial/MicValue", "42"}}
        << Cells{{64, 0, 1.0}, {65, 1, 1.0}, {kTail, 0, gain(-30)}, {kTail, 1, gain(-30)}} << MicStates{{42}}
        << ui::ButtonTexts{};
    // Button keys: only a clear boolean counts, anything else is the default (off).
    const struct {
        // The raw text written to the file; the row name quotes it.
        const char* stored;
        // Only "true" and "1" read as on, so case variants, other numbers and the empty string all
        // fall back to off.
        bool on;
    } flags[] = {{"true", true}, {"1", true},   {"false", false},     {"0", false},  {"TRUE", false},
                 {"yes", false}, {"on", false}, {"2", false},         {"-1", false}, {"True", false},
                 {"1.0", false}, {"", false},   {"@Invalid()", false}};
    Cells rv2Defaults; // the table of a first start
    // Built from rv2's first-start table steps, because a stored phantom flag must leave the table
    // exactly as a first start leaves it.
    for (const panelcases::Step& step : panelcases::model(QStringLiteral("rv2")).firstStart) {
        rv2Defaults.insert(rv2Defaults.end(), step.tableChanges.begin(), step.tableChanges.end());
    }
    for (const auto& flag : flags) {
        const Map stored{{"Button/Mic148VIsChecked", flag.stored}};
        // The flag is always saved back in normal form, so "1" becomes "true" and "yes" becomes
        // "false".
        const Map after{{"Button/Mic148VIsChecked", flag.on ? "true" : "false"}};
        QTest::addRow("rv2, phantom stored as \"%s\"", flag.stored)
            << QStringLiteral("rv2") << stored << after << rv2Defaults
            << MicStates{{0, false, flag.on, false}, {0}} << ui::ButtonTexts{};
    }
    // "+-" is not a number, so the headphone level falls to -80 and its tail cells to 0.0.
    QTest::newRow("qs, output level not a number")
        << QStringLiteral("qs") << Map{{"Dial/HeadphoneValue", "+-"}} << Map{{"Dial/HeadphoneValue", "-80"}}
        << Cells{{kTail, 0, 0.0}, {kTail, 1, 0.0}} << MicStates{{0}} << ui::ButtonTexts{};
}

void PanelStateTest::savedStateIsReplayed() {
    QFETCH(QString, model);
    QFETCH(StringMap, stored);
    QFETCH(StringMap, savedAfter);
    QFETCH(Cells, cells);
    QFETCH(MicStates, mics);
    QFETCH(ui::ButtonTexts, texts);
    modelName = model;
    // The file is written before start, so the panel reads it during its start.
    writeIni(statePath(), stored);
    start(model);

    // The device's final table is compared with the model's initial table plus the row's cells,
    // not with each write.
    mirelto::MixTable expected = panelcases::initialTable(panelcases::model(model));
    panelcases::apply(expected, cells);
    const QString diff = difference(deviceTable(), expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    const nlohmann::json device = deviceState();
    // All four values of an input are folded into one string, so a mismatch shows every field at
    // once.
    const QString format = QStringLiteral("gain %1 pad %2 phantom %3 instrument %4");
    for (int input = 0; input < mics.size(); ++input) {
        const nlohmann::json& mic = device["mics"][input];
        const MicState& want = mics[input];
        QCOMPARE(format.arg(mic["gainDb"].get<double>())
                     .arg(int(mic["pad"].get<bool>()))
                     .arg(int(mic["phantom"].get<bool>()))
                     .arg(int(mic["instrument"].get<bool>())),
                 format.arg(double(want.gainDb))
                     .arg(int(want.pad))
                     .arg(int(want.phantom))
                     .arg(int(want.instrument)));
        // The panel clamps before sending; the device would clamp a larger value itself.
        const uint8_t channel = static_cast<uint8_t>(input + 1);
        // Searching the recorded command packets from the back finds the last mic-volume packet
        // for this channel, the one that set the final gain.
        const auto packets = devicecalls::recorded({IOCTL_MIXER_SEND_COMMAND});
        const auto gainPacket =
            std::find_if(packets.rbegin(), packets.rend(), [&](const devicecalls::Call& call) {
                // In these packets byte 1 holds the opcode and byte 4 the channel.
                return call.input[1] == mirelto::kOpMicVolume && call.input[4] == channel;
            });
        QVERIFY(gainPacket != packets.rend());
        // The word is twice the dB value, so a stored 99 must appear as 84, already clamped to 42
        // dB.
        QCOMPARE(hex(gainPacket->input), hex(panelcases::wordPacket(mirelto::kOpMicVolume, channel,
                                                                    static_cast<uint16_t>(2 * want.gainDb))));
    }

    // Every key is written back: clamped and defaulted ones with their new value.
    const auto saved = stateFile();
    for (const panelcases::Key& key : panelcases::model(model).keys) {
        // The expected value is the row's rewritten value, else the stored one, else the default;
        // for rv2, Dial/Mic1Value stays 10 and Dial/Mic2Value becomes 0.
        const QString want = savedAfter.value(key.name, stored.value(key.name, key.defaultValue));
        QCOMPARE(saved.value(key.name), want);
    }
    // Only the buttons listed in the row are checked; an empty list checks none.
    for (const auto& [button, text] : texts) {
        QCOMPARE(find(button)->text(), text);
    }
}

void PanelStateTest::applySendsWhatTheRestoreSends_data() {
    addModelRows();
}

void PanelStateTest::applySendsWhatTheRestoreSends() {
    QFETCH(QString, model);
    const panelcases::Model& expected = panelcases::model(model);
    // Every key away from its default: 3 fits every knob's range.
    StringMap stored;
    // Dial keys get "3" and every other key gets "true", so the restore has to send each key.
    for (const panelcases::Key& key : expected.keys) {
        stored.insert(key.name, key.name.startsWith(QLatin1String("Dial/")) ? QStringLiteral("3")
                                                                            : QStringLiteral("true"));
    }
    modelName = model;
    writeIni(statePath(), stored);
    start(model);
    // The restore's writes, mic states, table and file are kept for comparison with the apply run
    // below.
    const auto restored = deviceWrites();
    const nlohmann::json restoredMics = deviceState()["mics"];
    const mirelto::MixTable restoredTable = deviceTable();
    const auto restoredFile = stateFile();
    // All values are in range, so the file comes back exactly as written.
    QCOMPARE(restoredFile, stored);

    // snapshot must give one setting per key, in the model's key order, each holding the stored
    // value; these become the map passed to apply.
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
    QVERIFY(QFile::remove(statePath()));
    start(model);
    // The new file must differ from stored; otherwise the final file check would prove nothing.
    QVERIFY(stateFile() != stored);
    // Drops the calls recorded during the fresh start, so applied holds only what apply sends.
    devicecalls::clear();
    qobject_cast<Panel*>(panel.get())->apply(values);

    // The same packets in the same order; the tables differ only on the way,
    // since they start from another table.
    const auto applied = deviceWrites();
    // A restore begins with one output-volume packet per output channel, which apply does not
    // send; with two output channels, each index is shifted by two.
    const size_t skipped = expected.outputChannels.size();
    QCOMPARE(applied.size(), restored.size() - skipped);
    for (size_t i = 0; i < applied.size(); ++i) {
        QCOMPARE(applied[i].code, restored[i + skipped].code);
        // Only packets are compared byte for byte; table writes need only match in kind and
        // position.
        if (applied[i].code == IOCTL_MIXER_SEND_COMMAND) {
            QCOMPARE(hex(applied[i].input), hex(restored[i + skipped].input));
        }
    }
    // The end state must still match the restore: mic states, final table and saved file.
    QVERIFY(deviceState()["mics"] == restoredMics);
    const QString diff = difference(deviceTable(), restoredTable);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QCOMPARE(stateFile(), stored);
}

#include "state_test.moc"
