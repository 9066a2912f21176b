// Code page 936 conversions through iconv.
#include <iconv.h>

#include <cerrno>
#include <cstddef>

#include "code_page.h"

namespace ulxapp {

namespace {

// Owns one iconv descriptor and closes it only when opening worked; copying is disabled so it is
// closed once.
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
            // iconv takes a non-const source pointer.
            char* src = const_cast<char*>(in.data());
            std::size_t srcLeft = in.size();
            char* dst = buffer;
            std::size_t dstLeft = sizeof buffer;
            const std::size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            const int err = errno;
            // Output made before an error or a full buffer is kept, and the consumed input is
            // dropped, so in points at where iconv stopped.
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            in.remove_prefix(in.size() - srcLeft);
            // E2BIG only means the buffer filled, so the loop goes on; any other failure stops at
            // the offending or incomplete sequence.
            if (r == static_cast<std::size_t>(-1) && err != E2BIG) return false;
        }
        return true;
    }

private:
    iconv_t cd_;
};

}  // namespace

std::string Cp936ToUtf8(std::string_view bytes) {
    if (AllAscii(bytes)) return std::string(bytes);
    std::string out;
    Converter cv("UTF-8", "CP936");
    if (!cv.ok()) {
        // Without a CP936 converter every non-ASCII byte becomes one U+FFFD, keeping the
        // one-per-byte rule.
        for (char c : bytes) out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : "\xEF\xBF\xBD";
        return out;
    }
    // Each failure writes one U+FFFD and skips one byte; conversion then resumes on the rest, e.g.
    // a lone lead byte at the end gives one U+FFFD.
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
        // The whole UTF-8 sequence is skipped (one byte if broken), so each character the code
        // page lacks gives one '?'.
        utf8.remove_prefix(Utf8SequenceLength(utf8));
    }
    return out;
}

}  // namespace ulxapp
