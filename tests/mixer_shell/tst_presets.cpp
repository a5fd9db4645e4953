// Presets as a person uses them: a right click on the panel in the main
// window opens the menu, its dialogs are answered by clicking their buttons,
// and the virtual device and the state file show what reached them.

#include "audioservice.h"
#include "button.h"
#include "knob.h"
#include "logcapture.h"
#include "mainwindow.h"
#include "panel.h"
#include "settings.h"
#include "shellwiring.h"
#include "shellworld.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

using Controls = QMap<QString, int>; // control object name -> knob value, or 1/0 for a switch

// A dialog as the person saw it.
struct Seen {
    // Set by look() from the dialog's class: QMessageBox gives "question", QInputDialog gives
    // "name", QFileDialog gives "file", and any other dialog leaves it empty.
    QString kind; // "name", "question", "file"
    QString title;
    QString text;
    // True only for a message box whose default button is its No button. The tests check this so
    // that pressing Enter on a risky question keeps the current state.
    bool defaultIsNo = false;
};

// Answers the dialogs the mixer opens, one step per dialog, in order, the way
// a person would: typing into its field and clicking its buttons. A dialog
// nobody expected is recorded and cancelled.
class DialogScript : public QObject {
  public:
    using Step = std::function<void(QWidget*)>;

    // The script finds dialogs by polling, not by signals. Every 20 ms look() checks for a newly
    // shown modal dialog, so a dialog is answered within a tick or two of opening.
    DialogScript() {
        connect(&poll, &QTimer::timeout, this, &DialogScript::look);
        poll.start(20);
    }

    // Steps are used first in, first out. The nth dialog shown gets the nth step, so the list must
    // match the order in which the mixer opens its dialogs.
    void then(Step step) { steps.push_back(std::move(step)); }
    // Done only when every step has been used and no modal dialog is still open. A step that has
    // clicked its button but whose dialog has not closed yet still counts as unfinished.
    bool finished() const { return steps.empty() && QApplication::activeModalWidget() == nullptr; }
    // Every dialog that was seen, in order, including unexpected ones that were cancelled. A new
    // script is made for each run(), so index 0 is always the first dialog of that run.
    QList<Seen> seen;

    // Builds a step for an input dialog. It replaces the field's text with name, then clicks the
    // given button of the dialog's button box. Ok is the default; Cancel tests backing out.
    static Step typeName(const QString& name,
                         QDialogButtonBox::StandardButton button = QDialogButtonBox::Ok) {
        return [name, button](QWidget* dialog) {
            // This assumes the dialog holds exactly the one line edit that findChild returns
            // first.
            auto* field = dialog->findChild<QLineEdit*>();
            // Selecting all and deleting clears any text the dialog prefilled, so the typed name
            // is the whole value.
            field->selectAll();
            field->del();
            // Key presses exist for printable ASCII only; the rest is pasted, and so is a very long text.
            const bool typeable = name.size() <= 100 && std::all_of(name.begin(), name.end(), [](QChar c) {
                                      // The range is 0x20 to 0x7e, space through tilde. A tab
                                      // (0x09) or Chinese text fails it, as does any name longer
                                      // than 100 characters, such as the 5000-slash case.
                                      return c.unicode() >= 0x20 && c.unicode() < 0x7f;
                                  });
            if (typeable) {
                QTest::keyClicks(field, name);
            } else {
                // insert() puts the whole string at the cursor in one go. This is how characters
                // without a key press reach the field.
                field->insert(name);
            }
            QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(button), Qt::LeftButton);
        };
    }
    // Builds a step for a message box that clicks the named standard button. The static_cast
    // assumes the step lands on a QMessageBox, so a mismatch between step order and dialog order
    // is not caught here.
    static Step answer(QMessageBox::StandardButton button) {
        return [button](QWidget* dialog) {
            QTest::mouseClick(static_cast<QMessageBox*>(dialog)->button(button), Qt::LeftButton);
        };
    }
    // Builds a step for a file dialog. It works on Qt's widget-based QFileDialog, whose file name
    // field has the object name "fileNameEdit". Pressing Return accepts the path typed there.
    static Step chooseFile(const QString& path) {
        return [path](QWidget* dialog) {
            auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            field->setText(path);
            QTest::keyClick(field, Qt::Key_Return);
        };
    }

  private:
    // Called on every poll tick. It records the dialog and schedules one step for it. The handling
    // pointer keeps a dialog that is still open from being recorded and answered twice.
    void look() {
        QWidget* dialog = QApplication::activeModalWidget();
        // An invisible modal widget is skipped so that the step acts only once the dialog is on
        // screen. Its fields and buttons then have their final geometry for the mouse clicks.
        if (dialog == nullptr || !dialog->isVisible() || dialog == handling) {
            return;
        }
        handling = dialog;
        Seen shown;
        shown.title = dialog->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            shown.kind = QStringLiteral("question");
            shown.text = box->text();
            shown.defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
        } else if (auto* input = qobject_cast<QInputDialog*>(dialog)) {
            shown.kind = QStringLiteral("name");
            shown.text = input->labelText();
        } else if (qobject_cast<QFileDialog*>(dialog)) {
            shown.kind = QStringLiteral("file");
        }
        // The dialog is recorded before any step runs, so seen also lists dialogs that get
        // rejected for want of a step.
        seen << shown;
        // Acting from this timer's own tick would run inside the dialog's loop
        // while it is still being shown; one more turn of the loop first.
        QTimer::singleShot(0, dialog, [this, dialog] {
            if (steps.empty()) {
                // A dialog with no step left is rejected, as a person dismissing it would. It
                // still shows up in seen, so callers catch it by counting.
                static_cast<QDialog*>(dialog)->reject();
            } else {
                Step step = std::move(steps.front());
                steps.erase(steps.begin());
                step(dialog);
            }
        });
    }

    // The poll timer is owned by the script, so destroying the script stops the polling.
    QTimer poll;
    std::vector<Step> steps;
    // QPointer resets to null when the handled dialog is deleted. A later dialog at the same
    // address is then not mistaken for one already answered.
    QPointer<QWidget> handling;
};

