// Text rules shared by the command-line tool and the simulated reader: strict
// hex input, decimal numbers, JSON strings. Plain C++, no system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ulxtools {

// Hex digit pairs with the console's separators (space, CR, LF, TAB) allowed
// anywhere. Unlike the console's entry fields, a character that is not a hex
// digit or an odd number of digits is an error: error then says what is wrong
// and where, and out is left as it was.
bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t>& out, std::string& error);

// One byte: one or two hex digits, optionally after "0x", separators allowed
// around them ("5" is 0x05, not the console's 0x00).
bool ParseHexByte(std::string_view text, std::uint8_t& out, std::string& error);

// Splits "--name=value" into its name and value and returns true; any other
// argument becomes the name whole, with an empty value, and gives false.
bool SplitLongOption(const std::string& argument, std::string& name, std::string& value);

// A whole decimal integer (optional sign) within [min, max].
bool ParseInt(std::string_view text, long long min, long long max, long long& out);

// Bytes as upper-case hex pairs separated by single spaces ("00 07 01").
std::string SpacedHex(const std::uint8_t* bytes, std::size_t count);

// A JSON string literal, quotes included. The input is taken as UTF-8; control
// characters are escaped and byte sequences that are not UTF-8 become U+FFFD,
// so the result is always valid JSON.
std::string JsonString(std::string_view text);

}  // namespace ulxtools
