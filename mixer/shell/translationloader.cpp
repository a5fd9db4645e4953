/*
 * Maps a system locale name to a catalogue code and loads MireltoDriver_<code>.qm from the given
 * directory, falling back to the English catalogue. The regional English names fold to en_US and
 * Taiwan's to zh_CN.
 */
#include "translationloader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTranslator>

#include <utility>

QString TranslationLoader::codeFor(const QString& localeName) {
    // Matches are exact: "zh_HK" or a bare "en" falls through to the default en_US.
    static const std::pair<const char*, const char*> kLanguages[] = {
        {"en_001", "en_US"}, {"en_US", "en_US"}, {"en_GB", "en_US"}, {"zh_CN", "zh_CN"}, {"zh_TW", "zh_CN"},
    };
    for (const auto& [locale, code] : kLanguages) {
        if (localeName == QLatin1String(locale)) {
            return code;
        }
    }
    return "en_US";
}

bool TranslationLoader::install(QCoreApplication& application, QTranslator& translator,
                                const QString& localeName, const QString& directory) {
    qDebug().noquote() << "系统返回的语言代码：" << localeName;
    const QString path = directory + QString("/MireltoDriver_%1.qm").arg(codeFor(localeName));
    qDebug().noquote() << "拼接后的路径：" << path;
    if (translator.load(path)) {
        application.installTranslator(&translator);
        qDebug().noquote() << "成功加载翻译文件：" << path;
        return true;
    }
    // Reached only when the locale's file did not load; for an en_US locale this tries the same
    // file a second time.
    const QString fallback = directory + "/MireltoDriver_en_US.qm";
    if (translator.load(fallback)) {
        application.installTranslator(&translator);
        qDebug().noquote() << "加载默认翻译文件：" << fallback;
        return true;
    }
    qWarning().noquote() << "未找到任何翻译文件，使用原始文本";
    return false;
}
