// What asio-host makes of command lines it cannot use.
#include "toolprocess.h"

#include <gtest/gtest.h>

// Feeds asio-host each command line it must refuse and checks the refusal: exit status 2, nothing
// on standard output, and both the case's message and the usage text on standard error. Each
// BadLine pairs a case name, the arguments passed to ToolProcess::run and a fragment of the
// expected error. The instantiation below names each generated test after its case name. A
// separate test checks that --help exits 0 and mentions every command and option.
struct BadLine {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BadLine& c, std::ostream* os) {
    *os << c.name;
}

class HostCommandLineTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(HostCommandLineTest, RefusesWithUsageAndStatus2) {
    const BadLine& b = GetParam();
    const ToolProcess::Result r = ToolProcess::run(b.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    // The message is matched as a substring, so a case such as RepeatedChannel only has to give
    // the start of the error text.
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: asio-host"), std::string::npos);
}

// The last lambda turns each case's name into the test's name, so case names must stay unique and
// usable as test identifiers.
INSTANTIATE_TEST_SUITE_P(
    Lines, HostCommandLineTest,
    ::testing::Values(
        BadLine{"NoCommand", {}, "no command given"},
        BadLine{"UnknownCommand", {"play"}, "unknown command \"play\""},
        BadLine{"NoDriverName", {"stream", "--seconds", "1"}, "stream needs the name of a driver"},
        BadLine{"NoModule", {"register"}, "register needs the path of a module"},
        BadLine{"ZeroBuffer", {"stream", "D", "--buffer", "0"}, "--buffer needs a positive number"},
        BadLine{"NegativeSeconds", {"stream", "D", "--seconds", "-1"}, "--seconds needs a duration"},
        BadLine{"RateNotANumber", {"stream", "D", "--rate", "48k"}, "--rate needs a positive rate"},
        BadLine{"RepeatedChannel", {"stream", "D", "--outputs", "1,1"}, "--outputs needs channel"},
        BadLine{"NegativeChannel", {"stream", "D", "--inputs", "-1"}, "--inputs needs channel"},
        BadLine{"UnknownSignal", {"stream", "D", "--signal", "noise"}, "--signal is sine or silence"},
        BadLine{"MissingValue", {"stream", "D", "--buffer"}, "--buffer needs a value"},
        BadLine{"StreamOptionForInfo", {"info", "D", "--seconds", "1"}, "unknown option \"--seconds\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostCommandLine, HelpDescribesEveryCommand) {
    const ToolProcess::Result r = ToolProcess::run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    // These words are searched in standard output, whereas refused lines report on standard error.
    for (const char* word :
         {"register <module>", "unregister <module>", "list", "info <driver>", "stream <driver>", "--seconds",
          "--buffer", "--rate", "--outputs", "--signal", "--follow-resets", "--control-panel",
          "--control-panel-after", "--no-time-info", "--no-probe", "--json"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}
