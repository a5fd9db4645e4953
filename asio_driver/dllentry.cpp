// The module's COM entry points.
#include "dllexports.h"

#include "cbaseobject.h"
#include "cclassfactory.h"
#include "factoryentry.h"

#include <new>

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // Only IUnknown or IClassFactory may be asked for, and only for the driver's class ID.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    if (!IsEqualCLSID(rclsid, *kDriverFactoryEntry.classId)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    CClassFactory* factory = new (std::nothrow) CClassFactory(kDriverFactoryEntry);
    if (factory == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The factory starts at zero references; this one belongs to the caller.
    factory->AddRef();
    *ppv = static_cast<IClassFactory*>(factory);
    return S_OK;
}

// Unloading is allowed only while no server lock is held and no object derived from CBaseObject is
// alive.
extern "C" HRESULT WINAPI DllCanUnloadNow(void) {
    // Driver threads that outlive their object hold module references of their own.
    return CClassFactory::lockCount() > 0 || CBaseObject::liveObjects() != 0 ? S_FALSE : S_OK;
}

// Accepts every notification and never fails the load.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
