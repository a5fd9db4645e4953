#include "rv2max.h"

rv2max::rv2max() : DualInputPanel("rv2max", true) {}
