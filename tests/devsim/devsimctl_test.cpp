// devsimctl as a user runs it: start, plug, state, unplug, stop.
#include "client/control.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One devsimctl run: its exit status, -1 if it did not exit normally or could not start, and its
// stdout and stderr together.
struct CtlRun {
    int status;
    std::string out;
};

class DevsimctlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so pattern then holds the new directory's name; each
        // test gets its own runtime directory.
        char pattern[] = "/tmp/devsimctl-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Stops the daemon even after a failed assertion. It then removes the directory depth
        // first, files before their directories, without following symlinks.
        ctl("stop");
        ::nftw(
            dir_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 8,
            FTW_DEPTH | FTW_PHYS);
    }

    CtlRun ctl(const std::string& args) const {
        const std::string command =
            std::string(DEVSIMCTL_PATH) + " --runtime-dir " + dir_ + " " + args + " 2>&1";
        CtlRun run{-1, {}};
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr)
            return run;
        std::array<char, 4096> buf;
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
            run.out.append(buf.data(), n);
        const int status = ::pclose(pipe);
        // Returns the exit code, or -1 if the process was ended by a signal.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    std::string dir_;
};

TEST_F(DevsimctlTest, StartsPlugsShowsAndStops) {
    ASSERT_EQ(ctl("start").status, 0);
    EXPECT_EQ(ctl("start").status, 0) << "start is idempotent";
    const CtlRun plugged = ctl("plug --model RV2MAX --count 2");
    ASSERT_EQ(plugged.status, 0) << plugged.out;
    const auto arrived = nlohmann::json::parse(plugged.out);
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[0]["pid"], 18);

    ASSERT_EQ(ctl("set --serial " + arrived[1]["serial"].get<std::string>() + " --usb-errors 3").status, 0);
    const CtlRun state = ctl("state --json");
    ASSERT_EQ(state.status, 0);
    const auto s = nlohmann::json::parse(state.out);
    ASSERT_EQ(s["devices"].size(), 2u);
    EXPECT_EQ(s["devices"][0]["serial"], arrived[0]["serial"]);
    EXPECT_EQ(s["devices"][1]["usbErrorCount"], 3);
    EXPECT_EQ(s["devices"][0]["model"], "RV2MAX");

    // A buffer size of 100 is refused with status 1, and the message gives the allowed range.
    const CtlRun refused = ctl("set --buffer-size 100");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("buffer sizes are 32..2048"), std::string::npos) << refused.out;
    EXPECT_EQ(ctl("frobnicate").status, 1);

    ASSERT_EQ(ctl("unplug --all").status, 0);
    EXPECT_TRUE(nlohmann::json::parse(ctl("state").out)["devices"].empty());
    ASSERT_EQ(ctl("stop").status, 0);
    // After stop, the client can no longer reach the daemon and state fails with 1.
    EXPECT_FALSE(devsim::Control(dir_).ping());
    EXPECT_EQ(ctl("state").status, 1);
    EXPECT_EQ(ctl("start").status, 0) << "a stopped daemon starts again";
}

TEST_F(DevsimctlTest, HelpListsTheCommands) {
    const CtlRun help = ctl("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* word :
         {"start", "stop", "plug", "unplug", "state", "set", "generator", "loopback", "fault"}) {
        EXPECT_NE(help.out.find(std::string("  ") + word), std::string::npos) << word;
    }
}

TEST_F(DevsimctlTest, StateAnswersForAFullBus) {
    ASSERT_EQ(ctl("start").status, 0);
    const devsim::Control control(dir_);
    // Sixteen plugs of 4 devices each fill the bus with 64 devices.
    for (int i = 0; i < 16; ++i) {
        const nlohmann::json plugged = nlohmann::json::parse(control.run({"plug", "--count", "4"}));
        // A full bus of running engines would keep a sanitizer build busy; stopped, they wait.
        for (const auto& device : plugged)
            control.set("audio", "off", device["serial"]);
    }
    // A 65th plug must be refused.
    const CtlRun full = ctl("plug");
    EXPECT_NE(full.status, 0);
    EXPECT_NE(full.out.find("at most 64 devices"), std::string::npos) << full.out;

    const CtlRun state = ctl("state");
    ASSERT_EQ(state.status, 0) << state.out.substr(0, 200);
    // Parsing without exceptions turns a truncated or broken reply into a discarded value, so it
    // fails the next assertion instead of throwing.
    const nlohmann::json s = nlohmann::json::parse(state.out, nullptr, false);
    ASSERT_FALSE(s.is_discarded());
    EXPECT_EQ(s["devices"].size(), 64u);
    // The last of the 64 devices has serial SN000064.
    EXPECT_EQ(s["devices"][63]["serial"], "SN000064");
}

} // namespace
