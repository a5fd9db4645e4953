/*
 * Provides the base of a mixer panel: it opens the device, sets the startup output volume, opens
 * an INI state file and owns the strip layout, the mix table and the mute and dim flags. A
 * subclass creates controls with the make helpers, lays them out with addInputStrip and
 * addOutputStrip, binds each control to a key and handler, then calls finishConstruction. Every
 * bound signal runs through change(), which snapshots the table and flags, runs the handler, and
 * on failure rolls both back and returns the control to the last value the device accepted.
 * Successful changes are written to the INI file. A timer reads the device meters and updates the
 * readouts and the bars placed beside their controls.
 */
#include "panel.h"

#include "button.h"
#include "knob.h"
#include "levelmeter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr uint16_t kStartupOutputVolume = 100;
constexpr int kMeterIntervalMs = 500;
constexpr int kFloorDb = -80;
// Dimming subtracts this from the knob level: a knob at -10 sends -30.
constexpr int kDimDb = 20;
constexpr int kGainKnobDefault = 0;
// The level knob default equals the floor, the same level that a muted output sends.
constexpr int kLevelKnobDefault = -80;
constexpr int kPhoneKnobDefault = 0;

constexpr int kBigKnobSize = 120;
constexpr int kPhoneKnobSize = 70;
constexpr int kButtonWidth = 80;
constexpr int kOutputButtonHeight = 40;

const char* const kKnobTextColor = "#00ff7f";
const char* const kGainArcColor = "#f1fa8c";
const char* const kButtonTextOff = "#8a95aa";
const char* const kButtonBackground = "#1b1e23";
const char* const kTitleStyle = "font-weight: bold; font-size: 12px; color: white;";
const char* const kPhoneCaptionStyle = "font-size: 10px; color: white;";
const char* const kMeterStyle = "color: #888888; font-size: 8px;";
const char* const kSeparatorStyle = "background-color: #555555;";
const char* const kMeterStartText = "-160 dB";

// Level bars: slim, in the margin beside their control.
constexpr int kBarWidth = 6;
constexpr int kBarGap = 7;

QLabel* centredLabel(const QString& text, const char* style) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QString::fromLatin1(style));
    return label;
}

} // namespace

// On either early return, stateFile and strips stay unset, so nothing that builds controls or
// saves state may run afterwards.
Panel::Panel(Model panelModel)
    : QWidget(nullptr), model(std::move(panelModel)), device(new MireltoIoControl) {
    if (!device->openDevice()) {
        logLine(QStringLiteral("Failed to create device in %1.").arg(QLatin1String(model.name)));
        return;
    }

    // Only the last channel's result counts.
    bool volumeSet = false;
    for (const uint8_t channel : model.outputChannels) {
        volumeSet = device->setOutVolume(channel, kStartupOutputVolume);
    }
    if (!volumeSet) {
        logLine("Failed to set output volume.");
        return;
    }

    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(directory);
    // The file is named after the model, inside the application data directory, which mkpath
    // creates first.
    stateFile = new QSettings(directory + QStringLiteral("/%1.ini").arg(QLatin1String(model.name)),
                              QSettings::IniFormat, this);

    strips = new QHBoxLayout(this);
    strips->setAlignment(Qt::AlignCenter);
    strips->setContentsMargins(0, 0, 0, 0);
}

Panel::~Panel() {
    // A control that emits while the widget base deletes it must not reach the
    // handlers of an object that is already half destroyed.
    for (const Binding& binding : bindings) {
        // Each binding holds either a knob or a button, so exactly one of the two is disconnected
        // here.
        QObject* control = binding.knob ? static_cast<QObject*>(binding.knob) : binding.button;
        disconnect(control, nullptr, this, nullptr);
    }
    device->closeDevice();
    device.reset();
    // Deleting the settings before the QWidget base destroys its children is allowed, because Qt
    // removes a deleted child from its parent's list.
    delete stateFile;
}

