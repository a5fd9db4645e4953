// Reference counting and the controlling unknown of a COM object that may be
// aggregated.
#pragma once

#include "cbaseobject.h"
#include "inondelegatingunknown.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
  public:
    CUnknown(const char* name, LPUNKNOWN outer);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    virtual ~CUnknown() = default;

    // The outer object when aggregated, else our own non-delegating side.
    LPUNKNOWN GetOwner() const { return owner; }

  protected:
    // Hands out `unknown` in `object` with a reference added.
    static HRESULT GetInterface(LPUNKNOWN unknown, void** object);

  private:
    // The non-delegating side as an IUnknown of its own, for the outer object
    // and as our controlling unknown when not aggregated.
    class NonDelegatingSide : public IUnknown {
      public:
        explicit NonDelegatingSide(CUnknown& object) : object(object) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** result) override {
            return object.NonDelegatingQueryInterface(riid, result);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return object.NonDelegatingAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return object.NonDelegatingRelease(); }

      private:
        CUnknown& object;
    };

    NonDelegatingSide nonDelegating{*this};
    const LPUNKNOWN owner;
    std::atomic<LONG> refCount{0};
};
