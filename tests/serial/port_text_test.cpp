// Texts of the serial port list that every platform shares: the code page 936
// attribute text and the port number in a Windows port name.
#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "serial/code_page.h"
#include "serial/port_list.h"

namespace sp = ulx::serial_ports;
using ulx::testing::ToHex;

namespace {

// Conversion stops before the first character that is invalid, truncated or missing from code page
// 936. It also stops before any character that would push the output past max bytes. With max 4,
// "a" plus two Chinese characters gives 1+2 = 3 bytes, since the next character would make 5.
TEST(CodePage936, ConvertsWholeCharactersOnly) {
    const struct {
        const char* name;
        std::string utf8;
        std::size_t max;
        const char* wantHex;
    } cases[] = {
        {"ASCII byte for byte", "Port (/dev/ttyS0)", 100, "50 6F 72 74 20 28 2F 64 65 76 2F 74 74 79 53 30 29"},
        {"Chinese characters as two bytes each", "\xE8\xAF\xBB\xE5\x8D\xA1\xE5\x99\xA8", 100, "B6 C1 BF A8 C6 F7"},
        {"the euro sign as the Windows code page has it", "\xE2\x82\xAC", 100, "80"},
        {"cut at a character it can't hold", "ab\xF0\x9F\x98\x80" "cd", 100, "61 62"},
        {"cut at bad UTF-8", "ab\xFF" "cd", 100, "61 62"},
        {"cut at a truncated UTF-8 sequence", "ab\xE8\xAF", 100, "61 62"},
        {"never half a character at the limit", "a\xE8\xAF\xBB\xE5\x8D\xA1", 4, "61 B6 C1"},
        {"ASCII up to the limit", "abcdef", 4, "61 62 63 64"},
        {"empty", "", 100, ""},
    };
    for (const auto& c : cases) {
        const std::string out = sp::ToCodePage936(c.utf8, c.max);
        // Output is compared as hex so a failure shows the bytes.
        EXPECT_EQ(ToHex(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()), c.wantHex)
            << c.name;
    }
}

// The first three characters are skipped whatever they are. The rest is read as a signed decimal,
// with leading spaces allowed and reading stopping at the first non-digit. No digits gives 0, and
// values past the int range come out as 2147483647.
TEST(PortNumberFromName, ReadsTheNumberAfterThreeCharacters) {
    const struct {
        const char* name;
        int port;
    } cases[] = {
        {"COM3", 3},     {"COM12", 12},  {"COM7 ", 7},   {"COM 7", 7},
        {"COM-1", -1},   {"COM+4", 4},   {"COMX1", 0},   {"COM", 0},
        {"", 0},         {"XYZ9", 9},    {"COM0012", 12}, {"COM99999999999", 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(sp::PortNumberFromName(c.name), c.port) << c.name;
}

}  // namespace