// Returns an empty array when the file cannot be opened. A missing state file therefore compares
// equal to an empty one.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY returns from this void helper on failure, so a failed open only skips the write. The
// test itself goes on and fails at a later check.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

// Drives presets through the real main window against a virtual device. It checks the result in
// three places: the controls, the device's held state (held) and the per-model state file
// (statePath). sent() counts writes to the device.
class PresetsTest : public QObject {
    Q_OBJECT

  private slots:
    // Each test function gets a new world, audio service, log capture and Settings. The main
    // window is only built by start(), once the model is known.
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void phantomPowerIsConfirmed_data();
    void phantomPowerIsConfirmed();
    void importRefusesBadFiles_data();
    void importRefusesBadFiles();
    void fileMissingAKeyIsRefused();
    void storedPresetMissingAKeyIsRefused();
    void renameAndDelete();
    void unsafeNamesAreRefusedOrStoredSafely_data();
    void unsafeNamesAreRefusedOrStoredSafely();
    void rightClickOnSwitchOpensNoMenu();
    void phantomQuestionInChinese();

  private:
    // Plugs the named model into the virtual device and shows the main window. It returns once the
    // panel is visible.
    void start(const QString& model);
    Panel* panel() const;
    // Looks a control up by object name under the panel. A missing name stops the whole run
    // through qFatal, so callers can dereference the result without checks.
    template <typename Widget> Widget* control(const QString& name) const;
    void set(const Controls& controls);
    // Right click on an empty spot of the panel, then the menu entries in turn.
    void choose(const QStringList& entries);
    // Returns the item texts of one submenu of the right-click menu. The list is empty when that
    // submenu is disabled or missing.
    QStringList entriesOf(const QString& submenu);
    // Answers the dialogs that choosing the entries opens with the given steps. It fails if any
    // dialog is left open or steps are left unused.
    void run(const QStringList& entries, std::vector<DialogScript::Step> steps);
    QString statePath() const;
    // Builds a path directly in the test world's home folder, where exported, copied and bad files
    // are written.
    QString scratch(const QString& name) const { return world->home() + QLatin1Char('/') + name; }
    nlohmann::json held() const;
    int sent() const;

    // The members are created in the order world, service, log, dialog, then window and script.
    // cleanup() destroys them in exactly the reverse order.
    std::unique_ptr<ShellWorld> world;
    std::unique_ptr<AudioService> service;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<Settings> dialog;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<DialogScript> script;
    QString modelName;
};

// The service must report ready before anything else runs. Otherwise start() would open a window
// with nothing behind it.
void PresetsTest::init() {
    world = std::make_unique<ShellWorld>();
    service = std::make_unique<AudioService>();
    QVERIFY(service->isReady());
    log = std::make_unique<LogCapture>();
    dialog = std::make_unique<Settings>();
}

// The script goes first because its queued callbacks and poll act on dialogs of the window. The
// window goes before the Settings object it was wired to in start().
void PresetsTest::cleanup() {
    script.reset();
    window.reset();
    dialog.reset();
    log.reset();
    service.reset();
    world.reset();
}

void PresetsTest::start(const QString& model) {
    // Maps the test's model keys to the names the virtual device is plugged with. An unknown key
    // gives an empty name.
    static const QMap<QString, QString> devices{
        {"rv1", "RV1"}, {"rv2", "RV2"}, {"rv2max", "RV2MAX"}, {"qs", "QS"}};
    modelName = model;
    // The device is plugged before the window exists, so detection at window startup finds it.
    world->control().plug(devices.value(model).toStdString());
    window = std::make_unique<MainWindow>();
    // Hooks device detection between the window and the Settings object. The panel for the plugged
    // model is built through this wiring.
    connectDetection(*window, *dialog);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The controls only hold the model's saved state once this log line has been captured. Setting
    // controls before it could be overwritten by that load.
    QVERIFY(log->waitFor("已从配置文件加载控件状态", 1, 15000));
    // QTRY_VERIFY keeps polling because the panel is put into the layout after startup, not at
    // construction.
    QTRY_VERIFY(panel() != nullptr && panel()->isVisible());
    // Activating the window gives it focus, so the synthetic right clicks and key presses reach
    // it.
    window->activateWindow();
}

// The panel is the first item of the central widget's layout. The result is null when the layout
// is empty or that item is not a Panel.
Panel* PresetsTest::panel() const {
    QLayout* layout = window->centralWidget()->layout();
    return layout->count() > 0 ? qobject_cast<Panel*>(layout->itemAt(0)->widget()) : nullptr;
}

template <typename Widget> Widget* PresetsTest::control(const QString& name) const {
    auto* widget = panel()->findChild<Widget*>(name);
    if (widget == nullptr) {
        qFatal("no control %s", qPrintable(name));
    }
    return widget;
}

// Knobs are set straight through setValue. Switches are clicked only when their status differs
// from the wanted value, where nonzero means on. For example, {"mic2PadButton", 1} with the pad
// off gives one click, and with it already on gives none.
void PresetsTest::set(const Controls& controls) {
    for (auto it = controls.begin(); it != controls.end(); ++it) {
        if (auto* knob = panel()->findChild<Knob*>(it.key())) {
            knob->setValue(it.value());
        } else if (control<Button>(it.key())->status != (it.value() != 0)) {
            QTest::mouseClick(control<Button>(it.key()), Qt::LeftButton);
        }
    }
}

