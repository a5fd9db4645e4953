/*
 * Loads a driver module, gets its class factory through the DllGetClassObject export and creates
 * the driver object, passing the class ID as both the class and the interface ID. release undoes
 * these steps in reverse. Each failure in create calls release, so no object or module stays held.
 * create also starts by releasing anything held from before.
 */
#include "driverinstance.h"

#include "asionames.h"
#include "guidtext.h"

namespace asiohost {

namespace {

using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(WINAPI*)();

// A missing export gives a null pointer, which the callers check.
template <typename Fn> Fn exportOf(HMODULE module, const char* name) {
    // Going through void* keeps the compiler from judging the cast between
    // unrelated function types; the export's real type is the COM one.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

DriverInstance::~DriverInstance() {
    release();
}

bool DriverInstance::create(const InstalledDriver& driver, std::string* why) {
    release();
    module_ = LoadLibraryA(driver.modulePath.c_str());
    if (module_ == nullptr) {
        *why = "cannot load " + driver.modulePath + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    const auto getClassObject = exportOf<GetClassObjectFn>(module_, "DllGetClassObject");
    if (getClassObject == nullptr) {
        *why = driver.modulePath + " exports no DllGetClassObject";
        release();
        return false;
    }
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(driver.classId, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || factory == nullptr) {
        *why = "DllGetClassObject(" + guidText(driver.classId) + ") failed with " + hresultText(hr);
        release();
        return false;
    }
    void* object = nullptr;
    hr = factory->CreateInstance(nullptr, driver.classId, &object);
    // The factory is released right after the one call that needs it, before the result is
    // checked, so every path below has already dropped it.
    factory->Release();
    if (FAILED(hr) || object == nullptr) {
        *why = "the class factory's CreateInstance failed with " + hresultText(hr);
        release();
        return false;
    }
    asio_ = static_cast<IASIO*>(object);
    return true;
}

DriverInstance::ReleaseResult DriverInstance::release() {
    ReleaseResult result;
    if (asio_ != nullptr) {
        // The count that Release returns is kept for reporting; 0 means this was the last
        // reference.
        result.finalCount = asio_->Release();
        asio_ = nullptr;
    }
    // Without a DllCanUnloadNow export the module is always freed. With one, only an S_OK answer
    // frees it; otherwise the module's load count is left as it is.
    if (module_ != nullptr) {
        const auto canUnloadNow = exportOf<CanUnloadNowFn>(module_, "DllCanUnloadNow");
        if (canUnloadNow != nullptr) {
            result.canUnloadKnown = true;
            result.canUnload = canUnloadNow();
        }
        // As COM does: a module that still has live objects stays loaded, since
        // a thread of it may still run.
        if (!result.canUnloadKnown || result.canUnload == S_OK)
            FreeLibrary(module_);
        // Cleared either way, so a second release does nothing.
        module_ = nullptr;
    }
    return result;
}

} // namespace asiohost
