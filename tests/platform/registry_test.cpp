// Registry: keys and values under the two hives the driver's registration uses.
#include "conformance.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

class RegistryTest : public conformance::Test {
  protected:
    void SetUp() override {
        conformance::Test::SetUp();
        root_ = "SOFTWARE\\MireltoConformance\\" + conformance::uniqueName("reg");
    }
    void TearDown() override {
        // Deletes deepest first, because a key that still has subkeys cannot be deleted, and the
        // empty suffix removes root_ itself last. Results are ignored because most tests create
        // only some of these keys.
        for (const char* sub : {"\\A\\B", "\\A", "\\Other", ""})
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, (root_ + sub).c_str());
        conformance::Test::TearDown();
    }
    // Creates or opens path under HKEY_LOCAL_MACHINE with full access. A failure is recorded with
    // EXPECT, not ASSERT, so the caller carries on with whatever key came back. When disposition
    // is given it receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
    HKEY create(const std::string& path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, disposition),
                  ERROR_SUCCESS);
        return key;
    }
    std::string root_;
};

TEST_F(RegistryTest, CreateMakesParentsAndReportsWhetherTheKeyIsNew) {
    DWORD disposition = 0;
    // Neither root_ nor \A exists yet, so this one call must create all three levels.
    HKEY key = create(root_ + "\\A\\B", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
    // The same path a second time opens the key instead of making it, and the disposition tells
    // the two cases apart.
    key = create(root_ + "\\A\\B", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);
    HKEY parent = nullptr;
    // The intermediate key \A was made along the way and can be opened on its own.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (root_ + "\\A").c_str(), 0, KEY_READ, &parent),
              ERROR_SUCCESS);
    RegCloseKey(parent);
}

TEST_F(RegistryTest, StringValuesRoundTripAndNamesIgnoreCase) {
    HKEY key = create(root_);
    const char text[] = "Mirelto Audio";
    // sizeof text is 14, the 13 characters plus the terminator, so the stored size includes it.
    ASSERT_EQ(RegSetValueExA(key, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    // A null value name writes the key's default value; 8 is the 7 characters of "default" and its
    // terminator.
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("default"), 8),
              ERROR_SUCCESS);
    RegCloseKey(key);

    std::string lowerPath = root_;
    // Lower-cases the whole path to show that key names match ignoring case; the unsigned char
    // cast keeps tolower defined for bytes above 127.
    for (char& c : lowerPath)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, lowerPath.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    char buffer[64];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    // Value names ignore case too: "DESCRIPTION" finds the value written as "Description".
    ASSERT_EQ(RegQueryValueExA(key, "DESCRIPTION", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, sizeof text);
    EXPECT_STREQ(buffer, text);
    // The previous query overwrote size with 14, so it is reset to the buffer's capacity.
    size = sizeof buffer;
    // An empty value name reads the same default value that a null name wrote.
    ASSERT_EQ(RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "default");
    RegCloseKey(key);
}

TEST_F(RegistryTest, QuerySizesAndShortBuffers) {
    HKEY key = create(root_);
    RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("hello"), 6);
    DWORD size = 0;
    DWORD type = 0;
    // With no data buffer the call succeeds and only reports the size needed, 6 bytes for "hello"
    // and its terminator.
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    char small[3];
    size = sizeof small;
    // A 3-byte buffer is too small: the call fails with ERROR_MORE_DATA and still sets size to the
    // 6 bytes required.
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A data buffer without a size pointer is refused, since the buffer's capacity is unknown.
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, reinterpret_cast<BYTE*>(small), nullptr),
              ERROR_INVALID_PARAMETER);
    // A string stored without its terminator comes back with one.
    RegSetValueExA(key, "bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("abcde"), 5);
    char buffer[16];
    // Filling with 'Q' means a missing terminator would leave the text unterminated and make the
    // comparison below fail.
    memset(buffer, 'Q', sizeof buffer);
    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(key, "bare", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    // The 5 stored bytes come back as 6, with the added terminator counted.
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(buffer, "abcde");
    RegCloseKey(key);
}

TEST_F(RegistryTest, DwordValuesRoundTrip) {
    HKEY key = create(root_);
    // Four distinct bytes, so a value read back in the wrong byte order or truncated would not
    // compare equal.
    DWORD value = 0x12345678;
    ASSERT_EQ(RegSetValueExA(key, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    DWORD read = 0;
    DWORD size = sizeof read;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "n", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(read, value);
    RegCloseKey(key);
}

TEST_F(RegistryTest, EnumerationListsSubkeysAndReportsShortBuffers) {
    RegCloseKey(create(root_ + "\\A"));
    RegCloseKey(create(root_ + "\\Other"));
    HKEY key = create(root_);
    char name[16];
    DWORD length = sizeof name;
    // Index 0 is "A" and index 1 is "Other", so subkeys are expected in name order.
    ASSERT_EQ(RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "A");
    // On success, length counts the characters written, without the terminator.
    EXPECT_EQ(length, 1u);
    length = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Other");
    // "Other" has 5 characters, so a 5-character buffer leaves no room for the terminator and the
    // call reports ERROR_MORE_DATA.
    length = 5;
    EXPECT_EQ(RegEnumKeyExA(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    length = sizeof name;
    // Index 2 is one past the two subkeys and ends the enumeration.
    EXPECT_EQ(RegEnumKeyExA(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteRefusesKeysWithSubkeysAndMissingKeys) {
    RegCloseKey(create(root_ + "\\A\\B"));
    // \A still holds \B, so deleting it is refused.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (root_ + "\\A").c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (root_ + "\\A\\B").c_str()), ERROR_SUCCESS);
    // Deleting a key that is already gone reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (root_ + "\\A\\B").c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (root_ + "\\A").c_str()), ERROR_SUCCESS);
    HKEY key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (root_ + "\\A").c_str(), 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, HandleOfADeletedKeyReportsKeyDeleted) {
    HKEY key = create(root_ + "\\A");
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (root_ + "\\A").c_str()), ERROR_SUCCESS);
    // The open handle outlives the deleted key, but writes and queries through it report
    // ERROR_KEY_DELETED.
    EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_KEY_DELETED);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    // Closing still succeeds once; the second close finds the handle gone.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, ClassesRootIsTheMachineClassesKey) {
    std::string sub = "CLSID\\" + conformance::uniqueName("cls");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("Mirelto Audio"), 14);
    RegCloseKey(key);
    // The key made through HKEY_CLASSES_ROOT must be visible under
    // HKEY_LOCAL_MACHINE\SOFTWARE\Classes, so both roots name one tree.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("SOFTWARE\\Classes\\" + sub).c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    char buffer[32];
    DWORD size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "Mirelto Audio");
    RegCloseKey(key);
    // Removed here because TearDown only deletes paths under root_.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, sub.c_str()), ERROR_SUCCESS);
}

TEST_F(RegistryTest, BadArgumentsAreRefused) {
    HKEY key;
    // Paths are relative to the root key, so a leading backslash is a bad path name.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
    // 0x1234 was returned by no call here, so it is refused as an invalid handle.
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x1234), "SOFTWARE", 0, KEY_READ, &key),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
    // Closing a predefined root key is accepted.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(
        RegSetValueExA(reinterpret_cast<HKEY>(0x1234), "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
        ERROR_INVALID_HANDLE);
}

} // namespace
