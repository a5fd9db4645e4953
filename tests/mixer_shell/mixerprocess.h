// The real MireltoMixer program run by a test, with its log collected.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

class MixerProcess {
  public:
    // The built program, unless another copy is named.
    static QString builtProgram();

    explicit MixerProcess(const QProcessEnvironment& environment, const QString& program = builtProgram());
    // Ends the program and removes the instance guard's semaphores and segment
    // from its temporary folder, so that no test leaves them behind.
    ~MixerProcess();
    MixerProcess(const MixerProcess&) = delete;
    MixerProcess& operator=(const MixerProcess&) = delete;

    QStringList log();
    int count(const QString& line);
    // Waits until `line` has been logged `times` times; false if the program ends first.
    bool waitForLine(const QString& line, int times = 1, int timeoutMs = 30000);
    bool finished(int timeoutMs = 30000) { return process.waitForFinished(timeoutMs); }
    int exitCode() const { return process.exitCode(); }
    bool running() const { return process.state() == QProcess::Running; }
    qint64 pid() const { return process.processId(); }
    // Ends the program at once, as a crash would.
    void crash();

    // Removes what a killed copy leaves in the temporary folder `directory`.
    static void removeInstanceLeftovers(const QString& directory);

  private:
    QString temporaryFolder;
    QProcess process;
    QByteArray output;
};