// The accessible name joins the strip title and the caption, for example "Mic 1 Gain", and the
// order of these calls becomes the tab order.
void Panel::nameKnob(Knob* knob, const QString& title, const QString& caption) {
    knob->setAccessibleName(title + QLatin1Char(' ') + caption);
    tabOrder.push_back(knob);
}

void Panel::nameButton(Button* button, const QString& title) {
    button->stripTitle = title;
    tabOrder.push_back(button);
}

void Panel::finishConstruction() {
    // Tab walks the strips left to right, each top to bottom, as they are read.
    for (size_t i = 1; i < tabOrder.size(); ++i) {
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }
    // The table must hold its defaults before applySavedState, because replaying the state runs
    // handlers that edit the table and send all of it.
    initialiseTable();
    meterRefreshTimer = new QTimer(this);
    connect(meterRefreshTimer, &QTimer::timeout, this, &Panel::refreshMeters);
    meterRefreshTimer->start(kMeterIntervalMs);
    applySavedState();
}

QString Panel::translated(const char* text) const {
    // The model name is the translation context, so each panel model carries its own translations.
    return QCoreApplication::translate(model.name, text);
}

Knob* Panel::makeGainKnob(const char* objectName, int maximum, int displayOffset) {
    auto* knob = new Knob(this);
    knob->setObjectName(QLatin1String(objectName));
    knob->minimum = 0;
    knob->maximum = maximum;
    knob->value = 0;
    knob->displayOffset = displayOffset;
    knob->setFixedSize(kBigKnobSize, kBigKnobSize);
    knob->textColor = QColor(QLatin1String(kKnobTextColor));
    knob->arcColor = QColor(QLatin1String(kGainArcColor));
    return knob;
}

// Level knobs span -80 to +6 and start at the floor.
Knob* Panel::makeLevelKnob(const char* objectName) {
    auto* knob = new Knob(this);
    knob->setObjectName(QLatin1String(objectName));
    knob->minimum = kFloorDb;
    knob->maximum = 6;
    knob->value = kFloorDb;
    knob->setFixedSize(kBigKnobSize, kBigKnobSize);
    knob->textColor = QColor(QLatin1String(kKnobTextColor));
    return knob;
}

// Phone knobs keep the level range and differ only in size, arc and font.
Knob* Panel::makePhoneKnob(const char* objectName) {
    Knob* knob = makeLevelKnob(objectName);
    knob->setFixedSize(kPhoneKnobSize, kPhoneKnobSize);
    knob->arcWidth = 3;
    knob->fontSize = 10;
    return knob;
}

Button* Panel::makeInputButton(const char* objectName, const QString& text, const char* accent) {
    // Created without parent first: the glow's blur radius is taken from the
    // width of a parentless button.
    auto* button = new Button(text);
    button->setParent(this);
    button->setObjectName(QLatin1String(objectName));
    button->textColorOn = QLatin1String(accent);
    button->glowColor = QLatin1String(accent);
    button->textColorOff = QLatin1String(kButtonTextOff);
    button->backgroundOn = QLatin1String(kButtonBackground);
    button->backgroundOff = QLatin1String(kButtonBackground);
    button->borderRadius = 3;
    button->setMinimumWidth(kButtonWidth);
    button->setMaximumWidth(kButtonWidth);
    // updateStyle runs after every colour and the radius are set, so the first style already uses
    // them.
    button->updateStyle();
    return button;
}

Button* Panel::makeOutputButton(const char* objectName, const QString& text, const char* accent) {
    Button* button = makeInputButton(objectName, text, accent);
    button->setMinimumHeight(kOutputButtonHeight);
    return button;
}

