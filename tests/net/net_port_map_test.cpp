// Network targets in the port map, the map file and its precedence, and the
// list entries of network ports: tables, nothing connected.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "port_registry.h"
#include "scoped_env.h"
#include "serial/com_map_source.h"
#include "serial/port_list.h"
#include "serial/port_map.h"
#include "serial/serial_ports.h"

namespace sp = ulx::serial_ports;
using ulx::testing::ScopedEnv;

namespace {

// Each row is a text and what ParseNetTarget must make of it. Accepted forms have a lowercase tcp
// or rfc2217 scheme, a host and a decimal port from 1 to 65535 with no sign or leading zero. A
// bracketed host must be an IPv6 address, zone suffix included, and the host field holds it
// without brackets. Rows that must fail carry placeholder fields that the loop never reads.
TEST(NetTarget, ParsesTheUrlFormsAndRefusesTheRest) {
    using P = sp::NetTarget::Protocol;
    const struct {
        const char* text;
        bool ok;
        P protocol;
        const char* host;
        int port;
    } cases[] = {
        {"tcp://10.0.0.7:4001", true, P::kRawTcp, "10.0.0.7", 4001},
        {"rfc2217://10.0.0.7:4001", true, P::kRfc2217, "10.0.0.7", 4001},
        {"rfc2217://device-server.lab.example:1", true, P::kRfc2217, "device-server.lab.example", 1},
        {"tcp://[::1]:65535", true, P::kRawTcp, "::1", 65535},
        {"tcp://[fe80::1%eth0]:23", true, P::kRawTcp, "fe80::1%eth0", 23},
        {"tcp://::1:4001", false, {}, "", 0},          // IPv6 without brackets
        {"tcp://[::1:4001", false, {}, "", 0},
        {"tcp://[]:4001", false, {}, "", 0},
        {"tcp://[host]:4001", false, {}, "", 0},       // brackets hold an IPv6 address
        {"tcp://host:0", false, {}, "", 0},
        {"tcp://host:65536", false, {}, "", 0},
        {"tcp://host:04001", false, {}, "", 0},
        {"tcp://host:+4001", false, {}, "", 0},
        {"tcp://host:", false, {}, "", 0},
        {"tcp://host", false, {}, "", 0},
        {"tcp://:4001", false, {}, "", 0},
        {"tcp://host:4001/path", false, {}, "", 0},
        {"tcp://user@host:4001", false, {}, "", 0},
        {"tcp://ho st:4001", false, {}, "", 0},
        {"TCP://host:4001", false, {}, "", 0},
        {"telnet://host:23", false, {}, "", 0},
        {"udp://host:4001", false, {}, "", 0},
        {"/dev/ttyUSB0", false, {}, "", 0},
    };
    // ASSERT_EQ stops at the first row whose acceptance differs, so the field checks never touch
    // an empty optional; streaming c.text names the failing row.
    for (const auto& c : cases) {
        const auto t = sp::ParseNetTarget(c.text);
        ASSERT_EQ(t.has_value(), c.ok) << c.text;
        if (!t) continue;
        EXPECT_EQ(t->protocol, c.protocol) << c.text;
        EXPECT_EQ(t->host, c.host) << c.text;
        EXPECT_EQ(t->port, c.port) << c.text;
    }
}

// Values with a scheme claim their number whatever their shape, so only a number with no entry
// falls back to a band device.
TEST(NetTarget, AUrlEntryClaimsItsNumberEvenWhenMalformed) {
    // A bad URL must not let the number fall back to its band device.
    const sp::ComMap map = sp::ParseComMap("5=tcp://host:4001;6=tcp://bad host:1;7=ftp://x:1;8=/dev/pts/3");
    // Four entries: ParseComMap keeps the malformed URLs too; rejecting them is left to
    // NetTargetForPort and DevicePathForPort.
    ASSERT_EQ(map.size(), 4u);
    EXPECT_TRUE(sp::NetTargetForPort(5, map));
    for (int port : {5, 6, 7}) {
        EXPECT_FALSE(sp::DevicePathForPort(port, map)) << port;
    }
    EXPECT_FALSE(sp::NetTargetForPort(6, map));
    EXPECT_FALSE(sp::NetTargetForPort(7, map));
    EXPECT_EQ(sp::DevicePathForPort(8, map).value_or(""), "/dev/pts/3");
    EXPECT_FALSE(sp::NetTargetForPort(8, map));
    // Port 9 is unmapped and falls back to the device one below it, /dev/ttyS8.
    EXPECT_EQ(sp::DevicePathForPort(9, map).value_or(""), "/dev/ttyS8");

    // The reader factory: a network reader, nothing for a bad URL.
    ScopedEnv env("ULXREADER_COM_MAP", "5=tcp://127.0.0.1:1;6=tcp://bad host:1");
    // A config home that doesn't exist means no map file adds entries, so only the variable
    // counts.
    ScopedEnv noFile("XDG_CONFIG_HOME", "/nonexistent-ulxreader-test");
    // Port 5 gets a reader object; port 6, whose URL is bad, gets nullptr rather than a serial
    // reader.
    EXPECT_NE(ulx::MakeReaderForPort(5), nullptr);
    EXPECT_EQ(ulx::MakeReaderForPort(6), nullptr);
}

TEST(MapFile, LinesCommentsAndPrecedence) {
    const sp::ComMap file = sp::ParseComMapFile(
        "# the rack\n"
        "5 = rfc2217://10.0.0.7:4001   # station 1\n"
        "\n"
        "6=tcp://[::1]:4002\r\n"
        "garbage line\n"
        "7=/dev/pts/9\n"
        "5=tcp://later:1\n"
        "#8=/dev/pts/1\n");
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[0].path, "rfc2217://10.0.0.7:4001");
    EXPECT_EQ(file[1].path, "tcp://[::1]:4002");
    EXPECT_EQ(file[2].path, "/dev/pts/9");

