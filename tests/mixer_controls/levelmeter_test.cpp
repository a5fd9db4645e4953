/*
 * Checks a level meter widget against a clock that the tests advance by hand. A shared counter
 * feeds the meter's time source, so falls and holds can be checked without real waiting.
 * Table-driven cases replay reads and clock jumps and compare bar and peak after each step. Other
 * cases cover the clip latch and the click that clears it, when the frame timer starts and stops,
 * when repaints happen, and how many pixel rows a given level paints.
 */
#include "levelmeter.h"

#include <QImage>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace {

// Negative infinity, the decibel value of a zero amplitude; the meter shows it at the floor, as
// the silence row expects.
constexpr double kSilence = -std::numeric_limits<double>::infinity();

// One step of a meter's life: time passes, then maybe a read arrives, then the
// meter shows a bar and a peak mark.
struct Step {
    // Milliseconds added to the clock before this step's read; 0 makes the read land at the same
    // instant as the previous step.
    qint64 afterMs;
    // Empty means no setLevel call, so only time passes.
    std::optional<double> read;
    double bar;
    double peak;
};
using Steps = QList<Step>;

// A meter on a clock the test turns by hand.
struct ClockedMeter {
    // The members are built in declaration order, so now exists before meter's lambda copies it;
    // the copy keeps the counter alive for as long as the meter can call its time source.
    ClockedMeter() : now(std::make_shared<qint64>(0)), meter(nullptr, [t = now] { return *t; }) {}
    void advance(qint64 ms) { *now += ms; }

    std::shared_ptr<qint64> now;
    LevelMeter meter;
};

// Painted rows of a column of the meter, from the bottom up, that are not the trough.
int litRowsAbove(const QImage& image, int x, int from, const QColor& trough) {
    int rows = 0;
    // Counts unbroken non-trough pixels upward and stops at the first trough pixel, so a gap
    // between the bar and the clip light ends the count.
    for (int y = from; y >= 0 && image.pixelColor(x, y) != trough; --y) {
        ++rows;
    }
    return rows;
}

} // namespace

// Registers Steps as a metatype so addColumn<Steps> and QFETCH can carry it.
Q_DECLARE_METATYPE(Steps)

class LevelMeterTest : public QObject {
    Q_OBJECT

  private slots:
    void scaleAtItsEdges_data();
    void scaleAtItsEdges();
    void ballistics_data();
    void ballistics();
    void clipLatchesUntilClicked();
    void clickWithoutClipChangesNothing();
    void frameTimerRunsOnlyWhileSomethingFalls();
    void repaintsOnlyWhenAReadChangesWhatIsShown();
    void barHeightFollowsTheScale_data();
    void barHeightFollowsTheScale();
};

void LevelMeterTest::scaleAtItsEdges_data() {
    QTest::addColumn<double>("dbfs");
    QTest::addColumn<double>("shown");
    QTest::addColumn<bool>("clips");
    QTest::newRow("silence") << kSilence << -60.0 << false;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << -60.0 << false;
    QTest::newRow("below the floor") << -96.3 << -60.0 << false;
    QTest::newRow("floor") << -60.0 << -60.0 << false;
    QTest::newRow("middle") << -30.0 << -30.0 << false;
    // Just under 0 dBFS is shown as it is but does not clip; clipping starts at exactly 0.0.
    QTest::newRow("just under full scale") << -0.01 << -0.01 << false;
    QTest::newRow("full scale") << 0.0 << 0.0 << true;
    // The magnitude of the most negative sample, 2^31 against 2^31 - 1.
    QTest::newRow("above full scale") << 20.0 * std::log10(2147483648.0 / 2147483647.0) << 0.0 << true;
    QTest::newRow("far above") << 12.0 << 0.0 << true;
}

void LevelMeterTest::scaleAtItsEdges() {
    QFETCH(double, dbfs);
    QFETCH(double, shown);
    QFETCH(bool, clips);
    // Checks the static mapping directly, then through a fresh meter, where a first read with no
    // time passed sets bar and peak to the same value.
    QCOMPARE(LevelMeter::onScale(dbfs), shown);
    ClockedMeter clocked;
    clocked.meter.setLevel(dbfs);
    QCOMPARE(clocked.meter.barDb(), shown);
    QCOMPARE(clocked.meter.peakDb(), shown);
    QCOMPARE(clocked.meter.clipped(), clips);
}

