#include "rv2.h"

rv2::rv2() : DualInputPanel("rv2", false) {}
