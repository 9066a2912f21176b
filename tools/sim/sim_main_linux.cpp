// ulxreader-sim: a simulated reader on a pseudo-terminal (or, with --tcp or
// --rfc2217, on a TCP socket: sim_net_linux.cpp).
//
// One thread, one ppoll loop: the pty master, a signalfd for SIGINT/SIGTERM/
// SIGHUP, and (while no peer has the terminal open) an inotify watch that
// says when one opens it. With --baud every byte is timed as on a real line:
// a request counts as arrived when its last byte would have crossed the wire,
// and reply bytes go out one character time apart on an absolute schedule, so
// late wake-ups don't add up.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "sim_behaviour.h"
#include "sim_frame.h"
#include "sim_net.h"
#include "tool_text.h"

namespace {

using ulxsim::Frame;
using ulxsim::SimConfig;

// Held bytes that are not a frame yet are resolved after this much silence,
// the same quiet spell that ends a piece on the library's side.
constexpr std::int64_t kIdleNs = 50'000'000;

// A peer that writes requests and never reads the replies must not make us
// queue without end: past this many bytes of queued requests and replies we
// stop reading, so its writes block as on a line whose buffers are full.
constexpr std::size_t kMaxBacklog = 64 * 1024;

// On a paced line, input is taken no further ahead of the wire than this, so
// a fast writer is held to the line's speed instead of being read ahead.
constexpr std::int64_t kReadAheadNs = 50'000'000;

std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

class Log {
public:
    explicit Log(bool on) : on_(on) {}

    void Bytes(const char* what, const std::vector<std::uint8_t>& bytes) const {
        if (!on_) return;
        Line("%s %s", what, ulxtools::SpacedHex(bytes.data(), bytes.size()).c_str());
    }

    void Line(const char* format, ...) const __attribute__((format(printf, 2, 3))) {
        if (!on_) return;
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm local{};
        localtime_r(&ts.tv_sec, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
        std::fprintf(stderr, "%s.%03ld ", stamp, ts.tv_nsec / 1'000'000);
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fputc('\n', stderr);
    }

private:
    bool on_;
};

struct Pty {
    int master = -1;
    std::string path;
};

bool OpenPty(Pty& pty, std::string& error) {
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) {
        error = std::string("can't open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[128];
    termios tio{};
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0 ||
        fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK) != 0 || tcgetattr(m, &tio) != 0) {
        error = std::string("can't set up the pseudo-terminal: ") + std::strerror(errno);
        close(m);
        return false;
    }
    // Raw from the start: no echo of replies back to us, no CR/LF rewriting,
    // no signal characters, until whoever opens the other end sets its own.
    cfmakeraw(&tio);
    if (tcsetattr(m, TCSANOW, &tio) != 0) {
        error = std::string("can't set the pseudo-terminal raw: ") + std::strerror(errno);
        close(m);
        return false;
    }
    pty.master = m;
    pty.path = name;
    return true;
}

class Simulator {
public:
    Simulator(const SimConfig& config, Pty& pty, int signalFd, int watchFd)
        : config_(config),
          responder_(config),
          log_(config.verbose),
          pty_(pty),
          signalFd_(signalFd),
          watchFd_(watchFd),
          charNs_(ulxsim::CharTimeNs(config.baud)) {}

    int Run();

private:
    struct Chunk {  // bytes read together; byte k is in at start + (k+1) character times
        std::uint64_t firstPos;
        std::size_t count;
        std::int64_t start;
    };
    struct Pending {
        Frame frame;
        std::vector<std::uint8_t> raw;
        std::int64_t due;
    };
    struct Outgoing {
        std::int64_t start;
        std::vector<std::uint8_t> bytes;
        std::size_t sent = 0;
    };

    void ReadInput();
    void TakeFrames();
    std::int64_t ArrivalOf(std::uint64_t pos) const;
    void AnswerDue(std::int64_t now);
    bool WriteDue(std::int64_t now);
    std::int64_t NextByteDue(const Outgoing& o) const {
        return o.start + static_cast<std::int64_t>(o.sent + 1) * charNs_;
    }
    void PeerGone();
    void WatchEvents();
    void ForgetPeer();
    bool PeerHungUp() const;
    std::size_t Backlog() const;
    bool DrainWatch() const;