// The click lands at (2, 2) in panel coordinates, mapped into the window. It is sent to the
// window's handle so that it goes through normal event routing, as a real click would.
void PresetsTest::choose(const QStringList& entries) {
    // The corner of the panel holds no control.
    const QPoint spot = panel()->mapTo(window.get(), QPoint(2, 2));
    // If a control sat at that corner, the click would hit the control and not open the panel's
    // menu.
    QVERIFY(panel()->childAt(QPoint(2, 2)) == nullptr);
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier, spot);
    for (const QString& entry : entries) {
        QMenu* menu = nullptr;
        // Each entry is looked up in whatever popup is active now: the top menu at first, then
        // each submenu.
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr);
        QAction* action = nullptr;
        for (QAction* candidate : menu->actions()) {
            if (candidate->text() == entry) {
                // There is no break here, so if two actions share the text, the last one wins.
                action = candidate;
            }
        }
        QVERIFY2(action != nullptr, qPrintable("no menu entry " + entry));
        QVERIFY2(action->isEnabled(), qPrintable("disabled menu entry " + entry));
        const QPoint where = menu->actionGeometry(action).center();
        // Moving the mouse onto the action first lets the menu highlight it, the way a person's
        // pointer would before clicking.
        QTest::mouseMove(menu, where);
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, where);
        if (action->menu() != nullptr) {
            // After a submenu entry, the test waits until that submenu is the active popup. Only
            // then can the next entry be looked up in it.
            QTRY_VERIFY(QApplication::activePopupWidget() == action->menu());
        }
    }
    // A leaf entry closes the whole menu. This wait makes sure the action has fired before the
    // caller goes on.
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
}

QStringList PresetsTest::entriesOf(const QString& submenu) {
    const QPoint spot = panel()->mapTo(window.get(), QPoint(2, 2));
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier, spot);
    QMenu* menu = nullptr;
    // The lambda is needed because QTRY_VERIFY returns on failure, and this function returns a
    // QStringList. Inside the lambda, a failure only leaves menu null, and the empty list below
    // follows from that.
    [&] { QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr); }();
    QStringList entries;
    for (QAction* action : menu ? menu->actions() : QList<QAction*>{}) {
        if (action->text() == submenu) {
            // A disabled submenu yields no entries. This is how renameAndDelete sees that the
            // submenus are greyed out once no preset is left.
            if (!action->isEnabled()) {
                break;
            }
            for (QAction* item : action->menu()->actions()) {
                entries << item->text();
            }
        }
    }
    if (menu) {
        // The menu is closed so that no popup remains to catch the next right click.
        menu->close();
    }
    return entries;
}

void PresetsTest::run(const QStringList& entries, std::vector<DialogScript::Step> steps) {
    // A new script replaces the previous one, so seen restarts from zero and no leftover steps
    // carry over.
    script = std::make_unique<DialogScript>();
    for (auto& step : steps) {
        script->then(std::move(step));
    }
    choose(entries);
    // A first wait lets all the steps run. Then 50 ms pass and the check is repeated, so a dialog
    // that opens only after the last answer still makes the run fail.
    QTRY_VERIFY(script->finished());
    QTest::qWait(50);
    QVERIFY(script->finished());
}

QString PresetsTest::statePath() const {
    // The panel's state file is one INI file per model key in the app data folder, for example
    // "rv2.ini".
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') + modelName +
           QStringLiteral(".ini");
}

nlohmann::json PresetsTest::held() const {
    const nlohmann::json device = world->control().device();
    // Only the mics and mixTable parts of the device state are kept. The device's write counters
    // change with every send, so leaving them out lets two snapshots of the same settings compare
    // equal.
    return {{"mics", device["mics"]}, {"mixTable", device["mixTable"]}};
}

int PresetsTest::sent() const {
    const nlohmann::json device = world->control().device();
    // Adds up both kinds of writes the device counts. The difference across a step shows how many
    // writes that step sent.
    return device["commandCount"].get<int>() + device["mixTableWrites"].get<int>();
}

// ---------------------------------------------------------------- round trip

void PresetsTest::roundTrip_data() {
    // The chosen values are saved as a preset. The changed values then move away from them, so a
    // recall or import has something to undo.
    QTest::addColumn<QString>("model");
    QTest::addColumn<Controls>("chosen");
    QTest::addColumn<Controls>("changed");
    QTest::newRow("rv2") << "rv2" << Controls{{"mic1Knob", 20},
                                              {"mic2Knob", 7},
                                              {"mic2PadButton", 1},
                                              {"mic1DirectButton", 1},
                                              {"speakerKnob", -10},
                                              {"speakerDimButton", 1},
                                              {"headphoneSourceButton", 1},
                                              {"phoneToHeadphoneKnob", -30}}
                         << Controls{{"mic1Knob", 3},
                                     {"mic2PadButton", 0},
                                     {"mic2DirectButton", 1},
                                     {"speakerKnob", 2},
                                     {"headphoneSourceButton", 0},
                                     {"headphoneMuteButton", 1},
                                     {"phoneToSpeakerKnob", -50}};
    // The qs and rv1 rows use single-input names such as micKnob. Setting rv2 names on them would
    // hit qFatal in control().
    QTest::newRow("qs") << "qs" << Controls{{"micKnob", 30}, {"headphoneKnob", -20}, {"directButton", 1}}
                        << Controls{{"micKnob", 5}, {"headphoneDimButton", 1}, {"directButton", 0}};
    QTest::newRow("rv1") << "rv1"
                         << Controls{{"micKnob", 12}, {"instrumentButton", 1}, {"phoneToHeadphoneKnob", -6}}
                         << Controls{{"micKnob", 40}, {"instrumentButton", 0}, {"headphoneMuteButton", 1}};
    QTest::newRow("rv2max") << "rv2max" << Controls{{"mic2InstrumentButton", 1}, {"mic2Knob", 56}}
                            << Controls{{"mic2InstrumentButton", 0}, {"mic1InstrumentButton", 1}};
}

