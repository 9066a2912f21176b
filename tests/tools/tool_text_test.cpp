// Strict hex input, JSON strings, code page 936 decoding, and the command
// line and exit statuses of ulxreader.
#include <gtest/gtest.h>

#include "cli_args.h"
#include "code_page.h"
#include "hex.h"
#include "mini_json.h"
#include "tool_text.h"

using ulx::testing::Hex;
using ulx::testing::JsonReader;
using ulx::testing::ToHex;

namespace {

// Each case runs ParseHexBytes on an output that already holds the byte 0xEE. An accepted text
// must replace it entirely, so "" gives "", not "EE". A refused text must leave it as it was.
// Error positions count from 1: in "01 0G" the 'G' is the fifth character, and in "0x01" the 'x'
// is the second.
TEST(ToolHex, TakesTheConsoleSeparatorsAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        const char* bytes;  // nullptr: refused
        // A piece of text the error must contain. It is only checked for refused texts.
        const char* error;
    };
    // Spaces, tabs, CR and LF may separate digit pairs, and a run such as "0102" still splits into
    // bytes. Dashes, a 0x prefix, control bytes and non-ASCII bytes are refused. The last two are
    // named by their hex value instead of being printed.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"0102 03\r\n04\t05", "01 02 03 04 05", ""},
        {"aBcD", "AB CD", ""},
        {"123", nullptr, "odd number of hex digits (3)"},
        {"01 0G", nullptr, "not a hex digit: 'G' at position 5"},
        {"01-02", nullptr, "'-' at position 3"},
        {"0x01", nullptr, "'x' at position 2"},
        {"01\x01", nullptr, "byte 0x01 at position 3"},
        {"\xC3\xA9", nullptr, "byte 0xC3 at position 1"},
    };
    for (const auto& c : cases) {
        // Starting non-empty shows that an accepted text's bytes are not appended after what the
        // vector held.
        std::vector<std::uint8_t> out{0xEE};
        std::string error;
        const bool ok = ulxtools::ParseHexBytes(c.text, out, error);
        if (c.bytes) {
            EXPECT_TRUE(ok) << c.text << ": " << error;
            EXPECT_EQ(ToHex(out), c.bytes) << c.text;
        } else {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
            EXPECT_EQ(ToHex(out), "EE") << "a refused text leaves the output alone";
        }
    }
}

// ParseHexByte takes one or two hex digits, with an optional 0x prefix and surrounding spaces; -1
// marks a text it must refuse. "0x" with no digits, three digits, inner spaces and a sign are all
// refused.
TEST(ToolHex, OneByteTakesOneOrTwoDigits) {
    const std::vector<std::pair<const char*, int>> cases = {
        {"16", 0x16}, {"5", 0x05}, {"ab", 0xAB}, {"0x7f", 0x7F}, {" FF ", 0xFF},
        {"", -1}, {"123", -1}, {"g0", -1}, {"0x", -1}, {"1 2 3", -1}, {"-1", -1},
    };
    for (const auto& [text, value] : cases) {
        std::uint8_t out = 0xEE;
        std::string error;
        const bool ok = ulxtools::ParseHexByte(text, out, error);
        // On refusal, only a non-empty error is required; out is not checked.
        EXPECT_EQ(ok, value >= 0) << text;
        if (value >= 0) {
            EXPECT_EQ(out, value) << text;
        } else {
            EXPECT_FALSE(error.empty()) << text;
        }
    }
}

// ParseInt takes an optional sign and decimal digits, with no surrounding spaces, and its bounds
// are inclusive. INT64_MIN at the lower bound parses, while twenty nines exceed 64 bits and are
// refused.
TEST(ToolNumbers, WholeDecimalsWithinBounds) {
    long long v = 0;
    EXPECT_TRUE(ulxtools::ParseInt("2000", 0, 5000, v) && v == 2000);
    EXPECT_TRUE(ulxtools::ParseInt("-1", -1, 5, v) && v == -1);
    EXPECT_TRUE(ulxtools::ParseInt("+7", 0, 9, v) && v == 7);
    EXPECT_TRUE(ulxtools::ParseInt("-9223372036854775808", INT64_MIN, 0, v) && v == INT64_MIN);
    // "6" is only one past the upper bound of 5, which checks that the bound itself is the limit.
    for (const char* bad : {"", "-", "+", "+-1", "12x", " 1", "1 ", "99999999999999999999", "6"}) {
        EXPECT_FALSE(ulxtools::ParseInt(bad, 0, 5, v)) << bad;
    }
}

