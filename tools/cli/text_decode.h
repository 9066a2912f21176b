// The library's serial attribute texts are code page 936; a terminal wants UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace ulxcli {

// Code page 936 text as UTF-8. A byte sequence that is not code page 936
// becomes U+FFFD and decoding goes on after it.
std::string Cp936ToUtf8(std::string_view text);

}  // namespace ulxcli
