// The main window's detection and watch against the virtual bus driver.

#include <windows.h>

#include "audioservice.h"
#include "control_codes.h"
#include "devicestate.h"
#include "logcapture.h"
#include "mainwindow.h"
#include "presetmenu.h"
#include "settings.h"
#include "shellwiring.h"
#include "shellworld.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <memory>

class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void startsHiddenWithNotConnectedLabel();
    void showsPanelOfEachModel_data();
    void showsPanelOfEachModel();
    void noDevicePausesServiceEverySecond();
    void pidZeroChangesNothing();
    void unknownPidShowsLabelEverySecond();
    void unreadableFirmwareIsRetried();
    void lostDeviceCancelsPendingResume();
    void firmwareTitleKeepsEveryByte();
    void settingsConnectionFailureRetriesThePass();
    void blankPanelIsBuiltAgainOnTheNextTick();
    void threeFailedReadsEndThePanel();
    void twoFailedReadsThenGoodOneKeepThePanel();
    void reconnectionCountsFailedReadsAfresh();
    void unplugAndReplug();
    void closingWithoutTrayEndsProgram();

  private:
    // What the window shows: a panel's class name or a label's text per item.
    QStringList content() const;
    QString firmwareTitle(const char* prefix) const;
    // PID 2 is the RV2's, per the rows of showsPanelOfEachModel. times waits for that many
    // occurrences, and so for that many detections.
    bool waitForPanel(int times = 1) const { return log->waitFor("Device found with PID: 2", times, 15000); }

    std::unique_ptr<ShellWorld> world;
    std::unique_ptr<AudioService> service;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<Settings> dialog;
    std::unique_ptr<MainWindow> window;
};

// No device is plugged here; each test plugs its own. The dialog is made up front because
// connectDetection ties the window to it.
void MainWindowTest::init() {
    world = std::make_unique<ShellWorld>();
    service = std::make_unique<AudioService>();
    QVERIFY(service->isReady());
    log = std::make_unique<LogCapture>();
    dialog = std::make_unique<Settings>();
}

// The window is ended before the dialog it was connected to.
void MainWindowTest::cleanup() {
    window.reset();
    dialog.reset();
    log.reset();
    service.reset();
    world.reset();
}

// A label contributes its text and any other widget its class name. Layout items without a widget
// are skipped, so {"rv2"} means a single widget of class rv2.
QStringList MainWindowTest::content() const {
    QStringList shown;
    QLayout* layout = window->centralWidget()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            shown << label->text();
        } else if (widget != nullptr) {
            shown << widget->metaObject()->className();
        }
    }
    return shown;
}

// The expected title is the prefix followed by the virtual device's firmwareVersion string.
QString MainWindowTest::firmwareTitle(const char* prefix) const {
    return QString::fromLatin1(prefix) +
           QString::fromStdString(world->control().device()["firmwareVersion"].get<std::string>());
}

// Without a device, the window is built hidden, with its default title and only the starting
// label. It has minimize and close buttons but no maximize.
void MainWindowTest::startsHiddenWithNotConnectedLabel() {
    window = std::make_unique<MainWindow>();
    connectDetection(*window, *dialog);

    QVERIFY(!window->isVisible());
    QCOMPARE(window->windowTitle(), QString("Mirelto Driver"));
    QCOMPARE(content(), QStringList{"声卡未连接！"});
    QVERIFY(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(window->styleSheet(), QString("QMainWindow { background-color: #2c313c; }"));
    QVERIFY(!window->windowIcon().isNull());
}

// RV2 MAX builds an rv2max widget but logs the same "Adding rv2" line as the RV2.
void MainWindowTest::showsPanelOfEachModel_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("pid");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QString>("addedLine");
    QTest::addColumn<QString>("titlePrefix");
    QTest::newRow("RV1") << "RV1" << 1 << "rv1"
                         << "Adding rv1 widget to layout."
                         << "Mirelto RV1 - FW: ";
    QTest::newRow("RV2") << "RV2" << 2 << "rv2"
                         << "Adding rv2 widget to layout."
                         << "Mirelto RV2 - FW: ";
    QTest::newRow("RV2 MAX") << "RV2MAX" << 18 << "rv2max"
                             << "Adding rv2 widget to layout."
                             << "Mirelto RV2 MAX - FW: ";
    QTest::newRow("QS") << "QS" << 15 << "qs"
                        << "Adding qs widget to layout."
                        << "Mirelto QS - FW: ";
}

