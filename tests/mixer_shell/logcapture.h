// Records the lines the code under test writes to Qt's logger (from any
// thread) and still passes them to standard error.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    QStringList warnings() const;
    int count(const QString& line) const;
    int countStartingWith(const QString& prefix) const;
    bool contains(const QString& line) const { return count(line) > 0; }
    // Index of the first line equal to `line` at or after `from`, else -1.
    int indexOf(const QString& line, int from = 0) const;
    // Waits until `line` has been written `times` times.
    bool waitFor(const QString& line, int times = 1, int timeoutMs = 15000) const;
    void clear();

  private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    static LogCapture* current;
    mutable QMutex mutex;
    QStringList all;
    QStringList warned;
    QtMessageHandler previous;
};
