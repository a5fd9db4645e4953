/*
 * Loads three font files into the application's font database, checks that both expected families
 * appeared, then makes that family list the application font at a fixed pixel size, maps "Segoe
 * UI" onto it and selects the Fusion style. It stops at the first failure and returns its message,
 * before the application font or style has been touched.
 */
#include "pinnedfonts.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>
#include <QStyleFactory>

namespace {

const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
};
const char* const kLatinFamily = "DejaVu Sans";
const char* const kChineseFamily = "Droid Sans Fallback";
constexpr int kPixelSize = 12;

} // namespace

QString PinnedFonts::install() {
    for (const char* file : kFontFiles) {
        // addApplicationFont returns -1 when a file cannot be loaded.
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0) {
            return QStringLiteral("cannot load %1 (scripts/setup-deps.sh installs it)").arg(file);
        }
    }
    const QStringList families{QString::fromLatin1(kLatinFamily), QString::fromLatin1(kChineseFamily)};
    for (const QString& family : families) {
        // A file can load yet register under another family name, so each name the font below asks
        // for is checked.
        if (!QFontDatabase::families().contains(family)) {
            return QStringLiteral("no font family %1 after loading the files").arg(family);
        }
    }
    // The family list also decides the fallback for characters the first lacks.
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(kPixelSize);
    font.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(font);
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"), families);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    return {};
}
