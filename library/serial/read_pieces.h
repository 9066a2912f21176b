// Timing of one serial Read, apart from any system call.
//
// A Read is timed as a run of pieces of at most 64 bytes. A piece ends when
// its bytes are in, or when at least one of them is in and the line has then
// been silent for 50 ms; a piece that ends early is followed by a fresh one.
// Each piece's wait is bounded by the caller's timeout: a piece that has not
// ended when its timeout runs out fails the Read with a timeout, even while
// bytes keep trickling in less than 50 ms apart.
//
// Pieces are units of timing, not of reading: the transport reads whatever
// has arrived (up to what is still wanted) in one call and reports it here;
// bytes beyond the current piece complete the pieces after it at once.
#pragma once

#include <cstdint>

namespace ulx::serial_ports {

class ReadPieces {
public:
    // Times on one monotonic clock, in nanoseconds.
    using Nanos = std::int64_t;

    static constexpr int kPieceSize = 64;
    static constexpr Nanos kSilence = 50'000'000;

    // count > 0 bytes wanted; timeout in ms, any negative value waits forever.
    // The first piece's wait counts from firstWaitFrom when that is later than
    // now (the request is still on its way out, so no reply can have begun).
    ReadPieces(int count, int timeoutMs, Nanos now, Nanos firstWaitFrom = 0);

    // Bytes wanted still; the next read asks for no more than this.
    int Wanted() const { return count_ - total_; }
    int Total() const { return total_; }
    bool Complete() const { return total_ >= count_; }

    // bytes (> 0) were read at time now.
    void Received(int bytes, Nanos now);

    // What to do when nothing more is waiting to be read: wait for input
    // until a time (or forever), or give up because a piece's wait ran out.
    // Ends a piece by silence first when its silence came before its
    // deadline, however late this is asked (a loaded machine wakes late).
    struct Next {
        enum Kind { kWaitUntil, kWaitForever, kTimedOut } kind;
        Nanos until;  // for kWaitUntil
    };
    Next WhenIdle(Nanos now);

private:
    void StartPiece(Nanos now);

    int count_;
    Nanos timeout_;  // negative: no limit
    int total_ = 0;
    int pieceSize_ = 0;
    int pieceBytes_ = 0;
    Nanos pieceStart_ = 0;
    Nanos lastByte_ = 0;
};

}  // namespace ulx::serial_ports
