/*
 * Loads the driver library by path and resolves its four COM exports, throwing if the load or any
 * lookup fails, so a constructed object has all four. createDriver goes through the class factory
 * as a host does; the destructor frees the library, so driver objects must be released first.
 */
#include "drivermodule.h"

#include "classid.h"

#include <stdexcept>

namespace {

template <typename Function> void resolve(HMODULE module, const char* name, Function& function) {
    // The cast goes through void* because GetProcAddress returns a generic procedure pointer that
    // must be converted to the exact function type.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (function == nullptr) {
        throw std::runtime_error(std::string("MireltoASIO.dll does not export ") + name);
    }
}

} // namespace

DriverModule::DriverModule(const std::string& path) {
    module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        throw std::runtime_error("cannot load " + path + ", error " + std::to_string(GetLastError()));
    }
    resolve(module, "DllGetClassObject", dllGetClassObject);
    resolve(module, "DllCanUnloadNow", dllCanUnloadNow);
    resolve(module, "DllRegisterServer", dllRegisterServer);
    resolve(module, "DllUnregisterServer", dllUnregisterServer);
}

DriverModule::~DriverModule() {
    FreeLibrary(module);
}

std::string DriverModule::defaultPath() {
    return MIRELTO_ASIO_DLL;
}

HRESULT DriverModule::getClassObject(REFCLSID classId, REFIID interfaceId, void** object) const {
    return dllGetClassObject(classId, interfaceId, object);
}

HRESULT DriverModule::canUnloadNow() const {
    return dllCanUnloadNow();
}

HRESULT DriverModule::registerServer() const {
    return dllRegisterServer();
}

HRESULT DriverModule::unregisterServer() const {
    return dllUnregisterServer();
}

IASIO* DriverModule::createDriver() const {
    IClassFactory* factory = nullptr;
    if (FAILED(dllGetClassObject(CLSID_MireltoASIO, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        return nullptr;
    }
    IASIO* driver = nullptr;
    // The class ID doubles as the interface ID, as hosts pass it; the factory is released either
    // way and the caller owns the one reference to the driver.
    HRESULT created = factory->CreateInstance(nullptr, CLSID_MireltoASIO, reinterpret_cast<void**>(&driver));
    factory->Release();
    return SUCCEEDED(created) ? driver : nullptr;
}
