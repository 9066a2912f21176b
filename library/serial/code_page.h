// Text for the 8-bit attribute texts: code page 936 (GBK), as a host built for
// Simplified Chinese Windows reads them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ulx::serial_ports {

// Converts UTF-8 text to code page 936 without replacement characters: the
// result stops before the first character that can't be converted (or isn't
// valid UTF-8), and before the first character that would take it past
// maxBytes. It never ends in half a two-byte character.
std::string ToCodePage936(std::string_view utf8, std::size_t maxBytes);

}  // namespace ulx::serial_ports
