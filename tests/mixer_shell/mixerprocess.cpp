#include "mixerprocess.h"

#include <QTest>

QString MixerProcess::builtProgram() {
    return MIRELTO_MIXER_PATH;
}

MixerProcess::MixerProcess(const QProcessEnvironment& environment, const QString& program) {
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {});
    process.waitForStarted(10000);
}

MixerProcess::~MixerProcess() {
    crash();
}

QStringList MixerProcess::log() {
    output += process.readAll();
    return QString::fromUtf8(output).split('\n');
}

int MixerProcess::count(const QString& line) {
    return static_cast<int>(log().count(line));
}

bool MixerProcess::waitForLine(const QString& line, int times, int timeoutMs) {
    static_cast<void>(QTest::qWaitFor(
        [&] { return count(line) >= times || process.state() == QProcess::NotRunning; }, timeoutMs));
    return count(line) >= times;
}

void MixerProcess::crash() {
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}
