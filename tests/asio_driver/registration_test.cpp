// What regsvr32 leaves in the registry, read back through the registry API.
// Each test has its own registry file.
#include "drivermodule.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char kClassKey[] = "CLSID\\{FCA094BC-45F3-4FCA-B13D-31D763A88A09}";
constexpr char kServerKey[] = "CLSID\\{FCA094BC-45F3-4FCA-B13D-31D763A88A09}\\InprocServer32";
constexpr char kClassIdText[] = "{FCA094BC-45F3-4FCA-B13D-31D763A88A09}";
constexpr char kDriverKey[] = "SOFTWARE\\ASIO\\Mirelto Audio";

// Returns nullopt when the key cannot be opened, the query fails or the value is not REG_SZ. A
// null name reads the key's default value. The size passed is one byte short of the zeroed buffer,
// so the last byte stays zero and the result is always terminated. A value longer than 511 bytes
// makes the query fail, which also gives nullopt.
std::optional<std::string> readValue(HKEY root, const char* path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    char value[512] = {};
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    LONG read = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ) {
        return std::nullopt;
    }
    return std::string(value);
}

bool keyExists(HKEY root, const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// RegEnumKeyExA overwrites length with the size of the name it returned, so length is reset to the
// full buffer before every call. The loop ends at the first result that is not ERROR_SUCCESS. A
// key that cannot be opened gives an empty list, the same as a key with no subkeys.
std::vector<std::string> subkeys(HKEY root, const char* path) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return names;
    }
    char name[256];
    DWORD length = sizeof name;
    for (DWORD i = 0;
         RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, length = sizeof name) {
        names.emplace_back(name);
    }
    RegCloseKey(key);
    return names;
}

// Creates any missing keys along the path. The stored size counts the terminating zero. A null
// name sets the default value. A failed ASSERT_EQ here only returns from this helper and does not
// stop the calling test.
void writeValue(HKEY root, const char* path, const char* name, const char* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                             static_cast<DWORD>(strlen(value) + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Each char is cast to unsigned char before tolower, because tolower is undefined for negative
// values other than EOF.
std::string lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

class RegistrationTest : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array. The
    // variable is overwritten, so each test points it at its own new directory.
    RegistrationTest() {
        char pattern[] = "/tmp/mirelto-registration-XXXXXX";
        directory = mkdtemp(pattern);
        setenv("MIRELTO_REGISTRY_FILE", (directory / "registry.txt").c_str(), 1);
    }
    // The module is released first, while the variable and the file it names still exist. Only
    // then are they removed.
    ~RegistrationTest() override {
        module.reset();
        unsetenv("MIRELTO_REGISTRY_FILE");
        fs::remove_all(directory);
    }

    // Loads the module of the build tree, or a copy of it at `copyPath`.
    DriverModule& load(const fs::path& copyPath = {}) {
        // copy_file with default options throws if copyPath already exists, so a copy can be made
        // only once per directory.
        std::string path = DriverModule::defaultPath();
        if (!copyPath.empty()) {
            fs::create_directories(copyPath.parent_path());
            fs::copy_file(path, copyPath);
            path = copyPath.string();
        }
        module = std::make_unique<DriverModule>(path);
        modulePath = path;
        return *module;
    }

    // What the registration must store: the module's path in lower case.
    std::string registeredPath() const {
        // This is the path of the module actually loaded, in lower case. expectRegistered compares
        // it with the default value of InprocServer32.
        char path[MAX_PATH] = {};
        GetModuleFileNameA(module->handle(), path, sizeof path);
        return lowered(path);
    }

    // The class key must have exactly one subkey, and the driver key none. So any key left over
    // from earlier registry content fails the check.
    void expectRegistered() {
        EXPECT_EQ(readValue(HKEY_CLASSES_ROOT, kClassKey, nullptr), "Mirelto Audio");
        EXPECT_EQ(subkeys(HKEY_CLASSES_ROOT, kClassKey), std::vector<std::string>{"InprocServer32"});
        EXPECT_EQ(readValue(HKEY_CLASSES_ROOT, kServerKey, nullptr), registeredPath());
        EXPECT_EQ(readValue(HKEY_CLASSES_ROOT, kServerKey, "ThreadingModel"), "Apartment");
        EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, kDriverKey, "CLSID"), kClassIdText);
        EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, kDriverKey, "Description"), "Mirelto Audio");
        EXPECT_TRUE(subkeys(HKEY_LOCAL_MACHINE, kDriverKey).empty());
    }

    fs::path directory;
    std::unique_ptr<DriverModule> module;
    std::string modulePath;
};

