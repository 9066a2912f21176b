// Code page 936 conversions through iconv.
#include <iconv.h>

#include <cerrno>
#include <cstddef>

#include "code_page.h"

namespace ulxapp {

namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of in as it can, appending to out. Returns false on an
    // unconvertible or incomplete sequence, with in advanced to it.
    bool Run(std::string_view& in, std::string& out) {
        char buffer[256];
        while (!in.empty()) {
            char* src = const_cast<char*>(in.data());
            std::size_t srcLeft = in.size();
            char* dst = buffer;
            std::size_t dstLeft = sizeof buffer;
            const std::size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            const int err = errno;
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            in.remove_prefix(in.size() - srcLeft);
            if (r == static_cast<std::size_t>(-1) && err != E2BIG) return false;
        }
        return true;
    }

private:
    iconv_t cd_;
};

// Length of the UTF-8 sequence starting at s[0], at least 1, never past s.
std::size_t Utf8SequenceLength(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s[0]);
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

}  // namespace

std::string Cp936ToUtf8(std::string_view bytes) {
    if (AllAscii(bytes)) return std::string(bytes);
    std::string out;
    Converter cv("UTF-8", "CP936");
    if (!cv.ok()) {
        for (char c : bytes) out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : "\xEF\xBF\xBD";
        return out;
    }
    while (!cv.Run(bytes, out)) {
        out += "\xEF\xBF\xBD";
        bytes.remove_prefix(1);
    }
    return out;
}

std::string Utf8ToCp936(std::string_view utf8) {
    if (AllAscii(utf8)) return std::string(utf8);
    std::string out;
    Converter cv("CP936", "UTF-8");
    if (!cv.ok()) {
        while (!utf8.empty()) {
            const std::size_t n = Utf8SequenceLength(utf8);
            out += n == 1 && static_cast<unsigned char>(utf8[0]) < 0x80 ? utf8[0] : '?';
            utf8.remove_prefix(n);
        }
        return out;
    }
    while (!cv.Run(utf8, out)) {
        out += '?';
        utf8.remove_prefix(Utf8SequenceLength(utf8));
    }
    return out;
}

int Utf16Length(std::string_view utf8) {
    int units = 0;
    for (char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte
        units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace ulxapp