QLabel* Panel::makeMeterLabel(const char* objectName, MeterSource source) {
    QLabel* label = centredLabel(QLatin1String(kMeterStartText), kMeterStyle);
    label->setParent(this);
    label->setObjectName(QLatin1String(objectName));
    auto* bar = new LevelMeter(this);
    // The bar's name swaps "Label" for "Bar", turning mic1MeterLabel into mic1MeterBar.
    bar->setObjectName(QString::fromLatin1(objectName).replace(QLatin1String("Label"), QLatin1String("Bar")));
    // The entry starts with no control, so placeBar ignores it until standBar fills it in.
    meterViews.push_back({label, bar, source, nullptr, nullptr, false});
    return label;
}

void Panel::standBar(QLabel* readout, QWidget* control, QWidget* lowest, bool leftOfControl) {
    for (MeterView& view : meterViews) {
        // The entry is found by its readout pointer, so a label that makeMeterLabel never
        // registered is silently skipped.
        if (view.label == readout) {
            view.control = control;
            view.lowest = lowest;
            view.leftOfControl = leftOfControl;
        }
    }
    // The layout moves the control and the readout; the bar follows them.
    control->installEventFilter(this);
    lowest->installEventFilter(this);
}

void Panel::placeBar(const MeterView& view) {
    if (!view.bar || !view.control) {
        return;
    }
    const QRect control = view.control->geometry();
    // QRect::right() is left + width - 1, hence the +1. A knob spanning x 30 to 149 puts a
    // right-side bar at 157, or a left-side bar at 30 - 7 - 6 = 17.
    const int x = view.leftOfControl ? control.left() - kBarGap - kBarWidth : control.right() + 1 + kBarGap;
    const int bottom = view.lowest->geometry().bottom();
    // The bar runs from the control's top to the bottom of the lowest widget, both ends included.
    view.bar->setGeometry(x, control.top(), kBarWidth, bottom - control.top() + 1);
}

bool Panel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        for (const MeterView& view : meterViews) {
            if (view.control == watched || view.lowest == watched) {
                placeBar(view);
            }
        }
    }
    // Passing the event on to the base means the filter never consumes a move or resize.
    return QWidget::eventFilter(watched, event);
}

void Panel::addInputStrip(const QString& title, Knob* knob, QLabel* meter,
                          const std::vector<Button*>& buttons, bool stretch) {
    const QString caption = translated(model.texts.gain);
    auto* strip = new QVBoxLayout;
    strip->setContentsMargins(10, 10, 20, 10);
    strip->addWidget(centredLabel(title, kTitleStyle));
    strip->addWidget(knob);
    strip->addWidget(meter);
    // In the strip's right margin, from the top of the dial down to the readout.
    standBar(meter, knob, meter, false);
    strip->addWidget(centredLabel(caption, model.captionStyle));
    nameKnob(knob, title, caption);
    auto* column = new QVBoxLayout;
    column->setAlignment(Qt::AlignCenter);
    for (Button* button : buttons) {
        column->addWidget(button);
        // Buttons enter the tab order after their strip's knob, because nameKnob was called first.
        nameButton(button, title);
    }
    strip->addLayout(column);
    if (stretch) {
        strip->addStretch();
    }
    strips->addLayout(strip);
}

void Panel::addSeparator() {
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setFixedWidth(1);
    separator->setStyleSheet(QLatin1String(kSeparatorStyle));
    strips->addWidget(separator);
}

