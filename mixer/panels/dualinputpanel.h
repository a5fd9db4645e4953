// The two-input panels of RV2 and RV2 MAX: inputs MIC1 and MIC2 with gain, pad,
// phantom power and direct monitoring (RV2 MAX adds the instrument switch); the
// speaker (outputs 1 and 2) with level, mute, dim and the phone input's level;
// the headphone (outputs 5 and 6) with level, mute, the playback source switch
// and the phone input's level.
#pragma once

#include "panel.h"

class QLabel;

class DualInputPanel : public Panel {
    Q_OBJECT

  protected:
    // The strip texts, marked for lupdate by rv2 and rv2max as Panel::Texts are.
    struct Labels {
        const char* mic1;
        const char* mic2;
        const char* speaker;
        const char* headphone;
        const char* direct;
        const char* phoneToSpeaker;
        const char* phoneToHeadphone;
    };

    DualInputPanel(const char* name, bool withInstrumentSwitch, Texts texts, const Labels& labels);

  private:
    bool onHeadphoneSourceToggled(bool state);

    Knob* mic1Knob = nullptr;
    Knob* mic2Knob = nullptr;
    Button* mic1InstrumentButton = nullptr;
    Button* mic2InstrumentButton = nullptr;
    Button* mic1PadButton = nullptr;
    Button* mic2PadButton = nullptr;
    Button* mic1PhantomButton = nullptr;
    Button* mic2PhantomButton = nullptr;
    Button* mic1DirectButton = nullptr;
    Button* mic2DirectButton = nullptr;
    QLabel* mic1MeterLabel = nullptr;
    QLabel* mic2MeterLabel = nullptr;
    Knob* speakerKnob = nullptr;
    Button* speakerMuteButton = nullptr;
    Button* speakerDimButton = nullptr;
    Knob* phoneToSpeakerKnob = nullptr;
    QLabel* phoneToSpeakerMeterLabel = nullptr;
    Knob* headphoneKnob = nullptr;
    Button* headphoneMuteButton = nullptr;
    Button* headphoneSourceButton = nullptr;
    Knob* phoneToHeadphoneKnob = nullptr;
    QLabel* phoneToHeadphoneMeterLabel = nullptr;

    Output speaker;
    Output headphone;
};