    const SimConfig& config_;
    ulxsim::Responder responder_;
    Log log_;
    Pty& pty_;
    int signalFd_;
    int watchFd_;
    std::int64_t charNs_;

    ulxsim::FrameParser parser_;
    std::deque<Chunk> chunks_;
    std::uint64_t streamPos_ = 0;
    std::int64_t rxFree_ = 0;       // when the incoming line is next idle
    std::int64_t lastArrival_ = 0;  // when the last byte held came in
    std::int64_t txFree_ = 0;       // when the outgoing line is next idle
    std::deque<Pending> pending_;
    std::deque<Outgoing> out_;
    bool waitWritable_ = false;
    bool peerGone_ = false;
    bool hangUp_ = false;
};

std::int64_t Simulator::ArrivalOf(std::uint64_t pos) const {
    for (const Chunk& c : chunks_) {
        if (pos >= c.firstPos && pos < c.firstPos + c.count) {
            return c.start + static_cast<std::int64_t>(pos - c.firstPos + 1) * charNs_;
        }
    }
    return NowNs();
}

void Simulator::TakeFrames() {
    while (true) {
        std::optional<Frame> f = parser_.Next();
        const std::vector<std::uint8_t> skipped = parser_.TakeSkipped();
        if (!skipped.empty()) log_.Bytes("rx skipped", skipped);
        if (!f) break;
        pending_.push_back({std::move(*f), parser_.LastRaw(), ArrivalOf(parser_.Consumed() - 1)});
    }
    while (!chunks_.empty() &&
           chunks_.front().firstPos + chunks_.front().count <= parser_.Consumed()) {
        chunks_.pop_front();
    }
}

void Simulator::ReadInput() {
    std::uint8_t buffer[4096];
    while (true) {
        const ssize_t n = read(pty_.master, buffer, sizeof buffer);
        if (n > 0) {
            const std::int64_t now = NowNs();
            const std::int64_t start = std::max(now, rxFree_);
            chunks_.push_back({streamPos_, static_cast<std::size_t>(n), start});
            streamPos_ += static_cast<std::uint64_t>(n);
            rxFree_ = start + n * charNs_;
            lastArrival_ = charNs_ ? rxFree_ : start;
            parser_.Feed(buffer, static_cast<std::size_t>(n));
            TakeFrames();
            if (Backlog() > kMaxBacklog || (charNs_ != 0 && rxFree_ > now + kReadAheadNs)) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        // End of file or EIO: the peer closed its end.
        PeerGone();
        return;
    }
}

void Simulator::AnswerDue(std::int64_t now) {
    while (!pending_.empty() && pending_.front().due <= now) {
        Pending p = std::move(pending_.front());
        pending_.pop_front();
        log_.Bytes("rx", p.raw);
        const ulxsim::ReplyPlan plan = responder_.Answer(p.frame);
        if (plan.bursts.empty() && !plan.hangUp) log_.Line("no reply");
        std::int64_t t = std::max(p.due, txFree_);
        for (const ulxsim::Burst& b : plan.bursts) {
            t += static_cast<std::int64_t>(b.gapMs) * 1'000'000;
            out_.push_back({t, b.bytes});
            t += static_cast<std::int64_t>(b.bytes.size()) * charNs_;
        }
        txFree_ = t;
        if (plan.hangUp) {
            // The line goes down once what is queued has gone out.
            log_.Line("hanging up at request %lld", responder_.Requests());
            hangUp_ = true;
            pending_.clear();
            return;
        }
    }
}

bool Simulator::WriteDue(std::int64_t now) {
    while (!out_.empty() && !waitWritable_) {
        Outgoing& o = out_.front();
        std::size_t due = 0;
        if (now >= o.start) {
            due = charNs_ == 0 ? o.bytes.size()
                               : std::min<std::size_t>(o.bytes.size(),
                                                       static_cast<std::size_t>((now - o.start) / charNs_));
        }
        if (due <= o.sent) return true;
        if (o.sent == 0) log_.Bytes("tx", o.bytes);
        const ssize_t n = write(pty_.master, o.bytes.data() + o.sent, due - o.sent);
        if (n > 0) {
            o.sent += static_cast<std::size_t>(n);
            if (o.sent == o.bytes.size()) out_.pop_front();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            waitWritable_ = true;
            return true;
        }
        return false;
    }
    return true;
}

std::size_t Simulator::Backlog() const {
    std::size_t bytes = parser_.Held();
    for (const Pending& p : pending_) bytes += p.raw.size();
    for (const Outgoing& o : out_) bytes += o.bytes.size() - o.sent;
    return bytes;
}

bool Simulator::PeerHungUp() const {
    pollfd p{pty_.master, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

// Reads every queued event; true if one of them was a close.
bool Simulator::DrainWatch() const {
    alignas(inotify_event) char events[4096];
    bool closed = false;
    ssize_t n;
    while ((n = read(watchFd_, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_Q_OVERFLOW)) closed = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return closed;
}

// Whatever was held, due or queued belonged to the peer that went away; a
// reply still on its way must not reach the next one. Flushing the master's
// output drops replies already waiting in the terminal; its input (requests
// not read yet) is dropped only while nobody has the line open, since a new
// peer's request may already be among it.
void Simulator::ForgetPeer() {
    if (!peerGone_) log_.Line("peer closed the line");
    parser_.Reset();
    chunks_.clear();
    pending_.clear();
    out_.clear();
    waitWritable_ = false;
    tcflush(pty_.master, PeerHungUp() ? TCIOFLUSH : TCOFLUSH);
}

void Simulator::PeerGone() {
    ForgetPeer();
    DrainWatch();
    // Someone may have opened the line again already.
    peerGone_ = PeerHungUp();
    if (!peerGone_) log_.Line("peer opened the line");
}

// Opens and closes of the terminal. A close while a peer is on the line means
// that peer left, even when another opened it again before we looked. (An
// opener turned away by the peer's lock still counts; that costs the peer at
// most a reply in flight.)
void Simulator::WatchEvents() {
    const bool wasGone = peerGone_;
    const bool left = DrainWatch() && !wasGone;
    if (left) ForgetPeer();
    peerGone_ = PeerHungUp();
    if ((wasGone || left) && !peerGone_) log_.Line("peer opened the line");
}

int Simulator::Run() {
    while (true) {
        const std::int64_t now = NowNs();
        AnswerDue(now);
        if (!WriteDue(now)) PeerGone();
        if (hangUp_ && out_.empty()) {
            log_.Line("hung up after %lld requests", responder_.Requests() - 1);
            close(pty_.master);
            pty_.master = -1;
            return 0;
        }
        if (parser_.Held() > 0 && now >= lastArrival_ + kIdleNs) {
            parser_.Idle();
            TakeFrames();
        }

        std::int64_t wake = std::numeric_limits<std::int64_t>::max();
        if (!pending_.empty()) wake = std::min(wake, pending_.front().due);
        if (!out_.empty() && !waitWritable_) wake = std::min(wake, NextByteDue(out_.front()));
        if (parser_.Held() > 0) wake = std::min(wake, lastArrival_ + kIdleNs);
        const bool readAhead = charNs_ != 0 && rxFree_ > now + kReadAheadNs;
        if (readAhead) wake = std::min(wake, rxFree_ - kReadAheadNs);
        const bool readPaused = readAhead || Backlog() > kMaxBacklog;

        // A paused read still hears a hang-up: poll reports it whatever is asked.
        short masterEvents = readPaused ? 0 : POLLIN;
        if (waitWritable_) masterEvents |= POLLOUT;
        pollfd fds[3] = {{signalFd_, POLLIN, 0}, {watchFd_, POLLIN, 0}, {pty_.master, masterEvents, 0}};
        // While nobody has the terminal open the master reports a hang-up
        // without end; only the watch says when that changes.
        const nfds_t count = peerGone_ ? 2 : 3;
        timespec timeout{};
        const timespec* limit = nullptr;
        if (wake != std::numeric_limits<std::int64_t>::max()) {
            const std::int64_t left = std::max<std::int64_t>(0, wake - NowNs());
            timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
            limit = &timeout;
        }
        if (ppoll(fds, count, limit, nullptr) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "ulxreader-sim: poll failed: %s\n", std::strerror(errno));
            return 1;
        }
        if (fds[0].revents != 0) {
            signalfd_siginfo info{};
            if (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                log_.Line("stopped by signal %u", info.ssi_signo);
            }
            return 0;
        }
        if (fds[1].revents != 0) {
            WatchEvents();
            continue;
        }
        if (count < 3) continue;
        if (fds[2].revents & POLLOUT) waitWritable_ = false;
        if (fds[2].revents & (POLLHUP | POLLERR)) {
            // Nobody has the terminal open any more: what it sent last can't
            // be answered.
            PeerGone();
        } else if ((fds[2].revents & POLLIN) && !readPaused) {
            ReadInput();
        }
    }
}

// A reply script. Only a regular file of sensible size is one: a folder
// would read as an empty script, a FIFO could block the start for ever, and a
// device like /dev/zero never ends.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
    constexpr off_t kMaxScript = 1 << 20;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("can't read the file: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        error = std::string("can't read the file: ") + std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        error = "can't read the file: it is a folder";
    } else if (!S_ISREG(st.st_mode)) {
        error = "can't read the file: not a regular file";
    } else if (st.st_size > kMaxScript) {
        error = "can't read the file: over 1 MiB, too large for a reply script";
    } else {
        text.assign(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = std::string("can't read the file: ") + std::strerror(errno);
                break;
            }
            got += static_cast<std::size_t>(n);
            if (n == 0 || got == text.size()) {
                text.resize(got);  // a file that shrank meanwhile
                ok = true;
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    SimConfig config;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ulxsim::ParseOutcome parsed = ulxsim::ParseSimArgs(args, ReadWholeFile, config);
    switch (parsed.what) {
        case ulxsim::ParseOutcome::kHelp:
            std::fputs(ulxsim::SimUsage(), stdout);
            return 0;
        case ulxsim::ParseOutcome::kVersion:
            std::printf("ulxreader-sim %s\n", ULX_TOOLS_VERSION);
            return 0;
        case ulxsim::ParseOutcome::kError:
            std::fprintf(stderr, "ulxreader-sim: %s\n\n%s", parsed.error.c_str(), ulxsim::SimUsage());
            return 2;
        case ulxsim::ParseOutcome::kRun:
            break;
    }

    // Whoever started us may stop reading our output; that must not kill us.
    signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &stops, nullptr) != 0) return 1;
    const int signalFd = signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        std::fprintf(stderr, "ulxreader-sim: signalfd: %s\n", std::strerror(errno));
        return 1;
    }
    // Character times at high baud rates are tens of microseconds; the
    // default 50 us timer slack would stretch every one of them.
    if (config.baud > 0) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    if (config.net.protocol != ulxsim::NetConfig::kNone) {
        const Log log(config.verbose);
        const int status = ulxsim::RunNetwork(config, signalFd,
                                              [&log](const std::string& line) { log.Line("%s", line.c_str()); });
        close(signalFd);
        return status;
    }

    Pty pty;
    std::string error;
    if (!OpenPty(pty, error)) {
        std::fprintf(stderr, "ulxreader-sim: %s\n", error.c_str());
        return 1;
    }
    const int watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchFd < 0 || inotify_add_watch(watchFd, pty.path.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        std::fprintf(stderr, "ulxreader-sim: can't watch %s: %s\n", pty.path.c_str(),
                     std::strerror(errno));
        return 1;
    }

    std::printf("%s\nULXREADER_COM_MAP=%d=%s\n", pty.path.c_str(), config.port, pty.path.c_str());
    std::fflush(stdout);
    Log(config.verbose).Line("answering on %s as port %d, %s", pty.path.c_str(), config.port,
                             config.baud > 0 ? "paced" : "not paced");

    Simulator sim(config, pty, signalFd, watchFd);
    const int status = sim.Run();
    if (pty.master >= 0) close(pty.master);
    close(watchFd);
    close(signalFd);
    return status;
}