void PresetsTest::roundTrip() {
    QFETCH(QString, model);
    QFETCH(Controls, chosen);
    QFETCH(Controls, changed);
    start(model);
    set(chosen);
    // Both the device state and the state file bytes are taken right after the chosen values are
    // set. Recall, import and export are all compared with this pair.
    const nlohmann::json chosenHeld = held();
    const QByteArray chosenState = contents(statePath());
    // Each row turns at least one switch on, so its state file must hold a true value.
    QVERIFY(chosenState.contains("true"));

    run({"Save Preset..."}, {DialogScript::typeName("Vocal take")});
    // Saving a preset opens only the name dialog; the name is new, so no replace question comes.
    QCOMPARE(script->seen.size(), 1);
    QCOMPARE(script->seen[0].title, QStringLiteral("Save Preset"));
    QCOMPARE(entriesOf("Recall Preset"), QStringList{"Vocal take"});

    set(changed);
    // Both checks make sure the changed values really reached the device and the file. Otherwise
    // the recall check could pass without anything happening.
    QVERIFY(held() != chosenHeld);
    QVERIFY(contents(statePath()) != chosenState);

    // Recall: every control goes back, and with it the device and the state file.
    int before = sent();
    // No steps are given, so any dialog during the recall would be rejected. The state would then
    // not be restored, and the next check would fail.
    run({"Recall Preset", "Vocal take"}, {});
    QVERIFY2(held() == chosenHeld, held().dump().c_str());
    QCOMPARE(contents(statePath()), chosenState);
    // A recall sends exactly one write per entry of the panel's snapshot. It does not send only
    // the values that differ.
    QCOMPARE(sent() - before, int(panel()->snapshot().size()));
    for (auto it = chosen.begin(); it != chosen.end(); ++it) {
        if (auto* knob = panel()->findChild<Knob*>(it.key())) {
            QCOMPARE(knob->value, it.value());
        } else {
            QCOMPARE(control<Button>(it.key())->status, it.value() != 0);
        }
    }

    // Export writes the state file's own form.
    const QString exported = scratch("exported.ini");
    // The exported file must match the state file byte for byte. That match is what lets the
    // copied state file be imported further down.
    run({"Export Preset..."}, {DialogScript::chooseFile(exported)});
    QCOMPARE(contents(exported), chosenState);

    set(changed);
    QVERIFY(held() != chosenHeld);
    before = sent();
    run({"Import Preset..."}, {DialogScript::chooseFile(exported)});
    // An import of a good file opens only the file dialog, with no confirmation.
    QCOMPARE(script->seen.size(), 1);
    QCOMPARE(script->seen[0].kind, QStringLiteral("file"));
    QVERIFY2(held() == chosenHeld, held().dump().c_str());
    QCOMPARE(contents(statePath()), chosenState);
    QCOMPARE(sent() - before, int(panel()->snapshot().size()));

    // The state file as written by the panel imports as well.
    set(changed);
    // The state file is copied while the changed values are set. Importing the copy after setting
    // chosen then has to bring the changed values back, so held moves away from chosenHeld.
    QFile::copy(statePath(), scratch("copied.ini"));
    set(chosen);
    run({"Import Preset..."}, {DialogScript::chooseFile(scratch("copied.ini"))});
    QVERIFY(held() != chosenHeld);
    QCOMPARE(contents(statePath()), contents(scratch("copied.ini")));
}

// ---------------------------------------------------------------- phantom power

void PresetsTest::phantomPowerIsConfirmed_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<Controls>("preset");
    QTest::addColumn<Controls>("now");
    QTest::addColumn<bool>("viaImport");
    // The question is the text expected in the phantom power box. An empty string means no box may
    // be shown.
    QTest::addColumn<QString>("question"); // empty: none asked
    const QString mic1 = QStringLiteral("48V will be switched on for MIC1. Continue?");
    const QString both = QStringLiteral("48V will be switched on for MIC1 and MIC2. Continue?");
    const Controls bothOn{{"mic1PhantomButton", 1}, {"mic2PhantomButton", 1}};
    const Controls bothOff{{"mic1PhantomButton", 0}, {"mic2PhantomButton", 0}};
    // MIC1 goes from off in the current state to on in the preset, so only MIC1 is named in the
    // question.
    QTest::newRow("rv2 recall, MIC1") << "rv2" << Controls{{"mic1PhantomButton", 1}, {"mic1Knob", 30}}
                                      << Controls{{"mic1PhantomButton", 0}, {"mic1Knob", 0}} << false << mic1;
    QTest::newRow("rv2 recall, both") << "rv2" << bothOn << bothOff << false << both;
    QTest::newRow("rv2 import, both") << "rv2" << bothOn << bothOff << true << both;
    // MIC1 is already on, so only the switch that actually turns on, MIC2, is named.
    QTest::newRow("rv2max recall, MIC2 only, MIC1 already on")
        << "rv2max" << bothOn << Controls{{"mic1PhantomButton", 1}, {"mic2PhantomButton", 0}} << false
        << QStringLiteral("48V will be switched on for MIC2. Continue?");
    QTest::newRow("rv1 import") << "rv1" << Controls{{"phantomButton", 1}, {"micKnob", 20}}
                                << Controls{{"phantomButton", 0}, {"micKnob", 2}} << true
                                << QStringLiteral("48V will be switched on for INPUT. Continue?");
    // When the preset and the current state have the same phantom power, or the preset only turns
    // it off, no question is asked.
    QTest::newRow("rv2 recall, already on: no question") << "rv2" << bothOn << bothOn << false << QString();
    QTest::newRow("rv2 recall, switching off: no question")
        << "rv2" << bothOff << bothOn << false << QString();
}

