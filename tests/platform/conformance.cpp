/*
 * Builds names unique to the current gtest test and process, turning the slashes of parameterised
 * test names into underscores, and detects Wine by the wine_get_version export of ntdll. These
 * names read the running test's info, so they work only while a test is running.
 */
#include "conformance.h"

namespace conformance {

std::string uniqueName(const char* prefix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(prefix) + "-" + info->test_suite_name() + "-" + info->name() + "-" +
                       std::to_string(GetCurrentProcessId());
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    return name;
}

std::string pipeName() {
    return "\\\\.\\pipe\\" + uniqueName("mirelto-test");
}

bool runningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace conformance
