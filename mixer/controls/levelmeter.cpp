#include "levelmeter.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Zones of the bar: low up to −18 dBFS, high up to −6, top above.
constexpr double kHighFromDb = -18.0;
constexpr double kTopFromDb = -6.0;
constexpr int kClipGap = 2;
constexpr int kPeakThickness = 2;

qint64 steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

LevelMeter::LevelMeter(QWidget* parent, Clock meterClock)
    : QWidget(parent), clock(meterClock ? std::move(meterClock) : Clock(steadyMilliseconds)) {
    // The meter fills all of itself, so a repaint never reaches what lies under it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setToolTip(tr("Click to reset the clip light."));
    const qint64 now = clock();
    barSince = now;
    peakSince = now;
}

double LevelMeter::onScale(double dbfs) {
    if (std::isnan(dbfs)) {
        return kFloorDb;
    }
    return std::clamp(dbfs, kFloorDb, 0.0);
}

double LevelMeter::fallen(double fromDb, qint64 since, double restDb, qint64 now) {
    const double elapsedSeconds = static_cast<double>(std::max<qint64>(0, now - since)) / 1000.0;
    return std::max(restDb, fromDb - kReleaseDbPerSecond * elapsedSeconds);
}

double LevelMeter::barAt(qint64 now) const {
    return fallen(barFromDb, barSince, readDb, now);
}

double LevelMeter::peakAt(qint64 now) const {
    const double bar = barAt(now);
    if (now - peakSince < kPeakHoldMs) {
        return std::max(bar, peakHeldDb);
    }
    return fallen(peakHeldDb, peakSince + kPeakHoldMs, bar, now);
}

bool LevelMeter::movingAt(qint64 now) const {
    const double bar = barAt(now);
    return bar > readDb || peakAt(now) > bar;
}

double LevelMeter::barDb() const {
    return barAt(clock());
}

double LevelMeter::peakDb() const {
    return peakAt(clock());
}

void LevelMeter::setLevel(double dbfs) {
    const qint64 now = clock();
    const double barBefore = barAt(now);
    const double peakBefore = peakAt(now);

    const double level = onScale(dbfs);
    readDb = level;
    // A lower read does not pull the bar down at once: it keeps falling from
    // where it stands. A higher one lifts it.
    barFromDb = std::max(level, barBefore);
    barSince = now;
    if (level >= peakBefore) {
        peakHeldDb = level;
        peakSince = now;
    }
    // Full scale is where the device's samples are clamped; the magnitude of the
    // most negative sample even lies a little above it.
    if (dbfs >= 0.0) {
        clipLatched = true;
    }

    updateIfChanged(now);
    animate();
}

void LevelMeter::clearClip() {
    clipLatched = false;
    updateIfChanged(clock());
}

// Linear in dB: equal steps of level take equal steps of height.
int LevelMeter::rowOf(double db) const {
    const int top = std::min(width(), height() / 4) + kClipGap;
    return top + static_cast<int>(std::lround((db / kFloorDb) * (height() - top)));
}

void LevelMeter::updateIfChanged(qint64 now) {
    const int barRow = rowOf(barAt(now));
    const int peakRow = rowOf(peakAt(now));
    if (barRow != drawnBarRow || peakRow != drawnPeakRow || clipLatched != drawnClip) {
        drawnBarRow = barRow;
        drawnPeakRow = peakRow;
        drawnClip = clipLatched;
        update();
    }
}

void LevelMeter::animate() {
    if (frameTimer == 0 && movingAt(clock())) {
        frameTimer = startTimer(kFrameMs, Qt::PreciseTimer);
    }
}

void LevelMeter::timerEvent(QTimerEvent* event) {
    if (event->timerId() != frameTimer) {
        QWidget::timerEvent(event);
        return;
    }
    const qint64 now = clock();
    updateIfChanged(now);
    // The frame just asked for draws the resting state, so the timer can go.
    if (!movingAt(now)) {
        killTimer(frameTimer);
        frameTimer = 0;
    }
}

QSize LevelMeter::sizeHint() const {
    return {6, 120};
}

void LevelMeter::mousePressEvent(QMouseEvent* event) {
    clearClip();
    event->accept();
}

void LevelMeter::paintEvent(QPaintEvent*) {
    const qint64 now = clock();
    const double bar = barAt(now);
    const double peak = peakAt(now);
    drawnBarRow = rowOf(bar);
    drawnPeakRow = rowOf(peak);
    drawnClip = clipLatched;

    QPainter painter(this);
    painter.fillRect(rect(), troughColor);

    // The clip light: a square at the top, as wide as the bar.
    const int side = std::min(width(), height() / 4);
    painter.fillRect(QRect(0, 0, width(), side), clipLatched ? clipColor : clipOffColor);

    if (height() - side - kClipGap <= 0) {
        return;
    }
    const int bottom = height();
    const int barTop = drawnBarRow;
    const struct {
        double fromDb;
        double toDb;
        const QColor& color;
    } zones[] = {
        {kFloorDb, kHighFromDb, lowColor}, {kHighFromDb, kTopFromDb, highColor}, {kTopFromDb, 0.0, topColor}};
    for (const auto& zone : zones) {
        if (bar <= zone.fromDb) {
            break;
        }
        const int zoneBottom = zone.fromDb <= kFloorDb ? bottom : rowOf(zone.fromDb);
        const int zoneTop = std::max(barTop, rowOf(zone.toDb));
        painter.fillRect(QRect(0, zoneTop, width(), zoneBottom - zoneTop), zone.color);
    }
    if (peak > kFloorDb) {
        const int y = std::min(drawnPeakRow, bottom - kPeakThickness);
        painter.fillRect(QRect(0, y, width(), kPeakThickness), peakColor);
    }
}
