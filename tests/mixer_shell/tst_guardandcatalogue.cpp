// The instance guard and the catalogue choice inside one process, as the
// Windows build runs them under Wine: named kernel objects for the guard, the
// catalogues built beside the program.

#include "instanceguard.h"
#include "translationloader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

// Folder set at build time where the .qm catalogues are placed beside the program.
const QString kCatalogues = MIRELTO_CATALOGUE_DIR;

} // namespace

class GuardAndCatalogueTest : public QObject {
    Q_OBJECT

  private slots:
    void secondGuardIsRefused();
    void guardIsFreeOnceTheOwnerEnds();
    void catalogueForLocale_data();
    void catalogueForLocale();
    void missingCatalogueFallsBackToEnglish();
    void noCatalogueLeavesSourceTexts();
};

// While first holds the guard, every later claim is refused. The third claim checks that the
// refused second left the owner's claim standing.
void GuardAndCatalogueTest::secondGuardIsRefused() {
    InstanceGuard first;
    QCOMPARE(first.claim(), InstanceGuard::Claim::Acquired);

    InstanceGuard second;
    QCOMPARE(second.claim(), InstanceGuard::Claim::AlreadyRunning);
    // The refused copy leaves the owner's segment alone.
    InstanceGuard third;
    QCOMPARE(third.claim(), InstanceGuard::Claim::AlreadyRunning);
}

// Destroying the owning guard releases it, so a new guard in the same process acquires.
void GuardAndCatalogueTest::guardIsFreeOnceTheOwnerEnds() {
    auto first = std::make_unique<InstanceGuard>();
    QCOMPARE(first->claim(), InstanceGuard::Claim::Acquired);
    first.reset();

    InstanceGuard next;
    QCOMPARE(next.claim(), InstanceGuard::Claim::Acquired);
}

// Columns are locale, expected catalogue file name, and the expected translation of TrayIcon
// "Quit". zh_CN and zh_TW both load the zh_CN catalogue; zh_HK, en_GB and de_DE fall to en_US.
void GuardAndCatalogueTest::catalogueForLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("quit");
    QTest::newRow("zh_CN") << "zh_CN"
                           << "MireltoDriver_zh_CN.qm"
                           << "退出";
    QTest::newRow("zh_TW") << "zh_TW"
                           << "MireltoDriver_zh_CN.qm"
                           << "退出";
    QTest::newRow("zh_HK") << "zh_HK"
                           << "MireltoDriver_en_US.qm"
                           << "Quit";
    QTest::newRow("en_GB") << "en_GB"
                           << "MireltoDriver_en_US.qm"
                           << "Quit";
    QTest::newRow("de_DE") << "de_DE"
                           << "MireltoDriver_en_US.qm"
                           << "Quit";
}

// translator.filePath() names the catalogue actually loaded. The translator is removed afterwards,
// so the next row starts with none installed.
void GuardAndCatalogueTest::catalogueForLocale() {
    QFETCH(QString, locale);
    QFETCH(QString, file);
    QFETCH(QString, quit);
    QTranslator translator;

    QVERIFY(TranslationLoader::install(*QCoreApplication::instance(), translator, locale, kCatalogues));

    QCOMPARE(QFileInfo(translator.filePath()).fileName(), file);
    QCOMPARE(QCoreApplication::translate("TrayIcon", "Quit"), quit);
    QCoreApplication::removeTranslator(&translator);
}

// Only the en_US catalogue is copied into an empty temporary folder, so a zh_CN request must fall
// back to it and translate "Quit" as itself.
void GuardAndCatalogueTest::missingCatalogueFallsBackToEnglish() {
    QTemporaryDir folder;
    QVERIFY(QFile::copy(kCatalogues + "/MireltoDriver_en_US.qm", folder.filePath("MireltoDriver_en_US.qm")));
    QTranslator translator;

    QVERIFY(TranslationLoader::install(*QCoreApplication::instance(), translator, "zh_CN", folder.path()));

    QCOMPARE(QFileInfo(translator.filePath()).fileName(), QString("MireltoDriver_en_US.qm"));
    QCOMPARE(QCoreApplication::translate("TrayIcon", "Quit"), QString("Quit"));
    QCoreApplication::removeTranslator(&translator);
}

// With no catalogue at all, install returns false, the translator stays empty and texts come back
// untranslated.
void GuardAndCatalogueTest::noCatalogueLeavesSourceTexts() {
    QTemporaryDir folder;
    QTranslator translator;

    QVERIFY(!TranslationLoader::install(*QCoreApplication::instance(), translator, "zh_CN", folder.path()));

    QVERIFY(translator.isEmpty());
    QCOMPARE(QCoreApplication::translate("Settings", "Settings"), QString("Settings"));
}

QTEST_GUILESS_MAIN(GuardAndCatalogueTest)
#include "tst_guardandcatalogue.moc"
