// The network transport against an RFC 2217 server we didn't write: ser2net
// in front of the simulator's pseudo-terminal, raw and Telnet accepters.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hex.h"
#include "net/net_reader.h"
#include "serial/port_map.h"
#include "result_codes.h"
#include "scoped_env.h"
#include "ser2net_session.h"
#include "ulxreader.h"

using ulx::testing::Hex;
using ulx::testing::ScopedEnv;
using ulx::testing::Ser2netSession;
using ulx::testing::ToHex;

namespace {

// Port numbers that only the ULXREADER_COM_MAP entry in the first test ties to ser2net: 97 to the
// Telnet accepter at Url(0), 98 to the plain TCP one at Url(1). The second test passes 97 to a
// NetReader that is given host and port directly.
constexpr int kRfc2217Port = 97;
constexpr int kRawPort = 98;

// Sends the hex text as the payload of command 0x16 and returns the reply as hex. length carries
// the payload size in and the reply size out. The buffer is grown to 512 bytes first, so a reply
// may be longer than what was sent. On failure *result keeps the code and the text is empty, so a
// comparison with the sent data fails as well.
std::string Exec(int port, int address, const std::string& data, int timeout, int* result) {
    std::vector<std::uint8_t> buffer = Hex(data);
    int length = static_cast<int>(buffer.size());
    buffer.resize(512);
    *result = ULX_ExecuteCmd(port, static_cast<std::uint16_t>(address), 0x16, buffer.data(), &length, timeout);
    return *result == 0 ? ToHex(buffer.data(), static_cast<std::size_t>(length)) : "";
}

TEST(Ser2net, ExchangesThroughBothAccepters) {
    if (!ulx::testing::Ser2netInstalled()) GTEST_SKIP() << "ser2net is not installed (scripts/setup installs it)";
    Ser2netSession session({"telnet(rfc2217),tcp", "tcp"}, {"--port", "0", "-v"},
                           std::filesystem::temp_directory_path().string());
    ASSERT_TRUE(session.up()) << session.error();
    // An XDG_CONFIG_HOME that doesn't exist leaves no configuration file to be found, so the map
    // set next decides where the port numbers lead.
    ScopedEnv noFile("XDG_CONFIG_HOME", "/nonexistent-ulxreader-test");
    ScopedEnv map("ULXREADER_COM_MAP", std::to_string(kRfc2217Port) + "=" + session.Url(0) + ";" +
                                           std::to_string(kRawPort) + "=" + session.Url(1));

    // 300 bytes of 0xFF: the Telnet accepter's codec doubles every one on the wire, while the raw
    // accepter passes them as they are. The reply must match either way.
    const std::string ff = ToHex(std::vector<std::uint8_t>(300, 0xFF));
    for (const int port : {kRfc2217Port, kRawPort}) {
        ASSERT_EQ(ULX_OpenPort(port, 115200), ERR_SUCCEED) << port;
        for (const int address : {0x01, ULX_SHORT_FRAME}) {
            const std::string data = address == ULX_SHORT_FRAME ? "01 FF 02" : ff;
            // Three rounds on one open port show that each exchange leaves the connection ready
            // for the next.
            for (int round = 0; round < 3; ++round) {
                int result = 0;
                EXPECT_EQ(Exec(port, address, data, 2000, &result), data) << port << " " << address;
                EXPECT_EQ(result, ERR_SUCCEED) << port << " " << address;
            }
        }
        ULX_ClosePort(port);
    }
}

TEST(Ser2net, TheLineIsSetAndFaultsPassThrough) {
    if (!ulx::testing::Ser2netInstalled()) GTEST_SKIP() << "ser2net is not installed (scripts/setup installs it)";
    Ser2netSession session({"telnet(rfc2217),tcp"}, {"--port", "0", "--fault-cmd", "20", "--silent"},
                           std::filesystem::temp_directory_path().string());
    ASSERT_TRUE(session.up()) << session.error();
    const auto target = ulx::serial_ports::ParseNetTarget(session.Url(0));
    ASSERT_TRUE(target);
    ulx::NetReader reader(ulx::NetReader::Protocol::kRfc2217, target->host, target->port);
    ASSERT_EQ(reader.Open(kRfc2217Port, 38400), ulx::kSucceed);
    EXPECT_TRUE(reader.ComPortAgreed()) << "ser2net takes COM-PORT-OPTION";

    std::uint8_t data[512] = {0x01, 0x02};
    int length = 2;
    EXPECT_EQ(reader.Exchange(0x00, 0x16, data, &length, 2000), ulx::kSucceed);
    // By now ser2net has answered the settings sent at Open; a pseudo-
    // terminal takes any rate, so it confirms the one asked for.
    EXPECT_EQ(reader.ConfirmedBaudRate(), 38400u);
    length = 0;
    // Command 0x20, the one given to --fault-cmd, gets no reply that completes within 300 ms.
    EXPECT_EQ(reader.Exchange(0x00, 0x20, data, &length, 300), ulx::kReadTimeout);
    length = 1;
    EXPECT_EQ(reader.Exchange(ULX_SHORT_FRAME, 0x16, data, &length, 2000), ulx::kSucceed)
        << "the purge drops nothing the next reply needs";
    reader.Close();
}

}  // namespace
