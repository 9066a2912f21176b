#include "tool_text.h"

#include <charconv>
#include <cstdio>

#include "command_text.h"

namespace ulxtools {

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A character for an error message: printable ASCII as itself, anything else
// as its byte value.
std::string Shown(char c) {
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
    std::vector<std::uint8_t> bytes(digits.size() / 2);
    if (!bytes.empty()) {
        ulxapp::HexToBytes(bytes.data(), digits, static_cast<int>(digits.size()));
    }
    out = std::move(bytes);
    return true;
}

bool ParseHexByte(std::string_view text, std::uint8_t& out, std::string& error) {
    std::string digits = ulxapp::StripSeparators(text, true);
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

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 if there is none.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        const unsigned char kLo = k == 1 ? lo : 0x80;
        const unsigned char kHi = k == 1 ? hi : 0xBF;
        if (b < kLo || b > kHi) return 0;
    }
    return n;
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = Utf8SequenceAt(text, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

}  // namespace ulxtools