void Panel::addOutputStrip(const QString& title, Knob* knob, Button* left, Button* right, Knob* phoneKnob,
                           QLabel* phoneMeter, const QString& phoneCaption) {
    auto* strip = new QVBoxLayout;
    strip->setAlignment(Qt::AlignCenter);
    strip->setContentsMargins(20, 10, 10, 10);
    strip->addWidget(centredLabel(title, kTitleStyle));
    auto* knobRow = new QHBoxLayout;
    knobRow->addWidget(knob);
    strip->addLayout(knobRow);
    const QString caption = translated(model.texts.volume);
    strip->addWidget(centredLabel(caption, model.captionStyle));
    nameKnob(knob, title, caption);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setAlignment(Qt::AlignCenter);
    buttonRow->addWidget(left);
    buttonRow->addWidget(right);
    nameButton(left, title);
    nameButton(right, title);
    strip->addLayout(buttonRow);
    // Without a phone knob, the phone row is skipped and phoneMeter is never used.
    if (phoneKnob) {
        nameKnob(phoneKnob, title, phoneCaption);
        auto* phoneRow = new QHBoxLayout;
        phoneRow->setAlignment(Qt::AlignCenter);
        phoneRow->setSpacing(8);
        phoneRow->addWidget(phoneKnob);
        auto* phoneColumn = new QVBoxLayout;
        phoneColumn->setAlignment(Qt::AlignCenter);
        phoneColumn->addWidget(phoneMeter);
        // In the strip's left margin, as tall as the phone dial.
        standBar(phoneMeter, phoneKnob, phoneKnob, true);
        phoneColumn->addWidget(centredLabel(phoneCaption, kPhoneCaptionStyle));
        phoneRow->addLayout(phoneColumn);
        strip->addLayout(phoneRow);
    }
    strip->addStretch();
    strips->addLayout(strip);
}

void Panel::bindKnob(Knob* knob, const char* key, int knobDefault, std::function<bool(int)> handler) {
    // The handler keeps its binding's index rather than a pointer, because later push_backs may
    // reallocate the vector. The index is read before the push, so it is the new binding's own
    // position.
    const size_t index = bindings.size();
    connect(knob, &Knob::valueChangedSig, this, [this, index, handler = std::move(handler)](int value) {
        change(index, [&] { return handler(value); });
    });
    // deviceValue starts as the knob's current value, which is what a failed first change rolls
    // back to.
    bindings.push_back({key, knobDefault, knob, nullptr, nullptr, knob->value});
}

void Panel::bindSwitch(Button* button, const char* key, std::function<bool(bool)> handler) {
    const size_t index = bindings.size();
    connect(button, &Button::pressed, this,
            [this, index, button, key, handler = std::move(handler)](bool state) {
                // A switch handler does not save anything itself; its status is saved here, only
                // after change() reports success.
                if (change(index, [&] { return handler(state); })) {
                    save(key, button->status);
                }
            });
    bindings.push_back({key, 0, nullptr, button, nullptr, button->status});
}

bool Panel::change(size_t index, const std::function<bool()>& handler) {
    // A change the device did not take leaves the panel as the device is: the
    // control, the table the next write would carry and the mute and dim flags.
    const auto table = std::make_unique<MixTable>(mixTable);
    const std::array<bool, 4> flags{headphoneMuted, headphoneDimmed, speakerMuted, speakerDimmed};
    Binding& binding = bindings[index];
    if (handler()) {
        // On success, the control's value becomes the new value to roll back to when a later
        // change fails.
        binding.deviceValue = binding.knob ? QVariant(binding.knob->value) : QVariant(binding.button->status);
        return true;
    }
    // The flags are restored in the order they were captured: headphone mute, headphone dim,
    // speaker mute, speaker dim.
    mixTable = *table;
    headphoneMuted = flags[0];
    headphoneDimmed = flags[1];
    speakerMuted = flags[2];
    speakerDimmed = flags[3];
    if (binding.knob) {
        binding.knob->restoreValue(binding.deviceValue.toInt());
    } else {
        binding.button->showStatus(binding.deviceValue.toBool());
    }
    return false;
}

void Panel::bindMicGain(Knob* knob, const char* key, uint8_t channel) {
    bindKnob(knob, key, kGainKnobDefault, [this, knob, key, channel](int value) {
        if (!onMicGainChanged(channel, value)) {
            return false;
        }
        save(key, knob->value);
        return true;
    });
}

void Panel::bindInstrument(Button* button, const char* key, uint8_t channel) {
    bindSwitch(button, key,
               [this, button, channel](bool state) { return onInstrumentToggled(button, channel, state); });
}

