/*
 * Runs a headless X server with a system tray for end-to-end tests, then inspects and drives
 * windows on it. The constructor starts Xvfb, reads the display number it reports, opens one Xlib
 * connection and starts trayer. It sets `failure` and returns at the first step that fails, and
 * sets `up` only once the tray selection has an owner. Window queries use that connection and
 * match windows to a process by `_NET_WM_PID`. Input and screenshots run xdotool and import with
 * `environment()`, so they reach this server and not the host display.
 */
#include "xsession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// One limit, used for each startup wait: process start, Xvfb's display line and the tray selection
// owner.
constexpr int kStartTimeoutMs = 30000;

// Reads one property of `window`; empty when it is missing.
QByteArray property(Display* display, ::Window window, const char* name, Atom type, int* format = nullptr) {
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    QByteArray value;
    // Reads up to 1024 32-bit units from offset 0 and does not delete the property; when the
    // property is missing, `data` stays null and an empty array is returned.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type,
                           &actualType, &actualFormat, &items, &remaining, &data) == Success &&
        data != nullptr) {
        // Xlib hands format-32 data back as an array of C `long`, so on a 64-bit build one
        // CARDINAL takes 8 bytes, not 4; formats 8 and 16 give 1 and 2 bytes per item.
        const int unit = actualFormat == 32 ? static_cast<int>(sizeof(long)) : actualFormat / 8;
        value = QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(items) * unit);
        if (format != nullptr) {
            *format = actualFormat;
        }
    }
    // Freed apart from the status check, so a buffer is released even when it is not copied.
    if (data != nullptr) {
        XFree(data);
    }
    return value;
}

// Replaces Xlib's default handler, which ends the program; a request on a window that has just
// vanished then only makes that call report failure.
int ignoreErrors(Display*, XErrorEvent*) {
    // Windows come and go while the tree is walked.
    return 0;
}

} // namespace

XSession::XSession(const QString& screenshotDirectory) : screenshots(screenshotDirectory) {
    QDir().mkpath(screenshots);
    // Xvfb picks a free display number itself and writes it once it accepts clients.
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
    if (!xvfb.waitForStarted(kStartTimeoutMs)) {
        failure = "Xvfb cannot be started: " + xvfb.errorString();
        return;
    }
    // Wakes when a line is ready or Xvfb has exited; the second `canReadLine` tells these apart,
    // so an exit without output counts as failure.
    if (!QTest::qWaitFor([this] { return xvfb.canReadLine() || xvfb.state() != QProcess::Running; },
                         kStartTimeoutMs) ||
        !xvfb.canReadLine()) {
        failure = "Xvfb did not come up: " + QString::fromLocal8Bit(xvfb.readAllStandardError());
        return;
    }
    // Xvfb prints the bare number, so "99\n" becomes ":99".
    displayName = ":" + QString::fromLatin1(xvfb.readLine().trimmed());
    XSetErrorHandler(ignoreErrors);
    connection = XOpenDisplay(displayName.toLatin1().constData());
    if (connection == nullptr) {
        failure = "cannot connect to Xvfb on " + displayName;
        return;
    }

    // trayer inherits DISPLAY for this server and must start after the display is known.
    trayer.setProcessEnvironment(environment());
    trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    trayer.start("trayer",
                 {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "28",
                  "--SetDockType", "true", "--transparent", "false", "--tint", "0x3c4252", "--padding", "4"});
    if (!trayer.waitForStarted(kStartTimeoutMs)) {
        failure = "trayer cannot be started: " + trayer.errorString();
        return;
    }
    // The tray manager for screen 0 owns this selection; once it has an owner, icons can be
    // embedded.
    const Atom traySelection = XInternAtom(connection, "_NET_SYSTEM_TRAY_S0", False);
    if (!QTest::qWaitFor([&] { return XGetSelectionOwner(connection, traySelection) != 0; },
                         kStartTimeoutMs)) {
        failure = "trayer did not take the notification area";
        return;
    }
    up = true;
}

XSession::~XSession() {
    if (connection != nullptr) {
        XCloseDisplay(connection);
    }
    // trayer is stopped before Xvfb, so the client goes before its server; each gets 3 s after
    // terminate before it is killed.
    for (QProcess* process : {&trayer, &xvfb}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished(3000);
            }
        }
    }
}

QProcessEnvironment XSession::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", displayName);
    // Without WAYLAND_DISPLAY, a child started from a Wayland desktop falls back to this X
    // display.
    environment.remove("WAYLAND_DISPLAY");
    return environment;
}

