/*
 * Gives a COM object its reference count and IUnknown. When aggregated, the outer object becomes
 * the owner its public interfaces delegate to; otherwise the owner is the object's own
 * non-delegating side.
 */
#include "cunknown.h"

CUnknown::CUnknown(const char* name, LPUNKNOWN outer)
    : CBaseObject(name), owner(outer != nullptr ? outer : &nonDelegating) {}

HRESULT CUnknown::GetInterface(LPUNKNOWN unknown, void** object) {
    *object = unknown;
    // The reference is added through `unknown` itself, so a delegating interface counts on its
    // owner.
    unknown->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown)) {
        return GetInterface(&nonDelegating, object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
    LONG count = ++refCount;
    // Reports at least 1 to the caller, never 0 or less.
    return static_cast<ULONG>(count > 1 ? count : 1);
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
    LONG count = --refCount;
    if (count == 0) {
        // Guards against the destructor taking and dropping a reference of its own.
        refCount = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count > 1 ? count : 1);
}
