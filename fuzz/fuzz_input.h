// Reading a fuzz input as a sequence of choices, and stopping loudly when a
// property fails. libFuzzer's own FuzzedDataProvider comes with clang only;
// the standalone driver builds with any compiler, so the targets use this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace ulxfuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    std::size_t Left() const { return size_ - at_; }

    // The next byte, or 0 once the input is used up.
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t U16() {
        const std::uint16_t hi = Byte();
        return static_cast<std::uint16_t>(hi << 8 | Byte());
    }
    // Up to count bytes (fewer when the input ends).
    std::vector<std::uint8_t> Take(std::size_t count) {
        const std::size_t n = count < Left() ? count : Left();
        std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    // A text of a length chosen by the next byte.
    std::string Text() {
        const auto bytes = Take(Byte());
        return std::string(bytes.begin(), bytes.end());
    }
    // Everything not yet taken.
    std::string_view Rest() {
        std::string_view rest(reinterpret_cast<const char*>(data_ + at_), Left());
        at_ = size_;
        return rest;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Splits text at its zero bytes: the argument vector of a command line.
inline std::vector<std::string> SplitAtZeros(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\0', start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// A property every input must keep; a failure ends the run so the fuzzer (or
// the test) reports the input.
inline void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

}  // namespace ulxfuzz
