// Loads MireltoASIO.dll the way a host does and walks its COM entry points
// without a device: class object, factory, the object's interfaces and
// counts, the calls a host makes before and after a failed init, registration
// and creation through COM, unloading. One line per step on standard output,
// the exit code is the number of failed steps.
//
// It is built for every Windows target, so that a build for a machine we
// cannot run here (ARM64) can be tried under emulation. It therefore makes
// no variadic call into the C runtime (an emulated runtime may pass variadic
// arguments by another convention) and formats its own output.
#include "asio/iasio.h"
#include "classid.h"

#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

int failures = 0;

void write(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

void writeHex(uint32_t value) {
    char text[11] = "0x";
    for (int i = 0; i < 8; ++i) {
        text[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xf];
    }
    text[10] = '\0';
    write(text);
}

void writeNumber(int64_t value) {
    char text[24];
    char* end = text + sizeof text - 1;
    *end = '\0';
    const bool negative = value < 0;
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        *--end = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        *--end = '-';
    }
    write(end);
}

// One step: its name, whether it held, and what was seen.
void step(const char* name, bool held, const char* seen = nullptr) {
    write(held ? "ok    " : "FAIL  ");
    write(name);
    if (seen != nullptr && seen[0] != '\0') {
        write(": ");
        write(seen);
    }
    write("\r\n");
    failures += held ? 0 : 1;
}

void stepCode(const char* name, bool held, uint32_t code) {
    write(held ? "ok    " : "FAIL  ");
    write(name);
    write(": ");
    writeHex(code);
    write("\r\n");
    failures += held ? 0 : 1;
}

using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using PlainFn = HRESULT(WINAPI*)();

// The calls a host makes on a driver object that found no device.
void walkObject(IASIO* driver) {
    char name[32] = {};
    driver->getDriverName(name);
    step("getDriverName", name[0] != '\0' && memchr(name, '\0', sizeof name) != nullptr, name);
    const int32_t version = driver->getDriverVersion();
    write("ok    getDriverVersion: ");
    writeNumber(version);
    write("\r\n");

    const ASIOBool started = driver->init(nullptr);
    char message[124] = {};
    driver->getErrorMessage(message);
    step("init without a device fails", started == ASIOFalse);
    step("getErrorMessage terminates its text", memchr(message, '\0', sizeof message) != nullptr, message);

    int32_t inputs = -1;
    int32_t outputs = -1;
    stepCode("getChannels before a device", driver->getChannels(&inputs, &outputs) != ASE_OK,
             static_cast<uint32_t>(driver->getChannels(&inputs, &outputs)));
    ASIOSampleRate rate = 0;
    stepCode("getSampleRate before a device", driver->getSampleRate(&rate) != ASE_OK,
             static_cast<uint32_t>(driver->getSampleRate(&rate)));
    stepCode("start before buffers", driver->start() != ASE_OK, static_cast<uint32_t>(driver->start()));
    stepCode("disposeBuffers without buffers", driver->disposeBuffers() == ASE_OK,
             static_cast<uint32_t>(driver->disposeBuffers()));
}

} // namespace

int main() {
    HMODULE module = LoadLibraryW(L"MireltoASIO.dll");
    stepCode("LoadLibrary", module != nullptr, module != nullptr ? 0 : GetLastError());
    if (module == nullptr) {
        return 1;
    }
    const auto getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    const auto canUnloadNow =
        reinterpret_cast<PlainFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    const auto registerServer =
        reinterpret_cast<PlainFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    const auto unregisterServer =
        reinterpret_cast<PlainFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
    step("four undecorated exports", getClassObject != nullptr && canUnloadNow != nullptr &&
                                         registerServer != nullptr && unregisterServer != nullptr);
    if (getClassObject == nullptr || canUnloadNow == nullptr) {
        return failures;
    }

    // As a host that loads the module itself.
    IClassFactory* factory = nullptr;
    HRESULT result = getClassObject(CLSID_MireltoASIO, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    stepCode("DllGetClassObject", result == S_OK && factory != nullptr, static_cast<uint32_t>(result));
    if (factory == nullptr) {
        return failures;
    }
    IASIO* driver = nullptr;
    // Hosts pass the class ID as the interface ID of IASIO.
    result = factory->CreateInstance(nullptr, CLSID_MireltoASIO, reinterpret_cast<void**>(&driver));
    stepCode("CreateInstance", result == S_OK && driver != nullptr, static_cast<uint32_t>(result));
    step("factory Release", factory->Release() == 0);
    if (driver == nullptr) {
        return failures;
    }
    stepCode("DllCanUnloadNow while an object lives", canUnloadNow() == S_FALSE,
             static_cast<uint32_t>(canUnloadNow()));
    // COM identity: every IUnknown query of one object gives one pointer.
    IUnknown* unknown = nullptr;
    IUnknown* again = nullptr;
    result = driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    const HRESULT second = driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again));
    step("QueryInterface(IUnknown) gives one identity",
         result == S_OK && second == S_OK && unknown != nullptr && unknown == again);
    for (IUnknown* reference : {unknown, again}) {
        if (reference != nullptr) {
            reference->Release();
        }
    }
    step("AddRef and Release count", driver->AddRef() == 2 && driver->Release() == 1);
    walkObject(driver);
    step("last Release", driver->Release() == 0);
    stepCode("DllCanUnloadNow after the last object", canUnloadNow() == S_OK,
             static_cast<uint32_t>(canUnloadNow()));

    // As a host that finds the driver in the registry and creates it through COM.
    if (registerServer != nullptr && unregisterServer != nullptr) {
        result = registerServer();
        stepCode("DllRegisterServer", result == S_OK, static_cast<uint32_t>(result));
        HKEY key = nullptr;
        const LONG opened =
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Mirelto Audio", 0, KEY_READ, &key);
        char classText[64] = {};
        DWORD size = sizeof classText - 1;
        DWORD type = 0;
        const bool listed = opened == ERROR_SUCCESS &&
                            RegQueryValueExA(key, "CLSID", nullptr, &type, reinterpret_cast<BYTE*>(classText),
                                             &size) == ERROR_SUCCESS &&
                            type == REG_SZ;
        if (key != nullptr) {
            RegCloseKey(key);
        }
        step("listed for hosts", listed, classText);

        const HRESULT initialised = CoInitialize(nullptr);
        IASIO* created = nullptr;
        result = CoCreateInstance(CLSID_MireltoASIO, nullptr, CLSCTX_INPROC_SERVER, CLSID_MireltoASIO,
                                  reinterpret_cast<void**>(&created));
        stepCode("CoCreateInstance", result == S_OK && created != nullptr, static_cast<uint32_t>(result));
        if (created != nullptr) {
            char name[32] = {};
            created->getDriverName(name);
            step("its getDriverName", name[0] != '\0', name);
            step("its Release", created->Release() == 0);
        }
        if (SUCCEEDED(initialised)) {
            CoUninitialize();
        }
        result = unregisterServer();
        stepCode("DllUnregisterServer", result == S_OK, static_cast<uint32_t>(result));
        step("no longer listed", RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Mirelto Audio", 0,
                                               KEY_READ, &key) != ERROR_SUCCESS);
    }

    step("FreeLibrary", FreeLibrary(module) != FALSE);
    write(failures == 0 ? "all steps held\r\n" : "some steps failed\r\n");
    return failures;
}
