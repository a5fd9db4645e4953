// The two catalogues built beside the program: every message is translated
// into the catalogue's language, the built files carry what the sources say,
// and each catalogue holds exactly the translatable texts of the program.

#include "translationloader.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <algorithm>

namespace {

// One message of a .ts file; finished is true only when its translation element has no type
// attribute, so unfinished, vanished or obsolete entries all count as not finished.
struct Message {
    QString context;
    QString source;
    QString translation;
    bool finished;
};

// Flattens the messages of every context into one list, each tagged with the name of its context;
// a file that cannot be opened gives an empty list.
QList<Message> readCatalogue(const QString& path) {
    QList<Message> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return messages;
    }
    QDomDocument document;
    document.setContent(&file);
    const QDomNodeList contexts = document.elementsByTagName("context");
    for (int c = 0; c < contexts.size(); ++c) {
        const QDomElement context = contexts.at(c).toElement();
        const QString name = context.firstChildElement("name").text();
        for (QDomElement message = context.firstChildElement("message"); !message.isNull();
             message = message.nextSiblingElement("message")) {
            const QDomElement translation = message.firstChildElement("translation");
            messages.append({name, message.firstChildElement("source").text(), translation.text(),
                             translation.attribute("type").isEmpty()});
        }
    }
    return messages;
}

bool hasChinese(const QString& text) {
    // Compiled once; a single Han character anywhere is enough for the text to count as Chinese.
    static const QRegularExpression han("\\p{Han}");
    return text.contains(han);
}

// Path of the editable .ts source in the translations folder the build passes in, so code zh_CN
// gives MireltoDriver_zh_CN.ts there.
QString source(const QString& code) {
    return QString(MIRELTO_TRANSLATIONS_DIR) + "/MireltoDriver_" + code + ".ts";
}

} // namespace

class TranslationsTest : public QObject {
    Q_OBJECT

  private slots:
    void everyMessageInCatalogueLanguage_data();
    void everyMessageInCatalogueLanguage();
    void builtCatalogueCarriesSources_data();
    void builtCatalogueCarriesSources();
    void cataloguesMatchTheSources();
    void installedCatalogueTranslatesShell();
};

void TranslationsTest::everyMessageInCatalogueLanguage_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("en_US") << "en_US";
    QTest::newRow("zh_CN") << "zh_CN";
}

void TranslationsTest::everyMessageInCatalogueLanguage() {
    QFETCH(QString, code);
    const QList<Message> messages = readCatalogue(source(code));
    // readCatalogue returns an empty list for a missing file, which would let the loop below pass
    // with nothing checked.
    QVERIFY(!messages.isEmpty());
    for (const Message& message : messages) {
        const QString where = message.context + ": " + message.source;
        QVERIFY2(message.finished && !message.translation.isEmpty(), qPrintable(where));
        // English for Chinese texts in the English catalogue, Chinese for
        // English texts in the Chinese one.
        QVERIFY2(hasChinese(message.translation) == (code == "zh_CN"), qPrintable(where));
    }
}

void TranslationsTest::builtCatalogueCarriesSources_data() {
    // Same two rows, en_US and zh_CN.
    everyMessageInCatalogueLanguage_data();
}

void TranslationsTest::builtCatalogueCarriesSources() {
    QFETCH(QString, code);
    QTranslator translator;
    // The compiled .qm beside the built program, not the .ts source.
    QVERIFY(translator.load(QString(MIRELTO_MIXER_DIR) + "/MireltoDriver_" + code + ".qm"));
    for (const Message& message : readCatalogue(source(code))) {
        // QTranslator gives an empty string for a text it lacks, so a message missing from the
        // built file fails here against its non-empty source translation.
        QCOMPARE(translator.translate(qPrintable(message.context), qPrintable(message.source)),
                 message.translation);
    }
}

void TranslationsTest::cataloguesMatchTheSources() {
    // What lupdate finds in every source of the program, shell and panels alike.
    QTemporaryDir scratch;
    const QString extracted = scratch.filePath("mixer.ts");
    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::ForwardedChannels);
    // Runs lupdate over the whole source tree into a scratch .ts; forwarded channels send its
    // output to the test log, and up to 60 s is allowed.
    lupdate.start(MIRELTO_LUPDATE, {"-silent", QString(MIRELTO_MIXER_SOURCE_DIR), "-ts", extracted});
    QVERIFY(lupdate.waitForFinished(60000));
    QCOMPARE(lupdate.exitCode(), 0);
    QSet<QString> texts;
    for (const Message& text : readCatalogue(extracted)) {
        // Keyed by context and source only, the same form the catalogues use below, so the set
        // differences compare like with like; two messages differing only in translation become
        // one key.
        texts.insert(text.context + ": " + text.source);
    }
    // The panels' own contexts are among them, not only the shell's.
    for (const char* context :
         {"MainWindow", "PresetMenu", "PresetStore", "Settings", "TrayIcon", "rv1", "rv2", "rv2max", "qs"}) {
        // Confirms lupdate reached each listed context, so the comparison below is not made
        // against a partial scan.
        QVERIFY2(std::any_of(texts.begin(), texts.end(),
                             [&](const QString& text) { return text.startsWith(QString(context) + ": "); }),
                 qPrintable(QString("lupdate finds no text of ") + context));
    }

    for (const QString& code : {QString("en_US"), QString("zh_CN")}) {
        QSet<QString> entries;
        for (const Message& entry : readCatalogue(source(code))) {
            entries.insert(entry.context + ": " + entry.source);
        }
        // missing holds texts the sources use that the catalogue lacks; extra holds catalogue
        // entries, vanished ones included, that no source uses.
        const QStringList missing = (texts - entries).values();
        const QStringList extra = (entries - texts).values();
        QVERIFY2(missing.isEmpty(), qPrintable(code + " lacks " + missing.join(" | ")));
        QVERIFY2(extra.isEmpty(), qPrintable(code + " has entries no source uses: " + extra.join(" | ")));
    }
}

void TranslationsTest::installedCatalogueTranslatesShell() {
    QTranslator translator;

    // Asks for zh_TW with catalogues from the program's build folder; the loop below expects the
    // zh_CN texts back, so zh_TW must resolve to the zh_CN catalogue.
    QVERIFY(
        TranslationLoader::install(*QCoreApplication::instance(), translator, "zh_TW", MIRELTO_MIXER_DIR));

    const QList<Message> catalogue = readCatalogue(source("zh_CN"));
    for (const Message& message : catalogue) {
        // Goes through QCoreApplication, so it checks that the translator really is installed on
        // the application.
        QCOMPARE(QCoreApplication::translate(qPrintable(message.context), qPrintable(message.source)),
                 message.translation);
    }
    // Taken off the application before the local translator goes out of scope.
    QCoreApplication::removeTranslator(&translator);
}

QTEST_GUILESS_MAIN(TranslationsTest)
#include "tst_translations.moc"
