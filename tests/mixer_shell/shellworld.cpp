#include "shellworld.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

QByteArray pointAt(const char* variable, const QString& path) {
    const QByteArray previous = qEnvironmentVariableIsSet(variable) ? qgetenv(variable) : QByteArray();
    QDir().mkpath(path);
    qputenv(variable, QFile::encodeName(path));
    return previous;
}

void restore(const char* variable, const QByteArray& value) {
    if (value.isNull()) {
        qunsetenv(variable);
    } else {
        qputenv(variable, value);
    }
}

} // namespace

// The folders are set before the daemon starts, so that every process the test
// starts inherits the whole world.
ShellWorld::ShellWorld()
    : savedData(pointAt("XDG_DATA_HOME", directory.filePath("data"))),
      savedConfig(pointAt("XDG_CONFIG_HOME", directory.filePath("config"))) {}

ShellWorld::~ShellWorld() {
    restore("XDG_DATA_HOME", savedData);
    restore("XDG_CONFIG_HOME", savedConfig);
}

QString ShellWorld::settingsFile() const {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/setting.ini";
}
