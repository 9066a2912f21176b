// Command frames and the exchange of one request and its reply.
//
// Short frame:     len(n+2) cmd data[n] chk                (n <= 253)
// Addressed frame: lenHi lenLo(n+4) addr cmd data[n] chk   (n <= 506)
// chk is the XOR of every byte before it. A reply's form is told by its first
// byte: 0x00/0x01 is an addressed length's high byte, 0x02..0xFF a short length.
#include <cstring>

#include "reader.h"
#include "result_codes.h"

namespace ulx {

namespace {

std::uint8_t XorOf(const std::uint8_t* bytes, int count) {
    std::uint8_t x = 0;
    for (int i = 0; i < count; ++i) x ^= bytes[i];
    return x;
}

// Slack behind the 512-byte frame: a transport that delivers whole payloads
// may overshoot the requested count by up to 63 bytes, and a device with
// shorter reports than 64 bytes would otherwise push the last payload past
// the end of the frame.
constexpr int kReadSlack = 64;

}  // namespace

int Reader::BuildFrame(std::uint8_t* frame, std::uint16_t address, std::uint8_t command,
                       const std::uint8_t* data, int length) {
    if (frame == nullptr || length < 0 || length > kMaxRequestData) return kParam;
    if (length > 0 && data == nullptr) return kParam;

    int L;
    if (address < 0x100) {
        addressed_ = 1;
        L = length + 4;
        frame[0] = static_cast<std::uint8_t>(L >> 8);
        frame[1] = static_cast<std::uint8_t>(L & 0xFF);
        frame[2] = static_cast<std::uint8_t>(address);
        frame[3] = command;
        if (length > 0) std::memcpy(frame + 4, data, static_cast<std::size_t>(length));
    } else {
        addressed_ = 0;
        L = length + 2 > 255 ? 255 : length + 2;
        frame[0] = static_cast<std::uint8_t>(L);
        frame[1] = command;
        if (L > 2) std::memcpy(frame + 2, data, static_cast<std::size_t>(L - 2));
    }
    frame[L] = XorOf(frame, L);
    return L + 1;
}

int Reader::Exchange(std::uint16_t address, std::uint8_t command, std::uint8_t* data,
                     int* length, int timeout) {
    if (!IsOpen()) return kOpenReader;

    std::uint8_t frame[kMaxFrame + kReadSlack];
    std::memset(frame, 0, sizeof frame);
    const int size = BuildFrame(frame, address, command, data, *length);
    if (size < 0) return kParam;

    Purge();

    const int sent = Write(frame, size, timeout);
    if (sent < 0) return sent;

    std::memset(frame, 0, sizeof frame);
    *length = 0;

    const int got = Read(frame, 2, timeout);
    if (got < 0) return got;
    if (got == 0) return kDataIn;

    int total;
    if (frame[0] >= 2) {
        addressed_ = 0;
        total = frame[0] + 1;
    } else {
        addressed_ = 1;
        total = frame[0] * 256 + frame[1] + 1;
    }

    if (got < total) {
        // Bytes that don't arrive stay 0 and fail the check below.
        const int more = Read(frame + got, total - got, timeout);
        if (more < 0) return more;
    }

    const int L = total - 1;
    // An addressed reply needs its two length bytes, address and command.
    if (addressed_ == 1 && L < 4) return kCheckError;
    if (XorOf(frame, L) != frame[L]) return kCheckError;

    const std::uint8_t echoed = addressed_ == 1 ? frame[3] : frame[1];
    if (echoed != command) return kCommandFail;

    const int offset = addressed_ == 1 ? 4 : 2;
    const int count = L - offset;
    if (count > 0) std::memcpy(data, frame + offset, static_cast<std::size_t>(count));
    *length = count;
    return kSucceed;
}

}  // namespace ulx
