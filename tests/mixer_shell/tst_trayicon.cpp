// The tray icon's menu and actions.

#include "audioservice.h"
#include "logcapture.h"
#include "mainwindow.h"
#include "settings.h"
#include "shellwiring.h"
#include "shellworld.h"
#include "trayicon.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Answers the next message boxes with the given buttons, in order, and keeps
// what each one showed.
struct MessageBoxAnswers {
    // What one answered box showed; defaultButton is NoButton when the box had no default.
    struct Seen {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
    };
    QList<QMessageBox::StandardButton> answers;
    QList<Seen> seen;
    QObject context; // ends the polling with the watch
    // Last box answered; the QPointer becomes null once that box is deleted, and the comparison
    // keeps a box that is still the active modal widget at the next poll from being answered
    // twice.
    QPointer<QMessageBox> last;

    // Call this before the action that opens the first box: QMessageBox runs its own event loop
    // while it waits, and the timers started here fire inside that loop.
    void arm(const QList<QMessageBox::StandardButton>& buttons) {
        answers = buttons;
        QTimer::singleShot(50, &context, [this] { answerWhenShown(); });
    }

    // Polls every 20 ms while answers remain, and each new box takes the next answer, so {Yes, Ok}
    // answers a confirmation with Yes and the box after it with Ok; polling stops once the list is
    // empty.
    void answerWhenShown() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box != last) {
            last = box;
            QAbstractButton* defaultButton = box->defaultButton();
            seen.append({box->windowTitle(), box->text(), box->standardButtons(),
                         defaultButton ? box->standardButton(defaultButton) : QMessageBox::NoButton});
            box->button(answers.takeFirst())->click();
        }
        if (!answers.isEmpty()) {
            QTimer::singleShot(20, &context, [this] { answerWhenShown(); });
        }
    }
};

// Closes the next message box and reports its title and text.
struct MessageBoxWatch {
    QString title;
    QString text;

    // As with the answers, arm before the trigger so the poll runs inside the box's own event
    // loop.
    void arm() {
        QTimer::singleShot(50, [this] { closeWhenShown(); });
    }

    // Keeps polling every 20 ms until a modal message box appears, then records it and clicks its
    // Ok button, so it expects a box that has one.
    void closeWhenShown() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            QTimer::singleShot(20, [this] { closeWhenShown(); });
            return;
        }
        title = box->windowTitle();
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    }
};

} // namespace

class TrayIconTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void menuEntriesInOrder();
    void constructionKeepsProgramAliveWithoutWindows();
    void activation_data();
    void activation();
    void mainWindowEntryShowsWindow();
    void missingMainWindowWarns();
    void setupShowsSettings();
    void missingSettingsWarns();
    void refreshAudioDevice_data();
    void refreshAudioDevice();
    void refreshAudioDeviceWithoutShell();
    void refreshAudioDeviceAsksFirst();
    void refreshAudioDeviceKeepsTheGuiResponsive();
    void soundPanelOpensDesktopSettings();
    void soundPanelWithoutToolWarns();
    void upgradeFirmwareAsksFirst();
    void upgradeFirmwareRebootsDevice();
    void upgradeFirmwareWithoutDevice();
    void quitEndsEventLoop();

  private:
    QAction* action(const QString& text) const;
    // The warnings of the code under test: without the offscreen platform's
    // note when a message box is shown.
    QStringList ownWarnings() const;
    // Puts a program `name` that runs `script` first on the search path.
    void fakeProgram(const QString& name, const QByteArray& script);

    // Made in init in this order and reset in cleanup in the reverse order.
    std::unique_ptr<ShellWorld> world;
    std::unique_ptr<AudioService> service;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<TrayIcon> tray;
    // One folder for the whole test object, not a fresh one for each test.
    QTemporaryDir bin;
    // PATH as it was before each test; fakeProgram builds on it and cleanup restores it.
    QByteArray savedPath;
};

void TrayIconTest::init() {
    world = std::make_unique<ShellWorld>();
    service = std::make_unique<AudioService>();
    QVERIFY(service->isReady());
    log = std::make_unique<LogCapture>();
    // Set to true before the tray is built, so constructionKeepsProgramAliveWithoutWindows can
    // tell that the TrayIcon constructor turned it off.
    QApplication::setQuitOnLastWindowClosed(true);
    tray = std::make_unique<TrayIcon>();
    savedPath = qgetenv("PATH");
}