void Panel::bindPad(Button* button, const char* key, uint8_t channel) {
    bindSwitch(button, key, [this, channel](bool state) { return onPadToggled(channel, state); });
}

void Panel::bindPhantom(Button* button, const char* key, uint8_t channel, const char* inputTitle) {
    bindSwitch(button, key, [this, channel](bool state) { return onPhantomToggled(channel, state); });
    // This tags the binding that bindSwitch has just appended, so snapshot can report which input
    // the phantom switch belongs to.
    bindings.back().phantomInput = inputTitle;
}

void Panel::bindDirect(Button* button, const char* key, std::vector<Cell> cells) {
    bindSwitch(button, key,
               [this, cells = std::move(cells)](bool state) { return onDirectToggled(cells, state); });
}

void Panel::bindLevel(Output& output, Knob* knob, const char* key) {
    output.knob = knob;
    output.key = key;
    // The level function saves the knob's key itself, since mute and dim end in it too.
    bindKnob(knob, key, kLevelKnobDefault, [this, &output](int value) { return applyLevel(output, value); });
}

void Panel::bindMute(Output& output, Button* button, const char* key) {
    bindSwitch(button, key, [this, &output](bool state) { return onMuteToggled(output, state); });
}

void Panel::bindDim(Output& output, Button* button, const char* key) {
    bindSwitch(button, key, [this, &output](bool state) { return onDimToggled(output, state); });
}

void Panel::bindPhoneLevel(Knob* knob, const char* key, PhoneRoute route) {
    bindKnob(knob, key, kPhoneKnobDefault, [this, knob, key, route](int value) {
        if (!onPhoneLevelChanged(route, value)) {
            return false;
        }
        save(key, knob->value);
        return true;
    });
}

void Panel::logLine(const QString& text) {
    qDebug().noquote() << text;
}

void Panel::logLine(const QString& text, int value) {
    qDebug().noquote() << text << value;
}

void Panel::logLine(const QString& text, double value) {
    qDebug().noquote() << text << value;
}

bool Panel::sendTable() {
    return device->writeMixTable(mixTable);
}

bool Panel::onMicGainChanged(uint8_t channel, int value) {
    // The device takes twice the knob value: a knob at 30 sends 60.
    if (device->setMicVolume(channel, static_cast<uint16_t>(2 * value))) {
        logLine("Mic volume set to:", value);
        return true;
    }
    logLine("Failed to set mic volume.");
    return false;
}

bool Panel::onInstrumentToggled(Button* button, uint8_t channel, bool state) {
    logLine("Mic Instr Button Clicked", int{state});
    if (device->switchMicInstrument(channel, state ? 1 : 0)) {
        logLine(QStringLiteral("Mic instruction switched for channel %1.").arg(channel));
        // The button text changes only after the device accepts the switch.
        button->setText(translated(state ? model.texts.instrument : model.texts.microphone));
        return true;
    }
    logLine("Failed to switch mic instruction.");
    return false;
}

bool Panel::onPadToggled(uint8_t channel, bool state) {
    logLine("Mic 20dB Button Clicked", int{state});
    if (device->setMic20dB(channel, state ? 1 : 0)) {
        logLine(QStringLiteral("Mic 20dB switched for channel %1.").arg(channel));
        return true;
    }
    logLine("Failed to switch mic 20dB.");
    return false;
}

bool Panel::onPhantomToggled(uint8_t channel, bool state) {
    logLine("Mic 48V Button Clicked", int{state});
    if (device->setMic48V(channel, state ? 1 : 0)) {
        logLine(QStringLiteral("Mic 48V switched for channel %1.").arg(channel));
        return true;
    }
    logLine("Failed to switch mic 48V.");
    return false;
}

