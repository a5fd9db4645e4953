#include "mixerprocess.h"

#include <QDir>
#include <QSharedMemory>
#include <QSystemSemaphore>
#include <QTest>

QString MixerProcess::builtProgram() {
    return MIRELTO_MIXER_PATH;
}

MixerProcess::MixerProcess(const QProcessEnvironment& environment, const QString& program)
    : temporaryFolder(environment.value("TMPDIR", QDir::tempPath())) {
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {});
    process.waitForStarted(10000);
}

MixerProcess::~MixerProcess() {
    crash();
    removeInstanceLeftovers(temporaryFolder);
}

void MixerProcess::removeInstanceLeftovers(const QString& directory) {
    // The keys are files in the temporary folder of the process that uses them.
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(directory));
    {
        QSharedMemory segment("MireltoQtDriverSharedMemory");
        if (segment.attach()) {
            segment.detach();
        }
    }
    // A semaphore opened in create mode is removed with its object.
    for (const char* key : {"MireltoQtDriverSemaphore", "MireltoQtDriverSharedMemory"}) {
        QSystemSemaphore semaphore(key, 1, QSystemSemaphore::Create);
    }
    qputenv("TMPDIR", saved);
}

QStringList MixerProcess::log() {
    // Also what the program wrote while the caller blocked without an event loop.
    while (process.state() == QProcess::Running && process.waitForReadyRead(0)) {
    }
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
