// Hex text <-> bytes for readable test tables.
#pragma once

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ulx::testing {

// Reads pairs of hex digits as bytes, skipping whitespace anywhere, even between the two digits of
// one byte: "0 A ff" gives 0A FF. Any other character, or a lone digit left at the end, throws.
inline std::vector<std::uint8_t> Hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    // -1 while no digit of the current byte is waiting, otherwise the value of its first (high)
    // digit.
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                            : -1;
        if (v < 0) throw std::invalid_argument("bad hex in test table");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd hex in test table");
    return out;
}

// Uppercase and space separated: bytes 0A FF give "0A FF", and n of zero gives an empty string.
inline std::string ToHex(const std::uint8_t* bytes, std::size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

inline std::string ToHex(const std::vector<std::uint8_t>& v) { return ToHex(v.data(), v.size()); }

// A frame with the XOR check byte appended.
inline std::vector<std::uint8_t> WithCheck(std::vector<std::uint8_t> body) {
    // XOR of every body byte: for 00 05 01 16 42 the check byte is 50.
    std::uint8_t x = 0;
    for (auto b : body) x ^= b;
    body.push_back(x);
    return body;
}

}  // namespace ulx::testing
