// UTF-8 <-> UTF-16 for the Windows window and file-name calls. Broken UTF-8
// and lone surrogates become U+FFFD rather than cutting the text short.
#pragma once

#include <string>
#include <string_view>

namespace ulxapp {

std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

}  // namespace ulxapp
