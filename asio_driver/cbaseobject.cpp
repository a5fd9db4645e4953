/*
 * Constructor and destructor keep the shared live-object count in step.
 */
#include "cbaseobject.h"

std::atomic<LONG> CBaseObject::activeObjects{0};

CBaseObject::CBaseObject(const char* name) : name(name) {
    ++activeObjects;
}

CBaseObject::~CBaseObject() {
    --activeObjects;
}