// The PID line comes before the panel is added, and the service receives one STOP_MONITOR. The
// 1500 ms wait shows no further pass reads the PID once a panel stands.
void MainWindowTest::showsPanelOfEachModel() {
    QFETCH(QString, model);
    QFETCH(int, pid);
    QFETCH(QString, panel);
    QFETCH(QString, addedLine);
    QFETCH(QString, titlePrefix);
    world->control().plug(model.toStdString());
    window = std::make_unique<MainWindow>();
    connectDetection(*window, *dialog);

    QVERIFY(log->waitFor("Device found with PID: " + QString::number(pid), 1, 15000));

    QCOMPARE(content(), QStringList{panel});
    QCOMPARE(window->windowTitle(), firmwareTitle(qPrintable(titlePrefix)));
    const int pidLine = log->indexOf("Device PID: " + QString::number(pid));
    QVERIFY(pidLine >= 0);
    QVERIFY(log->indexOf(addedLine) > pidLine);
    QVERIFY(service->waitForCommands(1));
    QCOMPARE(service->commands(), QStringList{"STOP_MONITOR"});
    // Detection has stopped: no further pass reads the PID.
    QTest::qWait(1500);
    QCOMPARE(log->countStartingWith("Device PID:"), 1);
    QCOMPARE(content(), QStringList{panel});
}

// Each failed connection pass pauses the service again, so after two passes every command received
// is STOP_MONITOR.
void MainWindowTest::noDevicePausesServiceEverySecond() {
    window = std::make_unique<MainWindow>();
    connectDetection(*window, *dialog);

    QVERIFY(log->waitFor("Failed to connect to driver.", 2, 15000));

    QVERIFY(service->waitForCommands(2));
    const QStringList commands = service->commands();
    QCOMPARE(commands.count("STOP_MONITOR"), commands.size());
    QCOMPARE(content(), QStringList{"声卡未连接！"});
}

// A PID of 0 leaves the very same label widget in place, sends the service nothing and keeps the
// default title.
void MainWindowTest::pidZeroChangesNothing() {
    world->control().plugPid(0);
    window = std::make_unique<MainWindow>();
    connectDetection(*window, *dialog);
    QLayoutItem* shownAtStart = window->centralWidget()->layout()->itemAt(0);
    QWidget* label = shownAtStart->widget();

    QVERIFY(log->waitFor("Device PID: 0", 2, 15000));

    QCOMPARE(window->centralWidget()->layout()->count(), 1);
    QCOMPARE(window->centralWidget()->layout()->itemAt(0)->widget(), label);
    QVERIFY(service->commands().isEmpty());
    QCOMPARE(window->windowTitle(), QString("Mirelto Driver"));
}

// PID 3 replaces the content with the unknown-device label on each pass, without pausing the
// service.
void MainWindowTest::unknownPidShowsLabelEverySecond() {
    world->control().plugPid(3);
    window = std::make_unique<MainWindow>();
    connectDetection(*window, *dialog);

    QVERIFY(log->waitFor("Unknown device PID: 3", 2, 15000));

    QCOMPARE(content(), QStringList{"未知设备，请检查连接！"});
    QCOMPARE(window->windowTitle(), QString("Mirelto Driver"));
    QVERIFY(service->commands().isEmpty());
}

