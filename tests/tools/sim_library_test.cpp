// The library end to end against the simulated reader: every fault flag
// gives the result code a real line with that fault would give.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>

#include "hex.h"
#include "sim_process.h"
#include "ulxreader.h"

using ulx::testing::Hex;
using ulx::testing::SimProcess;
using ulx::testing::StartSim;
using ulx::testing::ToHex;

namespace {

// A number that names no device unless mapped, so a mapping that went wrong
// can never reach a real port of this machine.
constexpr int kPort = 98;

// The simulator mapped at kPort and opened through the library; closed again
// whatever happens to the test.
struct OpenedSim {
    explicit OpenedSim(const std::vector<std::string>& args, int baud = 115200) : sim(StartSim(args)) {
        if (!sim.up()) return;
        setenv("ULXREADER_COM_MAP", (std::to_string(kPort) + "=" + sim.path).c_str(), 1);
        openResult = ULX_OpenPort(kPort, baud);
    }
    ~OpenedSim() {
        if (openResult == 0) ULX_ClosePort(kPort);
        unsetenv("ULXREADER_COM_MAP");
    }
    bool ok() const { return sim.up() && openResult == 0; }
    std::string Describe() const {
        return "open result " + std::to_string(openResult) + ", simulator stderr:\n" + sim.process->Stderr();
    }

    struct Reply {
        int result;
        std::string data;
    };
    Reply Exec(int address, int command, const char* data, int timeout) {
        std::vector<std::uint8_t> buffer = Hex(data);
        const int requestLength = static_cast<int>(buffer.size());
        buffer.resize(512);
        int length = requestLength;
        const int r = ULX_ExecuteCmd(kPort, static_cast<std::uint16_t>(address),
                                     static_cast<std::uint8_t>(command), buffer.data(), &length, timeout);
        return {r, r == 0 ? ToHex(buffer.data(), static_cast<std::size_t>(length)) : ""};
    }

    SimProcess sim;
    int openResult = -100;
};

struct Case {
    const char* name;
    std::vector<std::string> args;
    int timeout;
    int result;
    const char* reply;  // for success
};

TEST(SimThroughLibrary, EachFaultGivesItsResultCode) {
    const std::vector<Case> cases = {
        {"echo", {}, 2000, ERR_SUCCEED, "01 02 03"},
        {"fixed reply", {"--reply", "16=AA BB CC"}, 2000, ERR_SUCCEED, "AA BB CC"},
        {"wrong check byte", {"--bad-check"}, 2000, ERR_CRCERR, ""},
        {"wrong command echo", {"--bad-cmd"}, 2000, ERR_CMDFAIL, ""},
        {"silence", {"--silent"}, 200, ERR_RTIMEOUT, ""},
        {"reply cut short", {"--cut", "4"}, 200, ERR_RTIMEOUT, ""},
        {"split, gap within the timeout", {"--split", "100"}, 2000, ERR_SUCCEED, "01 02 03"},
        {"split, gap beyond the timeout", {"--split", "800"}, 200, ERR_RTIMEOUT, ""},
        {"garbage read as an empty addressed frame", {"--garbage", "00 00"}, 2000, ERR_CRCERR, ""},
        {"garbage read as a long short frame", {"--garbage", "FF"}, 200, ERR_RTIMEOUT, ""},
        {"hang-up", {"--hangup-after", "0"}, 2000, ERR_DATAIN, ""},
        {"paced at 115200", {"--baud", "115200"}, 2000, ERR_SUCCEED, "01 02 03"},
    };
    for (const auto& c : cases) {
        for (int address : {0x01, ULX_SHORT_FRAME}) {
            OpenedSim line(c.args);
            ASSERT_TRUE(line.ok()) << c.name << ": " << line.Describe();
            const auto reply = line.Exec(address, 0x16, "01 02 03", c.timeout);
            EXPECT_EQ(reply.result, c.result) << c.name << ", address " << address << "\n" << line.Describe();
            EXPECT_EQ(reply.data, c.reply) << c.name << ", address " << address;
        }
    }
}

TEST(SimThroughLibrary, HangUpAfterTheAnsweredRequests) {
    OpenedSim line({"--hangup-after", "2"});
    ASSERT_TRUE(line.ok()) << line.Describe();
    EXPECT_EQ(line.Exec(0x00, 0x16, "AA", 2000).result, ERR_SUCCEED);
    EXPECT_EQ(line.Exec(0x00, 0x16, "BB", 2000).result, ERR_SUCCEED);
    EXPECT_EQ(line.Exec(0x00, 0x16, "CC", 2000).result, ERR_DATAIN) << line.Describe();
}

TEST(SimThroughLibrary, LargestFramesBothWays) {
    {
        OpenedSim line({});
        ASSERT_TRUE(line.ok()) << line.Describe();
        const std::string data = ToHex(std::vector<std::uint8_t>(506, 0xA5));
        EXPECT_EQ(line.Exec(0x00, 0x16, data.c_str(), 2000).data, data);
    }

    OpenedSim fixed({"--reply", "20=" + std::string(507 * 2, '7')}, 9600);
    ASSERT_TRUE(fixed.ok()) << fixed.Describe();
    const auto reply = fixed.Exec(ULX_SHORT_FRAME, 0x20, "", 2000);
    EXPECT_EQ(reply.result, ERR_SUCCEED) << fixed.Describe();
    EXPECT_EQ(reply.data, ToHex(std::vector<std::uint8_t>(507, 0x77)));
}

TEST(SimThroughLibrary, ALongRequestAtALowRateLeavesTheReplyItsWholeTimeout) {
    // 511 request bytes take 532 ms on a 9600-baud line; the reader answers
    // 100 ms after the last of them, well inside a 600 ms timeout counted
    // from there, though not from the moment the request was queued.
    const std::string data = ToHex(std::vector<std::uint8_t>(506, 0x3C));
    {
        OpenedSim line({"--baud", "9600", "--split", "100", "--split-at", "0", "--reply", "16=AA BB"}, 9600);
        ASSERT_TRUE(line.ok()) << line.Describe();
        const auto start = std::chrono::steady_clock::now();
        const auto reply = line.Exec(0x00, 0x16, data.c_str(), 600);
        EXPECT_EQ(reply.result, ERR_SUCCEED) << line.Describe();
        EXPECT_EQ(reply.data, "AA BB");
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    }
    {
        // The wait still ends: wire time plus the timeout, and some slack.
        OpenedSim line({"--baud", "9600", "--silent"}, 9600);
        ASSERT_TRUE(line.ok()) << line.Describe();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(line.Exec(0x00, 0x16, data.c_str(), 600).result, ERR_RTIMEOUT);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(1100));
        EXPECT_LT(took, std::chrono::milliseconds(4000));
    }
}

}  // namespace