TEST_F(RegistrationTest, WritesTheClassAndTheAsioDriverEntry) {
    EXPECT_EQ(load().registerServer(), S_OK);
    expectRegistered();
    // The name the loader reports must match the absolute path that was loaded, compared in lower
    // case.
    EXPECT_EQ(registeredPath(), lowered(fs::absolute(modulePath).string()));
}

// After re-registering from the same path, the extra class value survives but the stale driver
// value is gone. The driver key is rewritten from scratch, while the class key is left alone.
TEST_F(RegistrationTest, SecondRegistrationFromTheSamePathRewritesOnlyTheDriverEntry) {
    DriverModule& driver = load();
    ASSERT_EQ(driver.registerServer(), S_OK);
    writeValue(HKEY_CLASSES_ROOT, kClassKey, "KeptBecauseThePathIsTheSame", "1");
    writeValue(HKEY_LOCAL_MACHINE, kDriverKey, "Stale", "1");

    EXPECT_EQ(driver.registerServer(), S_OK);
    EXPECT_EQ(readValue(HKEY_CLASSES_ROOT, kClassKey, "KeptBecauseThePathIsTheSame"), "1");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, kDriverKey, "Stale"), std::nullopt);
    expectRegistered();
}

// The server key starts with a different path and an extra nested tree. Registering from the new
// path must delete the whole class tree, Extra\Deeper included.
TEST_F(RegistrationTest, RegistrationFromANewPathReplacesTheWholeClassKey) {
    writeValue(HKEY_CLASSES_ROOT, kServerKey, nullptr, "c:\\old place\\mireltoasio.dll");
    writeValue(HKEY_CLASSES_ROOT, (std::string(kClassKey) + "\\Extra\\Deeper").c_str(), "Left", "over");

    EXPECT_EQ(load(directory / "New Place" / "MireltoASIO.dll").registerServer(), S_OK);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, (std::string(kClassKey) + "\\Extra").c_str()));
    EXPECT_EQ(readValue(HKEY_CLASSES_ROOT, kServerKey, nullptr), lowered(modulePath));
    expectRegistered();
}

// Registering a copy under another file name returns -1 and writes nothing. The message box text,
// captured from stderr, carries the code -101. Unregistering fails the same way under a different
// title.
TEST_F(RegistrationTest, RenamedCopyRefusesWithAMessageBox) {
    DriverModule& copy = load(directory / "Renamed.dll");
    testing::internal::CaptureStderr();
    HRESULT registered = copy.registerServer();
    std::string registerBox = testing::internal::GetCapturedStderr();
    EXPECT_EQ(registered, static_cast<HRESULT>(-1));
    EXPECT_NE(registerBox.find("Register Server failed ! (-101)"), std::string::npos) << registerBox;
    EXPECT_NE(registerBox.find("Mirelto Audio Driver"), std::string::npos) << registerBox;
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kDriverKey));

    testing::internal::CaptureStderr();
    HRESULT unregistered = copy.unregisterServer();
    std::string unregisterBox = testing::internal::GetCapturedStderr();
    EXPECT_EQ(unregistered, static_cast<HRESULT>(-1));
    EXPECT_NE(unregisterBox.find("Unregister Server failed ! (-101)"), std::string::npos) << unregisterBox;
    EXPECT_NE(unregisterBox.find("ASIO  I/O Driver"), std::string::npos) << unregisterBox;
}

// Unregistering deletes both keys with everything below them, such as Nested under the server key.
// It keeps SOFTWARE\ASIO and the other driver's entry.
TEST_F(RegistrationTest, UnregisterRemovesOurKeysAndLeavesOtherDrivers) {
    writeValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Other Driver", "CLSID",
               "{00000000-0000-0000-0000-000000000001}");
    DriverModule& driver = load();
    ASSERT_EQ(driver.registerServer(), S_OK);
    writeValue(HKEY_CLASSES_ROOT, (std::string(kServerKey) + "\\Nested").c_str(), "Deep", "1");

    EXPECT_EQ(driver.unregisterServer(), S_OK);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kDriverKey));
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO"));
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Other Driver", "CLSID"),
              "{00000000-0000-0000-0000-000000000001}");
    // Nothing to remove the second time, and still no failure.
    EXPECT_EQ(driver.unregisterServer(), S_OK);
}

} // namespace
