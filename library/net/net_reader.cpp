// The network transport, over the socket layer of socket_device.h: the same
// on every platform.
#include "net_reader.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include "../result_codes.h"
#include "socket_device.h"
#include "telnet_codec.h"

namespace ulx {

namespace {

using Clock = std::chrono::steady_clock;
using net_socket::Handle;

// Bytes of one Read's timing piece, as on a COM port.
constexpr int kPieceSize = 64;
// Input held between reads; the decoder writes at most one received block.
constexpr std::size_t kHeldSize = 4096;
// Telnet answers waiting to go out; a server that asks without end while
// never reading has the excess dropped.
constexpr std::size_t kMaxControlBytes = 4096;
// Most stream bytes a Purge reads and drops, so a server sending without end
// can't keep it reading.
constexpr std::size_t kMaxPurgeBytes = 64 * 1024;

// Deadline for a wait of ms milliseconds from now; nothing for -1 (forever).
std::optional<Clock::time_point> DeadlineIn(int ms) {
    if (ms < 0) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(ms);
}

int MillisLeft(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

bool Passed(const std::optional<Clock::time_point>& deadline) {
    return deadline && Clock::now() >= *deadline;
}

bool KnownBaudRate(int setting) {
    return setting == 9600 || setting == 19200 || setting == 38400 || setting == 57600 ||
           setting == 115200;
}

}  // namespace

struct NetReader::State {
    Protocol protocol;
    std::string host;
    std::uint16_t port;

    bool open = false;
    bool hungUp = false;  // closed or reset by the peer
    Handle handle = 0;
    std::optional<telnet::Client> telnet;
    bool purgeDue = false;
    telnet::Bytes control;  // Telnet answers not sent yet

    std::uint8_t raw[kHeldSize];
    std::uint8_t held[kHeldSize];
    std::size_t heldAt = 0;
    std::size_t heldEnd = 0;

    net_socket::Sockets& Sockets() const { return net_socket::Current(); }

    // Reads what has arrived, without waiting, into the held input. > 0:
    // stream bytes taken (data or not); 0: the peer closed; or a socket Error
    // (kWouldBlock when nothing is there, or no room to take it).
    long Pump() {
        if (heldAt == heldEnd) heldAt = heldEnd = 0;
        if (heldEnd == kHeldSize && heldAt > 0) {
            std::memmove(held, held + heldAt, heldEnd - heldAt);
            heldEnd -= heldAt;
            heldAt = 0;
        }
        const std::size_t room = kHeldSize - heldEnd;
        if (room == 0) return net_socket::kWouldBlock;
        const bool decode = telnet.has_value();
        const long got = Sockets().Recv(handle, decode ? raw : held + heldEnd, room);
        if (got == 0 || got == net_socket::kReset || got == net_socket::kFailed) {
            hungUp = true;
            return got == 0 ? 0 : got;
        }
        if (got < 0) return got;
        if (decode) {
            heldEnd += telnet->Receive(raw, static_cast<std::size_t>(got), held + heldEnd, control);
            if (control.size() > kMaxControlBytes) control.resize(kMaxControlBytes);
            SendControl();
        } else {
            heldEnd += static_cast<std::size_t>(got);
        }
        return got;
    }

    // Sends what Telnet answers it can without waiting; the rest goes first
    // with the next Write.
    void SendControl() {
        if (control.empty() || hungUp) return;
        const long sent = Sockets().Send(handle, control.data(), control.size());
        if (sent > 0) control.erase(control.begin(), control.begin() + sent);
    }