void LevelMeterTest::ballistics_data() {
    QTest::addColumn<Steps>("steps");
    // Release 20 dB/s, peak held 1.5 s.
    QTest::newRow("lower read: the bar falls to it at the release") << Steps{
        {0, -10.0, -10.0, -10.0}, {0, -40.0, -10.0, -10.0}, {250, {}, -15.0, -10.0}, {250, {}, -20.0, -10.0},
        {1000, {}, -40.0, -10.0}, {500, {}, -40.0, -20.0},  {1000, {}, -40.0, -40.0}};
    // With no newer read the bar never climbs on its own, even over 5.4 s; only a read above it
    // lifts it.
    QTest::newRow("no rise between reads") << Steps{{0, -40.0, -40.0, -40.0},
                                                    {400, {}, -40.0, -40.0},
                                                    {5000, {}, -40.0, -40.0},
                                                    {0, -10.0, -10.0, -10.0}};
    // Trace: at 500 ms the bar has fallen from -6 to -16 and the -20 read becomes its target; at
    // 750 ms it would be -21, so it rests at -20. At 2750 ms the peak, released at 1500 ms, would
    // be -31 and is held at the bar.
    QTest::newRow("a read while falling stops the bar where it rests") << Steps{{0, -6.0, -6.0, -6.0},
                                                                                {0, -60.0, -6.0, -6.0},
                                                                                {500, -20.0, -16.0, -6.0},
                                                                                {250, {}, -20.0, -6.0},
                                                                                {2000, {}, -20.0, -20.0}};
    // By 500 ms the bar has fallen to -40; the -25 read raises both bar and peak at once.
    QTest::newRow("a higher read lifts the bar at once")
        << Steps{{0, -30.0, -30.0, -30.0}, {0, -50.0, -30.0, -30.0}, {500, -25.0, -25.0, -25.0}};
    // At 1499 ms and again at exactly 1500 ms the peak is still -6, so release starts only after
    // the hold; 500 ms later it reads -16.
    QTest::newRow("peak holds 1.5 s, then falls at the release down to the bar") << Steps{
        {0, -6.0, -6.0, -6.0}, {0, -30.0, -6.0, -6.0},  {1000, {}, -26.0, -6.0}, {499, {}, -30.0, -6.0},
        {1, {}, -30.0, -6.0},  {500, {}, -30.0, -16.0}, {500, {}, -30.0, -26.0}, {500, {}, -30.0, -30.0}};
    // The second -10 read at 1400 ms restarts the hold, so at 2800 ms the peak is still -10; by
    // 3400 ms it has fallen 0.5 s × 20 = 10 dB.
    QTest::newRow("a read up to the peak starts its hold again")
        << Steps{{0, -10.0, -10.0, -10.0}, {0, -40.0, -10.0, -10.0}, {1400, -10.0, -10.0, -10.0},
                 {0, -40.0, -10.0, -10.0}, {1400, {}, -38.0, -10.0}, {600, {}, -40.0, -20.0}};
    // Hold runs from 0 ms, the time of the -3 read: at 1750 ms the peak is 250 ms into its
    // release, -3 - 5 = -8.
    QTest::newRow("a lower read does not shorten the hold") << Steps{{0, -3.0, -3.0, -3.0},
                                                                     {0, -50.0, -3.0, -3.0},
                                                                     {1000, -12.0, -12.0, -3.0},
                                                                     {500, {}, -12.0, -3.0},
                                                                     {250, {}, -12.0, -8.0}};
    // Silence targets the -60 floor: the bar reads -40 at 1 s and -60 at 2 s, while the peak,
    // released at 1.5 s, reads -30.
    QTest::newRow("silence empties the bar, never below the floor") << Steps{{0, -20.0, -20.0, -20.0},
                                                                             {0, kSilence, -20.0, -20.0},
                                                                             {1000, {}, -40.0, -20.0},
                                                                             {1000, {}, -60.0, -30.0},
                                                                             {10000, {}, -60.0, -60.0}};
}

// Steps run on one meter and one clock, so each row's times add up; both values are compared
// within a tolerance rather than exactly.
void LevelMeterTest::ballistics() {
    QFETCH(Steps, steps);
    ClockedMeter clocked;
    for (int i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        clocked.advance(step.afterMs);
        if (step.read) {
            clocked.meter.setLevel(*step.read);
        }
        QVERIFY2(
            std::abs(clocked.meter.barDb() - step.bar) < 1e-9,
            qPrintable(
                QString("step %1: bar %2, expected %3").arg(i).arg(clocked.meter.barDb()).arg(step.bar)));
        QVERIFY2(
            std::abs(clocked.meter.peakDb() - step.peak) < 1e-9,
            qPrintable(
                QString("step %1: peak %2, expected %3").arg(i).arg(clocked.meter.peakDb()).arg(step.peak)));
    }
}

