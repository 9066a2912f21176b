/*
 * Encodes and decodes the Telnet layer for an RFC 2217 client. Outgoing bytes are built by the
 * Append helpers, which double 0xFF in data and in subnegotiation bodies. Incoming bytes go
 * through Parser::Feed, a byte-at-a-time state machine whose state lasts between calls, so a
 * command split across reads is finished on a later feed. Feed packs data bytes into the caller's
 * buffer and reports options and subnegotiations to an Events object. Client is that object:
 * Receive points out_ at the caller's buffer for one feed, so its answers land there.
 */
#include "telnet_codec.h"

namespace ulx::telnet {

void AppendData(const std::uint8_t* data, std::size_t count, Bytes& out) {
    // For example, {0x41, 0xFF} appends 0x41 0xFF 0xFF: out grows by count plus one byte for each
    // 0xFF.
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(data[i]);
        if (data[i] == kIac) out.push_back(kIac);
    }
}

void AppendOption(std::uint8_t verb, std::uint8_t option, Bytes& out) {
    out.insert(out.end(), {kIac, verb, option});
}

void AppendComPort(std::uint8_t command, const std::uint8_t* value, std::size_t count, Bytes& out) {
    out.insert(out.end(), {kIac, kSb, kComPortOption});
    // The command byte is escaped like the value. A baud rate of 9600 (0x00002580) becomes IAC SB
    // 44 1 00 00 25 80 IAC SE.
    AppendData(&command, 1, out);
    AppendData(value, count, out);
    out.insert(out.end(), {kIac, kSe});
}

Bytes BigEndian32(std::uint32_t value) {
    // For example, 115200 = 0x0001C200 gives {0x00, 0x01, 0xC2, 0x00}.
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::size_t Parser::Feed(const std::uint8_t* in, std::size_t count, std::uint8_t* data,
                         Events& events) {
    // placed never passes i, so data may be the same buffer as in: each write lands at or behind
    // the byte being read.
    std::size_t placed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = in[i];
        switch (state_) {
            case State::kData:
                if (b == kIac) {
                    state_ = State::kIac;
                } else {
                    data[placed++] = b;
                }
                break;
            case State::kIac:
                if (b == kIac) {
                    data[placed++] = kIac;
                    state_ = State::kData;
                } else if (b >= kWill) {
                    verb_ = b;
                    state_ = State::kVerb;
                } else if (b == kSb) {
                    state_ = State::kSbOption;
                } else {
                    // NOP, GA and other commands go to Command, and so does an SE that appears
                    // outside a subnegotiation.
                    state_ = State::kData;
                    events.Command(b);
                }
                break;
            case State::kVerb:
                state_ = State::kData;
                events.Option(verb_, b);
                break;
            case State::kSbOption:
                // The option byte starts a new body, so the length and cut flag from any earlier
                // one are reset here.
                sbOption_ = b;
                sbLength_ = 0;
                sbCut_ = false;
                state_ = State::kSb;
                break;
            case State::kSb:
                if (b == kIac) {
                    state_ = State::kSbIac;
                } else if (sbLength_ < kMaxSubnegotiation) {
                    sb_[sbLength_++] = b;
                } else {
                    sbCut_ = true;  // read on to its end, keep nothing more
                }
                break;
            case State::kSbIac:
                if (b == kSe) {
                    state_ = State::kData;
                    // body points into sb_, which the next subnegotiation overwrites, so a handler
                    // must copy anything it keeps.
                    events.Subnegotiation(sbOption_, sb_, sbLength_, sbCut_);
                } else {
                    // IAC IAC is a data 0xFF of the body; any other command
                    // inside a subnegotiation is malformed and dropped.
                    state_ = State::kSb;
                    if (b == kIac) {
                        // An escaped 0xFF counts toward the 64-byte limit like any other body
                        // byte.
                        if (sbLength_ < kMaxSubnegotiation) {
                            sb_[sbLength_++] = kIac;
                        } else {
                            sbCut_ = true;
                        }
                    }
                }
                break;
        }
    }
    return placed;
}

namespace {

bool WeOffer(std::uint8_t option) {
    // COM-PORT-OPTION is offered on our side only; a WILL 44 from the server is refused by
    // WeAccept.
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}
bool WeAccept(std::uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }

}  // namespace

