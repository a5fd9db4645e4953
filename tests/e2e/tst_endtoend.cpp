// The real MireltoMixer on a real X display with a real notification area,
// driven by the mouse and keyboard as a user would, against the virtual RV2.
// Screenshots of every step are kept in the build tree.

#include "audioservice.h"
#include "control_codes.h"
#include "mixerprocess.h"
#include "shellworld.h"
#include "xsession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// Positions in the tray menu: Quit, separator, Setup, Main Window, Upgrade Firmware.
constexpr int kQuitEntry = 1;
constexpr int kSetupEntry = 2;
constexpr int kMainWindowEntry = 3;
constexpr int kUpgradeEntry = 4;

const char kPanelFound[] = "Device found with PID: 2";

// Long enough for a loaded machine; only a failing test waits that long.
constexpr int kWaitMs = 15000;

// The bounding boxes of the areas (8-connected) of the colours that `wanted`
// accepts in a part of the screen.
QList<QRect> areasOf(const QImage& screen, const QRect& part, const std::function<bool(QRgb)>& wanted) {
    const auto matches = [&](int x, int y) { return wanted(screen.pixel(x, y)); };
    QList<QRect> areas;
    QVector<bool> seen(part.width() * part.height());
    const auto index = [&](int x, int y) { return (y - part.top()) * part.width() + (x - part.left()); };
    for (int y = part.top(); y <= part.bottom(); ++y) {
        for (int x = part.left(); x <= part.right(); ++x) {
            if (seen[index(x, y)] || !matches(x, y)) {
                continue;
            }
            QRect box(x, y, 1, 1);
            QList<QPoint> pending{{x, y}};
            seen[index(x, y)] = true;
            while (!pending.isEmpty()) {
                const QPoint p = pending.takeLast();
                box = box.united(QRect(p, QSize(1, 1)));
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const QPoint n(p.x() + dx, p.y() + dy);
                        if (part.contains(n) && !seen[index(n.x(), n.y())] && matches(n.x(), n.y())) {
                            seen[index(n.x(), n.y())] = true;
                            pending.append(n);
                        }
                    }
                }
            }
            areas.append(box);
        }
    }
    return areas;
}

std::function<bool(QRgb)> exactly(QRgb colour) {
    return [colour](QRgb pixel) { return (pixel & 0xffffff) == (colour & 0xffffff); };
}

QList<QRect> sizedBetween(const QList<QRect>& areas, int minWidth, int maxWidth, int minHeight) {
    QList<QRect> found;
    for (const QRect& area : areas) {
        if (area.width() >= minWidth && area.width() <= maxWidth && area.height() >= minHeight) {
            found.append(area);
        }
    }
    std::sort(found.begin(), found.end(),
              [](const QRect& a, const QRect& b) { return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y(); });
    return found;
}

// The level bars: a 6-pixel clip light (#ff1111 when lit), peak marks 6 x 2
// in white, bars drawn in the knob green, the gain-arc yellow and the 20dB
// orange.
constexpr QRgb kClipLight = qRgb(0xff, 0x11, 0x11);
constexpr QRgb kPeakMark = qRgb(0xff, 0xff, 0xff);

QList<QRect> clipLights(const QImage& screen, const QRect& area) {
    QList<QRect> lights;
    for (const QRect& light : areasOf(screen, area, exactly(kClipLight))) {
        if (light.size() == QSize(6, 6)) {
            lights.append(light);
        }
    }
    return lights;
}

QList<QRect> peakMarks(const QImage& screen, const QRect& area) {
    QList<QRect> marks;
    for (const QRect& mark : areasOf(screen, area, exactly(kPeakMark))) {
        if (mark.size() == QSize(6, 2)) {
            marks.append(mark);
        }
    }
    return marks;
}

