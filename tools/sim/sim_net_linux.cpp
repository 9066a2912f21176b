// The simulated reader on a TCP socket. One thread, one poll loop: the
// listening socket while nobody is connected, the client's socket, and a
// signalfd. Reply bursts keep their gaps on a schedule as on the terminal;
// nothing is paced.
#include "sim_net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "sim_frame.h"
#include "telnet_codec.h"
#include "tool_text.h"

namespace ulxsim {

namespace {

namespace telnet = ulx::telnet;
using Bytes = std::vector<std::uint8_t>;

// 50 ms in nanoseconds. When the frame parser still holds bytes and nothing has arrived for this
// long, Run calls parser_.Idle() and takes whatever frames that yields.
constexpr std::int64_t kIdleNs = 50'000'000;
// Past this many bytes waiting to go out, input is not read: a client that
// never reads is held back by its own socket buffers.
constexpr std::size_t kMaxUnsent = 256 * 1024;
// What a flood adds each time the socket has room.
constexpr std::size_t kFloodChunk = 16 * 1024;

// Uses the monotonic clock, so a change to the wall clock cannot move any due time or idle
// deadline. Seconds are scaled to nanoseconds and added to the remainder.
std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// One reply burst and the absolute monotonic time at which it may be encoded. An entry with no
// bytes is the marker that starts a data flood once the reply before it is out.
struct Outgoing {
    std::int64_t due;
    Bytes bytes;
};

// Derives privately from telnet::Events so that the Telnet parser, fed inside ReadClient, can call
// back Option and Subnegotiation. Listen must return 0 before Run is called.
class NetSimulator : private telnet::Events {
public:
    NetSimulator(const SimConfig& config, int signalFd, const LogLine& log)
        : config_(config), net_(config.net), responder_(config), signalFd_(signalFd), log_(log) {}

    int Listen();
    int Run();

private:
    bool Telnet() const { return net_.protocol == NetConfig::kRfc2217; }
    // Inside the endless subnegotiation nothing else may go out: an answer's
    // IAC SE would end it.
    bool Muted() const { return flooding_ == Flooding::kSubnegotiation; }
    void Log(const std::string& line) const {
        if (config_.verbose) log_(line);
    }
    void Accept();
    void Drop(const char* why);
    bool ReadClient();
    void TakeFrames(std::int64_t now);
    void QueueDue(std::int64_t now);
    bool SendUnsent();
    void Encode(const Bytes& data);
    void Flood();

    void Option(std::uint8_t verb, std::uint8_t option) override;
    void Subnegotiation(std::uint8_t option, const std::uint8_t* body, std::size_t count,
                        bool cut) override;

    // config_, net_ and log_ are references, so the caller's config and log function must outlive
    // the simulator.
    const SimConfig& config_;
    const NetConfig& net_;
    Responder responder_;
    int signalFd_;
    const LogLine& log_;

