// Whole commands through the exported functions over a pty, against a device
// played on the master: both frame forms and the failures an exchange reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "hex.h"
#include "pty_pair.h"
#include "ulxreader.h"

using ulx::testing::Hex;
using ulx::testing::PtyPair;
using ulx::testing::ScopedEnv;
using ulx::testing::Step;
using ulx::testing::ToHex;
using ulx::testing::WithCheck;

namespace {

constexpr int kPort = 0;  // outside the bands: only the map names a device for it

struct Case {
    const char* name;
    std::uint16_t address;
    std::uint8_t command;
    const char* data;
    const char* request;     // the frame the device must see, without its check byte
    std::vector<Step> reply; // what the device then does
    int timeout;
    int expect;
    std::vector<std::uint8_t> replyData;  // on success
};

// An addressed reply of 500 bytes: length field 499, 495 data bytes.
std::vector<std::uint8_t> LongReplyData() {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < 495; ++i) v.push_back(static_cast<std::uint8_t>(i * 3));
    return v;
}
std::vector<std::uint8_t> LongReply() {
    auto v = Hex("01 F3 03 40");
    const auto data = LongReplyData();
    v.insert(v.end(), data.begin(), data.end());
    return WithCheck(v);
}

std::vector<std::uint8_t> Part(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t to) {
    return {v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(std::min(to, v.size()))};
}

TEST(SerialEndToEnd, ExchangesOverAPty) {
    const auto split = WithCheck(Hex("00 05 02 30 99"));
    const Case cases[] = {
        {"addressed frame", 0x01, 0x16, "01 02 03", "00 07 01 16 01 02 03",
         {{5, WithCheck(Hex("00 08 01 16 AA BB CC DD"))}}, 1000, ERR_SUCCEED, Hex("AA BB CC DD")},
        {"short frame", ULX_SHORT_FRAME, 0x20, "05", "03 20 05",
         {{5, WithCheck(Hex("04 20 11 22"))}}, 1000, ERR_SUCCEED, Hex("11 22")},
        {"a reply in two bursts 80 ms apart", 0x02, 0x30, "", "00 04 02 30",
         {{5, Part(split, 0, 3)}, {80, Part(split, 3, 99)}}, 200, ERR_SUCCEED, Hex("99")},
        {"a 500-byte reply", 0x03, 0x40, "", "00 04 03 40", {{5, LongReply()}}, 1000, ERR_SUCCEED,
         LongReplyData()},
        {"silent device", 0x01, 0x16, "", "00 04 01 16", {}, 200, ERR_RTIMEOUT, {}},
        {"device hangs up", 0x01, 0x16, "", "00 04 01 16", {{5, {}, true}}, 1000, ERR_DATAIN, {}},
        {"wrong check byte", 0x01, 0x16, "", "00 04 01 16", {{5, Hex("00 05 01 16 7F 00")}}, 1000,
         ERR_CRCERR, {}},
        {"other command echoed", 0x01, 0x16, "", "00 04 01 16",
         {{5, WithCheck(Hex("00 05 01 17 7F"))}}, 1000, ERR_CMDFAIL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        ScopedEnv map("ULXREADER_COM_MAP", std::to_string(kPort) + "=" + pty.SlavePath());
        ASSERT_EQ(ULX_OpenPort(kPort, 115200), 0);

        pty.Answer(c.reply);
        unsigned char data[512];
        std::memset(data, 0, sizeof data);
        const auto request = Hex(c.data);
        if (!request.empty()) std::memcpy(data, request.data(), request.size());
        int length = static_cast<int>(request.size());
        const auto start = std::chrono::steady_clock::now();
        const int result = ULX_ExecuteCmd(kPort, c.address, c.command, data, &length, c.timeout);
        const auto took = ulx::testing::ElapsedMs(start);
        pty.Join();

        EXPECT_EQ(result, c.expect);
        EXPECT_EQ(ToHex(pty.Request()), ToHex(WithCheck(Hex(c.request))));
        EXPECT_LE(took, 1500);
        if (c.expect == ERR_SUCCEED) {
            ASSERT_GE(length, 0);
            EXPECT_EQ(ToHex(data, static_cast<std::size_t>(length)), ToHex(c.replyData));
        }
        // A failed exchange leaves the port open and registered.
        EXPECT_EQ(ULX_ClosePort(kPort), 0);
    }
}

TEST(SerialEndToEnd, BytesPastAReplyNeverAnswerTheNextCommand) {
    // The device answers the first command and, in the same burst, sends what
    // looks like the answer to the next one. The reader takes the whole burst
    // off the line at once; the purge before the next command must drop the
    // rest all the same, so the next command gets the device's real answer.
    PtyPair pty;
    ScopedEnv map("ULXREADER_COM_MAP", std::to_string(kPort) + "=" + pty.SlavePath());
    ASSERT_EQ(ULX_OpenPort(kPort, 115200), 0);
    auto burst = WithCheck(Hex("00 05 01 16 11"));
    const auto stray = WithCheck(Hex("00 05 01 16 EE"));
    burst.insert(burst.end(), stray.begin(), stray.end());

    const struct {
        std::vector<std::uint8_t> reply;
        const char* want;
    } rounds[] = {{burst, "11"}, {WithCheck(Hex("00 05 01 16 22")), "22"}};
    for (const auto& r : rounds) {
        pty.Answer({{20, r.reply}});
        unsigned char data[512] = {};
        int length = 0;
        EXPECT_EQ(ULX_ExecuteCmd(kPort, 0x01, 0x16, data, &length, 1000), ERR_SUCCEED);
        pty.Join();
        EXPECT_EQ(ToHex(data, static_cast<std::size_t>(std::max(length, 0))), ToHex(Hex(r.want)));
    }
    EXPECT_EQ(ULX_ClosePort(kPort), 0);
}

TEST(SerialEndToEnd, OpenResultsThroughTheExports) {
    PtyPair pty;
    ScopedEnv map("ULXREADER_COM_MAP", std::to_string(kPort) + "=" + pty.SlavePath());
    EXPECT_EQ(ULX_OpenPort(kPort, 4800), ERR_PARAM);
    EXPECT_EQ(ULX_OpenPort(97, 9600), ERR_OPENREADER) << "a number no band or map names";
    ASSERT_EQ(ULX_OpenPort(kPort, 9600), 0);
    EXPECT_EQ(ULX_OpenPort(kPort, 19200), 0) << "already open: the first setting stands";
    EXPECT_EQ(ULX_ClosePort(kPort), 0);
    EXPECT_EQ(ULX_ClosePort(kPort), ERR_PARAM);
}

}  // namespace