// Rows of the bar under a clip light that are lit in one of the bar colours.
int barRows(const QImage& screen, const QRect& light, int height) {
    int rows = 0;
    const int x = light.center().x();
    for (int y = light.bottom() + 1; y <= light.bottom() + height && y < screen.height(); ++y) {
        const QRgb pixel = screen.pixel(x, y) & 0xffffff;
        if (pixel == (qRgb(0x00, 0xff, 0x7f) & 0xffffff) || pixel == (qRgb(0xf1, 0xfa, 0x8c) & 0xffffff) ||
            pixel == (qRgb(0xff, 0x7f, 0x00) & 0xffffff) || pixel == (kPeakMark & 0xffffff)) {
            ++rows;
        }
    }
    return rows;
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void onlyTrayIconAfterStart();
    void clickShowsRv2Panel();
    void rightClickOpensMenuOnly();
    void closingWindowsKeepsProgramRunning();
    void wheelOnGainKnobReachesDevice();
    void metersFollowGeneratorLevels();
    void unplugAndReplug();
    void settingsBufferSizeLowersLatency();
    void hostControlPanelRequestAndReset();
    void firmwareUpgradeFromTray();
    void quitEndsProgram();

  private:
    QString shot(const QString& step) const;
    // Starts the mixer and waits for its tray icon; empty, or what went wrong.
    QString startMixer();
    // The mixer's window titled `prefix`..., once it is on screen.
    bool waitForWindow(const QString& prefix, XSession::Window* window, int timeoutMs = 20000) const;
    bool showMainWindow(XSession::Window* window);
    bool chooseFromTrayMenu(int entry);
    // Where the tray shows the icon now (the tray may move it as it settles).
    QPoint trayIconCentre() const;
    QString deviceFirmware() const;

    std::unique_ptr<ShellWorld> world;
    std::unique_ptr<XSession> session;
    std::unique_ptr<AudioService> service;
    std::unique_ptr<QTemporaryDir> temp;
    std::unique_ptr<MixerProcess> mixer;
    XSession::Window trayIcon;
    QString driverFolder;
};

