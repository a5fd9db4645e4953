// On Linux each test gets its own runtime directory and registry file.
#include "conformance.h"

#include <stdlib.h>

#include <filesystem>

namespace conformance {

namespace {
std::string testRoot;
} // namespace

void isolateTest() {
    char pattern[] = "/tmp/mirelto-conf-XXXXXX";
    const char* dir = mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    testRoot = dir;
    setenv("MIRELTO_RUNTIME_DIR", (testRoot + "/run").c_str(), 1);
    setenv("MIRELTO_REGISTRY_FILE", (testRoot + "/registry.txt").c_str(), 1);
}

void releaseTest() {
    std::error_code ignored;
    if (!testRoot.empty())
        std::filesystem::remove_all(testRoot, ignored);
    testRoot.clear();
}

} // namespace conformance