    // The variable's entries come first in their own order, then the file's entries for numbers
    // the variable lacks. The variable's 6 displaces the file's 6, so 2 + 3 - 1 = 4 entries.
    const sp::ComMap merged = sp::MergeComMaps(sp::ParseComMap("6=/dev/pts/1;9=tcp://h:9"), file);
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged[0].path, "/dev/pts/1") << "the variable's entry wins";
    EXPECT_EQ(merged[1].path, "tcp://h:9");
    EXPECT_EQ(merged[2].path, "rfc2217://10.0.0.7:4001");
    EXPECT_EQ(merged[3].path, "/dev/pts/9");

    // A non-empty config home gets "/ulxreader/ports" appended. An empty or null one falls back to
    // home plus "/.config". With neither given the result is empty.
    EXPECT_EQ(sp::ComMapFilePath("/x/cfg", "/home/u"), "/x/cfg/ulxreader/ports");
    EXPECT_EQ(sp::ComMapFilePath("", "/home/u"), "/home/u/.config/ulxreader/ports");
    EXPECT_EQ(sp::ComMapFilePath(nullptr, "/home/u"), "/home/u/.config/ulxreader/ports");
    EXPECT_EQ(sp::ComMapFilePath(nullptr, nullptr), "");
}

// A config folder with a map file, for one test.
class MapFileFixture : public ::testing::Test {
protected:
    // The pid and the test name make the folder unique, so parallel runs and other tests of the
    // fixture don't share a map file.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("ulx-net-map-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_ / "ulxreader");
        config_.emplace("XDG_CONFIG_HOME", dir_.string());
    }
    void TearDown() override {
        // The environment override ends before its folder is removed.
        config_.reset();
        std::filesystem::remove_all(dir_);
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the code under test reads it.
    void WriteMap(const std::string& text) { std::ofstream(dir_ / "ulxreader" / "ports") << text; }

    std::filesystem::path dir_;
    // Optional so that the override can be made in SetUp and dropped in TearDown rather than
    // living with the fixture.
    std::optional<ScopedEnv> config_;
};

// The variable's 3 displaces the file's 3, and the file's 4 has port 0, which no list entry takes.
// That leaves two entries, ordered by number. The sysfs root is a missing folder, so no serial
// device joins them.
TEST_F(MapFileFixture, TheListShowsNetworkPortsFromBothSourcesWithoutConnecting) {
    // Addresses nobody answers on (TEST-NET-1): listing must not try them,
    // and a name that can't resolve must not slow it down either.
    WriteMap("5=rfc2217://192.0.2.7:4001\n3=tcp://no-such-host.invalid:4002\n4=tcp://bad:0\n");
    ScopedEnv env("ULXREADER_COM_MAP", "3=rfc2217://192.0.2.8:4003");
    ScopedEnv sysfs("ULXREADER_SYSFS_ROOT", (dir_ / "no-sysfs").string());
    ASSERT_EQ(sp::BuildList(), 2);
    const auto list = sp::CurrentList();
    EXPECT_EQ(list[0].port, 3);
    EXPECT_EQ(list[0].friendlyName, "Network Serial Port (rfc2217://192.0.2.8:4003)");
    EXPECT_EQ(list[1].port, 5);
    EXPECT_EQ(list[1].friendlyName, "Network Serial Port (rfc2217://192.0.2.7:4001)");
}

// No WriteMap has run yet and the variable is unset, so neither source gives an entry.
TEST_F(MapFileFixture, AMissingOrHugeFileIsHandled) {
    ScopedEnv env("ULXREADER_COM_MAP", std::nullopt);
    EXPECT_TRUE(sp::CurrentComMap().empty());
    // Only the first part of an oversized file counts; an entry past it is not read.
    std::string text(sp::kMaxMapFileBytes - 20, '#');
    text += "\n7=tcp://h:7\n";
    text += std::string(100, '#') + "\n8=tcp://h:8\n";
    WriteMap(text);
    const sp::ComMap map = sp::CurrentComMap();
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map[0].port, 7);
}

}  // namespace
