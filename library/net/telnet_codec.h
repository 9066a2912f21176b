// Telnet for network serial ports: IAC doubling and undoubling, option
// negotiation and the COM port control option's sub-options (RFC 854, 855,
// 856, 858, 2217). Bytes in, bytes out; no system calls, no clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ulx::telnet {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kNop = 241;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kIac = 255;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;

// COM port control commands as the client sends them; the server's answer to
// command c is c + kServerAnswer.
enum ComPortCommand : std::uint8_t {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
inline constexpr std::uint8_t kServerAnswer = 100;
// Values of the settings a client asks for.
inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kOneStopBit = 1;
inline constexpr std::uint8_t kNoFlowControl = 1;
// PURGE-DATA: the server's receive buffer, its transmit buffer, or both.
inline constexpr std::uint8_t kPurgeReceive = 1;
inline constexpr std::uint8_t kPurgeTransmit = 2;
inline constexpr std::uint8_t kPurgeBoth = 3;

// Longest subnegotiation kept; a longer one is read to its end and dropped.
inline constexpr std::size_t kMaxSubnegotiation = 64;

// Appends count data bytes with each 0xFF doubled.
void AppendData(const std::uint8_t* data, std::size_t count, Bytes& out);
// Appends IAC verb option.
void AppendOption(std::uint8_t verb, std::uint8_t option, Bytes& out);
// Appends IAC SB COM-PORT-OPTION command value IAC SE, the value doubled.
void AppendComPort(std::uint8_t command, const std::uint8_t* value, std::size_t count, Bytes& out);
// A 32-bit value in network order, as SET-BAUDRATE carries it.
Bytes BigEndian32(std::uint32_t value);

// What the stream carries besides data.
class Events {
public:
    virtual ~Events() = default;
    // IAC WILL/WONT/DO/DONT option.
    virtual void Option(std::uint8_t verb, std::uint8_t option) = 0;
    // IAC SB option ... IAC SE, undoubled. cut: it was longer than
    // kMaxSubnegotiation and only its first bytes are here.
    virtual void Subnegotiation(std::uint8_t option, const std::uint8_t* body, std::size_t count,
                                bool cut) = 0;
    // Any other IAC command (NOP, GA, DM, ...). Default: ignored.
    virtual void Command(std::uint8_t) {}
};

// Splits a Telnet stream into data and events; a sequence may span feeds.
class Parser {
public:
    // Reads count bytes of stream; places the data bytes among them at data
    // (room for count bytes; may be the input itself) and returns how many.
    std::size_t Feed(const std::uint8_t* in, std::size_t count, std::uint8_t* data, Events& events);

private:
    enum class State { kData, kIac, kVerb, kSbOption, kSb, kSbIac };
    State state_ = State::kData;
    std::uint8_t verb_ = 0;
    std::uint8_t sbOption_ = 0;
    std::uint8_t sb_[kMaxSubnegotiation];
    std::size_t sbLength_ = 0;
    bool sbCut_ = false;
};

// The client's side of one RFC 2217 connection.
//
// It asks for BINARY both ways, SUPPRESS-GO-AHEAD both ways and offers
// COM-PORT-OPTION. Once the server agrees to COM-PORT-OPTION, it sets the
// baud rate, 8 data bits, no parity, one stop bit and no flow control, in
// the stream, ahead of any data written later. It agrees to nothing else, and
// answers a request only when it changes an option's state (or, for an
// option it refuses, the first time), so a server repeating requests can't
// make it send without end.
class Client : private Events {
public:
    explicit Client(std::uint32_t baudRate) : baudRate_(baudRate) {}

    // The opening requests.
    void Start(Bytes& out);
    // Feeds received stream bytes: data placed at data (room for count),
    // answers appended to out. Returns the data bytes.
    std::size_t Receive(const std::uint8_t* in, std::size_t count, std::uint8_t* data, Bytes& out);
    // Data bytes for the stream.
    static void Send(const std::uint8_t* data, std::size_t count, Bytes& out) {
        AppendData(data, count, out);
    }
    // PURGE-DATA for both of the server's buffers, when COM-PORT-OPTION is on
    // (otherwise nothing).
    void AppendPurge(Bytes& out) const;

    enum class ComPort { kAsked, kAgreed, kRefused };
    ComPort ComPortState() const;
    // The server has answered the COM-PORT-OPTION offer, either way.
    bool ComPortDecided() const { return ComPortState() != ComPort::kAsked; }

    // What the server reported (for diagnostics and tests).
    std::uint32_t ServerBaudRate() const { return serverBaud_; }
    long long Notifications() const { return notifications_; }
    long long DroppedSubnegotiations() const { return dropped_; }
    bool RemoteBinary() const { return him_[kBinary] == State::kYes; }
    bool LocalBinary() const { return us_[kBinary] == State::kYes; }

private:
    enum class State : std::uint8_t { kNo, kYes, kWantYes };

    void Option(std::uint8_t verb, std::uint8_t option) override;
    void Subnegotiation(std::uint8_t option, const std::uint8_t* body, std::size_t count,
                        bool cut) override;
    void AppendSettings(Bytes& out) const;

    std::uint32_t baudRate_;
    Parser parser_;
    Bytes* out_ = nullptr;  // where answers go during Receive
    State us_[256] = {};
    State him_[256] = {};
    bool refusedUs_[256] = {};
    bool refusedHim_[256] = {};
    bool comPortAsked_ = false;
    std::uint32_t serverBaud_ = 0;
    long long notifications_ = 0;
    long long dropped_ = 0;
};

}  // namespace ulx::telnet
