// Start-up of the real MireltoMixer program: the single-instance guard and the
// catalogue it picks for the system locale.

#include "instanceguard.h"
#include "mixerprocess.h"
#include "shellworld.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Text a refused copy logs; the tests expect it only in the log of a copy the guard turned away.
const char kRunning[] = "Mirelto Mixer 已经在运行中。";
// Written once the guard has let the copy through.
const char kStarted[] = "Settings dialog created.";

// Reads the test process's environment at the moment of the call, so a TMPDIR set with qputenv
// just before reaches the copy started with it. The offscreen platform lets the program run
// without a display, and LC_ALL, which overrides the other locale variables, sets the system
// locale the catalogue rows need.
QProcessEnvironment offscreen(const QString& locale = "en_US.UTF-8") {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("LC_ALL", locale);
    return environment;
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void secondCopyExitsWithZero();
    void segmentOfCrashedCopyDoesNotBlock();
    void newCopyStartsAfterFirstEnded();
    void segmentThatCannotBeCreatedEndsWithMinusOne();
    void catalogueForLocale_data();
    void catalogueForLocale();

  private:
    // Made first in init and dropped last in cleanup, around everything a test starts.
    std::unique_ptr<ShellWorld> world;
    std::unique_ptr<QTemporaryDir> temp;
    // TMPDIR as it was before init changed it; cleanup puts it back so nothing outside one test
    // sees the per-test folder.
    QByteArray savedTemp;
};

void StartupTest::init() {
    world = std::make_unique<ShellWorld>();
    // The instance guard's keys are files in the temporary folder: a folder
    // of its own keeps this test apart from any other copy on the machine.
    temp = std::make_unique<QTemporaryDir>();
    savedTemp = qgetenv("TMPDIR");
    // Copies started afterwards inherit this through offscreen(), and a guard claimed in this
    // process reads the same folder, so the test and its copies share one set of keys.
    qputenv("TMPDIR", QFile::encodeName(temp->path()));
}

void StartupTest::cleanup() {
    // Runs while TMPDIR and the folder still exist, so whatever the copies left there is cleared
    // before the folder is removed.
    MixerProcess::removeInstanceLeftovers(temp->path());
    qputenv("TMPDIR", savedTemp);
    temp.reset();
    world.reset();
}

void StartupTest::secondCopyExitsWithZero() {
    MixerProcess first(offscreen());
    // Waiting for the started line makes sure the first copy holds the guard before the second is
    // launched, so the two never race for it.
    QVERIFY(first.waitForLine(kStarted));

    MixerProcess second(offscreen());

    // The refused copy ends on its own, and exit code 0 shows that a refusal counts as a normal
    // exit, not an error.
    QVERIFY(second.finished());
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.log().contains(kRunning));
    QVERIFY(!second.log().contains(kStarted));
    QVERIFY(first.running());
    QVERIFY(!first.log().contains(kRunning));
}

void StartupTest::segmentOfCrashedCopyDoesNotBlock() {
    MixerProcess crashed(offscreen());
    QVERIFY(crashed.waitForLine(kStarted));
    // The crashed copy never releases its key, so the next copy starts only if the guard can tell
    // a key left by a dead copy from a live one.
    crashed.crash();

    MixerProcess next(offscreen());
    QVERIFY(next.waitForLine(kStarted));
    QVERIFY(next.running());

    // The new copy owns the guard now: a further copy still exits.
    MixerProcess another(offscreen());
    QVERIFY(another.finished());
    QCOMPARE(another.exitCode(), 0);
    QVERIFY(another.log().contains(kRunning));
}

void StartupTest::newCopyStartsAfterFirstEnded() {
    // The test process claims the guard itself, so any copy launched while this object lives finds
    // it taken.
    auto first = std::make_unique<InstanceGuard>();
    QCOMPARE(first->claim(), InstanceGuard::Claim::Acquired);
    {
        MixerProcess refused(offscreen());
        QVERIFY(refused.finished());
        QCOMPARE(refused.exitCode(), 0);
    }

    // Dropping the guard releases the claim; the next copy must then start and must not log the
    // running message.
    first.reset();

    MixerProcess next(offscreen());
    QVERIFY(next.waitForLine(kStarted));
    QVERIFY(!next.log().contains(kRunning));
}

