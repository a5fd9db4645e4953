#pragma once

// Makes the panel controls known to assistive technology: the knobs as dials
// with a value, the buttons as switches with a checked state (knobaccessible.h,
// buttonaccessible.h).
class ControlAccessibility {
  public:
    // Registers the interface factory with Qt; later calls do nothing.
    static void install();
};
