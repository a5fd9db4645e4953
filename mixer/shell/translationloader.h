// Picks the mixer's catalogue for the system locale, from beside the executable.
#pragma once

#include <QString>

class QCoreApplication;
class QTranslator;

class TranslationLoader {
  public:
    // The catalogue code for a locale name such as "zh_TW"; "en_US" for any
    // name not known.
    static QString codeFor(const QString& localeName);

    // Loads the locale's catalogue from `directory`, else the English one, and
    // installs it; without either the program runs on its source texts.
    static bool install(QCoreApplication& application, QTranslator& translator, const QString& localeName,
                        const QString& directory);
};