// JsonString's output is read back with JsonReader. Control characters and valid UTF-8 come back
// unchanged. Each byte of an invalid sequence becomes its own U+FFFD (EF BF BD): the cut sequence
// E4 B8 gives two, and the surrogate ED A0 80 gives three.
TEST(ToolJson, EveryStringComesOutAsValidJson) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"COM3", "COM3"},
        {"a\"b\\c", "a\"b\\c"},
        {std::string("line\r\n\ttab\x01\x1f\x7f", 13), std::string("line\r\n\ttab\x01\x1f\x7f", 13)},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"cut \xE4\xB8", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [in, readBack] : cases) {
        const std::string json = ulxtools::JsonString(in);
        const auto parsed = JsonReader::Parse(json);
        ASSERT_TRUE(parsed) << json;
        EXPECT_EQ(parsed->string, readBack) << json;
    }
}

// Cp936ToUtf8 passes ASCII through unchanged and turns two-byte code page 936 characters into
// their UTF-8 form.
TEST(ToolText, Cp936NamesDecodeToUtf8) {
    // "串口" (serial port) in code page 936, then ASCII.
    EXPECT_EQ(ulxapp::Cp936ToUtf8("\xB4\xAE\xBF\xDA (/dev/ttyUSB0)"),
              "\xE4\xB8\xB2\xE5\x8F\xA3 (/dev/ttyUSB0)");
    EXPECT_EQ(ulxapp::Cp936ToUtf8("COM1"), "COM1");
    // A lead byte with nothing after it, and a byte code page 936 lacks.
    EXPECT_EQ(ulxapp::Cp936ToUtf8("A\xB4"), "A\xEF\xBF\xBD");
    // A lead byte at the end, or a byte the code page lacks, gives one U+FFFD, and the next byte
    // is still decoded: "B" survives.
    EXPECT_EQ(ulxapp::Cp936ToUtf8("\xFF" "B"), "\xEF\xBF\xBD" "B");
}

// Success gives status 0. Codes -1 to -8 map to 10 - code, so -1 gives 11 and -8 gives 18. Any
// other code, positive or below -8, shares status 19.
TEST(CliExitStatus, MapsEveryResultCode) {
    EXPECT_EQ(ulxcli::ExitStatusFor(0), 0);
    for (int code = -1; code >= -8; --code) EXPECT_EQ(ulxcli::ExitStatusFor(code), 10 - code);
    EXPECT_EQ(ulxcli::ExitStatusFor(-9), 19);
    EXPECT_EQ(ulxcli::ExitStatusFor(1), 19);
    EXPECT_EQ(ulxcli::ExitStatusFor(INT32_MIN), 19);
}

// With only --port and --cmd, the address is 0, there is no data, the timeout is 2000, the setting
// is 19200 and repeat is 1.
TEST(CliArgs, ExecOptionsAndDefaults) {
    ulxcli::Command c;
    std::string error;
    ASSERT_TRUE(ulxcli::ParseArgs({"exec", "--port", "3", "--cmd", "16"}, c, error)) << error;
    EXPECT_EQ(c.verb, ulxcli::Command::kExec);
    EXPECT_EQ(c.exec.port, 3);
    EXPECT_EQ(c.exec.command, 0x16);
    EXPECT_EQ(c.exec.address, 0);
    EXPECT_TRUE(c.exec.data.empty());
    EXPECT_EQ(c.exec.timeout, 2000);
    EXPECT_EQ(c.exec.setting, 19200);
    EXPECT_EQ(c.exec.repeat, 1);
    EXPECT_FALSE(c.json);

    // Options take "--name value" or "--name=value", and --json may come before or after the verb.
    // --short sets address 0x100, "--cmd=0xab" accepts the prefix, and --report-mode puts its own
    // constant in setting in place of a baud rate.
    ASSERT_TRUE(ulxcli::ParseArgs({"--json", "exec", "--port=100", "--cmd=0xab", "--short", "--data",
                                   "01 02\n03", "--timeout", "-1", "--report-mode", "--repeat", "4"},
                                  c, error))
        << error;
    EXPECT_TRUE(c.json);
    EXPECT_EQ(c.exec.address, 0x100);
    EXPECT_EQ(c.exec.command, 0xAB);
    EXPECT_EQ(ToHex(c.exec.data), "01 02 03");
    EXPECT_EQ(c.exec.timeout, -1);
    EXPECT_EQ(c.exec.setting, 0x20220529);
    EXPECT_EQ(c.exec.repeat, 4);

    // A negative port is accepted, --addr reads hex, and --baud writes straight into setting.
    ASSERT_TRUE(ulxcli::ParseArgs({"exec", "--port", "-2", "--cmd", "1", "--addr", "FF", "--baud", "115200",
                                   "--json"},
                                  c, error));
    EXPECT_EQ(c.exec.port, -2);
    EXPECT_EQ(c.exec.address, 0xFF);
    EXPECT_EQ(c.exec.setting, 115200);
    EXPECT_TRUE(c.json);

    // repeatGiven and timeoutGiven record that those options appeared, even though a value such as
    // 5 could not otherwise be told apart from a default.
    ASSERT_TRUE(ulxcli::ParseArgs({"exec", "--port", "3", "--preset", "read id", "--repeat", "5", "--interval=20",
                                   "--timeout", "300", "--no-history"},
                                  c, error))
        << error;
    EXPECT_EQ(c.exec.preset, "read id");
    EXPECT_EQ(c.exec.repeat, 5);
    EXPECT_TRUE(c.exec.repeatGiven);
    EXPECT_EQ(c.exec.intervalMs, 20);
    EXPECT_TRUE(c.exec.timeoutGiven);
    EXPECT_FALSE(c.exec.history);

    ASSERT_TRUE(ulxcli::ParseArgs({"ports", "--json"}, c, error));
    EXPECT_EQ(c.verb, ulxcli::Command::kPorts);
    EXPECT_TRUE(c.json);
    ASSERT_TRUE(ulxcli::ParseArgs({"--version"}, c, error));
    EXPECT_EQ(c.verb, ulxcli::Command::kVersion);
}

