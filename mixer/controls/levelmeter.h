#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

// Slim vertical level meter of the device panels: a bar on a −60 … 0 dBFS scale,
// a peak-hold mark and a clip light at the top. It moves only on the levels the
// owner reads from the device: a read may raise the bar at once, but between
// reads the bar can only fall, towards the last read, at a fixed release. The
// peak mark holds for a while, then falls the same way. The clip light latches
// when a read reaches full scale and stays lit until the meter is clicked.
//
// Everything shown is a function of the last read and of the time since, so the
// animation only has to repaint: a frame timer runs while something falls and
// stops once the meter is at rest.
class LevelMeter : public QWidget {
    Q_OBJECT

  public:
    // Milliseconds of a steady clock; tests hand in their own.
    using Clock = std::function<qint64()>;

    static constexpr double kFloorDb = -60.0;
    static constexpr double kReleaseDbPerSecond = 20.0;
    static constexpr qint64 kPeakHoldMs = 1500;
    static constexpr int kFrameMs = 30;

    explicit LevelMeter(QWidget* parent = nullptr, Clock clock = {});

    // A level read from the device, in dBFS (negative infinity for silence).
    void setLevel(double dbfs);
    // Puts the clip light out, as a click does.
    void clearClip();

    // What the meter shows now, on its scale (kFloorDb … 0).
    double barDb() const;
    double peakDb() const;
    bool clipped() const { return clipLatched; }
    // Whether the frame timer runs.
    bool isAnimating() const { return frameTimer != 0; }

    // A dBFS value on the meter's scale: below the floor (silence included) and
    // not-a-number give the floor, anything above full scale gives 0.
    static double onScale(double dbfs);

    QSize sizeHint() const override;

    // Colours, written by the owner; read at the next repaint.
    QColor troughColor{QStringLiteral("#1b1e23")};
    QColor lowColor{QStringLiteral("#00ff7f")};
    QColor highColor{QStringLiteral("#f1fa8c")};
    QColor topColor{QStringLiteral("#ff7f00")};
    QColor peakColor{QStringLiteral("#ffffff")};
    QColor clipColor{QStringLiteral("#ff1111")};
    QColor clipOffColor{QStringLiteral("#3c2426")};

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    // Level on the scale at `now` of something that stood at `fromDb` at `since`
    // and falls towards `restDb` at the release.
    static double fallen(double fromDb, qint64 since, double restDb, qint64 now);
    double barAt(qint64 now) const;
    double peakAt(qint64 now) const;
    bool movingAt(qint64 now) const;
    void animate();
    // Pixel rows of the scale: where the bar's top and the peak mark lie.
    int rowOf(double db) const;
    // Repaints only if the bar, the mark or the light would be drawn differently.
    void updateIfChanged(qint64 now);

    Clock clock;
    // The last read, on the scale; the bar rests there.
    double readDb = kFloorDb;
    // Where the bar stood at the last read, and when.
    double barFromDb = kFloorDb;
    qint64 barSince = 0;
    // The highest level since the peak last fell to the bar, and when it was read.
    double peakHeldDb = kFloorDb;
    qint64 peakSince = 0;
    bool clipLatched = false;
    int frameTimer = 0;
    // What the last paint drew (or is about to draw, once asked for).
    int drawnBarRow = -1;
    int drawnPeakRow = -1;
    bool drawnClip = false;
};
