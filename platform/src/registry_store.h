// The registry as one human-readable text file per user:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\ASIO\Mirelto Audio]
//   "CLSID"="{...}"
//   @="default value"
//   "Count"=dword:0000000a
//   "Blob"=hex(3):01,02
// Each operation reads the file under a lock and writes it back atomically
// (temporary file and rename), so processes see each other's changes and never
// lose them.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mirelto::win32 {

struct RegistryValue {
    std::string name; // empty for the default value
    DWORD type = REG_NONE;
    std::string data;
};

struct RegistryKey {
    std::string name;
    std::vector<RegistryValue> values;
    // Keyed by the lower-case name: names compare without regard to case.
    std::map<std::string, std::unique_ptr<RegistryKey>> children;

    RegistryKey* child(const std::string& childName) const;
    RegistryValue* value(const std::string& valueName);
};

class RegistryStore {
  public:
    // $MIRELTO_REGISTRY_FILE, else $XDG_CONFIG_HOME/mirelto/registry.txt, else
    // ~/.config/mirelto/registry.txt.
    static std::string filePath();
    // Runs `operation` on the tree (the root holds the hives as children) under
    // the file's lock. A write operation's tree is saved when it returns
    // ERROR_SUCCESS. Returns the operation's result or a storage error.
    static LSTATUS transact(bool write, const std::function<LSTATUS(RegistryKey& root)>& operation);

    static std::string lower(const std::string& text);
    static std::string parse(const std::string& text, RegistryKey* root);
    static std::string format(const RegistryKey& root);
};

} // namespace mirelto::win32
