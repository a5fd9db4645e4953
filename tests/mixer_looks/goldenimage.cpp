/*
 * Compares a rendering with its stored golden PNG pixel by pixel, or, when MIRELTO_UPDATE_GOLDENS
 * is 1, writes the rendering as the new golden and compares nothing. Both images are converted to
 * ARGB32 so each scanline can be read as an array of QRgb. The rendering is saved to the result
 * directory before comparing and removed again on a match, so only failing renderings stay there.
 * The golden and result directories come from the MIRELTO_GOLDEN_DIR and MIRELTO_LOOKS_RESULT_DIR
 * macros.
 */
#include "goldenimage.h"

#include <QColor>
#include <QDir>
#include <QFile>

#include <cstdlib>

namespace {

QString goldenPath(const QString& name) {
    return QStringLiteral(MIRELTO_GOLDEN_DIR "/%1.png").arg(name);
}

QString resultPath(const QString& name, const char* suffix) {
    // Creates the result directory on first use so the saves that follow have somewhere to go.
    QDir().mkpath(QStringLiteral(MIRELTO_LOOKS_RESULT_DIR));
    return QStringLiteral(MIRELTO_LOOKS_RESULT_DIR "/%1%2.png").arg(name, QLatin1String(suffix));
}

// One channel beyond the tolerance is enough: with a tolerance of 32, red 100 against 133 differs,
// 100 against 132 does not.
bool differs(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) > GoldenImage::kChannelTolerance ||
           std::abs(qGreen(a) - qGreen(b)) > GoldenImage::kChannelTolerance ||
           std::abs(qBlue(a) - qBlue(b)) > GoldenImage::kChannelTolerance ||
           std::abs(qAlpha(a) - qAlpha(b)) > GoldenImage::kChannelTolerance;
}

} // namespace

QString GoldenImage::compare(const QImage& rendered, const QString& name) {
    const QImage actual = rendered.convertToFormat(QImage::Format_ARGB32);
    // qEnvironmentVariableIntValue gives 0 for an unset or non-numeric variable, so only the value
    // 1 switches to update mode.
    if (qEnvironmentVariableIntValue("MIRELTO_UPDATE_GOLDENS") == 1) {
        // Highest compression keeps the files in the repository small.
        return actual.save(goldenPath(name), "PNG", 0)
                   ? QString()
                   : QStringLiteral("cannot write %1").arg(goldenPath(name));
    }
    const QString result = resultPath(name, "");
    // Saved before the golden is read, so the missing-golden and size messages can point at it.
    actual.save(result, "PNG");

    QImage golden(goldenPath(name));
    if (golden.isNull()) {
        return QStringLiteral("no golden %1; the rendering is %2 (MIRELTO_UPDATE_GOLDENS=1 writes it)")
            .arg(goldenPath(name), result);
    }
    golden = golden.convertToFormat(QImage::Format_ARGB32);
    if (golden.size() != actual.size()) {
        return QStringLiteral("%1 is %2x%3, the golden %4 is %5x%6")
            .arg(result)
            .arg(actual.width())
            .arg(actual.height())
            .arg(goldenPath(name))
            .arg(golden.width())
            .arg(golden.height());
    }

    QImage difference(golden.size(), QImage::Format_ARGB32);
    qint64 differing = 0;
    for (int y = 0; y < golden.height(); ++y) {
        const auto* want = reinterpret_cast<const QRgb*>(golden.constScanLine(y));
        const auto* got = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        auto* marked = reinterpret_cast<QRgb*>(difference.scanLine(y));
        for (int x = 0; x < golden.width(); ++x) {
            if (differs(want[x], got[x])) {
                ++differing;
                marked[x] = qRgb(255, 0, 0);
            } else {
                // Matching pixels become a third of the golden's grey value, which keeps the red
                // marks easy to see.
                marked[x] = qRgb(qGray(want[x]) / 3, qGray(want[x]) / 3, qGray(want[x]) / 3);
            }
        }
    }
    // The share is truncated to whole pixels: an 800×600 golden has 480000 pixels, so 96 may
    // differ.
    const qint64 allowed = static_cast<qint64>(kDifferingShare * golden.width() * golden.height());
    if (differing <= allowed) {
        QFile::remove(result);
        return {};
    }
    const QString diffPath = resultPath(name, "-diff");
    difference.save(diffPath, "PNG");
    return QStringLiteral("%1 of %2 pixels differ from %3 (at most %4 may): rendering %5, difference %6")
        .arg(differing)
        .arg(qint64(golden.width()) * golden.height())
        .arg(goldenPath(name))
        .arg(allowed)
        .arg(result, diffPath);
}
