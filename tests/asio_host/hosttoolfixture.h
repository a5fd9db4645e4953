// A private world for the host tool: its own virtual bus driver and runtime
// directory (pipes live there too), its own registry file, and helpers that
// run the real asio-host executable in it.
#pragma once

#include "client/scoped_daemon.h"
#include "toolprocess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

class HostToolFixture : public ::testing::Test {
  protected:
    HostToolFixture();
    ~HostToolFixture() override;

    const devsim::Control& control() const { return daemon.control(); }

    // The driver as the tests register it: the module of this build tree.
    const std::string& modulePath() const { return modulePath_; }

    // Runs asio-host register on the driver of this build tree.
    void registerDriver();
    // Runs asio-host with --json added and parses the report; fails the test
    // when the exit code differs.
    nlohmann::json runJson(std::vector<std::string> args, int expectedExit = 0);

    // As the mixer does when its buffer size is changed: audio off, the new
    // size, audio on, through a handle of its own.
    void changeDeviceBufferSize(uint32_t frames);
    // As the mixer does when its settings dialog is confirmed: connect to the
    // driver's reset pipe, write "1", close. Waits for the pipe to exist.
    bool sendResetRequest();

    // Halves the device found unconsumed at its next tick plus ticks it ran
    // late, since the state `before`. On a busy shared machine the device or
    // the host may fall behind; a host that reports missed buffers must then
    // have seen real trouble, and with none it must report none.
    int64_t deviceTrouble(const nlohmann::json& before) const;

    devsim::ScopedDaemon daemon;

  private:
    std::string modulePath_;
};
