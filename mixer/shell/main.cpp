// MireltoMixer: the tray control panel of the Mirelto audio interfaces.

#include "instanceguard.h"
#include "mainwindow.h"
#include "settings.h"
#include "shellwiring.h"
#include "threadsettingspip.h"
#include "translationloader.h"
#include "trayicon.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QLocale>
#include <QPixmap>
#include <QTranslator>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);

    InstanceGuard guard;
    QTranslator translator;
    switch (guard.claim()) {
    case InstanceGuard::Claim::AlreadyRunning:
        qDebug().noquote() << "Mirelto Mixer 已经在运行中。";
        return 0;
    case InstanceGuard::Claim::CreateFailed:
        qDebug().noquote() << "无法创建共享内存，程序退出。";
        return -1;
    case InstanceGuard::Claim::Acquired:
        break;
    }

    TranslationLoader::install(application, translator, QLocale::system().name(),
                               QCoreApplication::applicationDirPath());

    const QPixmap icon(":/icon/icon.ico");
    if (!icon.isNull()) {
        QApplication::setWindowIcon(QIcon(icon));
    }

    Settings settingsDialog;
    ThreadSettingsPip listener;
    MainWindow mainWindow;
    TrayIcon trayIcon;
    connectShell(settingsDialog, listener, mainWindow, trayIcon);
    // Started once connected, so that no report of the driver is lost.
    listener.start();
    trayIcon.setVisible(true);

    // A desktop without a tray could never bring the window up: show it now.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        mainWindow.show();
    }

    return application.exec();
}