void TrayIconTest::cleanup() {
    qputenv("PATH", savedPath);
    tray.reset();
    log.reset();
    service.reset();
    world.reset();
}

// Returns the first menu entry whose text matches exactly, or nullptr.
QAction* TrayIconTest::action(const QString& text) const {
    for (QAction* entry : tray->contextMenu()->actions()) {
        if (entry->text() == text) {
            return entry;
        }
    }
    return nullptr;
}

QStringList TrayIconTest::ownWarnings() const {
    QStringList own = log->warnings();
    // Only an exact match of that note is removed; any other warning stays.
    own.removeAll(QStringLiteral("This plugin does not support propagateSizeHints()"));
    return own;
}

void TrayIconTest::fakeProgram(const QString& name, const QByteArray& script) {
    QFile command(bin.filePath(name));
    QVERIFY(command.open(QIODevice::WriteOnly));
    // A shell script under the given name, found on the search path ahead of any real program of
    // that name.
    command.write("#!/bin/sh\n" + script + "\n");
    command.close();
    command.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Built from savedPath, not the current PATH, so calling this twice does not stack folders:
    // bin /tmp/x with saved /usr/bin gives /tmp/x:/usr/bin.
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + savedPath);
}

void TrayIconTest::menuEntriesInOrder() {
    QStringList entries;
    for (QAction* entry : tray->contextMenu()->actions()) {
        // "-" marks a separator in the expected list.
        entries << (entry->isSeparator() ? QString("-") : entry->text());
        if (!entry->isSeparator()) {
            // Each real entry must be owned by the tray, while the menu itself has no parent.
            QCOMPARE(entry->parent(), tray.get());
        }
    }

    QCOMPARE(entries, (QStringList{"Quit", "-", "Setup", "Main Window", "Upgrade Firmware",
                                   "Refresh Audio Device", "Win Sound Pannel", "-", "V4.01_251224"}));
    // The version entry is shown but disabled; all the other entries must be clickable.
    QVERIFY(!action("V4.01_251224")->isEnabled());
    for (const char* text :
         {"Quit", "Setup", "Main Window", "Upgrade Firmware", "Refresh Audio Device", "Win Sound Pannel"}) {
        QVERIFY(action(text)->isEnabled());
    }
    QVERIFY(tray->contextMenu()->parent() == nullptr);
    QVERIFY(!tray->icon().isNull());
    QVERIFY(tray->toolTip().isEmpty());
}

void TrayIconTest::constructionKeepsProgramAliveWithoutWindows() {
    QVERIFY(!QApplication::quitOnLastWindowClosed());
}

// Only Trigger and DoubleClick show the main window; a context, middle or unknown activation
// leaves it hidden.
void TrayIconTest::activation_data() {
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("shows");
    QTest::newRow("click") << QSystemTrayIcon::Trigger << true;
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << true;
    QTest::newRow("context menu") << QSystemTrayIcon::Context << false;
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << false;
    QTest::newRow("unknown") << QSystemTrayIcon::Unknown << false;
}

void TrayIconTest::activation() {
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, shows);
    QWidget window;
    QWidget settings;
    connectTray(*tray, window, settings);

    // Emitting the signal directly runs the wiring that connectTray set up, without a real tray
    // click.
    emit tray->activated(reason);

    QCOMPARE(window.isVisible(), shows);
}

void TrayIconTest::mainWindowEntryShowsWindow() {
    QWidget window;
    QWidget settings;
    connectTray(*tray, window, settings);

    action("Main Window")->trigger();

    QVERIFY(window.isVisible());
    QVERIFY(!settings.isVisible());
}

void TrayIconTest::missingMainWindowWarns() {
    MessageBoxWatch watch;
    // Nothing is connected to the tray here, so activating it has no window to show and must warn
    // instead.
    watch.arm();

    emit tray->activated(QSystemTrayIcon::Trigger);

    QCOMPARE(watch.title, QString("警告"));
    QCOMPARE(watch.text, QString("主窗口未设置，请先设置主窗口。"));
}

void TrayIconTest::setupShowsSettings() {
    Settings dialog;
    QWidget window;
    connectTray(*tray, window, dialog);

    action("Setup")->trigger();

    QVERIFY(dialog.isVisible());
    QVERIFY(!window.isVisible());
}

