/*
 * Validates the tools' text input and formats their output: strict hex byte strings and single hex
 * bytes, --name=value splitting, bounded decimal integers, spaced hex and JSON string literals.
 * The hex parsers check every character themselves and only then hand the digits to the console's
 * StripSeparators and HexToBytes, so those calls see nothing but separators and an even count of
 * hex digits.
 */
#include "tool_text.h"

#include <charconv>
#include <cstdio>

#include "command_text.h"
#include "json_text.h"

namespace ulxtools {

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A character for an error message: printable ASCII as itself, anything else
// as its byte value.
std::string Shown(char c) {
    // Bytes 0x20 to 0x7E print quoted, as 'G'; a tab prints as byte 0x09.
    const auto u = static_cast<unsigned char>(c);
    char buf[16];
    if (u >= 0x20 && u < 0x7F) {
        std::snprintf(buf, sizeof buf, "'%c'", c);
    } else {
        std::snprintf(buf, sizeof buf, "byte 0x%02X", u);
    }
    return buf;
}

}  // namespace

bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t>& out, std::string& error) {
    // Every character is checked before any conversion, so the error can give a 1-based position:
    // "0G" reports 'G' at position 2.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsSeparator(text[i]) || IsHexDigit(text[i])) continue;
        error = "not a hex digit: " + Shown(text[i]) + " at position " + std::to_string(i + 1);
        return false;
    }
    const std::string digits = ulxapp::StripSeparators(text, true);
    if (digits.size() % 2 != 0) {
        error = "odd number of hex digits (" + std::to_string(digits.size()) +
                "): each byte takes two";
        return false;
    }
    // Empty or all-separator input gives an empty vector and skips HexToBytes.
    std::vector<std::uint8_t> bytes(digits.size() / 2);
    if (!bytes.empty()) {
        ulxapp::HexToBytes(bytes.data(), digits, static_cast<int>(digits.size()));
    }
    out = std::move(bytes);
    return true;
}

bool ParseHexByte(std::string_view text, std::uint8_t& out, std::string& error) {
    std::string digits = ulxapp::StripSeparators(text, true);
    // A "0x" prefix is removed only when more digits follow it: "0x5" becomes "05", while "0x"
    // alone fails on 'x'.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.erase(0, 2);
    }
    if (digits.empty() || digits.size() > 2) {
        error = "expected one byte as one or two hex digits, got \"" + std::string(text) + "\"";
        return false;
    }
    for (char c : digits) {
        if (!IsHexDigit(c)) {
            error = "not a hex digit: " + Shown(c) + " in \"" + std::string(text) + "\"";
            return false;
        }
    }
    if (digits.size() == 1) digits.insert(digits.begin(), '0');
    std::uint8_t value = 0;
    ulxapp::HexToBytes(&value, digits, 2);
    out = value;
    return true;
}

bool SplitLongOption(const std::string& argument, std::string& name, std::string& value) {
    const std::size_t eq = argument.find('=');
    // Only arguments starting with "--" are split, at the first '=': "--a=b=c" gives --a and b=c,
    // "--a=" gives an empty value and true, and "-v=1" stays whole.
    if (argument.rfind("--", 0) != 0 || eq == std::string::npos) {
        name = argument;
        value.clear();
        return false;
    }
    name = argument.substr(0, eq);
    value = argument.substr(eq + 1);
    return true;
}

bool ParseInt(std::string_view text, long long min, long long max, long long& out) {
    // from_chars takes a '-' but not a '+'.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Rejects empty text, trailing characters and values that overflow long long, as well as
    // anything outside [min, max]; "+-5" keeps its '+' and fails here.
    if (ec != std::errc() || ptr != end || text.empty()) return false;
    if (value < min || value > max) return false;
    out = value;
    return true;
}

std::string SpacedHex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string JsonString(std::string_view text) { return ulxapp::JsonQuote(text); }

}  // namespace ulxtools
