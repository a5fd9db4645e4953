// The presets of the panel shown: the context menu of the panel's area, the
// dialogs that ask for names and files, and the questions asked before a
// preset may switch phantom power on.
#pragma once

#include "presetstore.h"

#include <QFileDialog>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

class Panel;
class QMenu;
class QPoint;
class QWidget;

class PresetMenu : public QObject {
    Q_OBJECT

  public:
    // Becomes the panel's context menu and lives as long as the panel.
    explicit PresetMenu(Panel* panel);

  private:
    void popup(const QPoint& position);
    void saveCurrent();
    void recall(const QString& name);
    void rename(const QString& name);
    void remove(const QString& name);
    void exportCurrent();
    void importFile();

    // Sends the values to the device through the panel once the user has
    // agreed to every phantom power they switch on.
    void applyValues(const QMap<QString, QVariant>& values);
    // The names of the inputs whose 48V the values switch on, as the panel shows them.
    QStringList phantomSwitchedOn(const QMap<QString, QVariant>& values) const;
    std::optional<QString> askName(const QString& title, const QString& label, const QString& text);
    // The file the user picks to write (AcceptSave) or read (AcceptOpen).
    std::optional<QString> askFile(const QString& title, QFileDialog::AcceptMode mode);
    bool askYesNo(const QString& title, const QString& text, bool warning);
    void tell(const QString& title, const QString& text);
    QWidget* dialogParent() const;

    Panel* panel;
    PresetStore store;
};