void TrayIconTest::missingSettingsWarns() {
    MessageBoxWatch watch;
    watch.arm();

    action("Setup")->trigger();

    QCOMPARE(watch.title, QString("警告"));
    QCOMPARE(watch.text, QString("设置窗口未设置，请先设置设置窗口。"));
}

void TrayIconTest::refreshAudioDevice_data() {
    // Rows give the fake cmd.exe script, the warnings it must cause in order, and whether the
    // success line is logged.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<bool>("restarted");
    QTest::newRow("restarted") << QByteArray("exit 0") << QStringList{} << true;
    // The script echoes its second argument, so the output warning shows the command line the code
    // passes to cmd.exe; stderr and exit code 1 give the other two warnings.
    QTest::newRow("command fails")
        << QByteArray("echo \"$2\"; echo denied >&2; exit 1")
        << QStringList{"命令执行失败，退出代码: 1",
                       "输出: taskkill /f /im explorer.exe && start explorer.exe\n", "错误输出: denied\n"}
        << false;
}

void TrayIconTest::refreshAudioDevice() {
    QFETCH(QByteArray, script);
    QFETCH(QStringList, warnings);
    QFETCH(bool, restarted);
    fakeProgram("cmd.exe", script);
    MessageBoxAnswers boxes;
    boxes.arm({QMessageBox::Yes});

    action("Refresh Audio Device")->trigger();

    // First waits until the run has visibly ended, by success or by any warning; the next check
    // then waits for the whole list, since warnings may arrive one at a time.
    QTRY_VERIFY(log->contains("资源管理器已成功重启") || !ownWarnings().isEmpty());
    QTRY_COMPARE(ownWarnings(), warnings);
    QCOMPARE(log->contains("资源管理器已成功重启"), restarted);
}

void TrayIconTest::refreshAudioDeviceAsksFirst() {
    const QString ran = bin.filePath("ran");
    fakeProgram("cmd.exe", "touch '" + QFile::encodeName(ran) + "'");
    MessageBoxAnswers boxes;
    // No declines; the fake would create ran if it were run at all.
    boxes.arm({QMessageBox::No});

    action("Refresh Audio Device")->trigger();

    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].title, QString("Refresh Audio Device"));
    QVERIFY(boxes.seen[0].text.contains("Explorer"));
    QCOMPARE(boxes.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
    // No is the default, so pressing Enter declines.
    QCOMPARE(boxes.seen[0].defaultButton, QMessageBox::No);
    // Gives any command that did start half a second to create its file.
    QTest::qWait(500);
    QVERIFY(!QFile::exists(ran));
    QVERIFY(ownWarnings().isEmpty());
    QVERIFY(!log->contains("资源管理器已成功重启"));
}

void TrayIconTest::refreshAudioDeviceKeepsTheGuiResponsive() {
    // The fake takes two seconds, so a trigger that waited for it would take at least that long.
    fakeProgram("cmd.exe", "sleep 2; exit 0");
    MessageBoxAnswers boxes;
    boxes.arm({QMessageBox::Yes});
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(50);

    QElapsedTimer timer;
    timer.start();
    action("Refresh Audio Device")->trigger();
    const qint64 took = timer.elapsed();

    // The trigger must come back well before the script ends: under 1500 ms, while the script
    // alone takes 2000.
    QVERIFY2(took < 1500, qPrintable(QString("the GUI waited %1 ms").arg(took)));
    QVERIFY(!log->contains("资源管理器已成功重启"));
    // Counted from here: at one tick per 50 ms, ten ticks mean the loop kept running for about
    // half a second of the wait.
    const int before = ticks;
    QTRY_VERIFY_WITH_TIMEOUT(log->contains("资源管理器已成功重启"), 15000);
    // The event loop ran all the while the shell restarted.
    QVERIFY(ticks - before >= 10);
    QVERIFY(ownWarnings().isEmpty());
}

void TrayIconTest::refreshAudioDeviceWithoutShell() {
    // Nothing on the search path answers to "cmd.exe".
    qputenv("PATH", QFile::encodeName(bin.path()));
    MessageBoxAnswers boxes;
    boxes.arm({QMessageBox::Yes});

    action("Refresh Audio Device")->trigger();

    // Waits for two warnings, then reads them again to check they stay at two: a timeout line and
    // an error line with text after its prefix.
    QTRY_COMPARE(ownWarnings().size(), 2);
    const QStringList lines = ownWarnings();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString("重启资源管理器超时"));
    QVERIFY(lines[1].startsWith("错误信息: "));
    QVERIFY(lines[1].size() > QString("错误信息: ").size());
    QVERIFY(!log->contains("资源管理器已成功重启"));
}

