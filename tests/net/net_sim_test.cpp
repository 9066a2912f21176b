// The network transport end to end: the library's exports against the
// simulated reader over loopback, raw TCP and RFC 2217, and a reader of its
// own against the misbehaving servers the simulator can play.
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hex.h"
#include "net/net_reader.h"
#include "result_codes.h"
#include "scoped_env.h"
#include "serial/port_map.h"
#include "sim_process.h"
#include "ulxreader.h"

using ulx::testing::Hex;
using ulx::testing::ScopedEnv;
using ulx::testing::SimProcess;
using ulx::testing::StartSim;
using ulx::testing::ToHex;
using Clock = std::chrono::steady_clock;

namespace {

// A number that names no device unless mapped.
constexpr int kPort = 98;

// The simulator's protocol flags; the loops below run each check once over raw TCP and once over
// RFC 2217.
const char* const kProtocols[] = {"--tcp", "--rfc2217"};

// The simulator on a free loopback port, mapped at kPort and opened through
// the library; closed again whatever happens to the test.
struct OpenedSim {
    // The protocol flag, "0" and "-v" go ahead of the case's own arguments. If the simulator
    // doesn't start, openResult keeps its initial value, so ok() is false and the destructor
    // closes nothing.
    OpenedSim(const char* protocol, std::vector<std::string> args, int baud = 115200) {
        args.insert(args.begin(), {protocol, "0", "-v"});
        sim = StartSim(args);
        if (!sim.up()) return;
        // The mapping waits until the simulator is up, since its value is the simulator's own URL.
        // The noFile member, made earlier, keeps any map file out.
        map.emplace("ULXREADER_COM_MAP", std::to_string(kPort) + "=" + sim.path);
        const auto start = Clock::now();
        // The open is timed so HostileServersAreBounded can check it against NetReader's open
        // bound.
        openResult = ULX_OpenPort(kPort, baud);
        openTook = Clock::now() - start;
    }
    ~OpenedSim() {
        // Closes only a port this object opened; a test that closes the port itself sets
        // openResult back to stop a second close.
        if (openResult == 0) ULX_ClosePort(kPort);
    }
    bool ok() const { return sim.up() && openResult == 0; }
    std::string Describe() const {
        return "open result " + std::to_string(openResult) + ", simulator stderr:\n" + sim.process->Stderr();
    }

    struct Reply {
        int result;
        std::string data;
        Clock::duration took;
    };
    // The request's bytes set the starting length. For example, "01 02 03" gives 3 in a 512-byte
    // buffer. ULX_ExecuteCmd writes the reply into the same buffer and updates the length, and
    // reply data is kept only when the result is 0.
    Reply Exec(int address, int command, const std::string& data, int timeout) {
        std::vector<std::uint8_t> buffer = Hex(data);
        int length = static_cast<int>(buffer.size());
        buffer.resize(512);
        const auto start = Clock::now();
        const int r = ULX_ExecuteCmd(kPort, static_cast<std::uint16_t>(address),
                                     static_cast<std::uint8_t>(command), buffer.data(), &length, timeout);
        return {r, r == 0 ? ToHex(buffer.data(), static_cast<std::size_t>(length)) : "", Clock::now() - start};
    }