void PresetsTest::phantomPowerIsConfirmed() {
    QFETCH(QString, model);
    QFETCH(Controls, preset);
    QFETCH(Controls, now);
    QFETCH(bool, viaImport);
    QFETCH(QString, question);
    start(model);
    set(preset);
    const nlohmann::json presetHeld = held();
    const QByteArray presetState = contents(statePath());
    // The import rows write the preset through Export to a file, and the recall rows save it under
    // the name "Phantom".
    if (viaImport) {
        run({"Export Preset..."}, {DialogScript::chooseFile(scratch("phantom.ini"))});
    } else {
        run({"Save Preset..."}, {DialogScript::typeName("Phantom")});
    }
    set(now);
    const nlohmann::json nowHeld = held();
    const QByteArray nowState = contents(statePath());
    const QStringList entries =
        viaImport ? QStringList{"Import Preset..."} : QStringList{"Recall Preset", "Phantom"};
    // A function rather than a vector, because run() moves the steps out. Each run needs a new
    // copy of the file step.
    const auto file = [&] {
        return viaImport ? std::vector<DialogScript::Step>{DialogScript::chooseFile(scratch("phantom.ini"))}
                         : std::vector<DialogScript::Step>{};
    };
    // Import opens a file dialog before the question, so the question is seen at index 1 for
    // imports and at index 0 for recalls.
    const int fileDialogs = viaImport ? 1 : 0;

    if (question.isEmpty()) {
        run(entries, file());
        QCOMPARE(script->seen.size(), fileDialogs);
        // Without a question, the preset applies at once. For the "already on" row, held was equal
        // before as well, so this check only confirms that nothing broke.
        QVERIFY2(held() == presetHeld, held().dump().c_str());
        return;
    }

    // No: nothing reaches the device or the state file.
    int before = sent();
    std::vector<DialogScript::Step> steps = file();
    steps.push_back(DialogScript::answer(QMessageBox::No));
    run(entries, std::move(steps));
    QCOMPARE(script->seen.size(), fileDialogs + 1);
    // The last dialog seen is the question, whether or not a file dialog came first.
    const Seen asked = script->seen.back();
    QCOMPARE(asked.kind, QStringLiteral("question"));
    QCOMPARE(asked.title, QStringLiteral("Phantom Power"));
    QCOMPARE(asked.text, question);
    QVERIFY(asked.defaultIsNo);
    // After No, not a single write reaches the device. The check confirms that the preset is not
    // applied in part before or after the question.
    QCOMPARE(sent(), before);
    QVERIFY2(held() == nowHeld, held().dump().c_str());
    QCOMPARE(contents(statePath()), nowState);

    // Yes: the whole preset goes out.
    steps = file();
    steps.push_back(DialogScript::answer(QMessageBox::Yes));
    run(entries, std::move(steps));
    // The question is asked again on the second try. The No answer left the state as it was, so
    // the same switches would still turn on.
    QCOMPARE(script->seen.back().text, question);
    QVERIFY2(held() == presetHeld, held().dump().c_str());
    QCOMPARE(contents(statePath()), presetState);
}

// ---------------------------------------------------------------- import refusals

