/*
 * Loads a COM server module, calls the entry point the action picks (register or unregister), and
 * frees the module again. The Result records whether that call happened and its HRESULT, or why it
 * could not be made.
 */
#include "moduleregistration.h"

namespace asiohost {

ModuleRegistration::Result ModuleRegistration::run(const std::string& modulePath, Action action) {
    Result r;
    const char* entry = action == Action::Register ? "DllRegisterServer" : "DllUnregisterServer";
    HMODULE module = LoadLibraryA(modulePath.c_str());
    if (module == nullptr) {
        r.why = "cannot load " + modulePath + " (error " + std::to_string(GetLastError()) + ")";
        return r;
    }
    using EntryFn = HRESULT(WINAPI*)();
    // The double cast turns the FARPROC into the exported signature, which takes no arguments and
    // returns an HRESULT.
    const auto fn = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(module, entry)));
    if (fn == nullptr) {
        r.why = modulePath + " exports no " + entry;
    } else {
        r.called = true;
        r.result = fn();
    }
    FreeLibrary(module);
    return r;
}

} // namespace asiohost
