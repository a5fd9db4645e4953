// mirelto-gallery: shows the Gallery window (gallery.h).
//
//   mirelto-gallery              shows the window
//   mirelto-gallery --png FILE   writes a PNG of the window and exits
//                                (offscreen unless QT_QPA_PLATFORM says otherwise)

#include "gallery.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <QWidget>

#include <cstring>
#include <iostream>

namespace {

bool wantsPng(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--png") == 0 || std::strncmp(argv[i], "--png=", 6) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Writing a picture needs no display.
    if (wantsPng(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows the knob, level bar and button variants of the device panels."));
    parser.addHelpOption();
    const QCommandLineOption pngOption(QStringLiteral("png"),
                                       QStringLiteral("Write a PNG of the window to <file> and exit."),
                                       QStringLiteral("file"));
    parser.addOption(pngOption);
    parser.process(app);

    QWidget* window = new Gallery;
    window->show();

    int result = 0;
    if (parser.isSet(pngOption)) {
        const QString file = parser.value(pngOption);
        if (!window->grab().save(file, "PNG")) {
            std::cerr << "cannot write " << file.toStdString() << '\n';
            result = 1;
        }
    } else {
        result = app.exec();
    }
    delete window;
    return result;
}
