/*
 * Routes Qt's message handler to the one LogCapture that is live, found through a static pointer.
 * Each message is appended to the full list, and warnings also to a separate list, under a mutex
 * so that other threads can log. Construction installs the handler and destruction restores the
 * previous one and clears the pointer, so two captures must not overlap.
 */
#include "logcapture.h"

#include <QMutexLocker>
#include <QTest>

#include <cstdio>

LogCapture* LogCapture::current = nullptr;

LogCapture::LogCapture() {
    current = this;
    previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous);
    current = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (LogCapture* capture = current) {
        QMutexLocker lock(&capture->mutex);
        capture->all.append(message);
        if (type == QtWarningMsg) {
            capture->warned.append(message);
        }
    }
    // Printed whether or not a capture is live, so the test output still shows every line.
    std::fprintf(stderr, "%s\n", qUtf8Printable(message));
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&mutex);
    return all;
}

QStringList LogCapture::warnings() const {
    QMutexLocker lock(&mutex);
    return warned;
}

int LogCapture::count(const QString& line) const {
    QMutexLocker lock(&mutex);
    return static_cast<int>(all.count(line));
}

int LogCapture::countStartingWith(const QString& prefix) const {
    QMutexLocker lock(&mutex);
    int n = 0;
    for (const QString& line : all) {
        n += line.startsWith(prefix) ? 1 : 0;
    }
    return n;
}

int LogCapture::indexOf(const QString& line, int from) const {
    QMutexLocker lock(&mutex);
    return static_cast<int>(all.indexOf(line, from));
}

// Polls count while the event loop runs, so lines from queued calls and other threads can arrive;
// false on timeout.
bool LogCapture::waitFor(const QString& line, int times, int timeoutMs) const {
    return QTest::qWaitFor([&] { return count(line) >= times; }, timeoutMs);
}

void LogCapture::clear() {
    QMutexLocker lock(&mutex);
    all.clear();
    warned.clear();
}
