/*
 * Stores named presets as groups in one INI file per model under the application's data location,
 * and writes and reads the preset files users exchange. save, rename and remove each open that
 * file through QSettings, change one group and end in finish, which syncs and reports the status.
 * load and importFile both end in read, which checks every key and value against the controls of
 * the panel's snapshot and returns either all values or only an error. importFile parses the file
 * as plain text in parsePlain, never through QSettings. A name reaches the file only as its hex
 * group, and names lists only groups that decode and encode back unchanged.
 */
#include "presetstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

namespace {

// A preset file is a few hundred bytes; anything much larger is not one.
constexpr qint64 kMaxFileSize = 64 * 1024;

// Renders a stored value for an error message: a list, which a comma in the value produced, is
// joined back with ", "; anything else goes through toString.
QString shown(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QLatin1String(", "));
    }
    return value.toString();
}

} // namespace

// With model "qs" the path is "<AppDataLocation>/presets/qs.ini"; only save creates the directory.
PresetStore::PresetStore(const QString& model)
    : path(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/presets/") +
           model + QStringLiteral(".ini")) {}

// QByteArray::toHex gives lower-case hex, so the name "Ab" (bytes 0x41 0x62) becomes the group
// "4162", and no slash, bracket or non-ASCII character of a name reaches the INI syntax.
QString PresetStore::group(const QString& name) {
    return QString::fromLatin1(name.toUtf8().toHex());
}

QStringList PresetStore::names() const {
    QSettings file(path, QSettings::IniFormat);
    QStringList found;
    for (const QString& stored : file.childGroups()) {
        // Only groups this class wrote: lower-case hex of a usable name.
        const QString name = QString::fromUtf8(QByteArray::fromHex(stored.toLatin1()));
        // A group counts only if encoding its decoded name gives the same text back, so upper-case
        // "4A" (decoding to "J", which encodes as "4a") is dropped, as are names with outer
        // blanks, which save never stores.
        if (group(name) == stored && nameError(name).isEmpty() && name == name.trimmed()) {
            found << name;
        }
    }
    // Case-insensitive order, with the case-sensitive compare breaking ties: "apple" comes before
    // "Banana", and "Live" before "live" because 'L' sorts below 'l'.
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        const int folded = QString::compare(a, b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return found;
}

// Rereads the file on every call and compares the exact name, so an untrimmed name is not found.
bool PresetStore::contains(const QString& name) const {
    return names().contains(name);
}

// With kMaxNameLength 64, a trimmed name of 65 UTF-16 units is refused; a tab or newline inside it
// is a control character.
QString PresetStore::nameError(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return tr("Please enter a name for the preset.");
    }
    if (trimmed.size() > kMaxNameLength) {
        return tr("The name is too long (at most %1 characters).").arg(kMaxNameLength);
    }
    if (std::any_of(trimmed.begin(), trimmed.end(),
                    [](QChar c) { return c.category() == QChar::Other_Control; })) {
        return tr("The name must not contain control characters.");
    }
    return QString();
}

// sync writes pending changes to disk; only afterwards does status report a write or format error.
bool PresetStore::finish(QSettings& file) const {
    file.sync();
    return file.status() == QSettings::NoError;
}

