// Code page 936 through the system's converter.
#include <windows.h>

#include "code_page.h"

namespace ulx::serial_ports {

namespace {

// Bytes in the UTF-8 sequence that starts with lead; 0 for a byte no
// sequence starts with.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::string ToCodePage936(std::string_view utf8, std::size_t maxBytes) {
    std::string out;
    // One character at a time, so that the text ends right before the first
    // one that is not valid UTF-8, has no code page 936 form (the converter
    // would put a '?' in its place) or would not fit.
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t length = SequenceLength(static_cast<unsigned char>(utf8[at]));
        if (length == 0 || at + length > utf8.size()) break;
        wchar_t wide[2];
        const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data() + at,
                                                static_cast<int>(length), wide, 2);
        if (units <= 0) break;
        char bytes[4];
        BOOL lossy = FALSE;
        const int n = ::WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide, units, bytes,
                                            sizeof bytes, nullptr, &lossy);
        if (n <= 0 || lossy || out.size() + static_cast<std::size_t>(n) > maxBytes) break;
        out.append(bytes, static_cast<std::size_t>(n));
        at += length;
    }
    return out;
}

}  // namespace ulx::serial_ports
