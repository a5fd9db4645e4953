// asio-host's register, list and info against the real driver and a private
// virtual device.
#include "hosttoolfixture.h"

#include <algorithm>
#include <cctype>

namespace {

// Passes each byte as unsigned char, since tolower needs a non-negative value.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

} // namespace

class HostRegistryTest : public HostToolFixture {};

// Runs list before, during and after registration against the fixture's private registry, in text
// and in JSON form.
TEST_F(HostRegistryTest, ListsTheDriverOnlyWhileItIsRegistered) {
    ToolProcess::Result r = ToolProcess::run({"list"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("No ASIO driver is installed"), std::string::npos) << r.out;

    r = ToolProcess::run({"register", modulePath()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("DllRegisterServer of " + modulePath() + " returned S_OK"), std::string::npos)
        << r.out;

    r = ToolProcess::run({"list"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Mirelto Audio\n"), std::string::npos) << r.out;
    nlohmann::json list = runJson({"list"});
    ASSERT_EQ(list["drivers"].size(), 1u) << list.dump();
    nlohmann::json& d = list["drivers"][0];
    EXPECT_EQ(d["name"], "Mirelto Audio");
    EXPECT_EQ(d["description"], "Mirelto Audio");
    // 38 characters is the length of a CLSID in its braced string form.
    EXPECT_EQ(d["clsid"].get<std::string>().size(), 38u);
    // The driver registers its own path, lower-cased.
    EXPECT_EQ(d["module"], lower(modulePath()));

    r = ToolProcess::run({"unregister", modulePath()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("DllUnregisterServer of " + modulePath() + " returned S_OK"), std::string::npos);
    EXPECT_TRUE(runJson({"list"})["drivers"].empty());
}

TEST_F(HostRegistryTest, RegisteringAFileThatIsNoModuleFails) {
    // The file is never created in the runtime directory, so loading it fails and register exits
    // 1, not the usage status 2.
    const ToolProcess::Result r = ToolProcess::run({"register", daemon.runtimeDir() + "/missing.dll"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot load"), std::string::npos) << r.err;
}

struct ModelNames {
    const char* model;
    const char* firstInput;
    const char* lastOutput;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ModelNames& c, std::ostream* os) {
    *os << c.model;
}

// Each instance plugs one model, fixes the device buffer at 192 frames and compares info's JSON
// and text output with the device's own state.
class HostInfoTest : public HostToolFixture, public ::testing::WithParamInterface<ModelNames> {};

TEST_P(HostInfoTest, ReportsWhatTheDriverKnowsOfTheDevice) {
    const ModelNames& p = GetParam();
    control().plug(p.model);
    control().set("buffer-size", "192");
    registerDriver();
    nlohmann::json device = control().device();
    // Models without a name table get numbered names.
    const std::string lastOutput =
        p.lastOutput != nullptr ? p.lastOutput : "OUT " + std::to_string(device["outputs"].get<int>());

    nlohmann::json info = runJson({"info", "Mirelto Audio"});
    EXPECT_EQ(info["init"], true);
    EXPECT_EQ(info["name"], "Mirelto ASIO");
    EXPECT_EQ(info["version"], 1);
    EXPECT_EQ(info["errorMessage"], "");
    nlohmann::json& ch = info["channels"];
    EXPECT_EQ(ch["result"], "ASE_OK");
    EXPECT_EQ(ch["inputs"], device["inputs"]);
    EXPECT_EQ(ch["outputs"], device["outputs"]);
    ASSERT_EQ(ch["inputChannels"].size(), device["inputs"].get<size_t>());
    ASSERT_EQ(ch["outputChannels"].size(), device["outputs"].get<size_t>());
    // The first input and last output names come from the case; a nullptr lastOutput selects the
    // numbered form built above, so a device reporting 14 outputs gives OUT 14.
    EXPECT_EQ(ch["inputChannels"].front()["name"], p.firstInput);
    EXPECT_EQ(ch["outputChannels"].back()["name"], lastOutput);
    for (nlohmann::json& c : ch["inputChannels"]) {
        EXPECT_EQ(c["typeName"], "ASIOSTInt32LSB");
        EXPECT_EQ(c["isActive"], false);
    }
    // The size is the device's, chosen in the mixer: the only one a host may ask for.
    EXPECT_EQ(info["bufferSize"]["preferred"], 192);
    EXPECT_EQ(info["bufferSize"]["min"], 192);
    EXPECT_EQ(info["bufferSize"]["max"], 192);
    EXPECT_EQ(info["bufferSize"]["granularity"], 0);
    EXPECT_EQ(info["sampleRate"]["rate"], device["sampleRate"]);
    ASSERT_EQ(info["clockSources"]["sources"].size(), 1u);
    EXPECT_EQ(info["clockSources"]["sources"][0]["name"], "Internal");
    EXPECT_EQ(info["clockSources"]["sources"][0]["isCurrentSource"], true);
    EXPECT_TRUE(info["warnings"].empty()) << info["warnings"].dump();
    // finalCount 0 and canUnloadNow S_OK show that info kept no reference to the driver after its
    // query.
    EXPECT_EQ(info["release"]["finalCount"], 0);
    EXPECT_EQ(info["release"]["canUnloadNow"], "S_OK");

    // The text form asks for the name in lower case, so the driver is found by name regardless of
    // case.
    const ToolProcess::Result text = ToolProcess::run({"info", "mirelto audio"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("Name:          Mirelto ASIO\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Version:       1\n"), std::string::npos);
    EXPECT_NE(text.out.find(lastOutput), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Models, HostInfoTest,
                         ::testing::Values(ModelNames{"RV1", "MIC1", "OUT12"},
                                           ModelNames{"RV2", "MIC1", "OUT14"},
                                           ModelNames{"RV2MAX", "IN 1", nullptr}),
                         [](const auto& info) { return std::string(info.param.model); });

TEST_F(HostRegistryTest, InfoWithoutADeviceReportsTheFailedInitAndReleasesTheDriver) {
    registerDriver();
    // No device is plugged, so init fails and info exits 1, yet it still reports name and version,
    // writes no channels key and releases the driver.
    nlohmann::json info = runJson({"info", "Mirelto Audio"}, 1);
    EXPECT_EQ(info["init"], false);
    EXPECT_EQ(info["name"], "Mirelto ASIO");
    EXPECT_EQ(info["version"], 1);
    EXPECT_FALSE(info.contains("channels"));
    EXPECT_EQ(info["release"]["finalCount"], 0);
    EXPECT_EQ(info["release"]["canUnloadNow"], "S_OK");
}

TEST_F(HostRegistryTest, NamesNoDriverThatIsNotInstalled) {
    registerDriver();
    // Both commands must reject an unknown driver name with exit 1 and the same error text in
    // their JSON.
    for (const char* command : {"info", "stream"}) {
        nlohmann::json r = runJson({command, "Another Audio"}, 1);
        EXPECT_EQ(r["ok"], false);
        EXPECT_NE(r["error"].get<std::string>().find("no ASIO driver named \"Another Audio\""),
                  std::string::npos)
            << r.dump();
    }
}