// The first three firmware queries fail. The first pass still builds the rv2 panel, plus a label,
// and later passes retry only the version. The SEND_COMMAND count stays at its snapshot while they
// do.
void MainWindowTest::unreadableFirmwareIsRetried() {
    world->control().plug("RV2");
    world->control().failCode(IOCTL_MIXER_QUERY_COMMAND, 3, ERROR_GEN_FAILURE);
    window = std::make_unique<MainWindow>();
    connectDetection(*window, *dialog);

    QVERIFY(log->waitFor("Failed to get firmware version.", 1, 15000));
    QCOMPARE(content(), (QStringList{"rv2", "获取固件版本失败，请检查连接！"}));
    QCOMPARE(window->windowTitle(), QString("Mirelto Driver"));
    const int replayed = requestCount(world->control().device(), IOCTL_MIXER_SEND_COMMAND);

    // The next passes read the version again, on the panel already built.
    QVERIFY(waitForPanel());
    QCOMPARE(log->count("Failed to get firmware version."), 3);
    QCOMPARE(content(), QStringList{"rv2"});
    QCOMPARE(window->windowTitle(), firmwareTitle("Mirelto RV2 - FW: "));
    QCOMPARE(log->count("Adding rv2 widget to layout."), 1);
    QCOMPARE(requestCount(world->control().device(), IOCTL_MIXER_SEND_COMMAND), replayed);

    // One bring-up: one pause of the audio service and one resume armed.
    QVERIFY(service->waitForCommands(1));
    QTRY_VERIFY_WITH_TIMEOUT(dialog->bringUp().phase() == DeviceBringUp::Phase::Settling, 15000);
    // Exactly one active single-shot timer, the armed resume, must exist. Its interval is cut to
    // 10 ms so START_MONITOR arrives within the test, and the 300 ms wait shows nothing else is
    // sent after it.
    int pending = 0;
    for (QTimer* timer : dialog->findChildren<QTimer*>()) {
        if (timer->isSingleShot() && timer->isActive()) {
            ++pending;
            timer->setInterval(10);
        }
    }
    QCOMPARE(pending, 1);
    QVERIFY(service->waitForCommands(2));
    QTest::qWait(300);
    QCOMPARE(service->commands(), (QStringList{"STOP_MONITOR", "START_MONITOR"}));
}

// pendingResumes counts active single-shot QTimer children of the dialog, as in
// unreadableFirmwareIsRetried.
void MainWindowTest::lostDeviceCancelsPendingResume() {
    world->control().plug("RV2");
    window = std::make_unique<MainWindow>();
    connectDetection(*window, *dialog);
    QVERIFY(waitForPanel());
    const auto pendingResumes = [this] {
        int pending = 0;
        for (QTimer* timer : dialog->findChildren<QTimer*>()) {
            pending += timer->isSingleShot() && timer->isActive() ? 1 : 0;
        }
        return pending;
    };
    // Armed once the pause was sent.
    QTRY_COMPARE_WITH_TIMEOUT(pendingResumes(), 1, 15000);

    // Unplugging must cancel the armed resume before it fires. The bring-up is then offline and
    // refuses a driver size. Replugging arms a fresh resume, and no START_MONITOR has been sent.
    world->control().unplugAll();

    QVERIFY(log->waitFor("Cleared all widgets from base layout.", 1, 15000));
    QCOMPARE(pendingResumes(), 0);
    QVERIFY(!dialog->bringUp().applyDriverBufferSize(128));
    QVERIFY(log->contains("Device is not on line."));
    world->control().plug("RV2");
    QVERIFY(waitForPanel(2));
    QTRY_COMPARE_WITH_TIMEOUT(pendingResumes(), 1, 15000);
    QVERIFY(!service->commands().contains("START_MONITOR"));
}

void MainWindowTest::firmwareTitleKeepsEveryByte() {
    // The version holds zero bytes and 0xFF. Each byte is expected as one character of the same
    // code, so the title must be exactly the prefix plus ten characters.
    const std::vector<uint8_t> version = {'V', '1', 0x00, '2', 0x00, 0x00, 'b', 0xFF, 0x00, '9'};
    world->control().plug("RV2");
    world->control().setFirmwareVersion(version);
    window = std::make_unique<MainWindow>();
    connectDetection(*window, *dialog);

    QVERIFY(waitForPanel());

    QString expected = "Mirelto RV2 - FW: ";
    for (uint8_t byte : version) {
        expected += QChar(char16_t(byte));
    }
    QCOMPARE(window->windowTitle().size(), expected.size());
    QCOMPARE(window->windowTitle(), expected);
}