// Each line must fail with an error containing its message. --addr excludes --short, and --baud
// excludes --report-mode. --report-mode on port 3 is refused with a message naming HID ports. A
// timeout below -1, a repeat of 0 and a negative interval are refused, and --preset excludes
// --cmd, --data and --short.
TEST(CliArgs, RefusesBadCommandLines) {
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        {{}, "no command"},
        {{"frob"}, "unknown command"},
        {{"ports", "extra"}, "unexpected argument"},
        {{"exec", "--cmd", "16"}, "needs --port and --cmd"},
        {{"exec", "--port", "3"}, "needs --port and --cmd"},
        {{"exec", "--port", "x3", "--cmd", "16"}, "--port takes"},
        {{"exec", "--port", "3", "--cmd", "GG"}, "--cmd: not a hex digit"},
        {{"exec", "--port", "3", "--cmd", "16", "--data", "0102G3"}, "--data: not a hex digit: 'G'"},
        {{"exec", "--port", "3", "--cmd", "16", "--data", "123"}, "--data: odd number"},
        {{"exec", "--port", "3", "--cmd", "16", "--addr", "01", "--short"}, "exclude each other"},
        {{"exec", "--port", "100", "--cmd", "16", "--baud", "9600", "--report-mode"}, "exclude each other"},
        {{"exec", "--port", "3", "--cmd", "16", "--report-mode"}, "for HID ports"},
        {{"exec", "--port", "3", "--cmd", "16", "--timeout", "-2"}, "--timeout takes"},
        {{"exec", "--port", "3", "--cmd", "16", "--repeat", "0"}, "--repeat takes"},
        {{"exec", "--port", "3", "--cmd", "16", "--timeout"}, "needs a value"},
        {{"exec", "--port", "3", "--cmd", "16", "--short=1"}, "takes no value"},
        {{"exec", "--port", "3", "--cmd", "16", "--verbose"}, "unknown option"},
        {{"exec", "--port", "3", "--cmd", "16", "--interval", "-1"}, "--interval takes"},
        {{"exec", "--port", "3", "--preset", "a", "--cmd", "16"}, "--preset gives the request"},
        {{"exec", "--port", "3", "--preset", "a", "--data", "01"}, "--preset gives the request"},
        {{"exec", "--port", "3", "--preset", "a", "--short"}, "--preset gives the request"},
        {{"exec", "--port", "3", "--preset="}, "--preset needs a name"},
        {{"exec", "--preset", "a"}, "needs --port"},
    };
    for (const auto& [args, message] : cases) {
        ulxcli::Command c;
        std::string error;
        // Failures are labelled with the last argument, or "(none)" for the empty command line.
        EXPECT_FALSE(ulxcli::ParseArgs(args, c, error)) << (args.empty() ? "(none)" : args.back());
        EXPECT_NE(error.find(message), std::string::npos)
            << (args.empty() ? "(none)" : args.back()) << " gave: " << error;
    }
}

}  // namespace
