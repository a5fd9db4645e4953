/*
 * The class factory handed out by DllGetClassObject: it counts its own references, builds driver
 * objects through its FactoryEntry and keeps a static count of server locks that DllCanUnloadNow
 * reads.
 */
#include "cclassfactory.h"

LONG CClassFactory::serverLocks = 0;

CClassFactory::CClassFactory(const FactoryEntry& entry) : entry(entry) {}

HRESULT STDMETHODCALLTYPE CClassFactory::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        // Each successful query adds a reference that the caller must release.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CClassFactory::AddRef() {
    return static_cast<ULONG>(++refCount);
}

ULONG STDMETHODCALLTYPE CClassFactory::Release() {
    // DllGetClassObject's initial AddRef is the caller's reference; the factory deletes itself
    // when the last one is released.
    LONG count = --refCount;
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // An aggregating object may only ask for the inner object's own IUnknown.
    if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) {
        return E_NOINTERFACE;
    }
    HRESULT result = S_OK;
    CUnknown* created = entry.createInstance(outer, &result);
    // A null object is reported as out of memory, whatever result the entry left.
    if (created == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(result)) {
        // An object that was built but reports failure has no reference taken yet, so it is
        // deleted directly.
        delete created;
        return result;
    }
    // The query adds the caller's reference; ours keeps the object alive until
    // then and deletes it when the query failed.
    created->NonDelegatingAddRef();
    result = created->NonDelegatingQueryInterface(riid, object);
    created->NonDelegatingRelease();
    return result;
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL lock) {
    if (lock) {
        // Unlocks are not floored at zero; each lock must be paired with one unlock.
        ++serverLocks;
    } else {
        --serverLocks;
    }
    return S_OK;
}