    // Both stay -1 until set. Run uses client_ < 0 to decide whether it polls the listening socket
    // or the client.
    int listenFd_ = -1;
    int client_ = -1;
    FrameParser parser_;
    telnet::Parser telnetParser_;
    // Indexed as [side][option]. refused_ makes each refusal go out only once per connection.
    bool agreed_[2][256] = {};  // [0]: we use the option, [1]: the client does
    bool refused_[2][256] = {};
    // out_ holds timed bursts not yet encoded, and their due times never decrease. unsent_ holds
    // bytes already encoded and waiting for send().
    std::deque<Outgoing> out_;
    Bytes unsent_;
    // txFree_ is when the last scheduled burst is due, so a new reply starts only after the
    // earlier one.
    std::int64_t lastArrival_ = 0;
    std::int64_t txFree_ = 0;
    enum class Flooding { kNo, kData, kCommands, kSubnegotiation } flooding_ = Flooding::kNo;
    bool hangUp_ = false;
};

// AI_NUMERICHOST and AI_NUMERICSERV mean no name lookup: a host name fails here with the --listen
// message.
int NetSimulator::Listen() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(net_.port);
    if (getaddrinfo(net_.listen.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        std::fprintf(stderr, "ulxreader-sim: --listen takes an IPv4 or IPv6 address, got \"%s\"\n",
                     net_.listen.c_str());
        return 1;
    }
    listenFd_ = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    // SO_REUSEADDR lets a restarted simulator bind again while old connections linger; the backlog
    // is 4.
    if (listenFd_ < 0 || setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listenFd_, found->ai_addr, found->ai_addrlen) != 0 || listen(listenFd_, 4) != 0) {
        std::fprintf(stderr, "ulxreader-sim: can't listen on %s port %d: %s\n", net_.listen.c_str(),
                     net_.port, std::strerror(errno));
        freeaddrinfo(found);
        return 1;
    }
    const bool v6 = found->ai_family == AF_INET6;
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &size);
    const int port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // An IPv6 literal is put in brackets so that the ":port" after it parses.
    const std::string host = v6 ? "[" + net_.listen + "]" : net_.listen;
    const std::string url = std::string(Telnet() ? "rfc2217://" : "tcp://") + host + ":" + std::to_string(port);
    // Flushed at once so a parent process reading stdout through a pipe gets both lines before any
    // client connects.
    std::printf("%s\nULXREADER_COM_MAP=%d=%s\n", url.c_str(), config_.port, url.c_str());
    std::fflush(stdout);
    Log("listening on " + url + " as port " + std::to_string(config_.port));
    return 0;
}

// TCP_NODELAY sends small bursts at once, keeping their gaps. With silentAccept nothing is ever
// sent or read. With the endless subnegotiation an IAC SB COM-PORT is opened and never closed;
// Flood fills it from then on.
void NetSimulator::Accept() {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client_ = fd;
    Log("client connected");
    if (net_.silentAccept) return;
    if (Telnet() && net_.endlessSubnegotiation) {
        unsent_.insert(unsent_.end(), {telnet::kIac, telnet::kSb, telnet::kComPortOption});
        flooding_ = Flooding::kSubnegotiation;
    }
}

// Whatever was held or queued belonged to the client that went away.
void NetSimulator::Drop(const char* why) {
    // hangUp_, txFree_ and lastArrival_ are not reset. TakeFrames takes max(now, txFree_), so a
    // txFree_ already in the past has no effect.
    Log(why);
    close(client_);
    client_ = -1;
    parser_.Reset();
    // A fresh parser forgets any Telnet command cut off by the disconnect.
    telnetParser_ = telnet::Parser();
    std::memset(agreed_, 0, sizeof agreed_);
    std::memset(refused_, 0, sizeof refused_);
    out_.clear();
    unsent_.clear();
    flooding_ = Flooding::kNo;
}

// DO and DONT concern our side (0), WILL and WONT the client's (1). Only BINARY and
// SUPPRESS-GO-AHEAD are accepted for both sides; COM-PORT only as the client's WILL, unless
// refuseComPort is set.
void NetSimulator::Option(std::uint8_t verb, std::uint8_t option) {
    if (Muted()) return;
    const bool weUse = verb == telnet::kDo || verb == telnet::kDont;
    const int side = weUse ? 0 : 1;
    const bool asked = verb == telnet::kDo || verb == telnet::kWill;
    bool known = option == telnet::kBinary || option == telnet::kSuppressGoAhead;
    if (option == telnet::kComPortOption) known = !weUse && !net_.refuseComPort;
    // DONT or WONT is answered only when the option was on, so two peers never echo each other's
    // refusals forever.
    if (!asked) {
        if (agreed_[side][option]) {
            agreed_[side][option] = false;
            telnet::AppendOption(weUse ? telnet::kWont : telnet::kDont, option, unsent_);
        }
        return;
    }
    if (!known) {
        if (!refused_[side][option]) {
            telnet::AppendOption(weUse ? telnet::kWont : telnet::kDont, option, unsent_);
            Log("refused option " + std::to_string(option));
        }
        refused_[side][option] = true;
        return;
    }
    // An option already agreed gets no second reply, which also stops negotiation loops.
    if (agreed_[side][option]) return;
    agreed_[side][option] = true;
    telnet::AppendOption(weUse ? telnet::kWill : telnet::kDo, option, unsent_);
    if (option == telnet::kComPortOption) {
        Log("COM-PORT-OPTION agreed");
        // A modem-state notification follows straight after agreeing to COM-PORT.
        const std::uint8_t modemState = 0x30;  // CTS and DSR on
        telnet::AppendComPort(telnet::kServerAnswer + telnet::kNotifyModemState, &modemState, 1, unsent_);
    }
}

