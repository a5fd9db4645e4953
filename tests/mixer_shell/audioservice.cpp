/*
 * Runs the service program as a child process that records each message it receives, one JSON
 * object per line, in commands.jsonl inside its own temporary folder. The constructor blocks until
 * the child reports ready. received, commands and waitForCommands reread the whole file on each
 * call.
 */
#include "audioservice.h"

#include <QFile>
#include <QJsonDocument>
#include <QTest>

AudioService::AudioService(Mode mode) {
    QStringList arguments{"--record", directory.filePath("commands.jsonl")};
    if (mode == Mode::Busy) {
        arguments << "--busy";
    }
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(MIRELTO_AUDIO_SERVICE_PATH, arguments);
    // ready stays false if the child fails to start, exits without writing a line, or writes
    // anything but ready; each wait is limited to 15 s.
    ready = process.waitForStarted(15000) &&
            QTest::qWaitFor([this] { return process.canReadLine() || process.state() != QProcess::Running; },
                            15000) &&
            process.readLine().trimmed() == "ready";
}

AudioService::~AudioService() {
    process.kill();
    process.waitForFinished(5000);
}

QList<QJsonObject> AudioService::received() const {
    QList<QJsonObject> messages;
    QFile file(directory.filePath("commands.jsonl"));
    // The file appears only once the first message arrives, so an empty list means nothing has
    // been received yet.
    if (!file.open(QIODevice::ReadOnly)) {
        return messages;
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty()) {
            messages.append(QJsonDocument::fromJson(line).object());
        }
    }
    return messages;
}

QStringList AudioService::commands() const {
    QStringList names;
    for (const QJsonObject& message : received()) {
        names.append(message.value("command").toString());
    }
    return names;
}

bool AudioService::waitForCommands(int count, int timeoutMs) const {
    return QTest::qWaitFor([&] { return commands().size() >= count; }, timeoutMs);
}
