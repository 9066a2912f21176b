// Conversions between window text (UTF-8 here) and the 8-bit texts the
// library and the hex entry work with. The 8-bit side is code page 936, the
// code page the library writes serial port names in; its ASCII range is plain
// ASCII, so version text and result names come out unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ulxapp {

// 8-bit code page 936 text to UTF-8. A byte sequence the code page does not
// define becomes U+FFFD, one per offending byte, so nothing is dropped silently.
std::string Cp936ToUtf8(std::string_view bytes);

// UTF-8 to code page 936: ASCII stays one byte, other characters the code page
// holds become two bytes, and a character it lacks (or broken UTF-8) becomes
// one '?', as the usual wide-to-ANSI conversion does.
std::string Utf8ToCp936(std::string_view utf8);

// Number of UTF-16 code units of a UTF-8 text: what a character count of a
// window text means (a character beyond the basic plane counts two).
int Utf16Length(std::string_view utf8);

// Helpers the platform conversions share.
// Length of the UTF-8 sequence starting at s[0] (s not empty): at least 1,
// never past s; a broken sequence counts as its one leading byte.
std::size_t Utf8SequenceLength(std::string_view s);
bool AllAscii(std::string_view s);

}  // namespace ulxapp
