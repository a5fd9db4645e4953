// Runs the panel test classes as one program. Named test functions go to the
// class that has them, so that each function still runs on its own; without
// names every class runs in turn. "-class Name" runs one class only.
#include "panelfixture.h"

#include <QApplication>
#include <QMetaMethod>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

bool hasFunction(const QObject& test, const QString& argument) {
    const QByteArray name = argument.section(QLatin1Char(':'), 0, 0).toLatin1();
    const QMetaObject* meta = test.metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Private &&
            method.parameterCount() == 0 && method.name() == name) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH

    std::vector<std::unique_ptr<QObject>> tests;
    for (const fixture::Factory factory : fixture::registered()) {
        tests.push_back(factory());
    }
    std::sort(tests.begin(), tests.end(), [](const auto& a, const auto& b) {
        return qstrcmp(a->metaObject()->className(), b->metaObject()->className()) < 0;
    });

    QStringList arguments = QCoreApplication::arguments();
    const QString program = arguments.takeFirst();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("-class"));
        at >= 0 && at + 1 < arguments.size()) {
        const QByteArray chosen = arguments.at(at + 1).toLatin1();
        arguments.remove(at, 2);
        std::erase_if(tests, [&](const auto& test) { return chosen != test->metaObject()->className(); });
        if (tests.empty()) {
            qCritical("no test class %s", chosen.constData());
            return 1;
        }
    }

    // A listing ends the process once the first class has printed it: each
    // class lists itself in a process of its own.
    if (tests.size() > 1 && (arguments.contains(QStringLiteral("-functions")) ||
                             arguments.contains(QStringLiteral("-datatags")))) {
        int failed = 0;
        for (const auto& test : tests) {
            QProcess lister;
            lister.setProcessChannelMode(QProcess::ForwardedChannels);
            lister.start(QCoreApplication::applicationFilePath(),
                         QStringList{QStringLiteral("-platform"), QGuiApplication::platformName(),
                                     QStringLiteral("-class"),
                                     QString::fromLatin1(test->metaObject()->className())} +
                             arguments);
            if (!lister.waitForFinished(-1) || lister.exitStatus() != QProcess::NormalExit ||
                lister.exitCode() != 0) {
                ++failed;
            }
        }
        return failed;
    }

    // An argument that names a test function of some class; everything else
    // is an option, passed to every class.
    const auto isFunction = [&](const QString& argument) {
        return std::any_of(tests.begin(), tests.end(),
                           [&](const auto& test) { return hasFunction(*test, argument); });
    };
    const bool named = std::any_of(arguments.begin(), arguments.end(), isFunction);

    int failed = 0;
    for (const auto& test : tests) {
        QStringList own{program};
        bool selected = !named;
        for (const QString& argument : std::as_const(arguments)) {
            if (!isFunction(argument)) {
                own << argument;
            } else if (hasFunction(*test, argument)) {
                own << argument;
                selected = true;
            }
        }
        if (selected) {
            failed += QTest::qExec(test.get(), own);
        }
    }
    return failed;
}