// Ignores other options, empty bodies and bodies the parser marked as cut.
void NetSimulator::Subnegotiation(std::uint8_t option, const std::uint8_t* body, std::size_t count,
                                  bool cut) {
    if (option != telnet::kComPortOption || count == 0 || cut) return;
    const std::uint8_t command = body[0];
    // The rate is four big-endian bytes after the command, e.g. 00 00 25 80 gives 9600.
    if (command == telnet::kSetBaudRate && count == 5) {
        const std::uint32_t baud = static_cast<std::uint32_t>(body[1]) << 24 |
                                   static_cast<std::uint32_t>(body[2]) << 16 |
                                   static_cast<std::uint32_t>(body[3]) << 8 | body[4];
        Log("SET-BAUDRATE " + std::to_string(baud));
    } else if (command == telnet::kPurgeData && count == 2) {
        // The receive buffer holds requests not yet taken, the transmit one
        // replies not yet sent.
        if (body[1] & telnet::kPurgeReceive) parser_.Reset();
        if (body[1] & telnet::kPurgeTransmit) out_.clear();
        Log("PURGE-DATA " + std::to_string(body[1]));
    } else if (command >= telnet::kSetDataSize && command <= telnet::kSetControl && count == 2) {
        static const char* const names[] = {"SET-DATASIZE", "SET-PARITY", "SET-STOPSIZE", "SET-CONTROL"};
        Log(std::string(names[command - telnet::kSetDataSize]) + " " + std::to_string(body[1]));
    }
    // Every client command below kServerAnswer is answered with kServerAnswer added and its own
    // body echoed back, even when it is unknown or of the wrong length. Nothing goes out while
    // muted.
    if (command < telnet::kServerAnswer && !Muted()) {
        telnet::AppendComPort(static_cast<std::uint8_t>(command + telnet::kServerAnswer), body + 1,
                              count - 1, unsent_);
    }
}