void LevelMeterTest::clipLatchesUntilClicked() {
    ClockedMeter clocked;
    LevelMeter& meter = clocked.meter;
    meter.resize(6, 120);
    meter.setLevel(-0.5);
    QVERIFY(!meter.clipped());
    meter.setLevel(0.0);
    QVERIFY(meter.clipped());
    // Lower reads and time do not put it out.
    meter.setLevel(-40.0);
    // A minute passes with no frames run, yet the latch holds.
    clocked.advance(60000);
    meter.setLevel(kSilence);
    QVERIFY(meter.clipped());

    QTest::mouseClick(&meter, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QVERIFY(!meter.clipped());
    // Cleared, it stays out until full scale comes again.
    meter.setLevel(-1.0);
    QVERIFY(!meter.clipped());
    meter.setLevel(3.0);
    QVERIFY(meter.clipped());
    // A click near the bottom clears the latch as well as one at the top.
    QTest::mouseClick(&meter, Qt::LeftButton, Qt::NoModifier, QPoint(3, 100));
    QVERIFY(!meter.clipped());
}

void LevelMeterTest::clickWithoutClipChangesNothing() {
    ClockedMeter clocked;
    LevelMeter& meter = clocked.meter;
    meter.resize(6, 120);
    meter.setLevel(-12.0);
    QTest::mouseClick(&meter, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QVERIFY(!meter.clipped());
    // A click does not touch bar or peak.
    QCOMPARE(meter.barDb(), -12.0);
    QCOMPARE(meter.peakDb(), -12.0);
}

void LevelMeterTest::frameTimerRunsOnlyWhileSomethingFalls() {
    ClockedMeter clocked;
    LevelMeter& meter = clocked.meter;
    QVERIFY(!meter.isAnimating());
    // Steady reads: nothing falls.
    meter.setLevel(-20.0);
    meter.setLevel(-20.0);
    QVERIFY(!meter.isAnimating());
    // Only a read below the bar starts the timer.
    meter.setLevel(-50.0);
    QVERIFY(meter.isAnimating());
    // Still falling: the frames go on.
    clocked.advance(1000);
    // qWait runs the event loop so real frames fire; at 1000 ms the bar is only at -40, still
    // above -50.
    QTest::qWait(3 * LevelMeter::kFrameMs);
    QVERIFY(meter.isAnimating());
    // The bar reached its read and the peak the bar: the next frame is the last.
    clocked.advance(LevelMeter::kPeakHoldMs + 2000);
    // Retries until a frame has run and stopped the timer.
    QTRY_VERIFY_WITH_TIMEOUT(!meter.isAnimating(), 1000);
    QCOMPARE(meter.barDb(), -50.0);
    QCOMPARE(meter.peakDb(), -50.0);
    // A rise alone leaves nothing to fall.
    meter.setLevel(-10.0);
    QVERIFY(!meter.isAnimating());
}

void LevelMeterTest::repaintsOnlyWhenAReadChangesWhatIsShown() {
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                ++paints;
            }
            // Returning false lets every paint still reach the meter.
            return false;
        }
    } counter;
    ClockedMeter clocked;
    LevelMeter& meter = clocked.meter;
    meter.resize(6, 120);
    meter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&meter));
    meter.setLevel(-20.0);
    // Lets the pending paints drain before the filter is installed, so only later paints are
    // counted.
    QTest::qWait(50);
    meter.installEventFilter(&counter);

    // The same level at rest: nothing to draw.
    meter.setLevel(-20.0);
    QTest::qWait(50);
    QCOMPARE(counter.paints, 0);
    // A rise is drawn.
    meter.setLevel(-10.0);
    QTRY_VERIFY(counter.paints > 0);
}

void LevelMeterTest::barHeightFollowsTheScale_data() {
    QTest::addColumn<double>("dbfs");
    QTest::addColumn<int>("rows");
    // 6 x 128: a 6-pixel clip light, 2 rows of gap, 120 rows of scale (2 per dB).
    QTest::newRow("silence") << kSilence << 0;
    // -45 is 15 dB above the -60 floor, and 15 × 2 rows gives 30; -3 likewise gives 57 × 2 = 114.
    QTest::newRow("-45") << -45.0 << 30;
    QTest::newRow("-30") << -30.0 << 60;
    QTest::newRow("-3") << -3.0 << 114;
    QTest::newRow("full scale") << 0.0 << 120;
}

void LevelMeterTest::barHeightFollowsTheScale() {
    QFETCH(double, dbfs);
    QFETCH(int, rows);
    ClockedMeter clocked;
    LevelMeter& meter = clocked.meter;
    meter.resize(6, 128);
    // Bar and peak stand at the same level: the mark lies on the bar's top.
    meter.setLevel(dbfs);
    const QImage image = meter.grab().toImage();
    // Bar and peak mark together, in the middle column.
    const int lit = litRowsAbove(image, 3, 127, meter.troughColor);
    if (rows == 0) {
        QCOMPARE(lit, 0);
    } else {
        QCOMPARE(lit, rows);
        QCOMPARE(image.pixelColor(3, 127), meter.lowColor);
        // The top lit row is 128 - rows, so full scale puts the peak mark at row 8, just below the
        // clip light and its gap.
        QCOMPARE(image.pixelColor(3, 128 - rows), meter.peakColor);
    }
    // Row 0 lies inside the clip light, which is lit only for reads at or above 0 dBFS.
    QCOMPARE(image.pixelColor(3, 0), dbfs >= 0.0 ? meter.clipColor : meter.clipOffColor);
}

// Creates the application and runs each private slot, with each _data slot feeding its test.
QTEST_MAIN(LevelMeterTest)
#include "levelmeter_test.moc"
