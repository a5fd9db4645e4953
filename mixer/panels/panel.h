// What the four device panels share: the panel's own device connection, its
// state file, its routing-and-gain table, the handlers, the restore at start-up
// and the meter refresh. A model's class only creates its controls, lays them
// out and binds each one to its key, its handler and its cells.
#pragma once

#include "mireltoiocontrol.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class Button;
class Knob;
class LevelMeter;
class QHBoxLayout;
class QLabel;
class QSettings;
class QTimer;

class Panel : public QWidget {
    Q_OBJECT

  public:
    ~Panel() override;

    // A control's value under its state-file key, as presets take and give it.
    struct Setting {
        QString key;
        QVariant value; // int for a knob, bool for a switch
        bool isKnob;
        int minimum; // a knob's range
        int maximum;
        QString phantomInput; // a 48V switch: the title of its input as shown; else empty
    };
    // Every control's current value, in restore order; empty on a panel without device.
    std::vector<Setting> snapshot() const;
    // Hands each value to its control as the restore at start-up does, in the
    // same order, so that the device receives every value and the state file
    // holds it. A key missing from `values` gets its default. The values must
    // fit their controls (a knob clamps, a switch takes toBool()).
    void apply(const QMap<QString, QVariant>& values);

    bool eventFilter(QObject* watched, QEvent* event) override;

  protected:
    // A cell of mixTable.route: destination row, source column.
    struct Cell {
        int row;
        int column;
    };
    // The cell that feeds output channel `output` (from 0) from a hardware input
    // column, and the one that feeds it from the host's playback channel `playback`.
    static constexpr Cell fromInput(int output, uint32_t column) {
        return {static_cast<int>(mirelto::kMixRowFromInputs) + output, static_cast<int>(column)};
    }
    static constexpr Cell fromPlayback(int output, int playback) {
        return {static_cast<int>(mirelto::kMixRowFromPlayback) + output, playback};
    }

    // The texts the shared code shows. Each model marks its own with
    // QT_TRANSLATE_NOOP and its class name as context, which is also the context
    // they are translated with, so lupdate finds every one. The instrument texts
    // are null on a model without the switch.
    struct Texts {
        const char* gain;
        const char* volume;
        const char* microphone;
        const char* instrument;
    };

    // What sets a model apart in the shared behaviour.
    struct Model {
        // The panel's class name: state file "/<name>.ini", log texts and translation context.
        const char* name;
        // Output channels that get the start-up output volume, in ascending order.
        std::vector<uint8_t> outputChannels;
        // The model's additions to the initial table (cells at 1.0).
        std::vector<Cell> unityCells;
        // Style sheet of the "Gain" and "Volume" captions.
        const char* captionStyle;
        // Whether every saved key is followed by a log line.
        bool logsSaves;
        Texts texts;
    };

    // One output (a pair of device channels): its level knob, mute and dim, and
    // the texts its handlers log. A null text is not logged.
    struct Output {
        std::array<int, 2> gainColumns; // its entries in tail[0]
        bool* muted;
        bool* dimmed;
        const char* levelChangedText; // on entry, with the level asked for
        const char* levelSetText;     // on success
        bool levelSetShowsGain;       // the success line carries the gain, else the effective level
        const char* levelFailedText;
        // Click lines of mute and dim. An output that logs mute clicks applies the
        // floor level when muting, the others the knob's level (same effect).
        const char* muteOnText;
        const char* muteOffText;
        const char* dimOnText;
        const char* dimOffText;
        Knob* knob = nullptr;      // set by bindLevel
        const char* key = nullptr; // the level knob's key, set by bindLevel
    };

    // The phone (OTG) input's two cells in one output, with the handler's texts.
    struct PhoneRoute {
        Cell left;
        Cell right;
        const char* setText;
        const char* failedText;
    };

    enum class MeterSource { FirstInput, SecondInput, Phone };

    // Button accents.
    static constexpr const char* kMicAccent = "#00ff7f";
    static constexpr const char* kPadAccent = "#ff7f00";
    static constexpr const char* kPhantomAccent = "#ff1111";
    static constexpr const char* kSwitchAccent = "#00FFFF"; // DIRECT, MUTE, DIM, headphone source

    // Opens the device, sends the start-up output volume and opens the state
    // file. When the first two fail the panel stays empty (isLive() is false)
    // and the model's constructor must stop.
    explicit Panel(Model model);

    bool isLive() const { return stateFile != nullptr; }

    // The rest of the construction, once the model has built and bound its
    // controls: the initial table, the meter timer and the restore.
    void finishConstruction();

    QString translated(const char* text) const;