    ScopedEnv noFile{"XDG_CONFIG_HOME", "/nonexistent-ulxreader-test"};
    SimProcess sim;
    std::optional<ScopedEnv> map;
    // Starts at -100, a value the open must replace with 0 before ok() holds or the destructor
    // closes.
    int openResult = -100;
    Clock::duration openTook{};
};

struct Case {
    const char* name;
    std::vector<std::string> args;
    int timeout;
    int result;
    // Compared on every exchange: Exec leaves the data empty when the result isn't 0, so failing
    // cases expect "".
    const char* reply;  // for success
};

// Every case runs under both protocols and with both a long address (0x01) and ULX_SHORT_FRAME.
// Each run gets a fresh simulator, so no earlier exchange's state can reach the next.
TEST(NetSim, BothProtocolsGiveTheSerialResultCodes) {
    const std::vector<Case> cases = {
        {"echo", {}, 2000, ERR_SUCCEED, "01 02 03"},
        {"data full of 0xFF", {"--reply", "16=FF FF 00 FF"}, 2000, ERR_SUCCEED, "FF FF 00 FF"},
        {"wrong check byte", {"--bad-check"}, 2000, ERR_CRCERR, ""},
        {"wrong command echo", {"--bad-cmd"}, 2000, ERR_CMDFAIL, ""},
        {"silence", {"--silent"}, 200, ERR_RTIMEOUT, ""},
        {"reply cut short", {"--cut", "4"}, 200, ERR_RTIMEOUT, ""},
        // A gap that a serial line would end a piece with is no end here.
        {"split 150 ms apart, within the timeout", {"--split", "150"}, 1000, ERR_SUCCEED, "01 02 03"},
        {"split beyond the timeout", {"--split", "800"}, 200, ERR_RTIMEOUT, ""},
        {"hang-up during the reply", {"--hangup-during"}, 2000, ERR_DATAIN, ""},
    };
    for (const char* protocol : kProtocols) {
        for (const auto& c : cases) {
            for (int address : {0x01, ULX_SHORT_FRAME}) {
                OpenedSim line(protocol, c.args);
                ASSERT_TRUE(line.ok()) << protocol << " " << c.name << ": " << line.Describe();
                const auto reply = line.Exec(address, 0x16, "01 02 03", c.timeout);
                EXPECT_EQ(reply.result, c.result)
                    << protocol << " " << c.name << ", address " << address << "\n" << line.Describe();
                EXPECT_EQ(reply.data, c.reply) << protocol << " " << c.name << ", address " << address;
                // Loose: a hang-up is noticed at once, not after the timeout.
                if (c.result == ERR_DATAIN) {
                    EXPECT_LT(reply.took, std::chrono::milliseconds(1500));
                }
            }
        }
    }
}

// With "--hangup-after 1" the simulator answers one exchange and then drops the line. The next
// exchange reports ERR_DATAIN.
TEST(NetSim, LargestFramesOfFFBothWaysAndAHangUpBetweenExchanges) {
    for (const char* protocol : kProtocols) {
        {
            OpenedSim line(protocol, {"--hangup-after", "1"});
            ASSERT_TRUE(line.ok()) << line.Describe();
            // 506 bytes of 0xFF make the request; over RFC 2217 each of them goes out doubled on
            // the wire.
            const std::string ff = ToHex(std::vector<std::uint8_t>(506, 0xFF));
            const auto reply = line.Exec(0x00, 0x16, ff, 2000);
            EXPECT_EQ(reply.result, ERR_SUCCEED) << protocol << line.Describe();
            EXPECT_EQ(reply.data, ff) << protocol;
            EXPECT_EQ(line.Exec(0x00, 0x16, "AA", 2000).result, ERR_DATAIN) << protocol;
            // As on a serial line whose far end is gone: the request can't go out.
            EXPECT_EQ(line.Exec(0x00, 0x16, "AA", 2000).result, ERR_DATAOUT) << protocol << ": stays hung up";
        }
        // 507 * 2 'F' characters give a reply of 507 bytes of 0xFF to command 0x20. It comes back
        // to an empty short-frame request.
        OpenedSim line(protocol, {"--reply", "20=" + std::string(507 * 2, 'F')});
        ASSERT_TRUE(line.ok()) << line.Describe();
        const auto reply = line.Exec(ULX_SHORT_FRAME, 0x20, "", 2000);
        EXPECT_EQ(reply.result, ERR_SUCCEED) << protocol << line.Describe();
        EXPECT_EQ(reply.data, ToHex(std::vector<std::uint8_t>(507, 0xFF))) << protocol;
    }
}

TEST(NetSim, Rfc2217SetsTheLineAndPurgesBeforeEachCommand) {
    // An uncommon rate, 38400, so the log shows the requested rate went out rather than a default.
    OpenedSim line("--rfc2217", {}, 38400);
    ASSERT_TRUE(line.ok()) << line.Describe();
    EXPECT_EQ(line.Exec(0x00, 0x16, "01", 2000).result, ERR_SUCCEED);
    EXPECT_EQ(line.Exec(0x00, 0x16, "02", 2000).result, ERR_SUCCEED);
    ULX_ClosePort(kPort);
    // The port is closed by hand, so the destructor must not close it again.
    line.openResult = -100;
    line.sim.process->Signal(SIGTERM);  // stopped, so its log is whole
    line.sim.process->Wait(5000);
    const std::string log = line.sim.process->Stderr();
    for (const char* want : {"COM-PORT-OPTION agreed", "SET-BAUDRATE 38400", "SET-DATASIZE 8",
                             "SET-PARITY 1", "SET-STOPSIZE 1", "SET-CONTROL 1"}) {
        EXPECT_NE(log.find(want), std::string::npos) << want << " in\n" << log;
    }
    std::size_t purges = 0;
    // Each search starts one past the last match, so every "PURGE-DATA 3" counts once. Two
    // commands give two purges.
    for (std::size_t at = 0; (at = log.find("PURGE-DATA 3", at)) != std::string::npos; ++at) ++purges;
    EXPECT_EQ(purges, 2u) << log;
}

TEST(NetSim, ABracketedIpv6Target) {
    for (const char* protocol : kProtocols) {
        OpenedSim line(protocol, {"--listen", "::1"});
        // A simulator that can't bind ::1 means the host has no IPv6 loopback, so the test skips
        // rather than fails.
        if (!line.sim.up()) GTEST_SKIP() << "no IPv6 loopback here: " << line.sim.process->Stderr();
        // The scheme is the flag without its dashes, and the bracketed host follows it. "--tcp" is
        // 5 characters, and "tcp" ends at 3; "--rfc2217" is 9 characters, and "rfc2217" ends at 7.
        ASSERT_EQ(line.sim.path.find("://[::1]:"), std::string(protocol).size() - 2) << line.sim.path;
        ASSERT_TRUE(line.ok()) << line.Describe();
        EXPECT_EQ(line.Exec(0x00, 0x16, "FF 01", 2000).data, "FF 01") << protocol;
    }
}

// Binding to port 0 makes the kernel pick a free port. Closing the socket straight after leaves
// nothing listening there, so a connection is refused at once.
TEST(NetSim, OpenChecksTheRateAndFailsFastWhereNobodyListens) {
    // A port that was just free: bound, noted and closed again.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size), 0);
    const std::string port = std::to_string(ntohs(a.sin_port));
    ::close(s);

    ScopedEnv noFile("XDG_CONFIG_HOME", "/nonexistent-ulxreader-test");
    for (const char* scheme : {"tcp://", "rfc2217://"}) {
        ScopedEnv env("ULXREADER_COM_MAP", std::to_string(kPort) + "=" + scheme + "127.0.0.1:" + port +
                                               ";97=" + scheme + "no-such-host.invalid:1");
        // 12345 isn't an accepted rate and gives ERR_PARAM. The port refusing and the name that
        // can't resolve both give ERR_OPENREADER.
        EXPECT_EQ(ULX_OpenPort(kPort, 12345), ERR_PARAM) << scheme;
        const auto start = Clock::now();
        EXPECT_EQ(ULX_OpenPort(kPort, 9600), ERR_OPENREADER) << scheme;
        EXPECT_EQ(ULX_OpenPort(97, 9600), ERR_OPENREADER) << scheme;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(8)) << "each within the open bound";
    }
}

