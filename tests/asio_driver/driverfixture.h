// A test world for the driver: a private virtual bus driver (one device plugged
// unless a test says otherwise), the debug output and the registry in files of
// the test's own runtime directory, and MireltoASIO.dll loaded as a host does.
#pragma once

#include "client/scoped_daemon.h"
#include "drivermodule.h"
#include "testhost.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

class DriverFixture : public ::testing::Test {
  protected:
    // `model` empty: nothing plugged.
    explicit DriverFixture(const std::string& model = "RV2");
    ~DriverFixture() override;

    const devsim::Control& control() const { return daemon.control(); }
    nlohmann::json device() const { return control().device(); }
    // How many times the device received `code`.
    int64_t requests(uint32_t code) const;
    // Waits until the device counts `count` open handles (it learns of a closed
    // handle when the connection drops); false on time-out.
    bool waitForOpenHandles(int count) const;
    // How many control codes the device received in all.
    int64_t totalRequests() const;

    // Everything the driver wrote to the debug output so far (as UTF-8).
    std::string debugLog() const;
    // Waits until the debug output holds `text` `count` times; false on time-out.
    bool waitForLog(const std::string& text, int count = 1) const;

    // A driver object from the module; released by the fixture unless released
    // by the test (then set it to null).
    IASIO* createDriver();
    // The host's callbacks; they outlive the driver object.
    TestHost& makeHost(HostOptions options = {});

    devsim::ScopedDaemon daemon;
    std::unique_ptr<DriverModule> module;
    std::unique_ptr<TestHost> host;
    IASIO* driver = nullptr;

  private:
    std::string logPath;
};

// Counts occurrences of `needle` in `text`.
int countOf(const std::string& text, const std::string& needle);
