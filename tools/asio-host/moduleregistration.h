// Registers or unregisters an in-process COM server as regsvr32 does: load the
// module and call its DllRegisterServer or DllUnregisterServer.
#pragma once

#include <windows.h>

#include <string>

namespace asiohost {

class ModuleRegistration {
  public:
    enum class Action { Register, Unregister };

    struct Result {
        bool called = false; // the module loaded and exported the function
        HRESULT result = E_FAIL;
        std::string why; // when not called
    };

    static Result run(const std::string& modulePath, Action action);
};

} // namespace asiohost