void PresetsTest::importRefusesBadFiles_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");
    // A valid file whose [Dial] group comes last. Rows add a bad line to it, and that line then
    // falls into [Dial].
    const QByteArray good = "[Button]\nMic148VIsChecked=false\n\n[Dial]\nMic1Value=10\n";
    // 57 is one above the top of the range in the expected message, and the Speaker row's -81 is
    // one below its bottom of -80.
    QTest::newRow("knob above its range") << "rv2" << QByteArray("[Dial]\nMic1Value=57\n")
                                          << "Dial/Mic1Value is 57, outside the range 0 to 56.";
    QTest::newRow("knob below its range") << "rv2" << QByteArray("[Dial]\nSpeakerValue=-81\n")
                                          << "Dial/SpeakerValue is -81, outside the range -80 to 6.";
    // The appended SpeakerValue line lands in [Dial] because good ends in that group.
    QTest::newRow("knob not a number") << "rv2" << good + "SpeakerValue=loud\n"
                                       << "Dial/SpeakerValue is not a number: \"loud\".";
    QTest::newRow("knob a fraction") << "qs" << QByteArray("[Dial]\nMicValue=1.5\n")
                                     << "Dial/MicValue is not a number: \"1.5\".";
    QTest::newRow("knob empty") << "qs" << QByteArray("[Dial]\nHeadphoneValue=\n")
                                << "Dial/HeadphoneValue is not a number: \"\".";
    // An unquoted comma makes this a list. The expected message shows it rejoined as "1, 2".
    QTest::newRow("knob a list") << "qs" << QByteArray("[Dial]\nHeadphoneValue=1,2\n")
                                 << "Dial/HeadphoneValue is not a number: \"1, 2\".";
    QTest::newRow("switch yes") << "rv2" << QByteArray("[Button]\nMic148VIsChecked=yes\n")
                                << "Button/Mic148VIsChecked is neither true nor false: \"yes\".";
    QTest::newRow("switch TRUE") << "rv2" << QByteArray("[Button]\nMic248VIsChecked=TRUE\n")
                                 << "Button/Mic248VIsChecked is neither true nor false: \"TRUE\".";
    QTest::newRow("switch 2") << "qs" << QByteArray("[Button]\nMonitorMicIsChecked=2\n")
                              << "Button/MonitorMicIsChecked is neither true nor false: \"2\".";
    // MicValue is a key of the single-mic models. In the rv2 file it is refused as not belonging
    // to this model.
    QTest::newRow("another model's key") << "rv2" << good + "MicValue=10\n"
                                         << "\"Dial/MicValue\" is not a setting of this model.";
    // A key before any group header is reported under its bare name, without a group prefix.
    QTest::newRow("key outside the groups") << "qs" << QByteArray("volume=3\n[Dial]\nMicValue=1\n")
                                            << "\"volume\" is not a setting of this model.";
    QTest::newRow("empty file") << "rv2" << QByteArray() << "It holds no settings of this model.";
    // These values use the "@Variant(" and "@ByteArray(" forms that QSettings reads as typed
    // values. The import refuses them rather than converting them.
    QTest::newRow("typed switch value")
        << "rv2" << QByteArray("[Button]\nMic148VIsChecked=@Variant(\\0\\0\\0\\x1\\x1)\n")
        << "Button/Mic148VIsChecked holds a typed value, which no preset has: "
           "\"@Variant(\\0\\0\\0\\x1\\x1)\".";
    QTest::newRow("typed knob value")
        << "qs" << QByteArray("[Dial]\nMicValue=@ByteArray(10)\n")
        << "Dial/MicValue holds a typed value, which no preset has: \"@ByteArray(10)\".";
    // The same key appears twice in one group. It is refused instead of one of the values being
    // picked.
    QTest::newRow("key given twice") << "rv2" << QByteArray("[Dial]\nMic1Value=1\nMic1Value=2\n")
                                     << "Dial/Mic1Value is given more than once.";
    // The explicit length of 16 keeps the embedded NUL bytes in the array. Such binary content
    // yields no settings and gets the same message as an empty file.
    QTest::newRow("not an INI file") << "rv1" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                                     << "It holds no settings of this model.";
}

void PresetsTest::importRefusesBadFiles() {
    QFETCH(QString, model);
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    start(model);
    set({{panel()->findChild<Knob*>("mic1Knob") ? "mic1Knob" : "micKnob", 4}});
    const QString path = scratch("bad.ini");
    writeFile(path, file);
    const nlohmann::json before = held();
    const int sentBefore = sent();
    const QByteArray state = contents(statePath());

    // The first step picks the bad file. The second dismisses the error box with Ok.
    run({"Import Preset..."}, {DialogScript::chooseFile(path), DialogScript::answer(QMessageBox::Ok)});

    QCOMPARE(script->seen.size(), 2);
    QCOMPARE(script->seen[1].title, QStringLiteral("Import Preset"));
    QCOMPARE(script->seen[1].text, QStringLiteral("The file was not imported: ") + reason);
    QCOMPARE(sent(), sentBefore);
    QVERIFY2(held() == before, held().dump().c_str());
    QCOMPARE(contents(statePath()), state);
    // The import must also leave the chosen file untouched.
    QCOMPARE(contents(path), file);
}

// The file is an export of the current state with two lines removed. It is refused as a whole, and
// the missing keys are listed by group and name.
void PresetsTest::fileMissingAKeyIsRefused() {
    start("rv2");
    set({{"mic1PhantomButton", 1}, {"mic1DirectButton", 1}, {"speakerKnob", -10}});
    const QString exported = scratch("whole.ini");
    run({"Export Preset..."}, {DialogScript::chooseFile(exported)});
    // The same file without two of its lines.
    QByteArray partial;
    for (const QByteArray& line : contents(exported).split('\n')) {
        // Removing these two keys, one switch and one knob, shows that the missing list covers
        // both groups.
        if (!line.startsWith("Mic148VIsChecked=") && !line.startsWith("SpeakerValue=")) {
            partial += line + '\n';
        }
    }
    const QString path = scratch("partial.ini");
    writeFile(path, partial);
    set({{"mic1PhantomButton", 0}, {"mic1DirectButton", 0}, {"speakerKnob", 3}});
    const nlohmann::json before = held();
    const int sentBefore = sent();
    const QByteArray state = contents(statePath());

    run({"Import Preset..."}, {DialogScript::chooseFile(path), DialogScript::answer(QMessageBox::Ok)});

    QCOMPARE(script->seen.size(), 2);
    // The missing keys appear in the order Button, then Dial.
    QCOMPARE(script->seen[1].text,
             QStringLiteral("The file was not imported: It lacks these settings of this "
                            "model: Button/Mic148VIsChecked, Dial/SpeakerValue."));
    QCOMPARE(sent(), sentBefore);
    QVERIFY2(held() == before, held().dump().c_str());
    QCOMPARE(contents(statePath()), state);
}

