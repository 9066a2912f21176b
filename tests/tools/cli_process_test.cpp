// ulxreader as scripts run it: a subprocess with its output, exit status and
// JSON read back.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "mini_json.h"
#include "sim_process.h"

using ulx::testing::Json;
using ulx::testing::JsonReader;
using ulx::testing::SimProcess;
using ulx::testing::StartSim;
using ulx::testing::Subprocess;

namespace {

struct CliRun {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// Runs the tool to its end. The environment never carries the caller's port
// map unless one is given, so no real port can be reached by accident.
CliRun Cli(const std::vector<std::string>& args, const std::optional<std::string>& map = std::nullopt) {
    std::vector<std::string> argv{ULX_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    Subprocess p(argv, {{"ULXREADER_COM_MAP", map}});
    CliRun r;
    r.status = p.Finish(20000);
    r.out = p.Stdout();
    r.err = p.Stderr();
    return r;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A port number outside the fixed bands: with no map it names no device.
constexpr const char* kUnmapped = "99";

TEST(CliProcess, BadArgumentsPrintTheUsageAndExit2) {
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        {{}, "no command given"},
        {{"open"}, "unknown command \"open\""},
        {{"exec", "--cmd", "16"}, "needs --port and --cmd"},
        {{"exec", "--port", "0", "--cmd", "1G"}, "--cmd: not a hex digit: 'G'"},
        {{"exec", "--port", "0", "--cmd", "16", "--data", "01 0"}, "--data: odd number of hex digits"},
        {{"exec", "--port", "0", "--cmd", "16", "--data", "01;02"}, "--data: not a hex digit: ';'"},
        {{"exec", "--port", "0", "--cmd", "16", "--addr", "01", "--short"}, "exclude each other"},
        {{"exec", "--port", "0", "--cmd", "16", "--timeout", "soon"}, "--timeout takes"},
        // Refused before the port is opened: nothing on stdout, no OpenReader line.
        {{"exec", "--port", kUnmapped, "--cmd", "16", "--data", std::string(2 * 507, 'A')},
         "--data: 507 bytes, at most 506"},
    };
    for (const auto& [args, message] : cases) {
        const CliRun r = Cli(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: ulxreader"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST(CliProcess, HelpAndVersions) {
    CliRun r = Cli({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: ulxreader"), std::string::npos);
    EXPECT_NE(r.out.find("18 ERR_CMDFAIL"), std::string::npos) << "the exit statuses are documented";

    r = Cli({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("ulxreader 1.40.0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("UlxReaderDLL(01.40)"), std::string::npos) << r.out;

    r = Cli({"version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "UlxReaderDLL(01.40)\n");

    r = Cli({"--json", "version"});
    const auto json = JsonReader::Parse(r.out);
    ASSERT_TRUE(json) << r.out;
    EXPECT_EQ(json->Find("version")->string, "UlxReaderDLL(01.40)");
}

TEST(CliProcess, OpenFailuresSetTheExitStatus) {
    CliRun r = Cli({"exec", "--port", kUnmapped, "--cmd", "16"});
    EXPECT_EQ(r.status, 14) << r.out << r.err;
    EXPECT_EQ(r.out, "OpenReader:ERR_OPENREADER\n");

    r = Cli({"exec", "--port", kUnmapped, "--cmd", "16", "--baud", "1234"});
    EXPECT_EQ(r.status, 11) << r.out << r.err;
    EXPECT_EQ(r.out, "OpenReader:ERR_PARAM\n");

    r = Cli({"--json", "exec", "--port", kUnmapped, "--cmd", "16"});
    EXPECT_EQ(r.status, 14);
    const auto json = JsonReader::Parse(r.out);
    ASSERT_TRUE(json) << r.out;
    EXPECT_EQ(json->Find("stage")->string, "open");
    EXPECT_EQ(json->Find("result")->string, "ERR_OPENREADER");
    EXPECT_EQ(json->Find("code")->number, -4);
    EXPECT_EQ(json->Find("port")->number, 99);
}

TEST(CliProcess, ExecPrintsTheConsoleLogTextAndStatusLine) {
    SimProcess sim = StartSim({"--reply", "16=AABBCC"});
    ASSERT_TRUE(sim.up());
    const CliRun r = Cli({"exec", "--port", "0", "--cmd", "16", "--data", "01 02 03"}, "0=" + sim.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err << sim.process->Stderr();
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(DataLen:3    times:\d+ms)"))) << lines[0];
    EXPECT_EQ(lines[1], std::string(51, '-'));
    EXPECT_EQ(lines[2], "AABBCC");
    EXPECT_EQ(lines[3], "ExecuteCmd:ERR_SUCCEED");
}

TEST(CliProcess, FailedExchangesSetTheExitStatus) {
    struct Case {
        std::vector<std::string> simArgs;
        std::vector<std::string> cliArgs;
        int status;
        const char* statusLine;
    };
    const std::vector<Case> cases = {
        {{"--bad-check"}, {}, 17, "ExecuteCmd:ERR_CRCERR"},
        {{"--bad-cmd"}, {"--short"}, 18, "ExecuteCmd:ERR_CMDFAIL"},
        {{"--silent"}, {"--timeout", "200"}, 13, "ExecuteCmd:ERR_RTIMEOUT"},
        {{"--hangup-after", "0"}, {}, 16, "ExecuteCmd:ERR_DATAIN"},
    };
    for (const auto& c : cases) {
        SimProcess sim = StartSim(c.simArgs);
        ASSERT_TRUE(sim.up());
        std::vector<std::string> args{"exec", "--port", "0", "--cmd", "16"};
        args.insert(args.end(), c.cliArgs.begin(), c.cliArgs.end());
        const CliRun r = Cli(args, "0=" + sim.path);
        EXPECT_EQ(r.status, c.status) << c.simArgs[0] << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, std::string(c.statusLine) + "\n") << c.simArgs[0];
    }
}

TEST(CliProcess, JsonGivesOneObjectPerExchange) {
    SimProcess sim = StartSim({"--reply", "16=AA BB CC", "--hangup-after", "2"});
    ASSERT_TRUE(sim.up());
    const CliRun r = Cli({"exec", "--json", "--port", "0", "--cmd", "16", "--addr", "7", "--data", "0102 03",
                       "--repeat", "3"},
                      "0=" + sim.path);
    EXPECT_EQ(r.status, 16) << "the third exchange meets the hang-up\n" << r.out << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    for (int k = 0; k < 3; ++k) {
        const auto json = JsonReader::Parse(lines[static_cast<std::size_t>(k)]);
        ASSERT_TRUE(json) << lines[static_cast<std::size_t>(k)];
        ASSERT_EQ(json->type, Json::kObject);
        EXPECT_EQ(json->Find("port")->number, 0);
        EXPECT_EQ(json->Find("n")->number, k + 1);
        EXPECT_EQ(json->Find("address")->string, "07");
        EXPECT_EQ(json->Find("command")->string, "16");
        EXPECT_EQ(json->Find("request")->string, "010203");
        EXPECT_GE(json->Find("elapsed_ms")->number, 0.0);
        if (k < 2) {
            EXPECT_EQ(json->Find("reply")->string, "AABBCC");
            EXPECT_EQ(json->Find("result")->string, "ERR_SUCCEED");
            EXPECT_EQ(json->Find("code")->number, 0);
        } else {
            EXPECT_EQ(json->Find("reply")->type, Json::kNull);
            EXPECT_EQ(json->Find("result")->string, "ERR_DATAIN");
            EXPECT_EQ(json->Find("code")->number, -6);
        }
    }
}

TEST(CliProcess, PortsListsTheSimulatorFirst) {
    SimProcess sim = StartSim({"--port", "0"});
    ASSERT_TRUE(sim.up());
    CliRun r = Cli({"ports"}, "0=" + sim.path);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("0 ", 0), 0u) << r.out;
    EXPECT_NE(lines[0].find(sim.path), std::string::npos) << r.out;

    r = Cli({"ports", "--json"}, "0=" + sim.path);
    EXPECT_EQ(r.status, 0);
    const auto jsonLines = Lines(r.out);
    ASSERT_EQ(jsonLines.size(), lines.size());
    const auto first = JsonReader::Parse(jsonLines[0]);
    ASSERT_TRUE(first) << jsonLines[0];
    EXPECT_EQ(first->Find("entry")->number, 0);
    EXPECT_EQ(first->Find("port")->number, 0);
    EXPECT_EQ(first->Find("text")->string, lines[0].substr(2));
}

}  // namespace