    // Sends all of bytes; the wait for room is bounded by timeoutMs, counted
    // afresh after each step. kSucceed, kWriteTimeout or kDataOut.
    int SendAll(const std::uint8_t* bytes, std::size_t count, int timeoutMs) {
        std::size_t done = 0;
        std::optional<Clock::time_point> deadline = DeadlineIn(timeoutMs);
        while (done < count) {
            const long sent = Sockets().Send(handle, bytes + done, count - done);
            if (sent > 0) {
                done += static_cast<std::size_t>(sent);
                deadline = DeadlineIn(timeoutMs);
                continue;
            }
            if (sent != net_socket::kWouldBlock) {
                if (sent != 0) hungUp = true;
                return kDataOut;
            }
            if (Passed(deadline)) return kWriteTimeout;
            const int ready = Sockets().Poll(handle, false, MillisLeft(deadline));
            if (ready < 0) return kDataOut;
        }
        return kSucceed;
    }
};

NetReader::NetReader(Protocol protocol, std::string host, std::uint16_t port)
    : state_(std::make_unique<State>()) {
    state_->protocol = protocol;
    state_->host = std::move(host);
    state_->port = port;
}

NetReader::~NetReader() = default;

bool NetReader::IsOpen() const { return state_->open; }

bool NetReader::ComPortAgreed() const {
    return state_->telnet && state_->telnet->ComPortState() == telnet::Client::ComPort::kAgreed;
}

std::uint32_t NetReader::ConfirmedBaudRate() const {
    return state_->telnet ? state_->telnet->ServerBaudRate() : 0;
}

int NetReader::Open(int, int setting) {
    if (!KnownBaudRate(setting)) return kParam;  // refused before anything is resolved
    if (IsOpen()) return kOpenReader;
    State& s = *state_;
    const auto deadline = DeadlineIn(kOpenBoundMs);
    Handle handle = 0;
    if (s.Sockets().Connect(s.host.c_str(), s.port, kOpenBoundMs, &handle) != 0) return kOpenReader;
    s.handle = handle;
    s.hungUp = false;
    s.heldAt = s.heldEnd = 0;
    s.control.clear();
    s.purgeDue = false;
    s.telnet.reset();
    if (s.protocol == Protocol::kRfc2217) {
        s.telnet.emplace(static_cast<std::uint32_t>(setting));
        telnet::Bytes start;
        s.telnet->Start(start);
        int result = s.SendAll(start.data(), start.size(), MillisLeft(deadline));
        // The settings go out as soon as the server agrees; wait for its
        // answer so that they are in place before the first request.
        while (result == kSucceed && !s.telnet->ComPortDecided() && !Passed(deadline)) {
            const long got = s.Pump();
            if (got == 0 || (got < 0 && got != net_socket::kWouldBlock)) {
                result = kOpenReader;
            } else if (got == net_socket::kWouldBlock) {
                if (s.heldEnd == kHeldSize) s.heldAt = s.heldEnd = 0;  // data before any request: stale
                if (s.Sockets().Poll(s.handle, true, MillisLeft(deadline)) < 0) result = kOpenReader;
            }
        }
        if (result == kSucceed && !s.control.empty()) {
            result = s.SendAll(s.control.data(), s.control.size(), std::max(MillisLeft(deadline), 0));
            s.control.clear();
        }
        if (result != kSucceed) {
            s.Sockets().Close(s.handle);
            s.telnet.reset();
            return kOpenReader;
        }
    }
    s.open = true;
    return kSucceed;
}

int NetReader::Read(std::uint8_t* buffer, int count, int timeout) {
    if (!IsOpen()) return kDataIn;
    if (count <= 0) return 0;
    State& s = *state_;
    int total = 0;
    int pieceEnd = std::min(count, kPieceSize);
    std::optional<Clock::time_point> deadline = DeadlineIn(timeout);
    for (;;) {
        if (s.heldAt < s.heldEnd) {
            const int take = static_cast<int>(std::min<std::size_t>(count - total, s.heldEnd - s.heldAt));
            std::memcpy(buffer + total, s.held + s.heldAt, static_cast<std::size_t>(take));
            s.heldAt += static_cast<std::size_t>(take);
            total += take;
            if (total == count) return count;
            if (total >= pieceEnd) {
                // A piece is in: the next one gets a full wait of its own.
                while (total >= pieceEnd) pieceEnd = std::min(count, pieceEnd + kPieceSize);
                deadline = DeadlineIn(timeout);
            }
        }
        if (s.hungUp) return kDataIn;
        const long got = s.Pump();
        if (got > 0) {
            // Only data moves a piece on; a stream of commands alone runs
            // into the same deadline as silence.
            if (s.heldAt == s.heldEnd && Passed(deadline)) return kReadTimeout;
            continue;
        }
        if (got != net_socket::kWouldBlock) return kDataIn;
        if (Passed(deadline)) return kReadTimeout;
        if (s.Sockets().Poll(s.handle, true, MillisLeft(deadline)) < 0) return kDataIn;
    }
}

int NetReader::Write(const std::uint8_t* buffer, int count, int timeout) {
    if (!IsOpen() || state_->hungUp) return kDataOut;
    if (count <= 0) return 0;
    State& s = *state_;
    telnet::Bytes out;
    out.swap(s.control);
    if (s.telnet) {
        if (s.purgeDue) s.telnet->AppendPurge(out);
        telnet::Client::Send(buffer, static_cast<std::size_t>(count), out);
    } else {
        out.insert(out.end(), buffer, buffer + count);
    }
    s.purgeDue = false;
    const int result = s.SendAll(out.data(), out.size(), timeout);
    return result == kSucceed ? count : result;
}

void NetReader::Close() {
    if (!IsOpen()) return;
    state_->Sockets().Close(state_->handle);
    state_->open = false;
    state_->telnet.reset();
    state_->control.clear();
    state_->heldAt = state_->heldEnd = 0;
}

int NetReader::Purge() {
    State& s = *state_;
    s.heldAt = s.heldEnd = 0;
    if (!IsOpen()) return kSucceed;
    s.purgeDue = s.telnet.has_value();
    // What has arrived is stale; read it through the decoder (its commands
    // still count) and drop it, without waiting for more.
    std::size_t dropped = 0;
    while (!s.hungUp && dropped < kMaxPurgeBytes) {
        const long got = s.Pump();
        if (got <= 0) break;
        dropped += static_cast<std::size_t>(got);
        s.heldAt = s.heldEnd = 0;
    }
    return kSucceed;
}

}  // namespace ulx