void EndToEndTest::init() {
    world = std::make_unique<ShellWorld>();
    session = std::make_unique<XSession>(MIRELTO_SCREENSHOT_DIR);
    if (!session->isUp()) {
        QSKIP(qPrintable("no X display for the end-to-end test: " + session->error()));
    }
    world->control().plug("RV2");
    service = std::make_unique<AudioService>();
    QVERIFY(service->isReady());
    const QString failure = startMixer();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void EndToEndTest::cleanup() {
    if (mixer) {
        shot("last");
        if (QTest::currentTestFailed()) {
            const QStringList log = mixer->log();
            qInfo("mixer's last lines:\n%s",
                  qPrintable(log.mid(std::max<qsizetype>(0, log.size() - 30)).join('\n')));
        }
    }
    mixer.reset();
    if (!driverFolder.isEmpty()) {
        QDir(driverFolder).removeRecursively();
    }
    service.reset();
    session.reset();
    temp.reset();
    world.reset();
}

QString EndToEndTest::shot(const QString& step) const {
    return session->screenshot(QString(QTest::currentTestFunction()) + "-" + step);
}

QString EndToEndTest::startMixer() {
    temp = std::make_unique<QTemporaryDir>();
    QProcessEnvironment environment = session->environment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("LC_ALL", "en_US.UTF-8");
    // The instance guard's keys live in the temporary folder.
    environment.insert("TMPDIR", temp->path());
    // Sanitizer builds: what the desktop libraries keep until exit is theirs.
    environment.insert("LSAN_OPTIONS", "suppressions=" MIRELTO_LSAN_SUPPRESSIONS);
    mixer = std::make_unique<MixerProcess>(environment);
    if (!mixer->waitForLine("Settings dialog created.")) {
        return "the mixer did not start:\n" + mixer->log().join('\n');
    }
    if (!session->waitForTrayIcon(mixer->pid(), &trayIcon)) {
        return "the mixer's icon did not appear in the tray";
    }
    return {};
}

bool EndToEndTest::waitForWindow(const QString& prefix, XSession::Window* window, int timeoutMs) const {
    return QTest::qWaitFor(
        [&] {
            for (const XSession::Window& candidate : session->topLevelWindows(mixer->pid())) {
                if (!candidate.overrideRedirect && candidate.title.startsWith(prefix)) {
                    *window = candidate;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

QPoint EndToEndTest::trayIconCentre() const {
    XSession::Window icon;
    return session->trayIcon(mixer->pid(), &icon) ? icon.geometry.center() : trayIcon.geometry.center();
}

bool EndToEndTest::showMainWindow(XSession::Window* window) {
    return mixer->waitForLine(kPanelFound) && session->click(trayIconCentre()) &&
           waitForWindow("Mirelto RV2 - FW: ", window);
}

bool EndToEndTest::chooseFromTrayMenu(int entry) {
    if (!session->click(trayIconCentre(), 3)) {
        return false;
    }
    const bool menuShown = QTest::qWaitFor(
        [&] {
            for (const XSession::Window& window : session->topLevelWindows(mixer->pid())) {
                if (window.overrideRedirect) {
                    return true;
                }
            }
            return false;
        },
        kWaitMs);
    if (!menuShown) {
        return false;
    }
    // The menu takes the keyboard only once it is on screen.
    QTest::qWait(300);
    shot(QString("menu-%1").arg(entry));
    QStringList keys(entry, "Down");
    keys << "Return";
    return session->key(keys.join(' '));
}

QString EndToEndTest::deviceFirmware() const {
    return QString::fromStdString(world->control().device()["firmwareVersion"].get<std::string>());
}

void EndToEndTest::onlyTrayIconAfterStart() {
    QTest::qWait(1500);
    shot("started");

    QVERIFY(trayIcon.geometry.width() > 0);
    QVERIFY(session->topLevelWindows(mixer->pid()).isEmpty());
}

void EndToEndTest::clickShowsRv2Panel() {
    XSession::Window window;

    QVERIFY(showMainWindow(&window));
    QTest::qWait(300);
    const QImage screen(shot("window"));
    QVERIFY(!screen.isNull());

    QCOMPARE(window.title, "Mirelto RV2 - FW: " + deviceFirmware());
    QVERIFY(mixer->log().contains("Adding rv2 widget to layout."));

    // The panel as a person sees it. A dial's face is a disc of rgb(30, 30, 30)
    // (about 84 pixels across on the 120-pixel dials, 51 on the 70-pixel ones);
    // a button's background is #1b1e23, 80 pixels wide; the separator a line
    // of grey. RV2 has four large dials, two small ones and ten buttons (RV2 MAX
    // two more, RV1 and QS fewer dials).
    const QRect area = window.geometry.intersected(screen.rect());
    const QList<QRect> faces = areasOf(screen, area, exactly(qRgb(30, 30, 30)));
    const QList<QRect> dials = sizedBetween(faces, 75, 95, 75);
    const QList<QRect> phoneDials = sizedBetween(faces, 42, 60, 42);
    const QList<QRect> buttons =
        sizedBetween(areasOf(screen, area, exactly(qRgb(0x1b, 0x1e, 0x23))), 76, 82, 10);
    QCOMPARE(dials.size(), 4);
    QCOMPARE(phoneDials.size(), 2);
    QCOMPARE(buttons.size(), 10);
    // The sunken line of the separator is drawn in a neutral grey.
    const auto grey = [](QRgb pixel) {
        return qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel) && qRed(pixel) >= 0x40 &&
               qRed(pixel) <= 0x80;
    };
    const QList<QRect> separators = sizedBetween(areasOf(screen, area, grey), 1, 2, 150);
    QCOMPARE(separators.size(), 1);
    // MIC1 and MIC2 left of the separator, SPEAKER and HEADPHONE right of it.
    QVERIFY(dials[1].right() < separators[0].left() && separators[0].right() < dials[2].left());

    // Each button belongs to the strip of the nearest large dial.
    QList<QRect> strips[4];
    for (const QRect& button : buttons) {
        int nearest = 0;
        for (int i = 1; i < 4; ++i) {
            if (std::abs(dials[i].center().x() - button.center().x()) <
                std::abs(dials[nearest].center().x() - button.center().x())) {
                nearest = i;
            }
        }
        QVERIFY(button.top() > dials[nearest].bottom());
        strips[nearest].append(button);
    }
    for (int input = 0; input < 2; ++input) {
        // 20dB, 48V and DIRECT, one under the other.
        QCOMPARE(strips[input].size(), 3);
        std::sort(strips[input].begin(), strips[input].end(),
                  [](const QRect& a, const QRect& b) { return a.y() < b.y(); });
        QVERIFY(strips[input][0].bottom() < strips[input][1].top());
        QVERIFY(strips[input][1].bottom() < strips[input][2].top());
    }
    for (int output = 2; output < 4; ++output) {
        // MUTE beside DIM or the source switch, the phone level dial below them.
        QCOMPARE(strips[output].size(), 2);
        QCOMPARE(strips[output][0].y(), strips[output][1].y());
        const QRect& phone = phoneDials[output - 2];
        QVERIFY(phone.top() > strips[output][0].bottom());
        QVERIFY(std::abs(phone.center().x() - dials[output].center().x()) < dials[output].width());
    }

    // The middle button under MIC1's dial switches 48 V on input 1.
    QVERIFY(!world->control().device()["mics"][0]["phantom"].get<bool>());
    QVERIFY(session->click(strips[0][1].center()));
    world->control().waitFor(
        [](const nlohmann::json& state) { return state["mics"][0]["phantom"].get<bool>(); },
        std::chrono::seconds(15));
    QVERIFY(mixer->waitForLine("Mic 48V switched for channel 1."));
    shot("phantom-on");
}

void EndToEndTest::rightClickOpensMenuOnly() {
    QVERIFY(mixer->waitForLine(kPanelFound));

    QVERIFY(session->click(trayIconCentre(), 3));

    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<XSession::Window> windows = session->topLevelWindows(mixer->pid());
            return windows.size() == 1 && windows[0].overrideRedirect;
        },
        kWaitMs));
    QTest::qWait(300);
    shot("menu");
    const QList<XSession::Window> windows = session->topLevelWindows(mixer->pid());
    QCOMPARE(windows.size(), 1);
    QVERIFY(windows[0].overrideRedirect);
    QVERIFY(session->key("Escape"));
    QVERIFY(QTest::qWaitFor([&] { return session->topLevelWindows(mixer->pid()).isEmpty(); }, kWaitMs));
}

void EndToEndTest::closingWindowsKeepsProgramRunning() {
    XSession::Window window;
    QVERIFY(showMainWindow(&window));
    QVERIFY(chooseFromTrayMenu(kSetupEntry));
    XSession::Window dialog;
    QVERIFY(waitForWindow("Settings", &dialog));
    shot("both-open");

    session->closeWindow(window.id);
    session->closeWindow(dialog.id);

    QVERIFY(QTest::qWaitFor([&] { return session->topLevelWindows(mixer->pid()).isEmpty(); }, kWaitMs));
    QTest::qWait(500);
    shot("closed");
    QVERIFY(mixer->running());
    XSession::Window icon;
    QVERIFY(session->trayIcon(mixer->pid(), &icon));

    // The window comes back as it was, its panel still there.
    QVERIFY(chooseFromTrayMenu(kMainWindowEntry));
    QVERIFY(waitForWindow("Mirelto RV2 - FW: ", &window));
    QTest::qWait(300);
    shot("shown-again");
    QCOMPARE(mixer->count("Adding rv2 widget to layout."), 1);
}

void EndToEndTest::wheelOnGainKnobReachesDevice() {
    XSession::Window window;
    QVERIFY(showMainWindow(&window));
    const QImage screen(shot("before-wheel"));
    QVERIFY(!screen.isNull());

    // The knobs write their value in #00ff7f; on the RV2 panel the leftmost of
    // them is MIC1's gain knob, the value written at its centre.
    QPoint knob(-1, -1);
    const QRect area = window.geometry.intersected(screen.rect());
    for (int x = area.left(); x <= area.right() && knob.x() < 0; ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (screen.pixelColor(x, y) == QColor("#00ff7f")) {
                knob = QPoint(x + 3, y);
                break;
            }
        }
    }
    QVERIFY2(knob.x() >= 0, "no knob found on the panel");
    const int commands = world->control().device()["commandCount"].get<int>();

    QVERIFY(session->click(knob, 4));

    world->control().waitFor(
        [&](const nlohmann::json& state) { return state["commandCount"].get<int>() > commands; },
        std::chrono::seconds(15));
    QTest::qWait(500);
    shot("after-wheel");
    // One wheel step, one packet: setMicVolume(1, 2 x 1 dB), op 0x07, value 2 on channel 1.
    const auto device = world->control().device();
    QCOMPARE(device["commandCount"].get<int>(), commands + 1);
    const QString lastPacket = QString::fromStdString(device["lastCommandPackets"].back().get<std::string>());
    QCOMPARE(lastPacket, QString("01070002010200") + QString(60, '0'));
    QCOMPARE(device["mics"][0]["channel"].get<int>(), 1);
    QVERIFY(device["mics"][0]["gainDb"].get<double>() > 0.0);
}

void EndToEndTest::metersFollowGeneratorLevels() {
    XSession::Window window;
    QVERIFY(showMainWindow(&window));
    const devsim::Control& control = world->control();
    control.set("meter-interval", "20");
    const auto generate = [&](double mic1, double mic2) {
        control.generator("0", "sine", 1000, mic1);
        control.generator("1", "sine", 1000, mic2);
        control.waitFor([&](const nlohmann::json& d) {
            return d["inputLevelsDb"][0] == mic1 && d["inputLevelsDb"][1] == mic2;
        });
    };
    control.generator("2", "sine", 1000, -20.0);
    control.generator("3", "sine", 1000, -20.0);

    // MIC1 at full scale, MIC2 at -6 dBFS; past the next meter read.
    generate(0.0, -6.0);
    QVERIFY(mixer->waitForLine("Adding rv2 widget to layout."));
    QTest::qWait(800);
    const QImage full(shot("full-scale"));
    QVERIFY(!full.isNull());
    const QRect area = window.geometry.intersected(full.rect());
    QList<QRect> lights = clipLights(full, area);
    QCOMPARE(lights.size(), 1);
    const QRect mic1Light = lights[0];
    const int fullRows = barRows(full, mic1Light, 200);
    QVERIFY2(fullRows > 100, qPrintable(QString::number(fullRows)));

    // Both drop: the bars fall at their release, the peaks hold and the clip stays lit.
    generate(-24.0, -30.0);
    QTest::qWait(700);
    const QImage falling(shot("falling"));
    QCOMPARE(clipLights(falling, area).size(), 1);
    // MIC1's peak mark stands apart, above its falling bar.
    const QList<QRect> marks = peakMarks(falling, area);
    QVERIFY2(std::any_of(marks.begin(), marks.end(),
                         [&](const QRect& mark) {
                             return mark.x() == mic1Light.x() &&
                                    (falling.pixel(mark.center().x(), mark.bottom() + 1) & 0xffffff) ==
                                        (qRgb(0x1b, 0x1e, 0x23) & 0xffffff);
                         }),
             "no peak mark above MIC1's falling bar");
    const int fallingRows = barRows(falling, mic1Light, 200);
    QVERIFY2(fallingRows < fullRows, qPrintable(QString("%1 of %2").arg(fallingRows).arg(fullRows)));

    // At rest on the new levels: -24 dBFS fills 36 of every 60 parts of the scale.
    QTest::qWait(3000);
    const QImage rest(shot("at-rest"));
    QCOMPARE(clipLights(rest, area).size(), 1);
    const int restRows = barRows(rest, mic1Light, 200);
    QVERIFY2(restRows < fallingRows, qPrintable(QString("%1 after %2").arg(restRows).arg(fallingRows)));
    QVERIFY2(std::abs(restRows - fullRows * 36 / 60) <= 2,
             qPrintable(QString("%1 rows at -24 dBFS, %2 at full scale").arg(restRows).arg(fullRows)));

    // A click puts the clip light out.
    QVERIFY(session->click(mic1Light.center()));
    QTest::qWait(300);
    const QImage cleared(shot("clip-cleared"));
    QVERIFY(clipLights(cleared, area).isEmpty());
}

void EndToEndTest::unplugAndReplug() {
    XSession::Window window;
    QVERIFY(showMainWindow(&window));
    shot("panel");

    QElapsedTimer sinceUnplug;
    world->control().unplugAll();
    sinceUnplug.start();
    QVERIFY(mixer->waitForLine("Cleared all widgets from base layout."));
    const qint64 lostAfterMs = sinceUnplug.elapsed();
    QTest::qWait(300);
    shot("unplugged");
    qInfo("panel replaced by the not-connected label %lld ms after the unplug", lostAfterMs);
    QCOMPARE(mixer->count("Meter driver handle deleted."), 1);
    // Three failed reads of the 400 ms watch, and no more.
    QCOMPARE(mixer->log().filter("Error reading device PID from driver, error count:").size(), 3);

    world->control().plug("RV2");
    QVERIFY(mixer->waitForLine(kPanelFound, 2));
    QTest::qWait(300);
    shot("replugged");
    QVERIFY(waitForWindow("Mirelto RV2 - FW: ", &window));
}

void EndToEndTest::settingsBufferSizeLowersLatency() {
    world->control().set("usb-latency", "24");

    QVERIFY(chooseFromTrayMenu(kSetupEntry));
    XSession::Window dialog;
    QVERIFY(waitForWindow("Settings", &dialog));
    QVERIFY(mixer->waitForLine(kPanelFound));
    shot("dialog");
    // The buffer size box has the focus: typing picks the item.
    QVERIFY(session->key("6"));

    const auto device = world->control().waitFor(
        [](const nlohmann::json& state) { return state["bufferSize"].get<int>() == 64; },
        std::chrono::seconds(15));
    shot("64-samples");
    QCOMPARE(device["usbLatency"].get<int>(), 8);
    QCOMPARE(device["audioStarted"].get<bool>(), true);
    const QString settingsFile =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/MireltoMixer/setting.ini";
    QSettings saved(settingsFile, QSettings::IniFormat);
    QCOMPARE(saved.value("Audio/BufferSize").toString(), QString("64"));
    QCOMPARE(saved.value("USB/LatencySize").toString(), QString("8"));
}

void EndToEndTest::hostControlPanelRequestAndReset() {
    XSession::Window window;
    QVERIFY(showMainWindow(&window));
    // A private registry with the driver installed in a folder of its own and
    // registered, as an installer leaves it; the registered path is lower-cased.
    driverFolder = QString("/tmp/Mirelto E2E Driver-%1").arg(QCoreApplication::applicationPid());
    QVERIFY(QDir().mkpath(driverFolder));
    const QString module = driverFolder + "/MireltoASIO.dll";
    QVERIFY(QFile::copy(MIRELTO_ASIO_DRIVER_PATH, module));
    QProcessEnvironment environment = session->environment();
    environment.insert("MIRELTO_REGISTRY_FILE", temp->filePath("registry.txt"));
    QProcess host;
    host.setProcessEnvironment(environment);
    host.start(MIRELTO_ASIO_HOST_PATH, {"register", module});
    QVERIFY(host.waitForFinished(30000));
    QCOMPARE(host.exitCode(), 0);

    // The host streams and, two seconds in, asks for the control panel as a
    // user's click would; it follows reset requests as hosts do.
    host.start(MIRELTO_ASIO_HOST_PATH, {"stream", "Mirelto Audio", "--seconds", "10", "--follow-resets",
                                        "--control-panel-after", "2", "--json"});
    QVERIFY(host.waitForStarted());
    QVERIFY(mixer->waitForLine("Received signal from pipe thread to show settings window."));
    XSession::Window dialog;
    QVERIFY(waitForWindow("Settings", &dialog));
    QTest::qWait(300);
    shot("control-panel");
    const QList<XSession::Window> stack = session->topLevelWindows(mixer->pid());
    QVERIFY(!stack.isEmpty());
    QCOMPARE(stack.last().id, dialog.id);

    // "OK" is the dialog's default button.
    QVERIFY(session->key("Return"));
    QVERIFY(mixer->waitForLine("ASIO reset signal sent successfully."));
    QVERIFY(QTest::qWaitFor([&] { return session->topLevelWindows(mixer->pid()).size() == 1; }, kWaitMs));
    shot("after-ok");

    QVERIFY(host.waitForFinished(60000));
    const QJsonObject report = QJsonDocument::fromJson(host.readAllStandardOutput()).object();
    QCOMPARE(host.exitCode(), 0);
    QCOMPARE(report.value("controlPanel").toString(), QString("ASE_OK"));
    QVERIFY(report.value("resetRequests").toInt() >= 1);
    QVERIFY(report.value("resetsFollowed").toInt() >= 1);
    // The restarted host told the mixer its size again.
    const QStringList received = mixer->log().filter("Received data from pipe: 8 ");
    QVERIFY2(received.size() >= 3, qPrintable(received.join('\n')));
}

void EndToEndTest::firmwareUpgradeFromTray() {
    XSession::Window window;
    QVERIFY(showMainWindow(&window));
    world->control().set("reboot-delay", "1500");
    const int generation = world->control().device()["generation"].get<int>();

    QVERIFY(chooseFromTrayMenu(kUpgradeEntry));
    // The upgrade asks first, with No as the default: the pointer over the
    // question gives it the keys, Alt+Y answers Yes.
    XSession::Window question;
    QVERIFY(waitForWindow("Upgrade Firmware", &question));
    shot("upgrade-question");
    QVERIFY(session->xdotool({"mousemove", QString::number(question.geometry.center().x()),
                              QString::number(question.geometry.center().y())}));
    QVERIFY(session->key("alt+y"));

    QVERIFY(mixer->waitForLine("Cleared all widgets from base layout."));
    // Then it tells how the upgrade began; Return closes that box.
    XSession::Window outcome;
    QVERIFY(waitForWindow("Upgrade Firmware", &outcome));
    QVERIFY(session->xdotool({"mousemove", QString::number(outcome.geometry.center().x()),
                              QString::number(outcome.geometry.center().y())}));
    QVERIFY(session->key("Return"));
    shot("rebooting");
    QVERIFY(mixer->waitForLine(kPanelFound, 2, 15000));
    QCOMPARE(world->control().device()["generation"].get<int>(), generation + 1);
    QTest::qWait(300);
    shot("found-again");
    QVERIFY(waitForWindow("Mirelto RV2 - FW: ", &window));
}

void EndToEndTest::quitEndsProgram() {
    XSession::Window window;
    QVERIFY(showMainWindow(&window));
    const qint64 pid = mixer->pid();

    QVERIFY(chooseFromTrayMenu(kQuitEntry));

    QVERIFY(mixer->finished());
    QCOMPARE(mixer->exitCode(), 0);
    QVERIFY(mixer->log().contains("Settings dialog closed and resources cleaned up."));
    QVERIFY(mixer->log().contains("Pipe closed."));
    XSession::Window icon;
    QVERIFY(!session->trayIcon(pid, &icon));
    shot("quit");
}

QTEST_GUILESS_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
