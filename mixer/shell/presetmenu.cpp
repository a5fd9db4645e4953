/*
 * Attaches to one Panel as its child and turns the panel's right click into a menu of preset
 * actions. Each choice is queued until the menu has closed. It then asks through a modal dialog
 * for a name, a file or a confirmation, and calls the PresetStore named after the panel's class,
 * or its static file functions, passing the panel's current snapshot. Loaded values pass a phantom
 * power question before panel->apply sends them. A panel can be destroyed during a modal dialog,
 * taking this object with it, so every ask helper checks a QPointer before returning.
 */
#include "presetmenu.h"

#include "button.h"
#include "panel.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>

namespace {

// "Rock & Roll" becomes "Rock && Roll", which QMenu shows with a single "&".
QString menuText(const QString& name) {
    // A preset name is shown as typed, never as a shortcut marker.
    return QString(name).replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

// The panel is the parent, so the menu is destroyed with it. The store is named after the panel's
// class, for example "rv2".
PresetMenu::PresetMenu(Panel* owner)
    : QObject(owner), panel(owner), store(QLatin1String(owner->metaObject()->className())) {
    panel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(panel, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        // A right click on a switch toggles it; it does not open the menu as well.
        if (qobject_cast<Button*>(panel->childAt(position)) == nullptr) {
            popup(panel->mapToGlobal(position));
        }
    });
}

// Dialogs take the panel's top-level window as parent, not the panel itself.
QWidget* PresetMenu::dialogParent() const {
    return panel->window();
}

// The menu is built afresh on each popup, so it lists the presets stored at that moment.
// WA_DeleteOnClose frees it once it closes.
void PresetMenu::popup(const QPoint& position) {
    auto* menu = new QMenu(panel);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Each choice runs once the menu has closed, outside its event handling.
    const auto later = [this](auto step) {
        return [this, step] { QMetaObject::invokeMethod(this, step, Qt::QueuedConnection); };
    };
    connect(menu->addAction(tr("Save Preset...")), &QAction::triggered, this,
            later([this] { saveCurrent(); }));
    const QStringList names = store.names();
    QMenu* recallMenu = menu->addMenu(tr("Recall Preset"));
    QMenu* renameMenu = menu->addMenu(tr("Rename Preset"));
    QMenu* deleteMenu = menu->addMenu(tr("Delete Preset"));
    for (const QString& name : names) {
        connect(recallMenu->addAction(menuText(name)), &QAction::triggered, this,
                later([this, name] { recall(name); }));
        connect(renameMenu->addAction(menuText(name)), &QAction::triggered, this,
                later([this, name] { rename(name); }));
        connect(deleteMenu->addAction(menuText(name)), &QAction::triggered, this,
                later([this, name] { remove(name); }));
    }
    for (QMenu* submenu : {recallMenu, renameMenu, deleteMenu}) {
        // With no presets stored, the three submenus are shown greyed out.
        submenu->setEnabled(!names.isEmpty());
    }
    menu->addSeparator();
    connect(menu->addAction(tr("Export Preset...")), &QAction::triggered, this,
            later([this] { exportCurrent(); }));
    connect(menu->addAction(tr("Import Preset...")), &QAction::triggered, this,
            later([this] { importFile(); }));
    menu->popup(position);
}

// Returns the trimmed name, or nullopt on cancel, on a name that nameError rejects, or when this
// object was destroyed while the dialog ran.
std::optional<QString> PresetMenu::askName(const QString& title, const QString& label, const QString& text) {
    const QPointer<PresetMenu> alive(this);
    bool accepted = false;
    const QString typed =
        QInputDialog::getText(dialogParent(), title, label, QLineEdit::Normal, text, &accepted);
    if (!alive || !accepted) {
        return std::nullopt;
    }
    if (const QString error = PresetStore::nameError(typed); !error.isEmpty()) {
        tell(title, error);
        return std::nullopt;
    }
    return typed.trimmed();
}

bool PresetMenu::askYesNo(const QString& title, const QString& text, bool warning) {
    const QPointer<PresetMenu> alive(this);
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question, title, text,
                    QMessageBox::Yes | QMessageBox::No, dialogParent());
    box.setDefaultButton(QMessageBox::No);
    // No is the default button, so Enter does not confirm. A Yes given after this object was
    // destroyed counts as No.
    return box.exec() == QMessageBox::Yes && alive;
}

void PresetMenu::tell(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, dialogParent());
    box.exec();
}

