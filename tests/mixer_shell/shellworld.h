// A private world for one test of the mixer shell: its own application-data
// and configuration folders and its own virtual bus driver (which brings its
// own runtime directory for the pipes).
#pragma once

#include "client/scoped_daemon.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class ShellWorld {
  public:
    ShellWorld();
    ~ShellWorld();
    ShellWorld(const ShellWorld&) = delete;
    ShellWorld& operator=(const ShellWorld&) = delete;

    const devsim::Control& control() const { return daemon.control(); }
    QString settingsFile() const;
    QString home() const { return directory.path(); }

  private:
    QTemporaryDir directory;
    QByteArray savedData;
    QByteArray savedConfig;
    devsim::ScopedDaemon daemon;
};
