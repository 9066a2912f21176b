// ulxreader as scripts run it: a subprocess with its output, exit status and
// JSON read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// Outcome of one run of the tool; the tests compare status with plain numbers, so a status that
// Finish leaves empty fails every such check.
struct CliRun {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// The folders the tool keeps history and presets in for these tests, never
// the user's own.
std::string StateFolder() {
    // Made once for the whole test program, so every test shares one state folder and the tests
    // see each other's history and presets unless they clear them.
    struct Folder {
        std::string path;
        Folder() {
            // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable
            // array rather than a pointer to a string literal.
            char name[] = "/tmp/ulx-cli-state-XXXXXX";
            // If no folder could be made, the tool is pointed at a path that does not exist
            // instead of falling back to the user's own folders.
            path = mkdtemp(name) != nullptr ? name : "/nonexistent";
        }
        ~Folder() {
            // The error_code overload of remove_all does not throw, which matters because this
            // runs while statics are destroyed at program exit.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    // A function-local static is built on the first call and destroyed at exit, which removes the
    // folder and all it holds.
    static const Folder folder;
    return folder.path;
}
// Passed to the tool as XDG_DATA_HOME; the history file lives under it.
std::string DataHome() { return StateFolder() + "/data"; }
// Passed to the tool as XDG_CONFIG_HOME; presets.json is looked for under it.
std::string ConfigHome() { return StateFolder() + "/config"; }
std::string HistoryPath() { return DataHome() + "/ulxreader/history.jsonl"; }

// A file that is missing or can't be opened reads as an empty string, so a history that was never
// written shows up as zero lines rather than as an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the tool to its end. The environment never carries the caller's port
// map unless one is given, so no real port can be reached by accident.
CliRun Cli(const std::vector<std::string>& args, const std::optional<std::string>& map = std::nullopt) {
    // ULX_CLI_PATH comes from the build and becomes argv[0] of the child.
    std::vector<std::string> argv{ULX_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    Subprocess p(argv, {{"ULXREADER_COM_MAP", map}, {"XDG_DATA_HOME", DataHome()}, {"XDG_CONFIG_HOME", ConfigHome()}});
    CliRun r;
    // Output is collected only after Finish returns, so both streams hold everything the tool
    // printed.
    r.status = p.Finish(20000);
    r.out = p.Stdout();
    r.err = p.Stderr();
    return r;
}

// getline drops each '\n', so text ending in a newline gives no empty last line; a '\r' would stay
// in the line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A port number outside the fixed bands: with no map it names no device.
constexpr const char* kUnmapped = "99";

// Every case must exit with status 2, name its mistake on stderr, print the usage there too, and
// leave stdout empty.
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
    // Each case is a separate run of the tool, so a mistake in one case cannot hide behind an
    // earlier one.
    for (const auto& [args, message] : cases) {
        const CliRun r = Cli(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: ulxreader"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// --help and --version go to stdout with status 0; the bare version command prints only the
// library's version string, and --json wraps that string in an object.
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

// Exit statuses are not the library codes themselves: ERR_OPENREADER has code -4 in the JSON but
// exits with 14, and ERR_PARAM exits with 11.
TEST(CliProcess, OpenFailuresSetTheExitStatus) {
    CliRun r = Cli({"exec", "--port", kUnmapped, "--cmd", "16"});
    EXPECT_EQ(r.status, 14) << r.out << r.err;
    EXPECT_EQ(r.out, "OpenReader:ERR_OPENREADER\n");

    // A baud rate of 1234 is refused by OpenReader itself, so stdout still carries an OpenReader
    // status line.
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

// A successful exchange prints four lines: the DataLen and timing line, a rule of 51 dashes, the
// reply as hex with no spaces, and the status line.
TEST(CliProcess, ExecPrintsTheConsoleLogTextAndStatusLine) {
    SimProcess sim = StartSim({"--reply", "16=AABBCC"});
    ASSERT_TRUE(sim.up());
    const CliRun r = Cli({"exec", "--port", "0", "--cmd", "16", "--data", "01 02 03"}, "0=" + sim.path);
    // The simulator's stderr is added to the message so a failed exchange can be traced from both
    // ends.
    EXPECT_EQ(r.status, 0) << r.out << r.err << sim.process->Stderr();
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(DataLen:3    times:\d+ms)"))) << lines[0];
    EXPECT_EQ(lines[1], std::string(51, '-'));
    EXPECT_EQ(lines[2], "AABBCC");
    EXPECT_EQ(lines[3], "ExecuteCmd:ERR_SUCCEED");
}

// One fresh simulator per case; only the status line reaches stdout when an exchange fails, and
// each failure kind has its own exit status.
TEST(CliProcess, FailedExchangesSetTheExitStatus) {
    struct Case {
        std::vector<std::string> simArgs;
        std::vector<std::string> cliArgs;
        int status;
        const char* statusLine;
    };
    // The silent case lowers the timeout to 200 so it fails fast, and bad-cmd is tried with a
    // short frame.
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
        // The first simulator argument labels the case in the failure message.
        EXPECT_EQ(r.status, c.status) << c.simArgs[0] << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, std::string(c.statusLine) + "\n") << c.simArgs[0];
    }
}

// --hangup-after 2 lets the first two exchanges through, so the third of the three repeats meets
// the hang-up and the run exits with 16, ERR_DATAIN's status.
TEST(CliProcess, JsonGivesOneObjectPerExchange) {
    SimProcess sim = StartSim({"--reply", "16=AA BB CC", "--hangup-after", "2"});
    ASSERT_TRUE(sim.up());
    // --json is accepted after exec as well as before it, the address 7 is printed as "07", and
    // the spaced data "0102 03" comes back as "010203".
    const CliRun r = Cli({"exec", "--json", "--port", "0", "--cmd", "16", "--addr", "7", "--data", "0102 03",
                       "--repeat", "3"},
                      "0=" + sim.path);
    EXPECT_EQ(r.status, 16) << "the third exchange meets the hang-up\n" << r.out << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;  // three exchanges and the summary
    for (int k = 0; k < 3; ++k) {
        const auto json = JsonReader::Parse(lines[static_cast<std::size_t>(k)]);
        ASSERT_TRUE(json) << lines[static_cast<std::size_t>(k)];
        ASSERT_EQ(json->type, Json::kObject);
        EXPECT_EQ(json->Find("port")->number, 0);
        // n counts exchanges from 1.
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
            // A failed exchange has a null reply and the library code -6 for ERR_DATAIN.
            EXPECT_EQ(json->Find("reply")->type, Json::kNull);
            EXPECT_EQ(json->Find("result")->string, "ERR_DATAIN");
            EXPECT_EQ(json->Find("code")->number, -6);
        }
    }
}

// --fault-every 5 over 20 exchanges strikes exchanges 5, 10, 15 and 20, hence 16 succeeded, 4
// failed, and exit status 17 for ERR_CRCERR.
TEST(CliProcess, RepeatEndsWithTheStatistics) {
    SimProcess sim = StartSim({"--bad-check", "--fault-every", "5"});
    ASSERT_TRUE(sim.up());
    CliRun r = Cli({"exec", "--port", "0", "--cmd", "16", "--repeat", "20", "--interval", "1"}, "0=" + sim.path);
    EXPECT_EQ(r.status, 17) << r.out << r.err;
    auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    // The second-to-last line is the count summary and the last is the timing line.
    EXPECT_EQ(lines[lines.size() - 2], "sent 20, succeeded 16, failed 4 (ERR_CRCERR 4)") << r.out;
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(ms: min [0-9.]+, median [0-9.]+, p95 [0-9.]+, max [0-9.]+)")))
        << lines.back();

    // The same simulator keeps running, so its count of requests goes on from 20; one in every
    // five of these 10 exchanges still fails, which gives 8 ok and 2 failures.
    r = Cli({"--json", "exec", "--port", "0", "--cmd", "16", "--repeat", "10"}, "0=" + sim.path);
    lines = Lines(r.out);
    // In JSON mode, ten exchange objects are followed by one summary object.
    ASSERT_EQ(lines.size(), 11u) << r.out;
    const auto json = JsonReader::Parse(lines.back());
    ASSERT_TRUE(json) << lines.back();
    const Json* summary = json->Find("summary");
    ASSERT_TRUE(summary != nullptr && summary->type == Json::kObject) << lines.back();
    EXPECT_EQ(summary->Find("count")->number, 10);
    EXPECT_EQ(summary->Find("ok")->number, 8);
    ASSERT_EQ(summary->Find("failures")->object.size(), 1u);
    EXPECT_EQ(summary->Find("failures")->Find("ERR_CRCERR")->number, 2);
    const Json* ms = summary->Find("ms");
    ASSERT_TRUE(ms != nullptr);
    for (const char* key : {"min", "median", "p95", "max"}) {
        ASSERT_TRUE(ms->Find(key) != nullptr && ms->Find(key)->type == Json::kNumber) << key;
    }
    // The timing figures must be ordered min, median, p95, max.
    EXPECT_LE(ms->Find("min")->number, ms->Find("median")->number);
    EXPECT_LE(ms->Find("median")->number, ms->Find("p95")->number);
    EXPECT_LE(ms->Find("p95")->number, ms->Find("max")->number);

    // Without --repeat: one exchange, no statistics.
    r = Cli({"exec", "--port", "0", "--cmd", "16"}, "0=" + sim.path);
    // A single exchange prints no "sent ..." summary.
    EXPECT_EQ(r.out.find("sent "), std::string::npos) << r.out;
}

// The history is cleared first because the state folder is shared by every test in the program.
TEST(CliProcess, ExchangesGoIntoTheConsoleHistory) {
    SimProcess sim = StartSim({"--reply", "16=AA BB"});
    ASSERT_TRUE(sim.up());
    std::filesystem::remove_all(DataHome());
    // Two repeats plus the --short exchange give three history lines; the --no-history run adds
    // none.
    CliRun r = Cli({"exec", "--port", "0", "--cmd", "16", "--data", "0102", "--repeat", "2"}, "0=" + sim.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = Cli({"exec", "--port", "0", "--cmd", "17", "--short"}, "0=" + sim.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = Cli({"exec", "--port", "0", "--cmd", "18", "--no-history"}, "0=" + sim.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    const auto lines = Lines(ReadFile(HistoryPath()));
    // The file's content is added to the message when the count is wrong.
    ASSERT_EQ(lines.size(), 3u) << ReadFile(HistoryPath());
    const auto first = JsonReader::Parse(lines[0]);
    ASSERT_TRUE(first) << lines[0];
    // Times are UTC with milliseconds, in the form 2000-01-01T00:00:00.000Z.
    EXPECT_TRUE(std::regex_match(first->Find("time")->string,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << lines[0];
    EXPECT_EQ(first->Find("port")->number, 0);
    // Unlike the --json output, the history stores the address and command as numbers rather than
    // hex strings.
    EXPECT_EQ(first->Find("address")->number, 0);
    EXPECT_EQ(first->Find("command")->number, 0x16);
    EXPECT_EQ(first->Find("request")->string, "0102");
    EXPECT_EQ(first->Find("code")->number, 0);
    EXPECT_EQ(first->Find("result")->string, "ERR_SUCCEED");
    EXPECT_EQ(first->Find("reply")->string, "AABB");
    EXPECT_GE(first->Find("ms")->number, 0);
    // The third line is the --short exchange, whose address is stored as null.
    const auto shortFrame = JsonReader::Parse(lines[2]);
    ASSERT_TRUE(shortFrame) << lines[2];
    EXPECT_EQ(shortFrame->Find("address")->type, Json::kNull);
    EXPECT_EQ(shortFrame->Find("command")->number, 0x17);

    // A history that can't be written is said once; the exchanges go on.
    std::filesystem::remove_all(DataHome());
    // A plain file where the ulxreader folder belongs keeps the history from being created.
    std::filesystem::create_directories(DataHome());
    std::ofstream(DataHome() + "/ulxreader") << "a file where the folder belongs";
    r = Cli({"exec", "--port", "0", "--cmd", "16", "--repeat", "3"}, "0=" + sim.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("history not written"), std::string::npos) << r.err;
    // The first and last positions of the message match only if it appears exactly once, although
    // three exchanges each failed to write.
    EXPECT_EQ(r.err.find("history not written"), r.err.rfind("history not written")) << r.err;
    std::filesystem::remove_all(DataHome());
}

TEST(CliProcess, PresetSendsTheSavedRequest) {
    SimProcess sim = StartSim({});
    ASSERT_TRUE(sim.up());
    std::filesystem::create_directories(ConfigHome() + "/ulxreader");
    const std::string presets = ConfigHome() + "/ulxreader/presets.json";
    // Commands 49 and 50 are 0x31 and 0x32, which the JSON output prints as "31" and "32"; address
    // 7 prints as "07".
    std::ofstream(presets) << R"({"presets":[)"
                           << R"({"name":"echo three","address":7,"command":49,"data":"0A0B0C","timeout":900},)"
                           << R"({"name":"short","address":null,"command":50,"data":"","timeout":300}]})";

    CliRun r = Cli({"--json", "exec", "--port", "0", "--preset", "echo three"}, "0=" + sim.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto json = JsonReader::Parse(r.out);
    ASSERT_TRUE(json) << r.out;
    EXPECT_EQ(json->Find("address")->string, "07");
    EXPECT_EQ(json->Find("command")->string, "31");
    EXPECT_EQ(json->Find("request")->string, "0A0B0C");
    // A simulator started with no arguments answers with the request data.
    EXPECT_EQ(json->Find("reply")->string, "0A0B0C");  // the simulator echoes

    // The --preset=NAME form is accepted too, and --timeout can be given next to a preset.
    r = Cli({"--json", "exec", "--port", "0", "--preset=short", "--timeout", "1000"}, "0=" + sim.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    json = JsonReader::Parse(r.out);
    ASSERT_TRUE(json) << r.out;
    EXPECT_EQ(json->Find("address")->type, Json::kNull);
    EXPECT_EQ(json->Find("command")->string, "32");

    // An unknown preset counts as a bad argument: status 2 and nothing on stdout.
    r = Cli({"exec", "--port", "0", "--preset", "nothing"}, "0=" + sim.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no preset named \"nothing\""), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;

    // The broken presets file must be named in the error; it is removed afterwards so later tests
    // find no presets.
    std::ofstream(presets) << "{ not json";
    r = Cli({"exec", "--port", "0", "--preset", "short"}, "0=" + sim.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("presets.json"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not valid JSON"), std::string::npos) << r.err;
    std::filesystem::remove(presets);
}

// The simulator is mapped to port 0, so its entry comes first in the listing.
TEST(CliProcess, PortsListsTheSimulatorFirst) {
    SimProcess sim = StartSim({"--port", "0"});
    ASSERT_TRUE(sim.up());
    CliRun r = Cli({"ports"}, "0=" + sim.path);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 tests only whether the line begins with "0 ".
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
    // The JSON text is the plain line without its leading "0 ", which is two characters only
    // because the entry number has one digit.
    EXPECT_EQ(first->Find("text")->string, lines[0].substr(2));
}

}  // namespace