    // Controls, set up as every panel sets them up. Object names are the field names.
    Knob* makeGainKnob(const char* objectName, int maximum, int displayOffset);
    Knob* makeLevelKnob(const char* objectName);
    Knob* makePhoneKnob(const char* objectName);
    Button* makeInputButton(const char* objectName, const QString& text, const char* accent);
    Button* makeOutputButton(const char* objectName, const QString& text, const char* accent);
    // The readout and, beside it, its bar (object name ending in "Bar" instead of
    // "Label"). The bar is no item of any layout: the strip builders stand it
    // beside a control, so the layout stays as the numbers alone made it.
    QLabel* makeMeterLabel(const char* objectName, MeterSource source);

    // Strips of the panel's horizontal layout, left to right.
    void addInputStrip(const QString& title, Knob* knob, QLabel* meter, const std::vector<Button*>& buttons,
                       bool stretch);
    void addSeparator();
    void addOutputStrip(const QString& title, Knob* knob, Button* left, Button* right,
                        Knob* phoneKnob = nullptr, QLabel* phoneMeter = nullptr,
                        const QString& phoneCaption = QString());

    // Each call connects a control to its handler and appends its key to the
    // restore order, so a model binds its controls in the order they are restored.
    void bindMicGain(Knob* knob, const char* key, uint8_t channel);
    void bindInstrument(Button* button, const char* key, uint8_t channel);
    void bindPad(Button* button, const char* key, uint8_t channel);
    // `inputTitle` is the input's strip title (untranslated), named when a preset turns 48V on.
    void bindPhantom(Button* button, const char* key, uint8_t channel, const char* inputTitle);
    void bindDirect(Button* button, const char* key, std::vector<Cell> cells);
    void bindLevel(Output& output, Knob* knob, const char* key);
    void bindMute(Output& output, Button* button, const char* key);
    void bindDim(Output& output, Button* button, const char* key);
    void bindPhoneLevel(Knob* knob, const char* key, PhoneRoute route);
    // A switch whose handler the model writes itself; its key is saved after the handler.
    // The handler tells whether the device took the change; the key is saved only then.
    void bindSwitch(Button* button, const char* key, std::function<bool(bool)> handler);

    // Sends the whole table.
    bool sendTable();

    // One debug log line; a value follows the text, separated by a blank.
    static void logLine(const QString& text);
    static void logLine(const QString& text, int value);
    static void logLine(const QString& text, double value);

    MixTable mixTable{};
    bool headphoneMuted = false;
    bool headphoneDimmed = false;
    bool speakerMuted = false;
    bool speakerDimmed = false;

  private:
    struct Binding {
        const char* key;
        int knobDefault;
        Knob* knob;
        Button* button;
        const char* phantomInput = nullptr;
        // The value the device last took (the control's first value before that).
        QVariant deviceValue;
    };

    // Handlers return whether the device took the change.
    bool onMicGainChanged(uint8_t channel, int value);
    bool onInstrumentToggled(Button* button, uint8_t channel, bool state);
    bool onPadToggled(uint8_t channel, bool state);
    bool onPhantomToggled(uint8_t channel, bool state);
    bool onDirectToggled(const std::vector<Cell>& cells, bool state);
    bool applyLevel(Output& output, int level);
    bool onMuteToggled(Output& output, bool state);
    bool onDimToggled(Output& output, bool state);
    bool onPhoneLevelChanged(const PhoneRoute& route, int value);
    // Runs the handler of bindings[index]; when it fails, puts the control, the
    // table and the mute and dim flags back as the device has them.
    bool change(size_t index, const std::function<bool()>& handler);

    // Names a control for assistive technology by its strip title and caption
    // ("MIC1 Gain"; a button adds its own text) and puts it next in the tab order.
    void nameKnob(Knob* knob, const QString& title, const QString& caption);
    void nameButton(Button* button, const QString& title);

    void bindKnob(Knob* knob, const char* key, int knobDefault, std::function<bool(int)> handler);
    void save(const char* key, const QVariant& value);
    void initialiseTable();
    void applySavedState();
    void refreshMeters();

    // A level readout and its bar. The bar stands beside `control` (right of it,
    // or left), from its top down to the bottom of `lowest`.
    struct MeterView {
        QLabel* label;
        // Gone if someone deleted the bar; the number still shows.
        QPointer<LevelMeter> bar;
        MeterSource source;
        QWidget* control;
        QWidget* lowest;
        bool leftOfControl;
    };
    void standBar(QLabel* readout, QWidget* control, QWidget* lowest, bool leftOfControl);
    void placeBar(const MeterView& view);

    const Model model;
    std::unique_ptr<MireltoIoControl> device;
    QSettings* stateFile = nullptr;
    MeterRecord meters{};
    QTimer* meterRefreshTimer = nullptr;
    QHBoxLayout* strips = nullptr;
    std::vector<Binding> bindings;
    std::vector<QWidget*> tabOrder;
    std::vector<MeterView> meterViews;
};
