// One driver object, created as hosts create it: load the module named by the
// class's InprocServer32 key, ask its DllGetClassObject for the class factory
// and let the factory create the object, asking for the class ID as the
// interface ID (the ASIO convention). Releasing mirrors it: the object, then a
// check that the module agrees to unload, then the module.
#pragma once

#include "asio/iasio.h"
#include "driverregistry.h"

#include <string>

namespace asiohost {

class DriverInstance {
  public:
    DriverInstance() = default;
    ~DriverInstance();
    DriverInstance(const DriverInstance&) = delete;
    DriverInstance& operator=(const DriverInstance&) = delete;

    // False with a reason (and nothing held) when any step fails.
    bool create(const InstalledDriver& driver, std::string* why);
    IASIO* driver() const { return asio_; }

    struct ReleaseResult {
        uint32_t finalCount = 0;     // what the last Release returned
        bool canUnloadKnown = false; // the module exports DllCanUnloadNow
        HRESULT canUnload = S_FALSE; // its answer after the release
    };
    // Releases the object and frees the module; safe to call twice.
    ReleaseResult release();

  private:
    HMODULE module_ = nullptr;
    IASIO* asio_ = nullptr;
};

} // namespace asiohost
