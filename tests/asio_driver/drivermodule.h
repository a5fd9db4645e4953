// MireltoASIO.dll loaded the way a host loads it: LoadLibraryA, then the class
// object of the driver's class ID, asked for IASIO with the same ID.
#pragma once

#include "asio/iasio.h"

#include <windows.h>
#include <objbase.h>

#include <string>

class DriverModule {
  public:
    // The module of this build tree by default.
    explicit DriverModule(const std::string& path = defaultPath());
    ~DriverModule();

    DriverModule(const DriverModule&) = delete;
    DriverModule& operator=(const DriverModule&) = delete;

    static std::string defaultPath();

    HMODULE handle() const { return module; }

    HRESULT getClassObject(REFCLSID classId, REFIID interfaceId, void** object) const;
    HRESULT canUnloadNow() const;
    HRESULT registerServer() const;
    HRESULT unregisterServer() const;

    // A new driver object with one reference held by the caller; null on failure.
    IASIO* createDriver() const;

  private:
    HMODULE module = nullptr;
    HRESULT(WINAPI* dllGetClassObject)(REFCLSID, REFIID, LPVOID*) = nullptr;
    HRESULT(WINAPI* dllCanUnloadNow)() = nullptr;
    HRESULT(WINAPI* dllRegisterServer)() = nullptr;
    HRESULT(WINAPI* dllUnregisterServer)() = nullptr;
};
