// Panel of the compact model QS: the microphone gain with direct monitoring,
// and the headphone (outputs 1 and 2) with level, mute and dim. The phone input
// reaches the headphone at unity gain from the initial table; no control changes it.
#pragma once

#include "panel.h"

class QLabel;

class qs : public Panel {
    Q_OBJECT

  public:
    qs();

  private:
    Knob* micKnob = nullptr;
    Button* directButton = nullptr;
    QLabel* inputMeterLabel = nullptr;
    Knob* headphoneKnob = nullptr;
    Button* headphoneMuteButton = nullptr;
    Button* headphoneDimButton = nullptr;

    Output headphone;
};