// The same rule as for files, applied to a preset already in the store. It is hit when the store
// file is changed behind the mixer's back.
void PresetsTest::storedPresetMissingAKeyIsRefused() {
    start("qs");
    set({{"micKnob", 30}, {"directButton", 1}});
    run({"Save Preset..."}, {DialogScript::typeName("Take")});
    // Presets are stored in one INI file per model under the presets folder of the app data
    // location.
    const QString store =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/presets/qs.ini");
    QByteArray edited;
    for (const QByteArray& line : contents(store).split('\n')) {
        if (!line.contains("MonitorMicIsChecked")) {
            edited += line + '\n';
        }
    }
    // This proves that a line was really removed. Otherwise the refusal below would be checked
    // against an intact preset.
    QVERIFY(edited != contents(store));
    writeFile(store, edited);
    set({{"micKnob", 5}, {"directButton", 0}});
    const nlohmann::json before = held();
    const int sentBefore = sent();

    run({"Recall Preset", "Take"}, {DialogScript::answer(QMessageBox::Ok)});

    // A recall has no file dialog, so the error box is the only dialog.
    QCOMPARE(script->seen.size(), 1);
    QCOMPARE(script->seen[0].text,
             QStringLiteral("The preset \"Take\" was not recalled: It lacks these settings "
                            "of this model: Button/MonitorMicIsChecked."));
    QCOMPARE(sent(), sentBefore);
    QVERIFY2(held() == before, held().dump().c_str());
}

// ---------------------------------------------------------------- managing presets

void PresetsTest::renameAndDelete() {
    start("rv2");
    set({{"mic1Knob", 11}});
    run({"Save Preset..."}, {DialogScript::typeName("Drums")});
    set({{"mic1Knob", 22}});
    run({"Save Preset..."}, {DialogScript::typeName("bass")});
    // The list shows "bass" before "Drums". In plain code order, capital D (68) sorts before small
    // b (98), so the menu sorts without regard to case.
    QCOMPARE(entriesOf("Recall Preset"), (QStringList{"bass", "Drums"}));

    // Saving under a taken name asks first; No keeps the old preset.
    set({{"mic1Knob", 33}});
    // The second step answers the replace question with No. The preset keeps 11 instead of the
    // current 33.
    run({"Save Preset..."}, {DialogScript::typeName("Drums"), DialogScript::answer(QMessageBox::No)});
    QCOMPARE(script->seen[1].text, QStringLiteral("A preset named \"Drums\" already exists. Replace it?"));
    QVERIFY(script->seen[1].defaultIsNo);
    run({"Recall Preset", "Drums"}, {});
    QCOMPARE(control<Knob>("mic1Knob")->value, 11);

    // The rename dialog is opened from the entry of the preset to rename, and the new name is
    // typed into it.
    run({"Rename Preset", "Drums"}, {DialogScript::typeName("Kit")});
    QCOMPARE(script->seen[0].title, QStringLiteral("Rename Preset"));
    QCOMPARE(entriesOf("Rename Preset"), (QStringList{"bass", "Kit"}));
    set({{"mic1Knob", 0}});
    run({"Recall Preset", "Kit"}, {});
    // The renamed preset still holds the value saved under its old name.
    QCOMPARE(control<Knob>("mic1Knob")->value, 11);

    // A name already taken is refused and changes nothing.
    run({"Rename Preset", "Kit"}, {DialogScript::typeName("bass"), DialogScript::answer(QMessageBox::Ok)});
    QCOMPARE(script->seen[1].text, QStringLiteral("A preset named \"bass\" already exists."));
    QCOMPARE(entriesOf("Recall Preset"), (QStringList{"bass", "Kit"}));
    // Cancelled: nothing changes.
    run({"Rename Preset", "Kit"}, {DialogScript::typeName("Other", QDialogButtonBox::Cancel)});
    QCOMPARE(entriesOf("Recall Preset"), (QStringList{"bass", "Kit"}));

    // No keeps the preset. Its default button is No, as for the replace question.
    run({"Delete Preset", "bass"}, {DialogScript::answer(QMessageBox::No)});
    QCOMPARE(script->seen[0].text, QStringLiteral("Delete the preset \"bass\"?"));
    QVERIFY(script->seen[0].defaultIsNo);
    QCOMPARE(entriesOf("Delete Preset"), (QStringList{"bass", "Kit"}));
    run({"Delete Preset", "bass"}, {DialogScript::answer(QMessageBox::Yes)});
    QCOMPARE(entriesOf("Delete Preset"), QStringList{"Kit"});
    run({"Delete Preset", "Kit"}, {DialogScript::answer(QMessageBox::Yes)});
    // With none left the submenus are greyed out.
    QCOMPARE(entriesOf("Recall Preset"), QStringList{});
    // Deleting presets never touches the controls, so the last recalled value of 11 stays.
    QCOMPARE(control<Knob>("mic1Knob")->value, 11);
}

void PresetsTest::unsafeNamesAreRefusedOrStoredSafely_data() {
    QTest::addColumn<QString>("typed");
    // The expected stored name after trimming. An empty string means the name is refused, and
    // message then holds the error text.
    QTest::addColumn<QString>("stored"); // empty: refused
    QTest::addColumn<QString>("message");
    // Path-like names are accepted as they are. They are kept as names and not used to build file
    // paths, as the file check below shows.
    QTest::newRow("parent folder") << "../x"
                                   << "../x" << QString();
    QTest::newRow("slash") << "a/b"
                           << "a/b" << QString();
    QTest::newRow("backslash and drive") << "C:\\..\\y"
                                         << "C:\\..\\y" << QString();
    QTest::newRow("ampersand and brackets") << "[Dial] & co"
                                            << "[Dial] & co" << QString();
    QTest::newRow("not Latin") << "人声 №1"
                               << "人声 №1" << QString();
    // Blanks at both ends are trimmed before the name is stored.
    QTest::newRow("blanks around") << "  spaced  "
                                   << "spaced" << QString();
    // The limit is 64 characters: 64 is accepted and 65 refused.
    QTest::newRow("64 characters") << QString(64, QLatin1Char('n')) << QString(64, QLatin1Char('n'))
                                   << QString();
    QTest::newRow("65 characters") << QString(65, QLatin1Char('n')) << QString()
                                   << "The name is too long (at most 64 characters).";
    // 5000 characters exceed typeName's limit of 100, so the name is pasted rather than typed.
    QTest::newRow("very long") << QString(5000, QLatin1Char('/')) << QString()
                               << "The name is too long (at most 64 characters).";
    QTest::newRow("empty") << "" << QString() << "Please enter a name for the preset.";
    QTest::newRow("blanks only") << "   " << QString() << "Please enter a name for the preset.";
    QTest::newRow("tab") << "a\tb" << QString() << "The name must not contain control characters.";
}

