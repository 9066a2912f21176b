// Hex entry, the integer reading of window texts and the code page 936
// conversions.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "code_page.h"
#include "command_text.h"
#include "hex.h"

namespace ulxapp {
namespace {

TEST(HexToBytes, PairsWithoutAValueGiveZero) {
    struct Case {
        std::string text;
        int count;
        std::string bytes;  // hex of the bytes written
        int result;
    } cases[] = {
        {"3a", 2, "3A", 1},       {"3A", 2, "3A", 1},     {"3A77", 2, "3A", 1},  {"G1", 2, "00", 1},
        {"-1", 2, "00", 1},       {"1 ", 2, "00", 1},     {"1", 2, "00", 1},     {"", 2, "00", 1},
        {"123", 3, "12 00", 1},   {"0aFf", 4, "0A FF", 2}, {"", 0, "", 0},
    };
    for (const Case& c : cases) {
        std::uint8_t out[8];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(HexToBytes(out, c.text, c.count), c.result) << c.text;
        // (count + 1) / 2 bytes are written, never more.
        const std::size_t written = static_cast<std::size_t>((c.count + 1) / 2);
        EXPECT_EQ(ulx::testing::ToHex(out, written), c.bytes) << c.text;
        EXPECT_EQ(out[written], 0xEE) << c.text;
    }
}

TEST(DecimalValue, ReadsLikeTheUsualTextToInteger) {
    const std::pair<const char*, int> cases[] = {
        {"2000", 2000},   {"", 0},          {"  42", 42},           {"\t-7", -7},      {"+3", 3},
        {"12ab", 12},     {"ab12", 0},      {"- 1", 0},             {"--1", 0},        {"007", 7},
        {"2147483647", INT_MAX},            {"2147483648", INT_MAX}, {"-2147483648", INT_MIN},
        {"-99999999999999999999", INT_MIN},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(DecimalValue(text), value) << '"' << text << '"';
}

TEST(LogText, IsByteForByteTheConsoleForm) {
    const std::uint8_t reply[] = {0xAA, 0xBB, 0x0C};
    EXPECT_EQ(LogText(reply, 3, 31), "DataLen:3    times:31ms\r\n" + std::string(51, '-') + "\r\nAABB0C");
    EXPECT_EQ(LogText(reply, 0, 0), "DataLen:0    times:0ms\r\n" + std::string(51, '-') + "\r\n");
}

TEST(CodePage936, DecodesFriendlyNamesAndMarksBadBytes) {
    EXPECT_EQ(Cp936ToUtf8("COM3 ULXUsbHidReader0"), "COM3 ULXUsbHidReader0");
    // 通信端口
    EXPECT_EQ(Cp936ToUtf8("\xCD\xA8\xD0\xC5\xB6\xCB\xBF\xDA"), "\xE9\x80\x9A\xE4\xBF\xA1\xE7\xAB\xAF\xE5\x8F\xA3");
    // A lead byte with nothing after it, and one followed by a byte no pair uses.
    EXPECT_EQ(Cp936ToUtf8("A\xCD"), "A\xEF\xBF\xBD");
    EXPECT_EQ(Cp936ToUtf8("\xFF" "B"), "\xEF\xBF\xBD" "B");
}

TEST(CodePage936, EncodesWindowTextTwoBytesPerWideCharacter) {
    EXPECT_EQ(Utf8ToCp936("01 02"), "01 02");
    EXPECT_EQ(Utf8ToCp936("1\xE4\xB8\xAD" "2"), "1\xD6\xD0" "2");           // 中
    EXPECT_EQ(Utf8ToCp936("1\xF0\x9F\x98\x80" "2"), "1?2");                 // no such character in the code page
    EXPECT_EQ(Utf8ToCp936("1\xC3" "2"), "1?2");                             // broken UTF-8
}

}  // namespace
}  // namespace ulxapp