// When the dialog's connection fails, the pass leaves an empty layout and the default title. The
// next pass builds the panel once and sets the firmware title.
void MainWindowTest::settingsConnectionFailureRetriesThePass() {
    world->control().plug("RV2");
    // The pass's own probe opens the device; the settings dialog's open is the next one.
    world->control().failOpen(1, ERROR_GEN_FAILURE, {}, 1);
    window = std::make_unique<MainWindow>();
    connectDetection(*window, *dialog);

    QVERIFY(log->waitFor("Failed to connect to driver in settings window.", 1, 15000));
    QCOMPARE(content(), QStringList{});
    QCOMPARE(window->windowTitle(), QString("Mirelto Driver"));
    QVERIFY(!log->contains("Adding rv2 widget to layout."));

    // The next pass connects and builds the panel once.
    QVERIFY(waitForPanel());
    QCOMPARE(content(), QStringList{"rv2"});
    QCOMPARE(log->count("Adding rv2 widget to layout."), 1);
    QCOMPARE(log->count("Failed to connect to driver in settings window."), 1);
    QVERIFY(log->indexOf("Adding rv2 widget to layout.") >
            log->indexOf("Failed to connect to driver in settings window."));
    QCOMPARE(window->windowTitle(), firmwareTitle("Mirelto RV2 - FW: "));
}

// The panel is built without its own device first. The next tick rebuilds it with its controls and
// a PresetMenu; after that the ticks stop, as the unchanged "Device PID:" count over 1500 ms
// shows.
void MainWindowTest::blankPanelIsBuiltAgainOnTheNextTick() {
    world->control().plug("RV2");
    // The pass's probe and the settings dialog open the device; the panel's own open is the third.
    world->control().failOpen(1, ERROR_GEN_FAILURE, {}, 2);
    window = std::make_unique<MainWindow>();
    connectDetection(*window, *dialog);

    QVERIFY(waitForPanel());
    QCOMPARE(log->count("Failed to create device in rv2."), 1);
    QCOMPARE(content(), QStringList{"rv2"});

    // The next detection tick builds the panel again, this time with its controls.
    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QWidget*>("mic1Knob") != nullptr, 5000);
    QCOMPARE(content(), QStringList{"rv2"});
    QCOMPARE(log->count("Adding rv2 widget to layout."), 2);
    QCOMPARE(log->count("Failed to create device in rv2."), 1);
    // A panel with its device keeps presets.
    QVERIFY(window->findChild<PresetMenu*>() != nullptr);
    QCOMPARE(window->windowTitle(), firmwareTitle("Mirelto RV2 - FW: "));

    // Built once: the ticks stop, no further pass reads the PID or builds again.
    const int passes = log->countStartingWith("Device PID:");
    QTest::qWait(1500);
    QCOMPARE(log->countStartingWith("Device PID:"), passes);
    QCOMPARE(log->count("Adding rv2 widget to layout."), 2);
    QCOMPARE(content(), QStringList{"rv2"});
}

// Three failed PID reads in a row, counted 1 to 3 in the log, drop the meter handle and then clear
// the layout back to the starting label. The firmware title is left as it was.
void MainWindowTest::threeFailedReadsEndThePanel() {
    world->control().plug("RV2");
    window = std::make_unique<MainWindow>();
    connectDetection(*window, *dialog);
    QVERIFY(waitForPanel());
    const QString title = window->windowTitle();

    world->control().failCode(IOCTL_GET_DEVICE_PID, 3, ERROR_GEN_FAILURE);

    QVERIFY(log->waitFor("Meter driver handle deleted.", 1, 15000));
    for (int count = 1; count <= 3; ++count) {
        QVERIFY(
            log->contains("Error reading device PID from driver, error count: " + QString::number(count)));
    }
    QVERIFY(log->indexOf("Cleared all widgets from base layout.") >
            log->indexOf("Meter driver handle deleted."));
    QCOMPARE(content(), QStringList{"声卡未连接！"});
    QCOMPARE(window->windowTitle(), title);

    // Detection resumes and finds the device again.
    QVERIFY(waitForPanel(2));
    QCOMPARE(content(), QStringList{"rv2"});
}

