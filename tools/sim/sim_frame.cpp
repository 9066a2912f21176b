/*
 * Builds frames with their XOR check byte and finds request frames in incoming bytes. FrameParser
 * keeps every byte fed in buffer_, with start_ marking the first byte not yet taken. Next walks
 * forward from start_: Examine sorts the bytes there into a whole frame, too few bytes, or no
 * frame; Take copies a frame out, and Skip drops bytes that are no frame. Idle settles a frame
 * that stalls, and Reset drops all held bytes while Consumed keeps counting stream positions.
 */
#include "sim_frame.h"

#include <algorithm>

namespace ulxsim {

namespace {

constexpr std::size_t kMaxSkippedKept = 4096;

}  // namespace

std::uint8_t XorCheck(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < count; ++i) x ^= bytes[i];
    return x;
}

// Example: a short frame, command 0x10 with data {0xAA}, encodes as 03 10 AA B9, since
// 0x03^0x10^0xAA is 0xB9.
std::vector<std::uint8_t> EncodeFrame(const Frame& frame) {
    std::vector<std::uint8_t> out;
    if (frame.addressed) {
        const std::size_t n = std::min(frame.data.size(), kMaxAddressedData);
        // The length counts the two length bytes, address, command and data but not the check
        // byte, so 507 data bytes give 511.
        const std::size_t length = n + 4;
        out.reserve(length + 1);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length & 0xFF));
        out.push_back(frame.address);
        out.push_back(frame.command);
        out.insert(out.end(), frame.data.begin(), frame.data.begin() + static_cast<long>(n));
    } else {
        const std::size_t n = std::min(frame.data.size(), kMaxShortData);
        out.reserve(n + 3);
        out.push_back(static_cast<std::uint8_t>(n + 2));
        out.push_back(frame.command);
        out.insert(out.end(), frame.data.begin(), frame.data.begin() + static_cast<long>(n));
    }
    out.push_back(XorCheck(out.data(), out.size()));
    return out;
}

void FrameParser::Feed(const std::uint8_t* bytes, std::size_t count) {
    // Drop what has been taken before growing, so the buffer stays small.
    if (start_ > 0) {
        // Erasing only here, never inside Next, keeps start_ and the offsets that Examine uses
        // valid while frames are taken.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + count);
}

FrameParser::Candidate FrameParser::Examine(std::size_t at, std::size_t* total) const {
    const std::size_t avail = buffer_.size() - at;
    if (avail == 0) return Candidate::kIncomplete;
    const std::uint8_t* p = buffer_.data() + at;
    std::size_t length;
    // Example: 00 06 07 10 AA ck has length 6 and spans 7 bytes; 00 03 is rejected as too short.
    if (p[0] <= 1) {
        if (avail < 2) return Candidate::kIncomplete;
        length = static_cast<std::size_t>(p[0]) << 8 | p[1];
        // Two length bytes, the address and the command at least.
        if (length < 4) return Candidate::kNone;
    } else {
        length = p[0];
    }
    *total = length + 1;
    if (avail < *total) return Candidate::kIncomplete;
    // The check is the XOR of the first `length` bytes and must equal the byte just after them.
    return XorCheck(p, length) == p[length] ? Candidate::kFrame : Candidate::kNone;
}

void FrameParser::Skip(std::size_t count) {
    // Kept for the log only; a flood of garbage must not grow it without end.
    const std::size_t keep = std::min(count, kMaxSkippedKept - std::min(kMaxSkippedKept, skipped_.size()));
    skipped_.insert(skipped_.end(), buffer_.begin() + static_cast<long>(start_),
                    buffer_.begin() + static_cast<long>(start_ + keep));
    start_ += count;
    consumed_ += count;
}

Frame FrameParser::Take(std::size_t total) {
    const std::uint8_t* p = buffer_.data() + start_;
    Frame f;
    f.addressed = p[0] <= 1;
    const std::size_t offset = f.addressed ? 4 : 2;
    if (f.addressed) f.address = p[2];
    f.command = f.addressed ? p[3] : p[1];
    f.data.assign(p + offset, p + total - 1);
    lastRaw_.assign(p, p + total);
    start_ += total;
    consumed_ += total;
    return f;
}

std::optional<Frame> FrameParser::Next() {
    while (start_ < buffer_.size()) {
        std::size_t total = 0;
        switch (Examine(start_, &total)) {
            case Candidate::kFrame: return Take(total);
            case Candidate::kIncomplete: return std::nullopt;
            // Moving by one byte lets a real frame hidden behind garbage line up on a later pass.
            case Candidate::kNone: Skip(1); break;
        }
    }
    return std::nullopt;
}

void FrameParser::Idle() {
    if (Held() == 0) return;
    // The frame that seemed to start at the first held byte never completed:
    // take the earliest complete frame behind it, or give the bytes up.
    for (std::size_t at = start_ + 1; at < buffer_.size(); ++at) {
        std::size_t total = 0;
        if (Examine(at, &total) == Candidate::kFrame) {
            // Leaves the found frame at start_, so the next call to Next returns it.
            Skip(at - start_);
            return;
        }
    }
    Skip(Held());
}

std::vector<std::uint8_t> FrameParser::TakeSkipped() {
    std::vector<std::uint8_t> out;
    out.swap(skipped_);
    return out;
}

void FrameParser::Reset() {
    // Dropped bytes still count as consumed, so stream positions keep matching the byte count read
    // so far.
    consumed_ += Held();
    buffer_.clear();
    start_ = 0;
    skipped_.clear();
}

}  // namespace ulxsim
