/*
 * Plain-text helpers for hex entry and the reply log. HexToBytes turns digit pairs into bytes, and
 * StripSeparators removes the blanks between them first. BytesToHex formats reply bytes, and
 * LogText wraps that in the log block. DecimalValue reads port numbers, baud rates and timeouts.
 */
#include "command_text.h"

#include <climits>

namespace ulxapp {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int HexToBytes(std::uint8_t* output, std::string_view text, int count) {
    // A negative count writes nothing and returns 0.
    if (count < 0) return 0;
    for (int i = 0; i < count; i += 2) {
        const std::size_t a = static_cast<std::size_t>(i);
        // A position past the text counts as a non-hex character, so text "1" with count 2 writes
        // 0x00 and returns 1.
        const int hi = a < text.size() ? HexValue(text[a]) : -1;
        const int lo = a + 1 < text.size() ? HexValue(text[a + 1]) : -1;
        // For an odd count the loop writes (count+1)/2 bytes, one more than it returns, so output
        // needs that much room.
        output[i / 2] = (hi < 0 || lo < 0) ? 0 : static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return count / 2;
}

std::string StripSeparators(std::string_view text, bool dropTabs) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '\r' || c == '\n' || (dropTabs && c == '\t')) continue;
        out += c;
    }
    return out;
}

std::string BytesToHex(const std::uint8_t* data, int count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    if (count <= 0) return out;
    out.reserve(static_cast<std::size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        // High nibble first: 0x3A gives "3A".
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0x0F];
    }
    return out;
}

std::string LogText(const std::uint8_t* data, int count, long long elapsedMs) {
    std::string out = "DataLen:" + std::to_string(count) + "    times:" + std::to_string(elapsedMs) +
                      "ms\r\n";
    // For example, 2 bytes in 15 ms give "DataLen:2    times:15ms\r\n", the 51 dashes, "\r\n",
    // then four hex digits.
    out.append(51, '-');
    out += "\r\n";
    out += BytesToHex(data, count);
    return out;
}

int DecimalValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at INT_MAX+1 keeps a long digit run from overflowing and still lets
        // "-2147483648" reach INT_MIN after the sign is applied.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace ulxapp
