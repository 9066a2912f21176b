// UTF-16 (the system's text) to and from UTF-8 (the library's text).
#pragma once

#include <string>
#include <string_view>

namespace ulx {

// Invalid sequences become U+FFFD; an empty input gives an empty output.
std::string ToUtf8(std::wstring_view wide);
std::wstring ToWide(std::string_view utf8);

}  // namespace ulx
