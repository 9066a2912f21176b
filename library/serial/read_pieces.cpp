/*
 * Times one serial Read as pieces of up to 64 bytes. Received spreads each read's bytes over the
 * current and following pieces. WhenIdle turns the piece's start, last byte and timeout into a
 * wait or a timeout, opening a fresh piece when silence ended the current one.
 */
#include "read_pieces.h"

#include <algorithm>

namespace ulx::serial_ports {

ReadPieces::ReadPieces(int count, int timeoutMs, Nanos now, Nanos firstWaitFrom)
    : count_(count), timeout_(timeoutMs < 0 ? -1 : Nanos{timeoutMs} * 1'000'000) {
    StartPiece(std::max(now, firstWaitFrom));
}

void ReadPieces::StartPiece(Nanos now) {
    // The last piece holds what is left: 150 bytes wanted gives pieces of 64, 64 and 22.
    pieceSize_ = std::min(kPieceSize, count_ - total_);
    pieceBytes_ = 0;
    pieceStart_ = now;
}

void ReadPieces::Received(int bytes, Nanos now) {
    while (bytes > 0 && total_ < count_) {
        const int take = std::min(bytes, pieceSize_ - pieceBytes_);
        pieceBytes_ += take;
        total_ += take;
        bytes -= take;
        lastByte_ = now;
        if (pieceBytes_ == pieceSize_ && total_ < count_) StartPiece(now);
    }
}

ReadPieces::Next ReadPieces::WhenIdle(Nanos now) {
    for (;;) {
        const bool limited = timeout_ >= 0;
        const Nanos deadline = pieceStart_ + timeout_;
        if (pieceBytes_ == 0) {
            if (!limited) return {Next::kWaitForever, 0};
            if (deadline <= now) return {Next::kTimedOut, 0};
            return {Next::kWaitUntil, deadline};
        }
        const Nanos silenceEnd = lastByte_ + kSilence;
        // E.g. last byte at 10 ms, deadline 200 ms, asked at 300 ms: silence ended at 60 ms,
        // before the deadline, so the piece ends by silence instead of timing out.
        if (silenceEnd <= now && (!limited || silenceEnd <= deadline)) {
            // The piece ended early; the next one gets a full wait of its own.
            StartPiece(now);
            continue;
        }
        if (limited && deadline <= now) return {Next::kTimedOut, 0};
        return {Next::kWaitUntil, limited ? std::min(deadline, silenceEnd) : silenceEnd};
    }
}

}  // namespace ulx::serial_ports
