// Code page 936 through iconv.
#include "code_page.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace ulx::serial_ports {

std::string ToCodePage936(std::string_view utf8, std::size_t maxBytes) {
    iconv_t cd = ::iconv_open("CP936", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = ::iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No converter at all: ASCII is the same in both, so keep that much.
        std::string ascii;
        for (char c : utf8) {
            if (static_cast<unsigned char>(c) >= 0x80 || ascii.size() >= maxBytes) break;
            ascii += c;
        }
        return ascii;
    }

    std::vector<char> in(utf8.begin(), utf8.end());
    std::string out(maxBytes, '\0');
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    // iconv converts whole characters only: on EILSEQ (not convertible, or bad
    // UTF-8), EINVAL (cut UTF-8) or E2BIG (no room) it stops right before the
    // character in question, which is where the text is to end.
    while (inLeft > 0) {
        if (::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) break;
    }
    ::iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace ulx::serial_ports
