// The tray icon's menu and actions.

#include "audioservice.h"
#include "logcapture.h"
#include "mainwindow.h"
#include "settings.h"
#include "shellwiring.h"
#include "shellworld.h"
#include "trayicon.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Closes the next message box and reports its title and text.
struct MessageBoxWatch {
    QString title;
    QString text;

    void arm() {
        QTimer::singleShot(50, [this] { closeWhenShown(); });
    }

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
    void soundPanelOpensDesktopSettings();
    void soundPanelWithoutToolWarns();
    void upgradeFirmwareRebootsDevice();
    void upgradeFirmwareWithoutDevice();
    void quitEndsEventLoop();

  private:
    QAction* action(const QString& text) const;
    // Puts a program `name` that runs `script` first on the search path.
    void fakeProgram(const QString& name, const QByteArray& script);

    std::unique_ptr<ShellWorld> world;
    std::unique_ptr<AudioService> service;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<TrayIcon> tray;
    QTemporaryDir bin;
    QByteArray savedPath;
};

void TrayIconTest::init() {
    world = std::make_unique<ShellWorld>();
    service = std::make_unique<AudioService>();
    QVERIFY(service->isReady());
    log = std::make_unique<LogCapture>();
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

QAction* TrayIconTest::action(const QString& text) const {
    for (QAction* entry : tray->contextMenu()->actions()) {
        if (entry->text() == text) {
            return entry;
        }
    }
    return nullptr;
}

void TrayIconTest::fakeProgram(const QString& name, const QByteArray& script) {
    QFile command(bin.filePath(name));
    QVERIFY(command.open(QIODevice::WriteOnly));
    command.write("#!/bin/sh\n" + script + "\n");
    command.close();
    command.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + savedPath);
}

void TrayIconTest::menuEntriesInOrder() {
    QStringList entries;
    for (QAction* entry : tray->contextMenu()->actions()) {
        entries << (entry->isSeparator() ? QString("-") : entry->text());
        if (!entry->isSeparator()) {
            QCOMPARE(entry->parent(), tray.get());
        }
    }

    QCOMPARE(entries, (QStringList{"Quit", "-", "Setup", "Main Window", "Upgrade Firmware",
                                   "Refresh Audio Device", "Win Sound Pannel", "-", "V4.01_251224"}));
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
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<bool>("restarted");
    QTest::newRow("restarted") << QByteArray("exit 0") << QStringList{} << true;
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

    action("Refresh Audio Device")->trigger();

    QCOMPARE(log->warnings(), warnings);
    QCOMPARE(log->contains("资源管理器已成功重启"), restarted);
}

void TrayIconTest::refreshAudioDeviceWithoutShell() {
    // Nothing on the search path answers to "cmd.exe".
    qputenv("PATH", QFile::encodeName(bin.path()));

    action("Refresh Audio Device")->trigger();

    const QStringList warnings = log->warnings();
    QCOMPARE(warnings.size(), 2);
    QCOMPARE(warnings[0], QString("重启资源管理器超时"));
    QVERIFY(warnings[1].startsWith("错误信息: "));
    QVERIFY(warnings[1].size() > QString("错误信息: ").size());
    QVERIFY(!log->contains("资源管理器已成功重启"));
}

void TrayIconTest::soundPanelOpensDesktopSettings() {
    const QString opened = bin.filePath("opened");
    fakeProgram("pavucontrol", "touch '" + QFile::encodeName(opened) + "'");

    action("Win Sound Pannel")->trigger();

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

void TrayIconTest::upgradeFirmwareRebootsDevice() {
    world->control().plug("RV2");
    world->control().set("reboot-delay", "300");
    const int generation = world->control().device()["generation"].get<int>();

    action("Upgrade Firmware")->trigger();

    const auto device = world->control().waitFor(
        [&](const nlohmann::json& state) { return state["generation"].get<int>() > generation; },
        std::chrono::seconds(15));
    QCOMPARE(device["model"].get<std::string>(), std::string("RV2"));
    QVERIFY(!log->contains("Failed to create device in rv1."));
}

void TrayIconTest::upgradeFirmwareWithoutDevice() {
    action("Upgrade Firmware")->trigger();

    QVERIFY(log->contains("Failed to create device in rv1."));
}

void TrayIconTest::quitEndsEventLoop() {
    MainWindow window;
    Settings dialog;
    connectDetection(window, dialog);
    connectTray(*tray, window, dialog);
    window.show();
    dialog.show();

    QTimer::singleShot(0, action("Quit"), &QAction::trigger);
    const int status = QApplication::exec();

    QCOMPARE(status, 0);
}

QTEST_MAIN(TrayIconTest)
#include "tst_trayicon.moc"