// After a good save, the only new file may be the model's preset store, and the group in it is the
// name encoded in hex. After a refusal, no new file may appear and no preset may be listed.
void PresetsTest::unsafeNamesAreRefusedOrStoredSafely() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, message);
    start("rv2");
    set({{"mic2Knob", 17}});
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const auto files = [this] {
        QStringList found;
        // Hidden files are included and subfolders are walked, so a file created by a name such as
        // "../x" anywhere under home would be found.
        QDirIterator walk(world->home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            found << walk.next();
        }
        return found;
    };
    const QStringList before = files();

    std::vector<DialogScript::Step> steps{DialogScript::typeName(typed)};
    if (!message.isEmpty()) {
        steps.push_back(DialogScript::answer(QMessageBox::Ok));
    }
    run({"Save Preset..."}, std::move(steps));

    // No file appears but the model's preset file.
    QStringList added = files();
    for (const QString& file : before) {
        // Files present before the save are taken out one by one, leaving only the new ones.
        added.removeOne(file);
    }
    if (message.isEmpty()) {
        QCOMPARE(script->seen.size(), 1);
        QCOMPARE(added, QStringList{data + "/presets/rv2.ini"});
        // In QAction text, a single & marks a mnemonic, so the menu shows a stored & as &&. The
        // same doubled text is needed to find the entry when recalling.
        QCOMPARE(entriesOf("Recall Preset"), QStringList{QString(stored).replace("&", "&&")});
        set({{"mic2Knob", 0}});
        run({"Recall Preset", QString(stored).replace("&", "&&")}, {});
        QCOMPARE(control<Knob>("mic2Knob")->value, 17);
        // The file names no preset in plain text: only the encoded group.
        QSettings presets(data + "/presets/rv2.ini", QSettings::IniFormat);
        // The group name is the hex of the name's UTF-8 bytes. For example, "a/b" is stored as the
        // group "612f62" (a = 61, / = 2f, b = 62).
        QCOMPARE(presets.childGroups(), QStringList{QString::fromLatin1(stored.toUtf8().toHex())});
    } else {
        QCOMPARE(script->seen.size(), 2);
        QCOMPARE(script->seen[1].title, QStringLiteral("Save Preset"));
        QCOMPARE(script->seen[1].text, message);
        // A refused name leaves no files behind, not even an empty preset store.
        QCOMPARE(added, QStringList{});
        QCOMPARE(entriesOf("Recall Preset"), QStringList{});
    }
}

void PresetsTest::rightClickOnSwitchOpensNoMenu() {
    start("rv2");
    auto* pad = control<Button>("mic1PadButton");
    // The click lands at the centre of the pad switch, mapped into window coordinates.
    const QPoint spot = pad->mapTo(window.get(), pad->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier, spot);
    // A fixed wait is used because the test checks for the absence of a menu, and there is nothing
    // to wait for.
    QTest::qWait(100);
    QVERIFY(QApplication::activePopupWidget() == nullptr);
    // The knob's area does open it.
    auto* knob = control<Knob>("mic1Knob");
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier,
                      knob->mapTo(window.get(), knob->rect().center()));
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
    // The menu is closed so that no popup is left open when cleanup() tears the window down.
    QApplication::activePopupWidget()->close();
}

void PresetsTest::phantomQuestionInChinese() {
    // The translator lives on the stack. It is removed before the comparisons, so a failing
    // comparison that returns cannot leave a destroyed translator installed.
    QTranslator chinese;
    // The catalogue path comes from the MIRELTO_CATALOGUE_DIR build definition.
    QVERIFY(chinese.load(QStringLiteral(MIRELTO_CATALOGUE_DIR "/MireltoDriver_zh_CN.qm")));
    QCoreApplication::installTranslator(&chinese);
    start("rv2");
    set({{"mic1PhantomButton", 1}, {"mic2PhantomButton", 1}});
    // With the catalogue installed, menu entries are looked up by their translated texts.
    run({"保存预设..."}, {DialogScript::typeName("Phantom")});
    set({{"mic1PhantomButton", 0}, {"mic2PhantomButton", 0}});
    const int before = sent();

    // No is answered, so the preset is not applied. The sent() check below confirms it.
    run({"调用预设", "Phantom"}, {DialogScript::answer(QMessageBox::No)});
    QCoreApplication::removeTranslator(&chinese);

    QCOMPARE(script->seen.size(), 1);
    // The title and the question text are compared with the translated strings from the catalogue.
    QCOMPARE(script->seen[0].title, QStringLiteral("幻象电源"));
    QCOMPARE(script->seen[0].text, QStringLiteral("将为麦克风1和麦克风2打开48V幻象电源。是否继续？"));
    QCOMPARE(sent(), before);
}

QTEST_MAIN(PresetsTest)
#include "tst_presets.moc"