// The hostile servers: each one's result, and every wait within its bound.
TEST(NetSim, HostileServersAreBounded) {
    const struct {
        const char* name;
        const char* protocol;
        std::vector<std::string> args;
        // 1 stands for "any negative code": floods before the reply may end in more than one way.
        int result;  // of one exchange with a 300 ms timeout; 1: any error code
    } cases[] = {
        {"refuses COM-PORT-OPTION", "--rfc2217", {"--refuse-com-port"}, ERR_SUCCEED},
        {"commands and notifications between reply bytes", "--rfc2217", {"--telnet-noise"}, ERR_SUCCEED},
        {"an endless subnegotiation", "--rfc2217", {"--endless-sub"}, ERR_RTIMEOUT},
        {"a flood of Telnet commands instead of the reply", "--rfc2217", {"--command-flood"}, ERR_RTIMEOUT},
        {"a flood of data instead of the reply (raw)", "--tcp", {"--data-flood", "before"}, 1},
        {"a flood of data instead of the reply", "--rfc2217", {"--data-flood", "before"}, 1},
        {"a flood of data after the reply (raw)", "--tcp", {"--data-flood", "after"}, ERR_SUCCEED},
        {"a flood of data after the reply", "--rfc2217", {"--data-flood", "after"}, ERR_SUCCEED},
        {"accepts and never answers (raw)", "--tcp", {"--silent-accept"}, ERR_RTIMEOUT},
        {"accepts and never answers", "--rfc2217", {"--silent-accept"}, ERR_RTIMEOUT},
    };
    for (const auto& c : cases) {
        OpenedSim line(c.protocol, c.args);
        ASSERT_TRUE(line.ok()) << c.name << ": " << line.Describe();
        // Even a server that stalls the negotiation must let the open finish within NetReader's
        // bound plus slack.
        EXPECT_LT(line.openTook, std::chrono::milliseconds(ulx::NetReader::kOpenBoundMs + 2000)) << c.name;
        // A second exchange shows that the first one left the line usable, or at least bounded.
        for (int round = 0; round < 2; ++round) {
            const auto reply = line.Exec(0x00, 0x16, "01 02 03", 300);
            if (c.result == 1) {
                EXPECT_LT(reply.result, 0) << c.name;
            } else if (c.result == ERR_SUCCEED && round == 1 && std::string(c.args[0]) == "--data-flood") {
                // The flood goes on: the next exchange reads it as garbage,
                // or gets through if the purge caught up with it.
                EXPECT_NE(reply.result, ERR_DATAIN) << c.name;
            } else {
                EXPECT_EQ(reply.result, c.result) << c.name << ", exchange " << round << "\n" << line.Describe();
            }
            if (reply.result == ERR_SUCCEED) {
                EXPECT_EQ(reply.data, "01 02 03") << c.name;
            }
            // Loose: the timeout counts per 64-byte piece, and a reply is at
            // most nine of them.
            EXPECT_LT(reply.took, std::chrono::milliseconds(9 * 300 + 2000)) << c.name;
        }
    }
}

TEST(NetSim, AWriteThatCantGoOutTimesOut) {
    for (const char* protocol : kProtocols) {
        SimProcess sim = StartSim({protocol, "0", "--silent-accept"});
        ASSERT_TRUE(sim.up());
        // The simulator's URL is parsed into host and port so that a NetReader can be built
        // directly, without the port map.
        const auto target = ulx::serial_ports::ParseNetTarget(sim.path);
        ASSERT_TRUE(target) << sim.path;
        ulx::NetReader reader(std::string(protocol) == "--tcp" ? ulx::NetReader::Protocol::kRawTcp
                                                               : ulx::NetReader::Protocol::kRfc2217,
                              target->host, target->port);
        ASSERT_EQ(reader.Open(kPort, 9600), ulx::kSucceed);
        // Far more than the socket buffers of both ends hold.
        const std::vector<std::uint8_t> block(64 << 20, 0x5A);
        const auto start = Clock::now();
        EXPECT_EQ(reader.Write(block.data(), static_cast<int>(block.size()), 300), ulx::kWriteTimeout) << protocol;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << protocol;
        reader.Close();
    }
}

}  // namespace
