// The serial transport through termios and poll.
#include "com_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "../result_codes.h"
#include "com_map_source.h"
#include "read_pieces.h"

namespace ulx {

struct ComReader::State {
    int fd = -1;
    // Nanoseconds one character (start, 8 data, stop bits) takes on the line.
    std::int64_t charNs = 0;
    // Set by Write and Purge: a reply takes a round trip, so the next Read
    // waits for input before its first read call instead of reading nothing.
    bool inputEmpty = false;
    // When (monotonic nanoseconds) the last request has left the line; 0 once
    // a Read has counted from it.
    std::int64_t requestGoneAt = 0;
    // Bytes read from the line that no Read has taken yet: held[heldAt,
    // heldEnd). A frame is the most one exchange asks for.
    std::uint8_t held[kMaxFrame];
    int heldAt = 0;
    int heldEnd = 0;
};

namespace {

using serial_ports::ReadPieces;

speed_t SpeedFor(int setting) {
    switch (setting) {
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B0;
    }
}

ReadPieces::Nanos Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// poll's millisecond timeout for a wait until a time: rounded up, so a wake-up
// never comes early and turns into a second wait for the same moment.
int MillisUntil(ReadPieces::Nanos until, ReadPieces::Nanos now) {
    if (until <= now) return 0;
    const ReadPieces::Nanos ms = (until - now + 999'999) / 1'000'000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Exclusive use, raw 8N1 at the speed, reads that never block; then read back,
// since tcsetattr reports success when any one of the changes took.
bool SetUpLine(int fd, speed_t speed) {
    // flock holds between any two openers, root included; TIOCEXCL also stops
    // programs that don't take the lock (though not root).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    if (::ioctl(fd, TIOCEXCL) != 0) return false;

    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    // Raw: no byte of a binary frame may be translated, swallowed or taken as
    // a signal or as XON/XOFF (Linux starts terminals with IXON on). Hardware
    // flow control, input XON/XOFF and the modem-line settings stay as found.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    // The receiver on, and the carrier line ignored, as a COM port has them.
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;

    termios back{};
    if (::tcgetattr(fd, &back) != 0) return false;
    return ::cfgetospeed(&back) == speed && ::cfgetispeed(&back) == speed &&
           (back.c_cflag & (CSIZE | PARENB | CSTOPB)) == CS8 &&
           (back.c_lflag & ICANON) == 0 && (back.c_iflag & IXON) == 0;
}

}  // namespace

ComReader::ComReader() : state_(std::make_unique<State>()) {}

ComReader::~ComReader() = default;

bool ComReader::IsOpen() const { return state_->fd >= 0; }

int ComReader::Open(int port, int setting) {
    const speed_t speed = SpeedFor(setting);
    if (speed == B0) return kParam;  // refused before anything is looked up or opened
    if (IsOpen()) return kOpenReader;

    // Read at every Open, so a host (or a test) may change it while loaded.
    const auto map = serial_ports::CurrentComMap();
    const auto path = serial_ports::DevicePathForPort(port, map);
    if (!path) return kOpenReader;

    const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kOpenReader;
    if (!SetUpLine(fd, speed)) {
        ::close(fd);  // also drops the lock if it was taken
        return kOpenReader;
    }
    state_->fd = fd;
    state_->charNs = 10'000'000'000LL / setting;
    state_->heldAt = state_->heldEnd = 0;
    state_->requestGoneAt = 0;
    state_->inputEmpty = false;
    return kSucceed;
}

int ComReader::Read(std::uint8_t* buffer, int count, int timeout) {
    if (!IsOpen()) return kDataIn;
    if (count <= 0) return 0;

    const ReadPieces::Nanos start = Now();
    ReadPieces pieces(count, timeout, start, state_->requestGoneAt);
    state_->requestGoneAt = 0;
    if (state_->heldAt < state_->heldEnd) {
        // What the last read call brought beyond its Read: it was on the line
        // before anything still there, so it comes first.
        const int take = std::min(count, state_->heldEnd - state_->heldAt);
        std::memcpy(buffer, state_->held + state_->heldAt, static_cast<std::size_t>(take));
        state_->heldAt += take;
        pieces.Received(take, start);
        if (pieces.Complete()) return count;
    }
    state_->heldAt = state_->heldEnd = 0;

    // Something may be waiting (the rest of a reply whose head the last Read
    // took): read before waiting. Poll tells the same, at one call more.
    bool tryRead = !state_->inputEmpty;
    state_->inputEmpty = false;
    bool pollSaidReadable = false;
    for (;;) {
        if (tryRead) {
            // While less than a frame is wanted, take up to a frame: a reply
            // read whole with its head costs one call instead of two.
            const int wanted = pieces.Wanted();
            const bool hold = wanted < kMaxFrame;
            std::uint8_t* into = hold ? state_->held : buffer + pieces.Total();
            const ssize_t got = ::read(state_->fd, into, hold ? sizeof state_->held : static_cast<std::size_t>(wanted));
            if (got > 0) {
                int used = static_cast<int>(got);
                if (hold) {
                    used = std::min(used, wanted);
                    std::memcpy(buffer + pieces.Total(), state_->held, static_cast<std::size_t>(used));
                    if (used < got) {
                        state_->heldAt = used;
                        state_->heldEnd = static_cast<int>(got);
                    }
                }
                pieces.Received(used, Now());
                if (pieces.Complete()) return count;
            } else if (got == 0) {
                // With VMIN = VTIME = 0 an empty line reads as 0; after poll said
                // readable, 0 means the other end is gone.
                if (pollSaidReadable) return kDataIn;
            } else if (errno != EAGAIN && errno != EINTR) {
                return kDataIn;  // EIO: the device went away
            }
        }

        const ReadPieces::Next next = pieces.WhenIdle(Now());
        if (next.kind == ReadPieces::Next::kTimedOut) return kReadTimeout;
        const int waitMs = next.kind == ReadPieces::Next::kWaitForever
                               ? -1
                               : MillisUntil(next.until, Now());
        pollfd p{state_->fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0) {
            if (errno != EINTR) return kDataIn;
            tryRead = pollSaidReadable = false;
        } else if (ready == 0) {
            tryRead = pollSaidReadable = false;  // a deadline or a silence came
        } else if ((p.revents & POLLIN) != 0) {
            // Read what is left even on a hang-up; the read then reports it.
            tryRead = pollSaidReadable = true;
        } else {
            return kDataIn;  // POLLHUP, POLLERR or POLLNVAL with nothing to read
        }
    }
}

int ComReader::Write(const std::uint8_t* buffer, int count, int timeout) {
    if (!IsOpen()) return kDataOut;
    state_->inputEmpty = true;
    state_->requestGoneAt = 0;
    int total = 0;
    // Each request for the remainder gets a full wait of its own.
    ReadPieces::Nanos deadline = timeout < 0 ? -1 : Now() + ReadPieces::Nanos{timeout} * 1'000'000;
    while (total < count) {
        const ssize_t sent = ::write(state_->fd, buffer + total, static_cast<std::size_t>(count - total));
        if (sent > 0) {
            total += static_cast<int>(sent);
            if (timeout >= 0) {
                const ReadPieces::Nanos now = Now();
                deadline = now + ReadPieces::Nanos{timeout} * 1'000'000;
                // write returns once the bytes are queued; at 9600 baud a
                // 506-byte request then takes over half a second to go out,
                // which must not come off the reply's wait. Counted from the
                // last queueing, so it never ends too early.
                state_->requestGoneAt = now + ReadPieces::Nanos{total} * state_->charNs;
            }
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // A write that takes nothing and reports no error would only repeat.
        if (sent == 0 || errno != EAGAIN) return kDataOut;

        // The output queue is full: wait for room, within the timeout.
        const int waitMs = timeout < 0 ? -1 : MillisUntil(deadline, Now());
        pollfd p{state_->fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0) {
            if (errno != EINTR) return kDataOut;
        } else if (ready == 0) {
            return kWriteTimeout;
        } else if ((p.revents & POLLOUT) == 0) {
            return kDataOut;  // hang-up or error
        }
    }
    return count;
}

void ComReader::Close() {
    if (!IsOpen()) return;
    // A pty keeps its exclusive flag while its other end is open; clear it so
    // a later opener is not refused for nothing.
    ::ioctl(state_->fd, TIOCNXCL);
    ::close(state_->fd);  // releases the lock with the descriptor
    state_->fd = -1;
}

int ComReader::Purge() {
    if (IsOpen()) ::tcflush(state_->fd, TCIOFLUSH);
    // Bytes already read are as stale as those the flush dropped.
    state_->heldAt = state_->heldEnd = 0;
    state_->requestGoneAt = 0;
    state_->inputEmpty = true;
    return kSucceed;
}

}  // namespace ulx
