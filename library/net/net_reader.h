// Reader object for a network serial port: a device server reached over raw
// TCP or over Telnet with the COM port control option (RFC 2217).
//
// Open resolves and connects within kOpenBoundMs (3 s) in all; over RFC 2217
// the same bound covers the server's answer to COM-PORT-OPTION. Reads and
// writes run on the caller's thread, every wait bounded by the caller's
// timeout (-1 waits forever), and no thread is left behind. Received input is
// held in a fixed buffer: what a server sends never grows memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "../reader.h"

namespace ulx {

class NetReader : public Reader {
public:
    enum class Protocol { kRawTcp, kRfc2217 };

    // The whole of Open: resolving, connecting and, over RFC 2217, the
    // server's answer to COM-PORT-OPTION.
    static constexpr int kOpenBoundMs = 3000;

    // Nothing is resolved or connected before Open.
    NetReader(Protocol protocol, std::string host, std::uint16_t port);
    // Releases nothing: an opened reader is closed by its owner first.
    ~NetReader() override;

    // 0; kParam for a setting other than 9600, 19200, 38400, 57600 or 115200
    // (nothing resolved then); kOpenReader when the name does not resolve,
    // the connection is refused, the bound passes, or the server closes the
    // connection while the options are negotiated. The port number is not
    // looked at: the target was chosen when the reader was made. Over RFC
    // 2217 the baud rate, 8N1 and no flow control are set when the server
    // agrees to COM-PORT-OPTION (at once, or whenever it does later); a
    // server that refuses it still carries the data, at its own settings.
    int Open(int port, int setting) override;
    // count bytes, or kReadTimeout when a piece of 64 bytes did not come in
    // within the timeout, or kDataIn at once when the connection is closed or
    // reset. Only data bytes count towards a piece: Telnet commands and
    // subnegotiations never extend a wait. Bytes past count are kept for the
    // next Read.
    int Read(std::uint8_t* buffer, int count, int timeout) override;
    // count bytes, or kWriteTimeout when the connection takes no more within
    // the timeout (counted afresh after each step of progress), or kDataOut
    // when the connection is closed or reset.
    int Write(const std::uint8_t* buffer, int count, int timeout) override;
    void Close() override;
    bool IsOpen() const override;
    // Drops the input held and what has already arrived; over RFC 2217 the
    // next Write starts with PURGE-DATA for both of the server's buffers, in
    // the same send as the request, so no round trip is added. Always 0.
    int Purge() override;

    // Over RFC 2217: whether the server agreed to COM-PORT-OPTION, and the
    // baud rate it last confirmed (0 before any answer).
    bool ComPortAgreed() const;
    std::uint32_t ConfirmedBaudRate() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ulx