// At most 16 reads of 4096 bytes per call, and none once unsent_ reaches kMaxUnsent. Telnet
// commands are stripped in place, leaving the data bytes at the start of buffer. Returns false
// when the peer closes (n == 0) or on any error other than EINTR or EAGAIN.
bool NetSimulator::ReadClient() {
    std::uint8_t buffer[4096];
    for (int rounds = 0; rounds < 16 && unsent_.size() < kMaxUnsent; ++rounds) {
        const ssize_t n = recv(client_, buffer, sizeof buffer, 0);
        if (n > 0) {
            std::size_t data = static_cast<std::size_t>(n);
            if (Telnet()) data = telnetParser_.Feed(buffer, data, buffer, *this);
            // Set even when the read held only Telnet commands, which pushes the idle deadline
            // back.
            lastArrival_ = NowNs();
            if (data > 0) {
                parser_.Feed(buffer, data);
                TakeFrames(lastArrival_);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;  // closed or reset
    }
    return true;
}

// Gaps add up: with now at 1000 ms, an earlier txFree_ and bursts with gaps 0 and 20 ms, the
// bursts fall due at 1000 and 1020 ms, and txFree_ becomes 1020. In either flood mode the frame
// starts the flood and gets no reply.
void NetSimulator::TakeFrames(std::int64_t now) {
    while (std::optional<Frame> f = parser_.Next()) {
        if (config_.verbose) Log("rx " + ulxtools::SpacedHex(parser_.LastRaw().data(), parser_.LastRaw().size()));
        if (net_.dataFlood == NetConfig::kFloodBefore) {
            flooding_ = Flooding::kData;
            continue;
        }
        if (net_.commandFlood) {
            flooding_ = Flooding::kCommands;
            continue;
        }
        const ReplyPlan plan = responder_.Answer(*f);
        std::int64_t t = std::max(now, txFree_);
        for (const Burst& b : plan.bursts) {
            t += static_cast<std::int64_t>(b.gapMs) * 1'000'000;
            out_.push_back({t, b.bytes});
        }
        txFree_ = t;
        // Returns at once, so frames after the one that hangs up are never answered.
        if (plan.hangUp) {
            hangUp_ = true;
            return;
        }
        // The marker shares the last burst's due time and sits after it, so the flood starts only
        // once that reply is encoded.
        if (net_.dataFlood == NetConfig::kFloodAfter) out_.push_back({t, {}});  // marks the flood's start
    }
    parser_.TakeSkipped();
}

// Reply bytes as they go on the wire: doubled over Telnet, and with
// --telnet-noise every byte followed by a command or a notification.
void NetSimulator::Encode(const Bytes& data) {
    if (Muted()) return;
    if (!Telnet()) {
        unsent_.insert(unsent_.end(), data.begin(), data.end());
        return;
    }
    if (!net_.telnetNoise) {
        telnet::AppendData(data.data(), data.size(), unsent_);
        return;
    }
    // The two option numbers are sent unasked. After each data byte there follows, in turn, IAC
    // NOP, a line-state notification, then a modem-state notification; four bytes get NOP, line,
    // modem, NOP.
    const std::uint8_t lineState = 0x60, modemState = 0x31;
    telnet::AppendOption(telnet::kWill, 1, unsent_);  // an option nobody asked for
    telnet::AppendOption(telnet::kDo, 24, unsent_);
    for (std::size_t i = 0; i < data.size(); ++i) {
        telnet::AppendData(&data[i], 1, unsent_);
        switch (i % 3) {
            case 0: unsent_.insert(unsent_.end(), {telnet::kIac, telnet::kNop}); break;
            case 1: telnet::AppendComPort(telnet::kServerAnswer + telnet::kNotifyLineState, &lineState, 1, unsent_); break;
            default: telnet::AppendComPort(telnet::kServerAnswer + telnet::kNotifyModemState, &modemState, 1, unsent_); break;
        }
    }
}

// Only the front is checked, which is enough because due times never decrease along out_.
void NetSimulator::QueueDue(std::int64_t now) {
    while (!out_.empty() && out_.front().due <= now) {
        if (out_.front().bytes.empty()) {
            flooding_ = Flooding::kData;  // --data-flood after: the reply is out
        } else {
            if (config_.verbose) Log("tx " + ulxtools::SpacedHex(out_.front().bytes.data(), out_.front().bytes.size()));
            Encode(out_.front().bytes);
        }
        out_.pop_front();
    }
}

void NetSimulator::Flood() {
    // Tops up only while fewer than one chunk is waiting, so a flood keeps unsent_ under two
    // chunks and never exceeds kMaxUnsent.
    if (flooding_ == Flooding::kNo || unsent_.size() >= kFloodChunk) return;
    const std::size_t at = unsent_.size();
    switch (flooding_) {
        case Flooding::kData:
            unsent_.resize(at + kFloodChunk, 0x55);
            break;
        case Flooding::kSubnegotiation:
            unsent_.resize(at + kFloodChunk, 0x41);
            break;
        case Flooding::kCommands:
            // 8192 IAC NOP pairs make one 16 KiB chunk.
            for (std::size_t i = 0; i < kFloodChunk; i += 2) unsent_.insert(unsent_.end(), {telnet::kIac, telnet::kNop});
            break;
        case Flooding::kNo:
            break;
    }
}

// false when the client is gone.
bool NetSimulator::SendUnsent() {
    while (!unsent_.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process.
        const ssize_t n = send(client_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL);
        if (n > 0) {
            unsent_.erase(unsent_.begin(), unsent_.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // True only when the socket is full (EAGAIN). A send of 0 bytes or any other error means
        // the client is gone.
        return n < 0 && errno == EAGAIN;
    }
    return true;
}

// Each round encodes due bursts, tops up a flood, flushes, checks for a planned hang-up and the
// idle deadline, then polls until the next deadline or event.
int NetSimulator::Run() {
    for (;;) {
        const std::int64_t now = NowNs();
        if (client_ >= 0 && !net_.silentAccept) {
            QueueDue(now);
            Flood();
            if (!SendUnsent()) {
                Drop("client gone");
                continue;
            }
            // The hang-up waits until every queued and encoded byte has been sent.
            if (hangUp_ && out_.empty() && unsent_.empty()) {
                Log("hung up after " + std::to_string(responder_.Requests() - 1) + " requests");
                close(client_);
                close(listenFd_);
                return 0;
            }
            if (parser_.Held() > 0 && now >= lastArrival_ + kIdleNs) {
                parser_.Idle();
                TakeFrames(now);
            }
        }

        // Wakes at the earlier of the next due burst and the idle deadline; with neither, poll
        // waits without a timeout.
        std::int64_t wake = std::numeric_limits<std::int64_t>::max();
        if (!out_.empty()) wake = out_.front().due;
        if (parser_.Held() > 0) wake = std::min(wake, lastArrival_ + kIdleNs);
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {-1, 0, 0}};
        if (client_ < 0) {
            fds[1] = {listenFd_, POLLIN, 0};
        } else if (net_.silentAccept) {
            fds[1] = {client_, POLLRDHUP, 0};  // only its going away is noticed
        } else {
            // Reading stops while unsent_ is full, so a client that never reads is held back by
            // its own socket buffers.
            short events = unsent_.size() < kMaxUnsent ? POLLIN : 0;
            if (!unsent_.empty()) events |= POLLOUT;
            fds[1] = {client_, events, 0};
        }
        int timeoutMs = -1;
        if (wake != std::numeric_limits<std::int64_t>::max()) {
            // Rounds up to whole milliseconds, e.g. 1.2 ms left gives 2, so poll does not wake
            // just before the due time and spin.
            timeoutMs = static_cast<int>(std::max<std::int64_t>(0, (wake - NowNs() + 999'999) / 1'000'000));
        }
        if (poll(fds, 2, timeoutMs) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "ulxreader-sim: poll failed: %s\n", std::strerror(errno));
            return 1;
        }
        // The signalfd comes first: any readiness on it ends the run with status 0, even while
        // replies are still queued.
        if (fds[0].revents != 0) {
            signalfd_siginfo info{};
            if (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                Log("stopped by signal " + std::to_string(info.ssi_signo));
            }
            if (client_ >= 0) close(client_);
            close(listenFd_);
            return 0;
        }
        if (client_ < 0) {
            if (fds[1].revents & POLLIN) Accept();
            continue;
        }
        if (net_.silentAccept) {
            if (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) Drop("client gone");
            continue;
        }
        // POLLHUP and POLLERR also lead to a read, so that recv reports the close and Drop runs.
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadClient()) Drop("client gone");
    }
}

}  // namespace

// Run is entered only when Listen succeeded; otherwise Listen's status of 1 is returned.
int RunNetwork(const SimConfig& config, int signalFd, const LogLine& log) {
    NetSimulator sim(config, signalFd, log);
    const int status = sim.Listen();
    return status != 0 ? status : sim.Run();
}

}  // namespace ulxsim
