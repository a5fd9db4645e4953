// Panel of the two-input model RV2.
#pragma once

#include "dualinputpanel.h"

class rv2 : public DualInputPanel {
    Q_OBJECT

  public:
    rv2();
};