void PresetMenu::saveCurrent() {
    const QString title = tr("Save Preset");
    const std::optional<QString> name = askName(title, tr("Preset name:"), QString());
    if (!name) {
        return;
    }
    // Confirmation is asked only when the name is taken; a Yes overwrites the stored preset.
    if (store.contains(*name) &&
        !askYesNo(title, tr("A preset named \"%1\" already exists. Replace it?").arg(*name), false)) {
        return;
    }
    if (!store.save(*name, panel->snapshot())) {
        tell(title, tr("The preset could not be saved."));
    }
}

void PresetMenu::recall(const QString& name) {
    const PresetStore::Reading reading = store.load(name, panel->snapshot());
    // A non-empty error means nothing is applied to the panel.
    if (!reading.error.isEmpty()) {
        tell(tr("Recall Preset"), tr("The preset \"%1\" was not recalled: %2").arg(name, reading.error));
        return;
    }
    applyValues(reading.values);
}

void PresetMenu::rename(const QString& name) {
    const QString title = tr("Rename Preset");
    const std::optional<QString> newName = askName(title, tr("New name:"), name);
    // Keeping the same name, after trimming, does nothing rather than reporting a duplicate.
    if (!newName || *newName == name) {
        return;
    }
    // Unlike saving, renaming never replaces an existing preset.
    if (store.contains(*newName)) {
        tell(title, tr("A preset named \"%1\" already exists.").arg(*newName));
        return;
    }
    if (!store.rename(name, *newName)) {
        tell(title, tr("The preset could not be saved."));
    }
}

void PresetMenu::remove(const QString& name) {
    const QString title = tr("Delete Preset");
    if (!askYesNo(title, tr("Delete the preset \"%1\"?").arg(name), false)) {
        return;
    }
    if (!store.remove(name)) {
        tell(title, tr("The preset could not be saved."));
    }
}

// The dialog opens in the user's documents folder. Save adds ".ini" when no suffix is typed, and
// open accepts only files that exist.
std::optional<QString> PresetMenu::askFile(const QString& title, QFileDialog::AcceptMode mode) {
    const QPointer<PresetMenu> alive(this);
    QFileDialog dialog(dialogParent(), title,
                       QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                       tr("Presets (*.ini)"));
    dialog.setAcceptMode(mode);
    if (mode == QFileDialog::AcceptSave) {
        dialog.setDefaultSuffix(QStringLiteral("ini"));
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || !alive || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

void PresetMenu::exportCurrent() {
    const QString title = tr("Export Preset");
    const std::optional<QString> path = askFile(title, QFileDialog::AcceptSave);
    if (!path) {
        return;
    }
    if (!PresetStore::exportFile(*path, panel->snapshot())) {
        tell(title, tr("The preset could not be written to %1.").arg(QDir::toNativeSeparators(*path)));
    }
}

void PresetMenu::importFile() {
    const QString title = tr("Import Preset");
    const std::optional<QString> path = askFile(title, QFileDialog::AcceptOpen);
    if (!path) {
        return;
    }
    const PresetStore::Reading reading = PresetStore::importFile(*path, panel->snapshot());
    if (!reading.error.isEmpty()) {
        tell(title, tr("The file was not imported: %1").arg(reading.error));
        return;
    }
    applyValues(reading.values);
}

// Lists only inputs whose switch is off now and that the values turn on. A key missing from the
// values reads as false. For example, a switch that is off, with true stored in the preset, is
// listed; one already on is not.
QStringList PresetMenu::phantomSwitchedOn(const QMap<QString, QVariant>& values) const {
    QStringList inputs;
    for (const Panel::Setting& setting : panel->snapshot()) {
        if (!setting.phantomInput.isEmpty() && !setting.value.toBool() &&
            values.value(setting.key).toBool()) {
            inputs << setting.phantomInput;
        }
    }
    return inputs;
}

void PresetMenu::applyValues(const QMap<QString, QVariant>& values) {
    const QStringList inputs = phantomSwitchedOn(values);
    if (!inputs.isEmpty()) {
        // No model has more than two inputs with phantom power.
        QString named = inputs.constFirst();
        // ["In 1", "In 2"] becomes "In 1 and In 2".
        for (qsizetype i = 1; i < inputs.size(); ++i) {
            named = tr("%1 and %2").arg(named, inputs.at(i));
        }
        // Shown as a warning with No as the default; declining applies none of the values.
        if (!askYesNo(tr("Phantom Power"), tr("48V will be switched on for %1. Continue?").arg(named),
                      true)) {
            return;
        }
    }
    panel->apply(values);
}