bool Panel::onDirectToggled(const std::vector<Cell>& cells, bool state) {
    for (const Cell& cell : cells) {
        // Each listed cell becomes 1.0 when the switch is on and 0.0 when it is off, and then the
        // whole table is sent.
        mixTable.route[cell.row][cell.column] = state ? 1.0 : 0.0;
    }
    if (sendTable()) {
        logLine("Monitor Mic set to:", int{state});
        return true;
    }
    logLine("Failed to set Monitor Mic.");
    return false;
}

bool Panel::applyLevel(Output& output, int level) {
    if (output.levelChangedText) {
        logLine(output.levelChangedText, level);
    }
    // Mute wins over dim; both change only what is sent, never the knob or its key.
    int effective = level;
    // With the knob at -10: muted sends -80, dimmed sends -30, and neither sends -10.
    if (*output.muted) {
        effective = kFloorDb;
    } else if (*output.dimmed) {
        effective = level - kDimDb;
    }
    const double gain = MireltoIoControl::dbToGain(effective);
    for (const int column : output.gainColumns) {
        // Every gain column of the output gets the same gain in row 0 of the tail.
        mixTable.tail[0][column] = gain;
    }
    if (!sendTable()) {
        logLine(output.levelFailedText);
        return false;
    }
    if (output.levelSetText) {
        if (output.levelSetShowsGain) {
            logLine(output.levelSetText, gain);
        } else {
            logLine(output.levelSetText, effective);
        }
    }
    // The knob value is saved, not the effective level, so a restart restores the level before
    // mute or dim.
    save(output.key, output.knob->value);
    return true;
}

bool Panel::onMuteToggled(Output& output, bool state) {
    *output.muted = state;
    if (!output.muteOnText) {
        return applyLevel(output, output.knob->value);
    }
    const bool applied = applyLevel(output, state ? kFloorDb : output.knob->value);
    logLine(state ? output.muteOnText : output.muteOffText);
    return applied;
}

bool Panel::onDimToggled(Output& output, bool state) {
    *output.dimmed = state;
    const bool applied = applyLevel(output, output.knob->value);
    if (output.dimOnText) {
        logLine(state ? output.dimOnText : output.dimOffText);
    }
    return applied;
}

bool Panel::onPhoneLevelChanged(const PhoneRoute& route, int value) {
    const double gain = MireltoIoControl::dbToGain(value);
    // Left and right always get the same gain, so the phone knob acts as a stereo level.
    mixTable.route[route.left.row][route.left.column] = gain;
    mixTable.route[route.right.row][route.right.column] = gain;
    if (sendTable()) {
        logLine(route.setText, gain);
        return true;
    }
    logLine(route.failedText);
    return false;
}

void Panel::save(const char* key, const QVariant& value) {
    stateFile->setValue(QLatin1String(key), value);
    // Syncing on every save writes the file at once rather than waiting for the settings object to
    // flush.
    stateFile->sync();
    if (model.logsSaves) {
        logLine("控件状态已保存到配置文件");
    }
}

void Panel::initialiseTable() {
    // Every tail gain starts at unity; the saved level knobs then overwrite the output columns
    // when the state is applied.
    for (auto& row : mixTable.tail) {
        for (double& gain : row) {
            gain = 1.0;
        }
    }
    for (int i = 0; i < 8; ++i) {
        mixTable.route[4 + i][i] = 1.0;
        mixTable.route[160 + i][i] = 1.0;
    }
    for (const Cell& cell : {Cell{96, 0}, Cell{97, 1}, fromPlayback(0, 0), fromPlayback(1, 1),
                             fromPlayback(2, 0), fromPlayback(3, 1)}) {
        mixTable.route[cell.row][cell.column] = 1.0;
    }
    // The model's own unity cells are written last, on top of the fixed defaults.
    for (const Cell& cell : model.unityCells) {
        mixTable.route[cell.row][cell.column] = 1.0;
    }
}