void Client::Start(Bytes& out) {
    // Sends WILL 0, DO 0, WILL 3, DO 3, then WILL 44. Marking each one kWantYes means the server's
    // agreeing replies are not answered again.
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) {
        us_[option] = State::kWantYes;
        AppendOption(kWill, option, out);
        him_[option] = State::kWantYes;
        AppendOption(kDo, option, out);
    }
    us_[kComPortOption] = State::kWantYes;
    // This flag separates kNo before Start, reported as kAsked, from kNo after a DONT, reported as
    // kRefused.
    comPortAsked_ = true;
    AppendOption(kWill, kComPortOption, out);
}

std::size_t Client::Receive(const std::uint8_t* in, std::size_t count, std::uint8_t* data, Bytes& out) {
    // Option dereferences out_, so it is valid only inside this call; it is reset afterwards.
    out_ = &out;
    const std::size_t placed = parser_.Feed(in, count, data, *this);
    out_ = nullptr;
    return placed;
}

Client::ComPort Client::ComPortState() const {
    switch (us_[kComPortOption]) {
        case State::kYes: return ComPort::kAgreed;
        case State::kWantYes: return ComPort::kAsked;
        case State::kNo: break;
    }
    return comPortAsked_ ? ComPort::kRefused : ComPort::kAsked;
}

void Client::AppendPurge(Bytes& out) const {
    // Before agreement, and after a DONT, nothing is appended.
    if (us_[kComPortOption] != State::kYes) return;
    AppendComPort(kPurgeData, &kPurgeBoth, 1, out);
}

void Client::AppendSettings(Bytes& out) const {
    // The five SET commands go in this order, in one piece, to the same out.
    const Bytes baud = BigEndian32(baudRate_);
    AppendComPort(kSetBaudRate, baud.data(), baud.size(), out);
    const std::uint8_t eight = 8;
    AppendComPort(kSetDataSize, &eight, 1, out);
    AppendComPort(kSetParity, &kParityNone, 1, out);
    AppendComPort(kSetStopSize, &kOneStopBit, 1, out);
    AppendComPort(kSetControl, &kNoFlowControl, 1, out);
}

void Client::Option(std::uint8_t verb, std::uint8_t option) {
    Bytes& out = *out_;
    switch (verb) {
        case kDo:  // the server asks us to use an option
            if (!WeOffer(option)) {
                // A refused option is answered only the first time, however often the server
                // repeats it.
                if (!refusedUs_[option]) AppendOption(kWont, option, out);
                refusedUs_[option] = true;
                return;
            }
            // From kWantYes, the DO answers our own WILL, so there is no reply. From kNo, it is a
            // fresh request, so WILL is sent. For example, after Start, DO 44 moves the state to
            // kYes and appends the five settings. A DO after a DONT sends WILL and the settings
            // again.
            if (us_[option] == State::kNo) AppendOption(kWill, option, out);
            if (us_[option] != State::kYes) {
                us_[option] = State::kYes;
                if (option == kComPortOption) AppendSettings(out);
            }
            return;
        case kDont:
            // A DONT that refuses our pending WILL sends nothing and leaves kNo.
            if (us_[option] == State::kYes) AppendOption(kWont, option, out);
            us_[option] = State::kNo;
            return;
        case kWill:  // the server offers to use an option
            if (!WeAccept(option)) {
                if (!refusedHim_[option]) AppendOption(kDont, option, out);
                refusedHim_[option] = true;
                return;
            }
            // WILL is answered with DO only when it arrives from kNo; after our DO, it completes
            // the request silently.
            if (him_[option] == State::kNo) AppendOption(kDo, option, out);
            him_[option] = State::kYes;
            return;
        case kWont:
            if (him_[option] == State::kYes) AppendOption(kDont, option, out);
            him_[option] = State::kNo;
            return;
        default:
            return;
    }
}

void Client::Subnegotiation(std::uint8_t option, const std::uint8_t* body, std::size_t count,
                            bool cut) {
    // A cut body, another option or an empty body only increments the dropped count.
    if (cut || option != kComPortOption || count == 0) {
        ++dropped_;
        return;
    }
    switch (body[0]) {
        case kServerAnswer + kSetBaudRate:
            // 101 carries the command byte plus four baud bytes. A body of any other length is
            // ignored without being counted as dropped.
            if (count == 5) {
                serverBaud_ = static_cast<std::uint32_t>(body[1]) << 24 |
                              static_cast<std::uint32_t>(body[2]) << 16 |
                              static_cast<std::uint32_t>(body[3]) << 8 | body[4];
            }
            return;
        case kServerAnswer + kNotifyLineState:
        case kServerAnswer + kNotifyModemState:
            // Answers 106 and 107 only increment the counter; their contents are not read.
            ++notifications_;
            return;
        default:
            return;  // the other answers only confirm what was asked
    }
}

}  // namespace ulx::telnet
