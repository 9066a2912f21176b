// Code page 936 conversions through MultiByteToWideChar and WideCharToMultiByte.
#include <windows.h>

#include "code_page.h"
#include "wide_text_win32.h"

namespace ulxapp {

namespace {

constexpr UINT kCodePage = 936;

void AppendUtf8(const wchar_t* wide, int count, std::string& out) {
    char buffer[16];
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, count, buffer, sizeof buffer, nullptr, nullptr);
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
}

// The one character the first `count` bytes encode, as UTF-16; 0 units when
// they are not exactly one character the code page defines. The private use
// area is where the system parks byte values the code page leaves undefined
// (0xFF, for one), so a result there counts as undefined too.
int DecodeOne(const char* bytes, int count, wchar_t (&wide)[2]) {
    const int n = MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes, count, wide, 2);
    if (n != 1) return 0;
    if (wide[0] >= 0xE000 && wide[0] <= 0xF8FF) return 0;
    return 1;
}

}  // namespace

// Character by character rather than in one call: the system's whole-text
// conversion either fails on the first bad byte or replaces it with a default
// of its own choosing, and the contract here is one U+FFFD per bad byte.
std::string Cp936ToUtf8(std::string_view bytes) {
    if (AllAscii(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += bytes[i++];
            continue;
        }
        wchar_t wide[2];
        if (i + 1 < bytes.size() && IsDBCSLeadByteEx(kCodePage, b) && DecodeOne(bytes.data() + i, 2, wide) == 1) {
            AppendUtf8(wide, 1, out);
            i += 2;
        } else if (DecodeOne(bytes.data() + i, 1, wide) == 1) {
            AppendUtf8(wide, 1, out);
            i += 1;
        } else {
            out += "\xEF\xBF\xBD";
            i += 1;
        }
    }
    return out;
}

std::string Utf8ToCp936(std::string_view utf8) {
    if (AllAscii(utf8)) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const std::size_t n = Utf8SequenceLength(utf8);
        const auto lead = static_cast<unsigned char>(utf8[0]);
        if (n == 1) {
            out += lead < 0x80 ? utf8[0] : '?';
            utf8.remove_prefix(1);
            continue;
        }
        wchar_t wide[2];
        const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(n), wide, 2);
        char bytes[4];
        BOOL usedDefault = FALSE;
        // No best fit: a character the code page lacks becomes '?', not some
        // look-alike that would read as a different hex digit or name.
        const int m = units > 0 ? WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide, units, bytes, sizeof bytes,
                                                      nullptr, &usedDefault)
                                : 0;
        if (m > 0 && !usedDefault) {
            out.append(bytes, static_cast<std::size_t>(m));
        } else {
            out += '?';
        }
        utf8.remove_prefix(n);
    }
    return out;
}

std::wstring WideFromUtf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
    return out;
}

std::string Utf8FromWide(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace ulxapp
