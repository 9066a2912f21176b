// Serial reader object for port numbers below 100.
//
// The port number names a device by the rule in port_map.h (ULXREADER_COM_MAP
// first, then the fixed bands), read afresh at every Open. The line is set to
// raw 8N1 at one of five baud rates; every wait is bounded by the caller's
// timeout. Reads and writes run on the caller's thread and are finished when
// they return, so a failed call never touches the caller's buffer afterwards.
#pragma once

#include <cstdint>

#include "../reader.h"

namespace ulx {

class ComReader : public Reader {
public:
    ComReader() = default;
    // Releases nothing: an opened reader is closed by its owner first.
    ~ComReader() override = default;

    // 0; -1 for a setting other than 9600, 19200, 38400, 57600 or 115200
    // (nothing is opened then); -4 when the number names no device, or the
    // device cannot be opened, locked for this opener alone, or set up.
    int Open(int port, int setting) override;
    // count bytes, or -3 when a piece's wait ran out, -6 on hang-up or error.
    // One read call takes whatever has arrived, up to a whole frame; bytes
    // past count are kept for the next Read, which takes them first. The
    // first Read after a Write starts its wait once the request has had time
    // to leave at the line's rate, so a long request at a low rate does not
    // use up the reply's timeout on the wire.
    int Read(std::uint8_t* buffer, int count, int timeout) override;
    // count bytes, or -2 when the line takes no more within the timeout, -5 on error.
    int Write(const std::uint8_t* buffer, int count, int timeout) override;
    void Close() override;
    bool IsOpen() const override { return fd_ >= 0; }
    // Discards pending input and output, the bytes kept by Read included; always 0.
    int Purge() override;

private:
    int fd_ = -1;
    // Nanoseconds one character (start, 8 data, stop bits) takes on the line.
    std::int64_t charNs_ = 0;
    // Set by Write and Purge: a reply takes a round trip, so the next Read
    // waits for input before its first read call instead of reading nothing.
    bool inputEmpty_ = false;
    // When (monotonic nanoseconds) the last request has left the line; 0 once
    // a Read has counted from it.
    std::int64_t requestGoneAt_ = 0;
    // Bytes read from the line that no Read has taken yet: held_[heldAt_,
    // heldEnd_). A frame is the most one exchange asks for.
    std::uint8_t held_[kMaxFrame];
    int heldAt_ = 0;
    int heldEnd_ = 0;
};

}  // namespace ulx
