// The object's own IUnknown when it is aggregated: the outer object reaches the
// inner one through it, while the inner object's IUnknown methods forward to
// the outer one.
#pragma once

#include <windows.h>

struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};
