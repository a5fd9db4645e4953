/*
 * Builds each test's world: the constructor points the driver's debug output and registry at files
 * in the daemon's runtime directory and plugs the requested model before loading the module, and
 * the destructor tears down in reverse. Device state is read from the daemon as JSON.
 */
#include "driverfixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

DriverFixture::DriverFixture(const std::string& model) {
    logPath = daemon.runtimeDir() + "/debug-output.log";
    setenv("MIRELTO_DEBUG_OUTPUT", logPath.c_str(), 1);
    setenv("MIRELTO_REGISTRY_FILE", (daemon.runtimeDir() + "/registry.txt").c_str(), 1);
    if (!model.empty()) {
        control().plug(model);
    }
    // The module loads last, after the environment variables and the plugged device are in place.
    module = std::make_unique<DriverModule>();
}

DriverFixture::~DriverFixture() {
    // The driver object is released before the host and the module: its code lives in the module,
    // and the host's callbacks must outlive it.
    if (driver != nullptr) {
        driver->Release();
    }
    host.reset();
    module.reset();
    unsetenv("MIRELTO_DEBUG_OUTPUT");
    unsetenv("MIRELTO_REGISTRY_FILE");
}

IASIO* DriverFixture::createDriver() {
    driver = module->createDriver();
    return driver;
}

TestHost& DriverFixture::makeHost(HostOptions options) {
    host = std::make_unique<TestHost>(options);
    return *host;
}

int64_t DriverFixture::requests(uint32_t code) const {
    char name[16];
    // Counts are keyed by the code as eight upper-case hex digits, e.g. 0x1A2B becomes
    // "0x00001A2B"; a code never sent has no key and counts 0.
    snprintf(name, sizeof name, "0x%08X", static_cast<unsigned>(code));
    nlohmann::json counts = device()["requestCounts"];
    return counts.contains(name) ? counts[name].get<int64_t>() : 0;
}

bool DriverFixture::waitForOpenHandles(int count) const {
    try {
        // waitFor ends a time-out by throwing; any exception becomes false.
        control().waitFor([count](const nlohmann::json& d) { return d["openHandles"].get<int>() == count; });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int64_t DriverFixture::totalRequests() const {
    int64_t total = 0;
    const nlohmann::json counts = device()["requestCounts"];
    for (const auto& [code, count] : counts.items()) {
        total += count.get<int64_t>();
    }
    return total;
}

std::string DriverFixture::debugLog() const {
    std::ifstream file(logPath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool DriverFixture::waitForLog(const std::string& text, int count) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (countOf(debugLog(), text) < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int countOf(const std::string& text, const std::string& needle) {
    int count = 0;
    // Matches do not overlap: the search resumes after each one, so "aa" occurs once in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}
