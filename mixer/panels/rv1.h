// Panel of the single-input model RV1: one input strip with gain, instrument
// mode, pad, phantom power and direct monitoring; the headphone (outputs 1 and 2)
// with level, mute, dim and the phone input's level.
#pragma once

#include "panel.h"

class QLabel;

class rv1 : public Panel {
    Q_OBJECT

  public:
    rv1();

  private:
    Knob* micKnob = nullptr;
    Button* instrumentButton = nullptr;
    Button* padButton = nullptr;
    Button* phantomButton = nullptr;
    Button* directButton = nullptr;
    QLabel* inputMeterLabel = nullptr;
    Knob* headphoneKnob = nullptr;
    Button* headphoneMuteButton = nullptr;
    Button* headphoneDimButton = nullptr;
    Knob* phoneToHeadphoneKnob = nullptr;
    QLabel* phoneMeterLabel = nullptr;

    Output headphone;
};
