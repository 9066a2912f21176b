// Every fault the simulated reader can play, at each class of timeout, through
// the exports on one open port: the result code, a loose bound on how long it
// took, and then whether the port still works. A reader that misbehaves once
// must cost one failed exchange, not the port.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hex.h"
#include "pty_pair.h"
#include "scoped_env.h"
#include "sim_process.h"
#include "ulxreader.h"

namespace {

using namespace ulx::testing;

constexpr int kPort = 70;
constexpr std::uint8_t kFaultCommand = 0x66;  // the faults strike this command only
constexpr std::uint8_t kGoodCommand = 0x30;

// Time a loaded machine may add on top of the waits a case is allowed.
constexpr int kSlackMs = 1500;

enum class After {
    kWorks,     // the next exchange succeeds
    kLineGone,  // the reader hung up: the next exchange fails, the close is clean
};

struct Case {
    const char* fault;
    std::vector<std::string> args;  // besides --fault-cmd
    int timeout;
    int expect;
    int minMs;      // the exchange takes at least this long (a wait honoured)
    int waitsMs;    // what its waits may take at most, slack aside
    After after;
    bool killSim = false;
};

// The request the faults strike: addressed, four data bytes. Its plain reply
// is 9 bytes: 00 08 01 66 11 22 33 44 and the check byte.
int FaultyExchange(int timeout) {
    unsigned char data[512] = {0x11, 0x22, 0x33, 0x44};
    int length = 4;
    return ULX_ExecuteCmd(kPort, 0x01, kFaultCommand, data, &length, timeout);
}

int GoodExchange() {
    unsigned char data[512] = {0x5A, 0xA5};
    int length = 2;
    const int r = ULX_ExecuteCmd(kPort, 0x01, kGoodCommand, data, &length, 2000);
    if (r == ERR_SUCCEED && (length != 2 || data[0] != 0x5A || data[1] != 0xA5)) return 1000;
    return r;
}

// Gaps and cuts are set so that each fault shows in the reply's second read:
// the first two bytes (the length field) come at once.
const std::vector<std::string> kSilence{"--silent"};
const std::vector<std::string> kBadCheck{"--bad-check"};
const std::vector<std::string> kBadCommand{"--bad-cmd"};
const std::vector<std::string> kCut{"--cut", "5"};
const std::vector<std::string> kShortGap{"--split", "20", "--split-at", "5"};
const std::vector<std::string> kLongGap{"--split", "120", "--split-at", "5"};
const std::vector<std::string> kTooLongGap{"--split", "400", "--split-at", "5"};
// One byte that reads as a short frame's length of 7 (8 bytes with the check
// byte): it swallows the reply's first seven bytes into a frame that fails.
const std::vector<std::string> kGarbage{"--garbage", "07"};
const std::vector<std::string> kHangUp{"--hangup-during"};

// With timeout 0 the reply's first wait lasts only as long as the request
// takes on the wire, so a simulator that answers at once may or may not make
// it: there ERR_RTIMEOUT stands beside the code shown. -1 appears only where
// the fault ends by itself.
const Case kCases[] = {
    {"wrong check byte", kBadCheck, 0, ERR_CRCERR, 0, 0, After::kWorks},
    {"wrong check byte", kBadCheck, 200, ERR_CRCERR, 0, 200, After::kWorks},
    {"wrong check byte", kBadCheck, -1, ERR_CRCERR, 0, 0, After::kWorks},
    {"wrong command", kBadCommand, 0, ERR_CMDFAIL, 0, 0, After::kWorks},
    {"wrong command", kBadCommand, 200, ERR_CMDFAIL, 0, 200, After::kWorks},
    {"wrong command", kBadCommand, -1, ERR_CMDFAIL, 0, 0, After::kWorks},
    {"silence", kSilence, 0, ERR_RTIMEOUT, 0, 0, After::kWorks},
    {"silence", kSilence, 200, ERR_RTIMEOUT, 200, 200, After::kWorks},
    {"reply cut short", kCut, 0, ERR_RTIMEOUT, 0, 0, After::kWorks},
    // The piece ends by 50 ms of silence; a fresh one then waits its 200 ms.
    {"reply cut short", kCut, 200, ERR_RTIMEOUT, 200, 2 * 200, After::kWorks},
    {"split, gap below 50 ms", kShortGap, 0, ERR_RTIMEOUT, 0, 0, After::kWorks},
    {"split, gap below 50 ms", kShortGap, 200, ERR_SUCCEED, 20, 200, After::kWorks},
    {"split, gap below 50 ms", kShortGap, -1, ERR_SUCCEED, 20, 20, After::kWorks},
    {"split, gap above 50 ms", kLongGap, 0, ERR_RTIMEOUT, 0, 0, After::kWorks},
    {"split, gap above 50 ms", kLongGap, 200, ERR_SUCCEED, 120, 2 * 200, After::kWorks},
    {"split, gap above 50 ms", kLongGap, -1, ERR_SUCCEED, 120, 120, After::kWorks},
    {"split, gap past the timeout", kTooLongGap, 200, ERR_RTIMEOUT, 200, 2 * 200, After::kWorks},
    {"garbage before the reply", kGarbage, 0, ERR_CRCERR, 0, 0, After::kWorks},
    {"garbage before the reply", kGarbage, 200, ERR_CRCERR, 0, 200, After::kWorks},
    {"garbage before the reply", kGarbage, -1, ERR_CRCERR, 0, 0, After::kWorks},
    {"hang-up during the reply", kHangUp, 0, ERR_DATAIN, 0, 0, After::kLineGone},
    {"hang-up during the reply", kHangUp, 200, ERR_DATAIN, 0, 200, After::kLineGone},
    {"hang-up during the reply", kHangUp, -1, ERR_DATAIN, 0, 0, After::kLineGone},
    {"simulator killed", {}, 0, ERR_DATAOUT, 0, 0, After::kLineGone, true},
    {"simulator killed", {}, 200, ERR_DATAOUT, 0, 0, After::kLineGone, true},
    {"simulator killed", {}, -1, ERR_DATAOUT, 0, 0, After::kLineGone, true},
};

TEST(FaultMatrix, EachFaultAtEachTimeout) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.fault) + ", timeout " + std::to_string(c.timeout));
        std::vector<std::string> args{"--port", std::to_string(kPort), "--fault-cmd", "66"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SimProcess sim = StartSim(args);
        ASSERT_TRUE(sim.up());
        ScopedEnv map("ULXREADER_COM_MAP", std::to_string(kPort) + "=" + sim.path);
        ASSERT_EQ(ULX_OpenPort(kPort, 115200), ERR_SUCCEED);

        if (c.killSim) {
            sim.process->Signal(SIGKILL);
            sim.process->Wait(5000);
        }
        const auto start = std::chrono::steady_clock::now();
        const int result = FaultyExchange(c.timeout);
        if (c.timeout == 0 && result == ERR_RTIMEOUT) {
            SUCCEED();
        } else {
            EXPECT_EQ(result, c.expect);
        }
        const auto took = ElapsedMs(start);
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.waitsMs + kSlackMs);

        // Whatever of the reply is still on its way lands before the next
        // request, as a host that retries would wait out a bad reply.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.timeout == 0 ? 150 : 50));
        if (c.args == kTooLongGap) std::this_thread::sleep_for(std::chrono::milliseconds(400));

        if (c.after == After::kWorks) {
            EXPECT_EQ(GoodExchange(), ERR_SUCCEED);
        } else {
            const int r = GoodExchange();
            EXPECT_TRUE(r == ERR_DATAOUT || r == ERR_DATAIN || r == ERR_RTIMEOUT) << r;
        }
        EXPECT_EQ(ULX_ClosePort(kPort), ERR_SUCCEED);
    }
}

}  // namespace