bool PresetStore::save(const QString& name, const std::vector<Panel::Setting>& settings) {
    if (!nameError(name).isEmpty()) {
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings file(path, QSettings::IniFormat);
    // Removing the group first makes a save a replacement: otherwise keys an earlier preset of
    // this name held but `settings` lacks would remain.
    file.remove(group(name.trimmed()));
    file.beginGroup(group(name.trimmed()));
    write(file, settings);
    file.endGroup();
    return finish(file);
}

// The name is looked up as given, not trimmed. Inside the group allKeys returns keys relative to
// it, such as "Dial/MicValue", which match the controls' keys.
PresetStore::Reading PresetStore::load(const QString& name,
                                       const std::vector<Panel::Setting>& controls) const {
    QSettings file(path, QSettings::IniFormat);
    if (!file.childGroups().contains(group(name))) {
        return {{}, tr("There is no preset of this name.")};
    }
    file.beginGroup(group(name));
    QMap<QString, QVariant> stored;
    for (const QString& key : file.allKeys()) {
        stored.insert(key, file.value(key));
    }
    return read(stored, controls);
}

bool PresetStore::rename(const QString& from, const QString& to) {
    if (!nameError(to).isEmpty()) {
        return false;
    }
    QSettings file(path, QSettings::IniFormat);
    // Fails when `from` is absent or the trimmed `to` already exists, which includes renaming a
    // preset to its own trimmed name.
    if (!file.childGroups().contains(group(from)) || file.childGroups().contains(group(to.trimmed()))) {
        return false;
    }
    file.beginGroup(group(from));
    QMap<QString, QVariant> values;
    for (const QString& key : file.allKeys()) {
        values.insert(key, file.value(key));
    }
    file.endGroup();
    file.beginGroup(group(to.trimmed()));
    for (auto it = values.begin(); it != values.end(); ++it) {
        file.setValue(it.key(), it.value());
    }
    file.endGroup();
    // The old group is removed only after its keys were copied; both changes go to disk in the one
    // sync of finish.
    file.remove(group(from));
    return finish(file);
}

bool PresetStore::remove(const QString& name) {
    QSettings file(path, QSettings::IniFormat);
    if (!file.childGroups().contains(group(name))) {
        return false;
    }
    file.remove(group(name));
    return finish(file);
}

// Writes the keys at top level, so QSettings turns "Dial/MicValue" = 30 into a "[Dial]" section
// with the line "MicValue=30", the form parsePlain reads back.
bool PresetStore::exportFile(const QString& path, const std::vector<Panel::Setting>& settings) {
    // QSettings would merge into an existing file; the user chose to replace it.
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        return false;
    }
    QSettings file(path, QSettings::IniFormat);
    write(file, settings);
    file.sync();
    // The existence check also requires that the file was actually created.
    return file.status() == QSettings::NoError && QFileInfo::exists(path);
}

PresetStore::Reading PresetStore::importFile(const QString& path,
                                             const std::vector<Panel::Setting>& controls) {
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        return {{}, tr("The file cannot be read.")};
    }
    // The limit is 64 KiB, 65536 bytes; the read below takes at most one byte more, so a file that
    // grew after this check still yields bounded input.
    if (info.size() > kMaxFileSize) {
        return {{}, tr("The file is too large to be a preset.")};
    }
    // Read as plain key/value text, never through the settings reader, which
    // would build typed values (@Variant, @ByteArray, ...) from a foreign file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {{}, tr("The file cannot be read.")};
    }
    QMap<QString, QVariant> stored;
    const QString error = parsePlain(file.read(kMaxFileSize + 1), stored);
    if (!error.isEmpty()) {
        return {{}, error};
    }
    return read(stored, controls);
}

// Trimming each line also drops the carriage return of CRLF endings. "[General]" means top level,
// since QSettings writes keys without a section there.
QString PresetStore::parsePlain(const QByteArray& bytes, QMap<QString, QVariant>& stored) {
    QString section;
    for (QString line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            if (section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0) {
                section.clear();
            }
            continue;
        }
        // As in the state file's form, a line without a key holds no setting.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines with no '=' (index -1) and lines starting with '=' (index 0).
        if (equals <= 0) {
            continue;
        }
        const QString name = line.left(equals).trimmed();
        // Under "[Button]", the line "Mic48VIsChecked = true" gives the key
        // "Button/Mic48VIsChecked" with the text "true".
        const QString key = section.isEmpty() ? name : section + QLatin1Char('/') + name;
        const QString raw = line.mid(equals + 1).trimmed();
        if (raw.startsWith(QLatin1Char('@'))) {
            return tr("%1 holds a typed value, which no preset has: \"%2\".").arg(key, raw);
        }
        // A key repeated in two sections of the same name counts as well.
        if (stored.contains(key)) {
            return tr("%1 is given more than once.").arg(key);
        }
        // A quoted value stays one text even when it holds a comma; the quotes are stripped.
        if (raw.size() >= 2 && raw.startsWith(QLatin1Char('"')) && raw.endsWith(QLatin1Char('"'))) {
            stored.insert(key, raw.mid(1, raw.size() - 2));
        } else if (raw.contains(QLatin1Char(','))) {
            QStringList items = raw.split(QLatin1Char(','));
            for (QString& item : items) {
                item = item.trimmed();
            }
            stored.insert(key, items);
        } else {
            stored.insert(key, raw);
        }
    }
    return QString();
}

