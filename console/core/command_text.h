// Hex entry and the reply log text, shared by the console and the command-line
// tool. Plain C++: no window system, no library calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ulxapp {

// Writes output byte k from characters 2k and 2k+1 of text (count characters;
// the character at count, if read, is taken as the end of the text). A pair
// holding anything but a hex digit gives 0x00. Returns count / 2; a final
// unpaired character is ignored.
int HexToBytes(std::uint8_t* output, std::string_view text, int count);

// The text with every space, CR, LF (and TAB when dropTabs) removed.
std::string StripSeparators(std::string_view text, bool dropTabs);

// Reply data as upper-case hex digit pairs with no separator.
std::string BytesToHex(const std::uint8_t* data, int count);

// The log box text for a successful reply:
// "DataLen:<n>    times:<ms>ms\r\n" + 51 '-' + "\r\n" + hex digits.
std::string LogText(const std::uint8_t* data, int count, long long elapsedMs);

// The integer a window text stands for, read as the usual text-to-integer
// conversion does: leading blanks, one optional sign, then decimal digits up
// to the first other character; no digits gives 0. Values beyond int saturate
// at INT_MAX or INT_MIN instead of wrapping.
int DecimalValue(std::string_view text);

}  // namespace ulxapp
