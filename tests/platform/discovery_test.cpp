// Device discovery when no device of the class is present.
#include "conformance.h"

#include <cfgmgr32.h>
#include <setupapi.h>

namespace {

// A class no device registers.
const GUID kUnusedClass = {0x5d1f0c2e, 0x8a47, 0x4b3c, {0x9e, 0x61, 0x27, 0xd4, 0x0b, 0x93, 0x5a, 0xc8}};

using DiscoveryTest = conformance::Test;

// A class with no devices still gives a valid, empty list, and enumeration ends at once with
// ERROR_NO_MORE_ITEMS.
TEST_F(DiscoveryTest, SetupApiListsNoInterfaceOfAnUnusedClass) {
    HDEVINFO set =
        SetupDiGetClassDevsW(&kUnusedClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kUnusedClass, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    // A size of 3 matches no layout of the structure, so the call fails on the size check.
    data.cbSize = 3;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kUnusedClass, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // The second destroy sees a list that no longer exists and fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(DiscoveryTest, SetupApiRefusesBadArguments) {
    // Without DIGCF_ALLCLASSES in the flags, a null class is refused as a bad parameter.
    EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(INVALID_HANDLE_VALUE, nullptr, &kUnusedClass, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Wine 8 does not implement these configuration-manager functions.
TEST_F(DiscoveryTest, ConfigurationManagerListsOnlyTheTerminator) {
    // Skipped rather than failed, so the rest of the suite still runs under Wine.
    if (conformance::runningUnderWine())
        GTEST_SKIP() << "not implemented by Wine";
    // Copied because the configuration-manager functions take a non-const GUID pointer.
    GUID interfaceClass = kUnusedClass;
    // Starts at 77 so that the expected 1 can only have been written by the call.
    ULONG length = 77;
    ASSERT_EQ(CM_Get_Device_Interface_List_SizeA(&length, &interfaceClass, nullptr,
                                                 CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              static_cast<CONFIGRET>(CR_SUCCESS));
    // An empty list is a multi-string holding only its final terminator, which is one character.
    EXPECT_EQ(length, 1u);
    // Filled with 'x' so the check below proves the call wrote the terminator.
    char list[4] = {'x', 'x', 'x', 'x'};
    ASSERT_EQ(CM_Get_Device_Interface_ListA(&interfaceClass, nullptr, list, sizeof list,
                                            CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              static_cast<CONFIGRET>(CR_SUCCESS));
    EXPECT_EQ(list[0], '\0');
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeA(nullptr, &interfaceClass, nullptr, 0),
              static_cast<CONFIGRET>(CR_INVALID_POINTER));
    // 0x10 is outside the flags this call accepts.
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeA(&length, &interfaceClass, nullptr, 0x10),
              static_cast<CONFIGRET>(CR_INVALID_FLAG));
    EXPECT_EQ(CM_Get_Device_Interface_ListA(&interfaceClass, nullptr, nullptr, 4, 0),
              static_cast<CONFIGRET>(CR_INVALID_POINTER));
}

TEST_F(DiscoveryTest, OpeningAnAbsentDeviceFailsWithFileNotFound) {
    // The GUID in the path is kUnusedClass in text form; no such device exists, so the open
    // reports ERROR_FILE_NOT_FOUND.
    HANDLE device = CreateFileW(L"\\\\?\\mirelto#absent#0#{5d1f0c2e-8a47-4b3c-9e61-27d40b935ac8}",
                                GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

} // namespace
