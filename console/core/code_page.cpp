// The parts of the code page conversions that need no system call.
#include "code_page.h"

namespace ulxapp {

std::size_t Utf8SequenceLength(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s[0]);
    // 0xE4 starts a three-byte sequence; a stray continuation byte (0x80–0xBF) or a byte from 0xF8
    // up counts as one.
    std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
    if (n > s.size()) return 1;
    for (std::size_t i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

bool AllAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

int Utf16Length(std::string_view utf8) {
    int units = 0;
    for (char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte
        // A lead byte from 0xF0 up starts a character beyond the basic plane, which takes a
        // surrogate pair.
        units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace ulxapp
