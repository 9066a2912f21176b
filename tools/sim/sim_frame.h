// The simulated reader's side of the wire: request and reply frames, and a
// parser that finds request frames in whatever bytes arrive. Plain C++, no
// system calls, so tests drive it byte by byte.
//
// Short frame:     len(n+2) cmd data[n] chk
// Addressed frame: lenHi lenLo(n+4) addr cmd data[n] chk
// chk is the XOR of every byte before it; the first byte tells the forms apart
// (0x00/0x01 addressed, 0x02..0xFF short).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ulxsim {

// Largest data block of each form (addressed length field 511, short 255).
inline constexpr std::size_t kMaxAddressedData = 507;
inline constexpr std::size_t kMaxShortData = 253;

struct Frame {
    bool addressed = true;
    std::uint8_t address = 0;  // not sent in the short form
    std::uint8_t command = 0;
    std::vector<std::uint8_t> data;
};

std::uint8_t XorCheck(const std::uint8_t* bytes, std::size_t count);

// The frame's bytes with its check byte. Data beyond the form's limit are not
// sent (callers choose the form so that this does not happen).
std::vector<std::uint8_t> EncodeFrame(const Frame& frame);

// Finds frames in a byte stream that may hold garbage, partial frames and
// frames back to back. Bytes that can't start a frame (an addressed length
// below 4, a wrong check byte) are skipped one at a time until a frame lines
// up again. A frame whose length asks for more bytes than have arrived waits
// for them, unless the line goes quiet first (Idle): then a complete frame
// that starts later in the held bytes is taken, and if there is none the held
// bytes are dropped. The bytes held never exceed one largest frame plus the
// last piece fed.
class FrameParser {
public:
    void Feed(const std::uint8_t* bytes, std::size_t count);

    // The next complete frame, or nothing until more bytes arrive.
    std::optional<Frame> Next();

    // The line has been quiet while bytes are held: resolve them.
    void Idle();

    // Bytes held that are not yet a frame.
    std::size_t Held() const { return buffer_.size() - start_; }

    // Total bytes taken out of the stream so far (frames and skipped bytes);
    // right after Next() returned a frame it is the stream position just past
    // that frame.
    std::uint64_t Consumed() const { return consumed_; }

    // The bytes of the frame Next() last returned, check byte included.
    const std::vector<std::uint8_t>& LastRaw() const { return lastRaw_; }

    // Bytes skipped since the last call, in stream order (the first 4096).
    std::vector<std::uint8_t> TakeSkipped();

    // Forgets everything held (the peer went away).
    void Reset();

private:
    enum class Candidate { kFrame, kIncomplete, kNone };
    // What the bytes at offset `at` of the held bytes are.
    Candidate Examine(std::size_t at, std::size_t* total) const;
    void Skip(std::size_t count);
    Frame Take(std::size_t total);

    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::uint64_t consumed_ = 0;
    std::vector<std::uint8_t> skipped_;
    std::vector<std::uint8_t> lastRaw_;
};

}  // namespace ulxsim