// Two failures, then a good read that clears the faults, reset the count. A second pair of
// failures again stops at 2, and the panel survives.
void MainWindowTest::twoFailedReadsThenGoodOneKeepThePanel() {
    world->control().plug("RV2");
    window = std::make_unique<MainWindow>();
    connectDetection(*window, *dialog);
    QVERIFY(waitForPanel());

    world->control().failCode(IOCTL_GET_DEVICE_PID, 2, ERROR_GEN_FAILURE);
    QVERIFY(log->waitFor("Error reading device PID from driver, error count: 2"));
    QTRY_VERIFY(world->control().device()["faults"].empty());
    QTest::qWait(900);
    // The count went back to 0: two more failures still do not end the panel.
    world->control().failCode(IOCTL_GET_DEVICE_PID, 2, ERROR_GEN_FAILURE);
    QVERIFY(log->waitFor("Error reading device PID from driver, error count: 2", 2));
    QTest::qWait(900);

    QVERIFY(!log->contains("Error reading device PID from driver, error count: 3"));
    QVERIFY(!log->contains("Meter driver handle deleted."));
    QCOMPARE(content(), QStringList{"rv2"});
}

// After an unplug and a replug, one failed read is logged as count 1, and the panel is not ended a
// second time.
void MainWindowTest::reconnectionCountsFailedReadsAfresh() {
    world->control().plug("RV2");
    window = std::make_unique<MainWindow>();
    connectDetection(*window, *dialog);
    QVERIFY(waitForPanel());
    world->control().unplugAll();
    QVERIFY(log->waitFor("Meter driver handle deleted.", 1, 15000));
    world->control().plug("RV2");
    QVERIFY(waitForPanel(2));

    // A single failed read right after the reconnection is one failure, not the fourth.
    world->control().failCode(IOCTL_GET_DEVICE_PID, 1, ERROR_GEN_FAILURE);
    QVERIFY(log->waitFor("Error reading device PID from driver, error count: 1", 2));
    QTest::qWait(900);

    QCOMPARE(log->count("Meter driver handle deleted."), 1);
    QCOMPARE(content(), QStringList{"rv2"});
}

void MainWindowTest::unplugAndReplug() {
    world->control().plug("RV2");
    window = std::make_unique<MainWindow>();
    connectDetection(*window, *dialog);
    QVERIFY(waitForPanel());
    // The QPointer turns null once the panel is deleted, which shows the cleared panel is really
    // destroyed, not just taken out of the layout.
    QPointer<QWidget> panel = window->centralWidget()->layout()->itemAt(0)->widget();

    world->control().unplugAll();

    QVERIFY(log->waitFor("Cleared all widgets from base layout.", 1, 15000));
    QCOMPARE(log->countStartingWith("Error reading device PID from driver, error count:"), 3);
    QCOMPARE(content(), QStringList{"声卡未连接！"});
    QTRY_VERIFY(panel.isNull());
    QVERIFY(log->waitFor("Failed to connect to driver.", 1, 15000));

    world->control().plug("RV2");
    QVERIFY(waitForPanel(2));
    QCOMPARE(content(), QStringList{"rv2"});
}

// The close is queued with a zero timeout so it runs inside exec. With no tray, closing must end
// the event loop with status 0.
void MainWindowTest::closingWithoutTrayEndsProgram() {
    window = std::make_unique<MainWindow>();
    connectDetection(*window, *dialog);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    QTimer::singleShot(0, window.get(), &QWidget::close);
    const int status = QApplication::exec();

    QCOMPARE(status, 0);
    QVERIFY(!window->isVisible());
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
