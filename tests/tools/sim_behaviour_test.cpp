// What the simulated reader answers, each fault's bytes, and its command line
// and reply scripts.
#include <gtest/gtest.h>

#include <map>

#include "hex.h"
#include "sim_behaviour.h"

using ulx::testing::Hex;
using ulx::testing::ToHex;
using ulxsim::Frame;
using ulxsim::ParseOutcome;
using ulxsim::ReplyPlan;
using ulxsim::Responder;
using ulxsim::SimConfig;

namespace {

// Frame fields are in the order addressed flag, address, command, data; the comments give the
// bytes on the wire, whose last byte is the XOR of all the bytes before it.
const Frame kAddressed{true, 0x01, 0x16, Hex("01 02 03")};  // 00 07 01 16 01 02 03 10
const Frame kShort{false, 0, 0x16, Hex("01 02 03")};        // 05 16 01 02 03 13

// Writes a plan as text: bursts joined by " | ", a nonzero gap written as "+Nms " in front of its
// burst, and a hang-up last; a 40 ms split of a six-byte reply after byte 3 reads "05 16 01 |
// +40ms 02 03 13".
std::string Bursts(const ReplyPlan& plan) {
    std::string out;
    for (const auto& b : plan.bursts) {
        if (!out.empty()) out += " | ";
        if (b.gapMs != 0) out += "+" + std::to_string(b.gapMs) + "ms ";
        out += ToHex(b.bytes);
    }
    if (plan.hangUp) out += out.empty() ? "hang-up" : " | hang-up";
    return out;
}

// A null expected string marks the case whose bytes are checked by hand after the table.
struct PlanCase {
    const char* name;
    std::function<void(SimConfig&)> configure;
    Frame request;
    const char* expected;
};

// Every case gets a fresh configuration and responder, so no fault or request count carries over
// from one case to the next.
TEST(SimResponder, EachFaultShapesTheReply) {
    const std::vector<PlanCase> cases = {
        {"echo, addressed", [](SimConfig&) {}, kAddressed, "00 07 01 16 01 02 03 10"},
        {"echo, short", [](SimConfig&) {}, kShort, "05 16 01 02 03 13"},
        {"fixed reply data", [](SimConfig& c) { c.replies[0x16] = Hex("AA BB CC"); }, kAddressed,
         "00 07 01 16 AA BB CC CD"},
        {"fixed reply for another command leaves this one echoed",
         [](SimConfig& c) { c.replies[0x17] = Hex("AA"); }, kShort, "05 16 01 02 03 13"},
        {"bad check", [](SimConfig& c) { c.faults.badCheck = true; }, kShort, "05 16 01 02 03 EC"},
        {"bad command, check byte still right", [](SimConfig& c) { c.faults.badCommand = true; }, kShort,
         "05 17 01 02 03 12"},
        {"silent", [](SimConfig& c) { c.faults.silent = true; }, kShort, ""},
        {"cut", [](SimConfig& c) { c.faults.cut = 3; }, kShort, "05 16 01"},
        {"cut to nothing", [](SimConfig& c) { c.faults.cut = 0; }, kShort, ""},
        {"cut longer than the reply", [](SimConfig& c) { c.faults.cut = 50; }, kShort, "05 16 01 02 03 13"},
        {"garbage first", [](SimConfig& c) { c.faults.garbage = Hex("FF EE"); }, kShort,
         "FF EE 05 16 01 02 03 13"},
        {"split in half", [](SimConfig& c) { c.faults.splitGapMs = 40; }, kShort,
         "05 16 01 | +40ms 02 03 13"},
        {"split after the length byte", [](SimConfig& c) { c.faults.splitGapMs = 40; c.faults.splitAt = 1; },
         kShort, "05 | +40ms 16 01 02 03 13"},
        {"split at 0 only delays", [](SimConfig& c) { c.faults.splitGapMs = 40; c.faults.splitAt = 0; },
         kShort, "+40ms 05 16 01 02 03 13"},
        {"garbage, cut and split together",
         [](SimConfig& c) {
             c.faults.garbage = Hex("00");
             c.faults.cut = 2;
             c.faults.splitGapMs = 5;
         },
         kShort, "00 | +5ms 05 16"},
        {"short request with reply data too long for a short frame",
         [](SimConfig& c) { c.replies[0x16] = std::vector<std::uint8_t>(254, 0x11); }, kShort,
         nullptr},
    };
    for (const auto& c : cases) {
        SimConfig config;
        c.configure(config);
        Responder responder(config);
        const ReplyPlan plan = responder.Answer(c.request);
        if (c.expected != nullptr) {
            EXPECT_EQ(Bursts(plan), c.expected) << c.name;
        } else {
            // The long reply has to come in one burst, since no fault was set.
            ASSERT_EQ(plan.bursts.size(), 1u) << c.name;
            const auto& b = plan.bursts[0].bytes;
            EXPECT_EQ(b.size(), 254u + 5u) << c.name;
            EXPECT_EQ(ToHex(std::vector<std::uint8_t>(b.begin(), b.begin() + 4)), "01 02 00 16") << c.name;
        }
    }
}

// hangUpAfter counts the requests that are answered before the hang-up; with 0 the very first
// request already meets it.
TEST(SimResponder, HangsUpAtTheRequestAfterTheLastAnswered) {
    SimConfig config;
    config.faults.hangUpAfter = 2;
    Responder responder(config);
    EXPECT_FALSE(responder.Answer(kShort).hangUp);
    EXPECT_FALSE(responder.Answer(kShort).hangUp);
    EXPECT_TRUE(responder.Answer(kShort).hangUp);

    config.faults.hangUpAfter = 0;
    Responder atOnce(config);
    EXPECT_TRUE(atOnce.Answer(kShort).hangUp);
}

// With a fault command set, other commands are answered normally; the struck reply for 17 carries
// ED, the complement of its right check byte 12.
TEST(SimResponder, FaultsStrikeOnlyTheChosenCommand) {
    SimConfig config;
    config.faults.badCheck = true;
    config.faults.command = 0x17;
    Responder responder(config);
    EXPECT_EQ(Bursts(responder.Answer(kShort)), "05 16 01 02 03 13") << "command 16 is spared";
    Frame struck = kShort;
    struck.command = 0x17;
    EXPECT_EQ(Bursts(responder.Answer(struck)), "05 17 01 02 03 ED");
}

// Counting starts at the first request, so every = 3 strikes requests 3, 6 and 9.
TEST(SimResponder, FaultsStrikeEveryNthRequest) {
    SimConfig config;
    config.faults.badCheck = true;
    config.faults.every = 3;
    Responder responder(config);
    std::string struck;
    for (int n = 1; n <= 9; ++n) struck += Bursts(responder.Answer(kShort)) == "05 16 01 02 03 13" ? '.' : 'X';
    EXPECT_EQ(struck, "..X..X..X");
}

// The hang-up comes after the first three of the six reply bytes.
TEST(SimResponder, HangsUpHalfWayThroughTheReply) {
    SimConfig config;
    config.faults.hangUpDuring = true;
    Responder responder(config);
    EXPECT_EQ(Bursts(responder.Answer(kShort)), "05 16 01 | hang-up");
}

// Ten bits per character: 10^10 / 9600 is 1041666.67 ns, rounded to 1041667, and 10^10 / 115200 is
// 86805.56, rounded to 86806; baud 0 means no pacing and gives 0.
TEST(SimResponder, CharacterTimeIsTenBitsAtTheBaudRate) {
    EXPECT_EQ(ulxsim::CharTimeNs(9600), 1041667);
    EXPECT_EQ(ulxsim::CharTimeNs(115200), 86806);
    EXPECT_EQ(ulxsim::CharTimeNs(0), 0);
}

TEST(SimScript, ReadsRepliesCommentsAndBlankLines) {
    ulxsim::ReplyTable replies;
    std::string error;
    // The script mixes comments, blank lines, leading blanks, a 0x prefix, a tab, CRLF, hex
    // without spaces and a command with no data, which gets an empty reply.
    ASSERT_TRUE(ulxsim::ParseReplyScript("# replies for the bench\n"
                                         "16 AA BB CC\n"
                                         "\n"
                                         "  0x20\t01020304   # trailing comment\r\n"
                                         "7\n"
                                         "16 DD\n",
                                         replies, error))
        << error;
    EXPECT_EQ(ToHex(replies.at(0x16)), "DD") << "a later line replaces an earlier one";
    EXPECT_EQ(ToHex(replies.at(0x20)), "01 02 03 04");
    EXPECT_TRUE(replies.at(0x07).empty());
    EXPECT_EQ(replies.size(), 3u);
}

// Line numbers count comment and blank lines too; the table starts with one entry so the test can
// show that a failed script leaves it unchanged.
TEST(SimScript, NamesTheLineOfTheFirstMistake) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"16 AA\nGG 01\n", "line 2: command: not a hex digit: 'G'"},
        {"# c\n\n16 AAB\n", "line 3: reply data: odd number of hex digits"},
        {"16 AA-BB\n", "line 1: reply data: not a hex digit: '-' at position"},
        {"123 AA\n", "line 1: command: expected one byte"},
    };
    for (const auto& [text, message] : cases) {
        ulxsim::ReplyTable replies{{0x01, Hex("01")}};
        std::string error;
        EXPECT_FALSE(ulxsim::ParseReplyScript(text, replies, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << text << " gave: " << error;
        EXPECT_EQ(replies.size(), 1u) << "a bad script changes nothing";
    }
    ulxsim::ReplyTable replies;
    std::string error;
    // 508 data bytes is one more than the 507 the script accepts.
    const std::string tooLong = "16 " + std::string(508 * 2, 'A') + "\n";
    EXPECT_FALSE(ulxsim::ParseReplyScript(tooLong, replies, error));
    EXPECT_NE(error.find("at most 507"), std::string::npos) << error;
}

// Script files come from the given map instead of the disk; a path not in the map fails with "no
// such file", which the missing.txt case expects to see after the path.
ParseOutcome Parse(const std::vector<std::string>& args, SimConfig& config,
                   const std::map<std::string, std::string>& files = {}) {
    return ulxsim::ParseSimArgs(
        args,
        [&files](const std::string& path, std::string& text, std::string& error) {
            const auto it = files.find(path);
            if (it == files.end()) {
                error = "no such file";
                return false;
            }
            text = it->second;
            return true;
        },
        config);
}

// Both "--opt value" and "--opt=value" forms are used; --script comes after --reply, so its line
// for 16 wins.
TEST(SimArgs, ReadsEveryOption) {
    SimConfig c;
    const auto out = Parse({"--port", "0", "--baud=9600", "-v", "--reply", "16=AA BB", "--script", "s.txt",
                            "--bad-check", "--bad-cmd", "--silent", "--cut", "4", "--split", "30",
                            "--split-at=2", "--garbage", "FF00", "--hangup-after", "3", "--hangup-during",
                            "--fault-cmd", "1f", "--fault-every", "10"},
                           c, {{"s.txt", "17 01\n16 CC\n"}});
    ASSERT_EQ(out.what, ParseOutcome::kRun) << out.error;
    EXPECT_EQ(c.port, 0);
    EXPECT_EQ(c.baud, 9600);
    EXPECT_TRUE(c.verbose);
    EXPECT_EQ(ToHex(c.replies.at(0x16)), "CC") << "the script came later and wins";
    EXPECT_EQ(ToHex(c.replies.at(0x17)), "01");
    EXPECT_TRUE(c.faults.badCheck && c.faults.badCommand && c.faults.silent);
    EXPECT_EQ(c.faults.cut, 4);
    EXPECT_EQ(c.faults.splitGapMs, 30);
    EXPECT_EQ(c.faults.splitAt, 2);
    EXPECT_EQ(ToHex(c.faults.garbage), "FF 00");
    EXPECT_EQ(c.faults.hangUpAfter, 3);
    EXPECT_TRUE(c.faults.hangUpDuring);
    EXPECT_EQ(c.faults.command, 0x1F);
    EXPECT_EQ(c.faults.every, 10);

    // With no arguments the defaults are port 90, baud 0 and no network protocol.
    SimConfig d;
    EXPECT_EQ(Parse({}, d).what, ParseOutcome::kRun);
    EXPECT_EQ(d.port, 90);
    EXPECT_EQ(d.baud, 0);
    EXPECT_EQ(d.net.protocol, ulxsim::NetConfig::kNone);

    SimConfig n;
    // The network and Telnet fault options are checked apart from the serial ones, since several
    // of them are refused unless --tcp or --rfc2217 is given.
    ASSERT_EQ(Parse({"--rfc2217", "4001", "--listen", "::1", "--refuse-com-port", "--endless-sub",
                     "--command-flood", "--telnet-noise", "--data-flood=after", "--silent-accept"},
                    n).what,
              ParseOutcome::kRun);
    EXPECT_EQ(n.net.protocol, ulxsim::NetConfig::kRfc2217);
    EXPECT_EQ(n.net.port, 4001);
    EXPECT_EQ(n.net.listen, "::1");
    EXPECT_TRUE(n.net.refuseComPort && n.net.endlessSubnegotiation && n.net.commandFlood &&
                n.net.telnetNoise && n.net.silentAccept);
    EXPECT_EQ(n.net.dataFlood, ulxsim::NetConfig::kFloodAfter);
    EXPECT_EQ(Parse({"--help"}, d).what, ParseOutcome::kHelp);
    EXPECT_EQ(Parse({"--version"}, d).what, ParseOutcome::kVersion);
}

TEST(SimArgs, RefusesWhatItCannotUse) {
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        {{"--port"}, "needs a value"},
        {{"--port", "100"}, "--port takes a whole number"},
        {{"--fault-every", "0"}, "--fault-every takes a whole number from 1"},
        {{"--port", "9x"}, "--port takes a whole number"},
        {{"--baud", "0"}, "--baud takes"},
        {{"--cut", "-1"}, "--cut takes"},
        {{"--reply", "16"}, "CMD=HEX"},
        {{"--reply", "16=ABC"}, "odd number"},
        {{"--garbage", "XY"}, "not a hex digit"},
        {{"--fault-cmd", "1G"}, "--fault-cmd: not a hex digit"},
        {{"--script", "missing.txt"}, "missing.txt: no such file"},
        {{"--script", "bad.txt"}, "bad.txt: line 2:"},
        {{"--split-at", "3"}, "--split-at needs --split"},
        {{"--silent=yes"}, "takes no value"},
        {{"--frobnicate"}, "unknown option"},
        {{"--tcp", "65536"}, "--tcp takes a whole number"},
        {{"--tcp", "1", "--rfc2217", "2"}, "exclude each other"},
        {{"--data-flood", "sometimes", "--tcp", "0"}, "before or after"},
        {{"--silent-accept"}, "need --tcp or --rfc2217"},
        {{"--listen", "::1"}, "need --tcp or --rfc2217"},
        {{"--tcp", "0", "--command-flood"}, "Telnet faults need --rfc2217"},
        {{"--rfc2217", "0", "--baud", "9600"}, "not paced"},
    };
    for (const auto& [args, message] : cases) {
        SimConfig c;
        const auto out = Parse(args, c, {{"bad.txt", "16 AA\n16 Q\n"}});
        EXPECT_EQ(out.what, ParseOutcome::kError) << args[0];
        EXPECT_NE(out.error.find(message), std::string::npos) << args[0] << " gave: " << out.error;
    }
}

}  // namespace
