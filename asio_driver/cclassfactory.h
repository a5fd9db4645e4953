// The class factory the host gets from DllGetClassObject.
#pragma once

#include "factoryentry.h"

#include <windows.h>
#include <objbase.h>

class CClassFactory : public IClassFactory {
  public:
    explicit CClassFactory(const FactoryEntry& entry);
    virtual ~CClassFactory() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

    // DllCanUnloadNow refuses while a host holds the server locked.
    static LONG lockCount() { return serverLocks; }

  private:
    const FactoryEntry& entry;
    // The factory is used on one thread, like the apartment it lives in.
    LONG refCount = 0;
    static LONG serverLocks;
};