// Values keep their QVariant type, int for a knob and bool for a switch, and QSettings writes them
// as text such as "30" or "true".
void PresetStore::write(QSettings& file, const std::vector<Panel::Setting>& settings) {
    for (const Panel::Setting& setting : settings) {
        file.setValue(setting.key, setting.value);
    }
}

PresetStore::Reading PresetStore::read(const QMap<QString, QVariant>& file,
                                       const std::vector<Panel::Setting>& controls) {
    QSet<QString> known;
    for (const Panel::Setting& control : controls) {
        known.insert(control.key);
    }
    // QMap keeps keys sorted, so of several unknown keys the error names the first in that order.
    const QStringList keys = file.keys();
    for (const QString& key : keys) {
        if (!known.contains(key)) {
            return {{}, tr("\"%1\" is not a setting of this model.").arg(key)};
        }
    }
    if (keys.isEmpty()) {
        return {{}, tr("It holds no settings of this model.")};
    }

    // Stricter than the restore at start-up, which falls back to defaults and
    // clamps: a file the user picked is taken whole or not at all.
    Reading reading;
    QStringList missing;
    for (const Panel::Setting& control : controls) {
        if (!keys.contains(control.key)) {
            missing << control.key;
            continue;
        }
        const QVariant stored = file.value(control.key);
        // A list is never a number; otherwise the trimmed text must be a base-10 integer, so "30"
        // passes while "30dB" or "0x1e" fail.
        if (control.isKnob) {
            bool isNumber = false;
            const int value = stored.typeId() == QMetaType::QStringList
                                  ? 0
                                  : stored.toString().trimmed().toInt(&isNumber, 10);
            if (!isNumber) {
                return {{}, tr("%1 is not a number: \"%2\".").arg(control.key, shown(stored))};
            }
            // Inclusive bounds: a knob with range 0 to 42 takes 42 and refuses 43.
            if (value < control.minimum || value > control.maximum) {
                return {{},
                        tr("%1 is %2, outside the range %3 to %4.")
                            .arg(control.key)
                            .arg(value)
                            .arg(control.minimum)
                            .arg(control.maximum)};
            }
            reading.values.insert(control.key, value);
        } else {
            // The words the restore at start-up reads as on or off.
            const QString text = stored.typeId() == QMetaType::QStringList ? QString() : stored.toString();
            // Text must be exactly "true", "false", "1" or "0", so "True" or "yes" is refused.
            if (stored.typeId() == QMetaType::Bool) {
                reading.values.insert(control.key, stored.toBool());
            } else if (text == QLatin1String("true") || text == QLatin1String("1")) {
                reading.values.insert(control.key, true);
            } else if (text == QLatin1String("false") || text == QLatin1String("0")) {
                reading.values.insert(control.key, false);
            } else {
                return {{}, tr("%1 is neither true nor false: \"%2\".").arg(control.key, shown(stored))};
            }
        }
    }
    // A control the file does not name would otherwise fall back to its default
    // (48 V and monitoring off, outputs silenced): refused, naming what is missing.
    if (!missing.isEmpty()) {
        return {{}, tr("It lacks these settings of this model: %1.").arg(missing.join(QLatin1String(", ")))};
    }
    return reading;
}
