// The named presets of one model's panel and the preset files users exchange.
// Presets live in "presets/<model>.ini" beside the state files, one group per
// preset; a preset file has the state file's form. Whatever is read is checked
// against the panel's controls before anything may reach the device.
#pragma once

#include "panel.h"

#include <QCoreApplication>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

class QSettings;

class PresetStore {
    Q_DECLARE_TR_FUNCTIONS(PresetStore)

  public:
    static constexpr int kMaxNameLength = 64;

    // Values read from a preset or a file, by key; or why they cannot be used.
    struct Reading {
        QMap<QString, QVariant> values;
        QString error; // empty when the values fit the controls
    };

    // `model` is the panel's class name.
    explicit PresetStore(const QString& model);

    // Saved names, in alphabetical order whatever their case.
    QStringList names() const;
    bool contains(const QString& name) const;
    // Why a name cannot be used, empty when it can. Names are taken trimmed.
    static QString nameError(const QString& name);

    bool save(const QString& name, const std::vector<Panel::Setting>& settings);
    Reading load(const QString& name, const std::vector<Panel::Setting>& controls) const;
    bool rename(const QString& from, const QString& to);
    bool remove(const QString& name);

    static bool exportFile(const QString& path, const std::vector<Panel::Setting>& settings);
    static Reading importFile(const QString& path, const std::vector<Panel::Setting>& controls);

  private:
    // A name never becomes a path or a group path: the group is its UTF-8 bytes in hex.
    static QString group(const QString& name);
    // Checks stored values, by key, against the controls: every key known,
    // every value fitting, every control named.
    static Reading read(const QMap<QString, QVariant>& file, const std::vector<Panel::Setting>& controls);
    // A file in the state file's form as plain "key=value" lines under
    // "[section]" lines; an error when a value is typed or a key repeats.
    static QString parsePlain(const QByteArray& bytes, QMap<QString, QVariant>& stored);
    static void write(QSettings& file, const std::vector<Panel::Setting>& settings);
    bool finish(QSettings& file) const;

    QString path;
};
