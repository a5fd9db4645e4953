// The panels' controls by name, and what a test does to them, as types: a
// misspelt control, a knob pressed like a button or a fault that does not
// exist fails to compile instead of failing, or passing, at run time.
#pragma once

#include "device_records.h"

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

#include <cstdint>
#include <variant>

namespace ui {

// The object name of a control of a panel.
struct ControlId {
    const char* name = nullptr;
    QString objectName() const { return QString::fromLatin1(name); }
    friend bool operator==(const ControlId& a, const ControlId& b) {
        return a.objectName() == b.objectName();
    }
};
struct KnobId : ControlId {};
struct ButtonId : ControlId {};
struct LabelId : ControlId {};
struct BarId : ControlId {};

inline constexpr KnobId micKnob{{"micKnob"}};
inline constexpr KnobId mic1Knob{{"mic1Knob"}};
inline constexpr KnobId mic2Knob{{"mic2Knob"}};
inline constexpr KnobId headphoneKnob{{"headphoneKnob"}};
inline constexpr KnobId speakerKnob{{"speakerKnob"}};
inline constexpr KnobId phoneToHeadphoneKnob{{"phoneToHeadphoneKnob"}};
inline constexpr KnobId phoneToSpeakerKnob{{"phoneToSpeakerKnob"}};

inline constexpr ButtonId instrumentButton{{"instrumentButton"}};
inline constexpr ButtonId padButton{{"padButton"}};
inline constexpr ButtonId phantomButton{{"phantomButton"}};
inline constexpr ButtonId directButton{{"directButton"}};
inline constexpr ButtonId mic1InstrumentButton{{"mic1InstrumentButton"}};
inline constexpr ButtonId mic1PadButton{{"mic1PadButton"}};
inline constexpr ButtonId mic1PhantomButton{{"mic1PhantomButton"}};
inline constexpr ButtonId mic1DirectButton{{"mic1DirectButton"}};
inline constexpr ButtonId mic2InstrumentButton{{"mic2InstrumentButton"}};
inline constexpr ButtonId mic2PadButton{{"mic2PadButton"}};
inline constexpr ButtonId mic2PhantomButton{{"mic2PhantomButton"}};
inline constexpr ButtonId mic2DirectButton{{"mic2DirectButton"}};
inline constexpr ButtonId headphoneMuteButton{{"headphoneMuteButton"}};
inline constexpr ButtonId headphoneDimButton{{"headphoneDimButton"}};
inline constexpr ButtonId headphoneSourceButton{{"headphoneSourceButton"}};
inline constexpr ButtonId speakerMuteButton{{"speakerMuteButton"}};
inline constexpr ButtonId speakerDimButton{{"speakerDimButton"}};

inline constexpr LabelId inputMeterLabel{{"inputMeterLabel"}};
inline constexpr LabelId phoneMeterLabel{{"phoneMeterLabel"}};
inline constexpr LabelId mic1MeterLabel{{"mic1MeterLabel"}};
inline constexpr LabelId mic2MeterLabel{{"mic2MeterLabel"}};
inline constexpr LabelId phoneToSpeakerMeterLabel{{"phoneToSpeakerMeterLabel"}};
inline constexpr LabelId phoneToHeadphoneMeterLabel{{"phoneToHeadphoneMeterLabel"}};

inline constexpr BarId inputMeterBar{{"inputMeterBar"}};
inline constexpr BarId phoneMeterBar{{"phoneMeterBar"}};
inline constexpr BarId mic1MeterBar{{"mic1MeterBar"}};
inline constexpr BarId mic2MeterBar{{"mic2MeterBar"}};
inline constexpr BarId phoneToSpeakerMeterBar{{"phoneToSpeakerMeterBar"}};
inline constexpr BarId phoneToHeadphoneMeterBar{{"phoneToHeadphoneMeterBar"}};

using Controls = QList<ControlId>;
using Labels = QList<LabelId>;
// What a control says or shows, by control.
using ControlTexts = QList<QPair<ControlId, QString>>;
using ButtonTexts = QList<QPair<ButtonId, QString>>;

// What a person does to a panel.
struct Turn {
    KnobId knob;
    int value = 0;
    friend bool operator==(const Turn&, const Turn&) = default;
};
struct Press {
    ButtonId button;
    friend bool operator==(const Press&, const Press&) = default;
};
using Action = std::variant<Turn, Press>;
using Actions = QList<Action>;

// What goes wrong while a test acts.
struct NoFault {
    friend bool operator==(const NoFault&, const NoFault&) = default;
};
// Command packets of this operation and channel throw on their way out.
struct CommandThrows {
    mirelto::CommandOp op;
    uint8_t channel;
    friend bool operator==(const CommandThrows&, const CommandThrows&) = default;
};
// The driver refuses the next table write.
struct TableWriteRefused {
    friend bool operator==(const TableWriteRefused&, const TableWriteRefused&) = default;
};
using Fault = std::variant<NoFault, CommandThrows, TableWriteRefused>;

// A switch of an input strip, by the state of the device's input it changes.
enum class InputSwitch { pad, phantom, instrument };

} // namespace ui

Q_DECLARE_METATYPE(mirelto::CommandOp)
Q_DECLARE_METATYPE(ui::KnobId)
Q_DECLARE_METATYPE(ui::ButtonId)
Q_DECLARE_METATYPE(ui::ControlId)
Q_DECLARE_METATYPE(ui::Controls)
Q_DECLARE_METATYPE(ui::Labels)
Q_DECLARE_METATYPE(ui::ControlTexts)
Q_DECLARE_METATYPE(ui::ButtonTexts)
Q_DECLARE_METATYPE(ui::Action)
Q_DECLARE_METATYPE(ui::Actions)
Q_DECLARE_METATYPE(ui::Fault)
Q_DECLARE_METATYPE(ui::InputSwitch)