namespace {

// Only a clear boolean counts; anything else restores the key's default (off),
// so a damaged or foreign value never switches phantom power on.
bool storedFlag(const QVariant& stored) {
    if (stored.typeId() == QMetaType::Bool) {
        return stored.toBool();
    }
    const QString text = stored.toString();
    // Values read back from an INI file arrive as strings, so "true" and "1" count as on; "yes",
    // "on" or an empty value restore off.
    return text == QLatin1String("true") || text == QLatin1String("1");
}

} // namespace

void Panel::applySavedState() {
    QMap<QString, QVariant> values;
    for (const Binding& binding : bindings) {
        const QString key = QLatin1String(binding.key);
        if (binding.knob) {
            // A stored value that is not a number restores the key's default: a
            // damaged file must not turn a silenced output up to unity gain.
            bool isNumber = false;
            // A stored "abc" fails toInt, so a level knob gets its default of -80 rather than 0.
            const int value = stateFile->value(key, binding.knobDefault).toInt(&isNumber);
            values.insert(key, isNumber ? value : binding.knobDefault);
        } else {
            // Buttons always get an entry, so apply never falls back to its own default for them
            // here.
            values.insert(key, storedFlag(stateFile->value(key)));
        }
    }
    apply(values);
    logLine("已从配置文件加载控件状态");
}

std::vector<Panel::Setting> Panel::snapshot() const {
    std::vector<Setting> settings;
    for (const Binding& binding : bindings) {
        // One setting per binding, in binding order; only knob settings fill in a range.
        Setting setting{QLatin1String(binding.key), QVariant(), binding.knob != nullptr, 0, 0, QString()};
        if (binding.knob) {
            setting.value = binding.knob->value;
            setting.minimum = binding.knob->minimum;
            setting.maximum = binding.knob->maximum;
        } else {
            setting.value = binding.button->status;
        }
        if (binding.phantomInput) {
            setting.phantomInput = translated(binding.phantomInput);
        }
        settings.push_back(setting);
    }
    return settings;
}

void Panel::apply(const QMap<QString, QVariant>& values) {
    // The signals run each control's handler exactly as a user action would.
    for (const Binding& binding : bindings) {
        const QVariant value = values.value(QLatin1String(binding.key));
        if (binding.knob) {
            // A key missing from the map restores the knob's default; for a button, it switches
            // the button off.
            binding.knob->setValue(value.isValid() ? value.toInt() : binding.knobDefault);
        } else {
            binding.button->setStatus(value.isValid() && value.toBool());
        }
    }
}

void Panel::refreshMeters() {
    if (!device->readMeters(meters)) {
        logLine("Failed to read meter data from driver.");
        return;
    }
    for (const MeterView& view : meterViews) {
        int32_t level = 0;
        switch (view.source) {
        case MeterSource::FirstInput:
            level = meters.level[0];
            break;
        case MeterSource::SecondInput:
            level = meters.level[1];
            break;
        case MeterSource::Phone:
            // The sum of two full-scale levels does not fit in 32 bits.
            level = static_cast<int32_t>((int64_t{meters.level[2]} + meters.level[3]) / 2);
            break;
        }
        // The device reports the peak sample magnitude of its last meter
        // interval against 2^31 - 1, an amplitude, so its level in dBFS is
        // 20 log10(|level| / (2^31 - 1)), what levelToDb computes for the number:
        // bar and number never disagree. Silence is negative infinity (an empty
        // bar), full scale 0 dBFS (the clip light); the magnitude of -2^31 lies
        // just above full scale, which the bar shows as full and clipped.
        const double dbfs = MireltoIoControl::levelToDb(level);
        // The readout shows one decimal, so -6.02 dB is displayed as "-6.0 dB".
        view.label->setText(QString::number(dbfs, 'f', 1) + QStringLiteral(" dB"));
        if (view.bar) {
            view.bar->setLevel(dbfs);
        }
    }
}
