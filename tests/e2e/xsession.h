// A private X display for one end-to-end test: Xvfb on a free display number
// with a real notification area (trayer), plus the queries and input the tests
// need (xdotool for input, ImageMagick for screenshots).
#pragma once

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>

struct _XDisplay;

class XSession {
  public:
    struct Window {
        unsigned long id = 0;
        QString title;
        QRect geometry; // in root coordinates
        bool overrideRedirect = false;
    };

    // Starts the display and the tray; see isUp().
    explicit XSession(const QString& screenshotDirectory);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // False when Xvfb or the tray could not be brought up; error() says why.
    bool isUp() const { return up; }
    QString error() const { return failure; }
    QString display() const { return displayName; }
    // The caller's environment pointed at this display.
    QProcessEnvironment environment() const;

    // Viewable top-level windows of a process, bottom to top of the stack.
    QList<Window> topLevelWindows(qint64 pid) const;
    // The process's icon embedded in the tray, if any.
    bool trayIcon(qint64 pid, Window* icon) const;
    bool waitForTrayIcon(qint64 pid, Window* icon, int timeoutMs = 30000) const;

    // Asks a window to close, as a window manager's close button does.
    void closeWindow(unsigned long window) const;

    bool xdotool(const QStringList& arguments) const;
    bool click(QPoint at, int button = 1) const;
    bool key(const QString& keys) const;
    // Saves the whole screen as <directory>/<name>.png and returns the path.
    QString screenshot(const QString& name) const;

  private:
    QList<unsigned long> viewableTree(unsigned long window) const;
    qint64 windowPid(unsigned long window) const;
    Window describe(unsigned long window) const;

    QString screenshots;
    QProcess xvfb;
    QProcess trayer;
    _XDisplay* connection = nullptr;
    QString displayName;
    QString failure;
    bool up = false;
};
