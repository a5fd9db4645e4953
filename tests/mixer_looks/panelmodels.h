// The four device panels as the looks tests build them: the panel's name, the
// virtual device's model that brings it up, and a way to create it.
#pragma once

#include "qs.h"
#include "rv1.h"
#include "rv2.h"
#include "rv2max.h"

#include <QWidget>

struct PanelModel {
    const char* name;
    const char* devsimModel;
    QWidget* (*create)();
};

inline const PanelModel kPanels[] = {
    {"rv1", "RV1", []() -> QWidget* { return new rv1; }},
    {"rv2", "RV2", []() -> QWidget* { return new rv2; }},
    {"rv2max", "RV2MAX", []() -> QWidget* { return new rv2max; }},
    {"qs", "QS", []() -> QWidget* { return new qs; }},
};