void TrayIconTest::soundPanelOpensDesktopSettings() {
    const QString opened = bin.filePath("opened");
    fakeProgram("pavucontrol", "touch '" + QFile::encodeName(opened) + "'");

    action("Win Sound Pannel")->trigger();

    // Checked at once, while the file is polled for, as the opened program may only run a little
    // later.
    QVERIFY(log->contains("声音设置面板已打开。"));
    QTRY_VERIFY(QFile::exists(opened));
}

void TrayIconTest::soundPanelWithoutToolWarns() {
    qputenv("PATH", QFile::encodeName(bin.path()));
    MessageBoxWatch watch;
    watch.arm();

    action("Win Sound Pannel")->trigger();

    QCOMPARE(watch.title, QString("错误"));
    QCOMPARE(watch.text, QString("无法打开声音设置面板，请检查系统设置。"));
    QVERIFY(!log->contains("声音设置面板已打开。"));
}

void TrayIconTest::upgradeFirmwareAsksFirst() {
    world->control().plug("RV2");
    world->control().set("reboot-delay", "300");
    MessageBoxAnswers boxes;
    boxes.arm({QMessageBox::No});

    action("Upgrade Firmware")->trigger();

    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].title, QString("Upgrade Firmware"));
    QVERIFY2(boxes.seen[0].text.contains("Audio stops"), qPrintable(boxes.seen[0].text));
    QCOMPARE(boxes.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(boxes.seen[0].defaultButton, QMessageBox::No);
    // Nothing went to the device: it neither left nor received a command.
    const nlohmann::json state = world->control().state();
    QVERIFY(state["rebooting"].empty());
    QCOMPARE(state["devices"].size(), size_t(1));
    QCOMPARE(state["devices"][0]["commandCount"].get<int>(), 0);
}

void TrayIconTest::upgradeFirmwareRebootsDevice() {
    world->control().plug("RV2");
    world->control().set("reboot-delay", "300");
    // Generation before the upgrade; a larger one later shows that the device went away and came
    // back.
    const int generation = world->control().device()["generation"].get<int>();
    MessageBoxAnswers boxes;
    // Yes confirms the upgrade; Ok closes the result box that follows.
    boxes.arm({QMessageBox::Yes, QMessageBox::Ok});

    action("Upgrade Firmware")->trigger();

    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(boxes.seen[1].text,
             QString("The interface took the upgrade command and restarts into its upgrade mode."));

    // Waits up to 15 s for a device state whose generation has passed the one read above, then
    // checks it is still an RV2.
    const auto device = world->control().waitFor(
        [&](const nlohmann::json& state) { return state["generation"].get<int>() > generation; },
        std::chrono::seconds(15));
    QCOMPARE(device["model"].get<std::string>(), std::string("RV2"));
    // The failure line belongs to the case with no device and must not appear here.
    QVERIFY(!log->contains("Failed to create device in rv1."));
}

void TrayIconTest::upgradeFirmwareWithoutDevice() {
    MessageBoxAnswers boxes;
    // With nothing plugged in, both boxes still appear; the second reports that no interface
    // answered.
    boxes.arm({QMessageBox::Yes, QMessageBox::Ok});

    action("Upgrade Firmware")->trigger();

    QVERIFY(log->contains("Failed to create device in rv1."));
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(boxes.seen[1].text, QString("No interface answered: the firmware upgrade did not start."));
}

void TrayIconTest::quitEndsEventLoop() {
    MainWindow window;
    Settings dialog;
    // Wired as in the program, with both windows shown, so quitting must end the loop even with
    // windows open while quitOnLastWindowClosed is off.
    connectDetection(window, dialog);
    connectTray(*tray, window, dialog);
    window.show();
    dialog.show();

    // Queued with zero delay, so the Quit entry fires only once exec has started the loop it must
    // end.
    QTimer::singleShot(0, action("Quit"), &QAction::trigger);
    const int status = QApplication::exec();

    QCOMPARE(status, 0);
}

QTEST_MAIN(TrayIconTest)
#include "tst_trayicon.moc"
