// Panel of the two-input model RV2 MAX, with a microphone/instrument switch per input.
#pragma once

#include "dualinputpanel.h"

class rv2max : public DualInputPanel {
    Q_OBJECT

  public:
    rv2max();
};