qint64 XSession::windowPid(unsigned long window) const {
    int format = 0;
    const QByteArray value = property(connection, window, "_NET_WM_PID", XA_CARDINAL, &format);
    // A missing property or a format other than 32 gives 0, which no real process has.
    if (format != 32 || value.size() < static_cast<int>(sizeof(long))) {
        return 0;
    }
    return *reinterpret_cast<const long*>(value.constData());
}

// The title is empty without a UTF-8 `_NET_WM_NAME`. If the attributes cannot be read, geometry
// stays a null QRect.
XSession::Window XSession::describe(unsigned long window) const {
    Window described;
    described.id = window;
    described.title = QString::fromUtf8(
        property(connection, window, "_NET_WM_NAME", XInternAtom(connection, "UTF8_STRING", False)));
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(connection, window, &attributes)) {
        int x = 0;
        int y = 0;
        ::Window child = 0;
        // Translates the window's origin into root coordinates, so the rectangle can be used
        // directly for clicks.
        XTranslateCoordinates(connection, window, DefaultRootWindow(connection), 0, 0, &x, &y, &child);
        described.geometry = QRect(x, y, attributes.width, attributes.height);
        described.overrideRedirect = attributes.override_redirect;
    }
    return described;
}

// Depth first and pre-order: each viewable child comes right before its own viewable descendants,
// and unviewable subtrees are skipped whole.
QList<unsigned long> XSession::viewableTree(unsigned long window) const {
    QList<unsigned long> found;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(connection, window, &root, &parent, &children, &count)) {
        return found;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(connection, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
            found.append(children[i]);
            found.append(viewableTree(children[i]));
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

QList<XSession::Window> XSession::topLevelWindows(qint64 pid) const {
    QList<Window> windows;
    // Waits for the server to handle all requests sent so far, so the tree reflects them.
    XSync(connection, False);
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // Only direct children of the root are checked, so windows nested deeper are not found here.
    if (!XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count)) {
        return windows;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(connection, children[i], &attributes) &&
            attributes.map_state == IsViewable && windowPid(children[i]) == pid) {
            windows.append(describe(children[i]));
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return windows;
}

bool XSession::trayIcon(qint64 pid, Window* icon) const {
    XSync(connection, False);
    const ::Window rootWindow = DefaultRootWindow(connection);
    // The first viewable window of `pid` whose parent is not the root is taken as the embedded
    // icon.
    for (unsigned long window : viewableTree(rootWindow)) {
        if (windowPid(window) != pid) {
            continue;
        }
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(connection, window, &root, &parent, &children, &count) && children != nullptr) {
            XFree(children);
        }
        // Embedded into the tray rather than a window of its own.
        if (parent != rootWindow) {
            *icon = describe(window);
            return true;
        }
    }
    return false;
}

bool XSession::waitForTrayIcon(qint64 pid, Window* icon, int timeoutMs) const {
    // Embedded, and in the same place twice in a row: the tray has settled.
    QRect last;
    return QTest::qWaitFor(
        [&] {
            // The first poll compares against a null QRect, so settling needs at least two polls
            // with the same non-empty geometry, 100 ms apart.
            const bool settled = trayIcon(pid, icon) && icon->geometry.width() > 0 && icon->geometry == last;
            last = icon->geometry;
            if (!settled) {
                QTest::qWait(100);
            }
            return settled;
        },
        timeoutMs);
}

// Asks the client to close, as a window manager's close button would; the client may refuse or
// ignore it.
void XSession::closeWindow(unsigned long window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(connection, window, False, NoEventMask, &event);
    // Flushes, because nothing else on this connection may send the buffered event soon.
    XFlush(connection);
}

bool XSession::xdotool(const QStringList& arguments) const {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start("xdotool", arguments);
    // True only if xdotool exits normally with code 0 within 10 s.
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool XSession::click(QPoint at, int button) const {
    return xdotool(
        {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", QString::number(button)});
}

bool XSession::key(const QString& keys) const {
    // Space-separated keys become separate arguments: "ctrl+q Return" presses two keys 50 ms
    // apart.
    return xdotool(QStringList{"key", "--delay", "50"} + keys.split(' '));
}

QString XSession::screenshot(const QString& name) const {
    const QString path = screenshots + "/" + name + ".png";
    QProcess import;
    import.setProcessEnvironment(environment());
    import.start("import", {"-display", displayName, "-window", "root", path});
    import.waitForFinished(20000);
    // The path is returned even if import failed or timed out, so callers must check that the file
    // exists.
    return path;
}
