// What the class factory needs to know about the server's one class.
#pragma once

#include "cunknown.h"

#include <windows.h>

struct FactoryEntry {
    const char* name;
    const CLSID* classId;
    // Makes an object aggregated by `outer` (or not, when null) and returns its
    // non-delegating unknown; null when memory runs out.
    CUnknown* (*createInstance)(LPUNKNOWN outer, HRESULT* result);
};

// The driver's entry: "ASIOMIRELTO".
extern const FactoryEntry kDriverFactoryEntry;