void StartupTest::segmentThatCannotBeCreatedEndsWithMinusOne() {
    // A file where the temporary folder should be: no key file can be made there.
    QFile notAFolder(temp->filePath("not-a-folder"));
    QVERIFY(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    // Only copies started after this see the file as TMPDIR, because offscreen() reads the
    // environment at its call; the last step of the test puts the real folder back.
    qputenv("TMPDIR", QFile::encodeName(notAFolder.fileName()));

    MixerProcess mixer(offscreen());

    QVERIFY(mixer.finished());
    // A parent sees only the low eight bits of a child's exit status, so an exit of -1 arrives as
    // 255; casting to int8_t turns 255 back into -1.
    QCOMPARE(static_cast<int8_t>(mixer.exitCode()), int8_t{-1});
    QVERIFY(mixer.log().contains("无法创建共享内存，程序退出。"));
    QVERIFY(!mixer.log().contains(kStarted));
    qputenv("TMPDIR", QFile::encodeName(temp->path()));
}

// Each row gives the LC_ALL value, the catalogues copied beside the program, the code the program
// should report, the code whose catalogue it should look for, and whether that file loads, the
// en_US file is used instead, or nothing loads. For example zh_TW and zh_HK both report their own
// code, but zh_TW looks for zh_CN while zh_HK, like en_GB and de_DE, looks for en_US.
void StartupTest::catalogueForLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("catalogues");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tried");
    QTest::addColumn<QString>("outcome");
    const QStringList both{"en_US", "zh_CN"};
    QTest::newRow("zh_CN") << "zh_CN.UTF-8" << both << "zh_CN"
                           << "zh_CN"
                           << "loaded";
    QTest::newRow("zh_TW") << "zh_TW.UTF-8" << both << "zh_TW"
                           << "zh_CN"
                           << "loaded";
    QTest::newRow("zh_HK") << "zh_HK.UTF-8" << both << "zh_HK"
                           << "en_US"
                           << "loaded";
    QTest::newRow("en_001") << "en_001" << both << "en_001"
                            << "en_US"
                            << "loaded";
    QTest::newRow("en_GB") << "en_GB.UTF-8" << both << "en_GB"
                           << "en_US"
                           << "loaded";
    QTest::newRow("de_DE") << "de_DE.UTF-8" << both << "de_DE"
                           << "en_US"
                           << "loaded";
    // zh_CN is still the file looked for; with only en_US present the outcome is the fallback line
    // naming the en_US path.
    QTest::newRow("zh_CN without its catalogue") << "zh_CN.UTF-8" << QStringList{"en_US"} << "zh_CN"
                                                 << "zh_CN"
                                                 << "fallback";
    QTest::newRow("en_US without catalogues") << "en_US.UTF-8" << QStringList{} << "en_US"
                                              << "en_US"
                                              << "none";
}

void StartupTest::catalogueForLocale() {
    QFETCH(QString, locale);
    QFETCH(QStringList, catalogues);
    QFETCH(QString, name);
    QFETCH(QString, tried);
    QFETCH(QString, outcome);
    // A copy of the program beside exactly the catalogues of this case.
    QTemporaryDir install;
    const QString program = install.filePath("MireltoMixer");
    QVERIFY(QFile::copy(MixerProcess::builtProgram(), program));
    // Folder of the built program, where the compiled catalogues are taken from.
    const QString built = QFileInfo(MixerProcess::builtProgram()).absolutePath();
    for (const QString& code : catalogues) {
        const QString file = "/MireltoDriver_" + code + ".qm";
        QVERIFY(QFile::copy(built + file, install.path() + file));
    }
    const QString triedPath = install.path() + "/MireltoDriver_" + tried + ".qm";
    const QString fallbackPath = install.path() + "/MireltoDriver_en_US.qm";
    // Expected final line, chosen by outcome: loaded names the tried path, fallback the en_US
    // path, and none is a fixed line with no path.
    const QString result = outcome == "loaded"     ? "成功加载翻译文件： " + triedPath
                           : outcome == "fallback" ? "加载默认翻译文件： " + fallbackPath
                                                   : QString("未找到任何翻译文件，使用原始文本");

    MixerProcess mixer(offscreen(locale), program);

    QVERIFY(mixer.waitForLine(kStarted));
    const QStringList log = mixer.log();
    // indexOf needs a whole-line match; the three positions must rise, so the log shows name, then
    // path, then result, in that order, and a missing name line prints the whole log.
    const int nameLine = log.indexOf("系统返回的语言代码： " + name);
    const int pathLine = log.indexOf("拼接后的路径： " + triedPath);
    const int resultLine = log.indexOf(result);
    QVERIFY2(nameLine >= 0, qPrintable(log.join('\n')));
    QVERIFY(pathLine > nameLine);
    QVERIFY(resultLine > pathLine);
}

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
