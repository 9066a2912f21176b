// The serial transport against real pseudo-terminals: line settings, exclusive
// opening (also from a second process), reads timed in pieces, writes, purge.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>

#include <climits>
#include <cstdio>
#include <fstream>

#include "hex.h"
#include "pty_pair.h"
#include "result_codes.h"
#include "serial/com_reader.h"

// Handed to posix_spawn so the helper child inherits the test's environment, ULXREADER_COM_MAP
// included; without it the child's port numbers would name no device.
extern char** environ;

using ulx::ComReader;
using ulx::testing::ElapsedMs;
using ulx::testing::Pattern;
using ulx::testing::PtyPair;
using ulx::testing::ScopedEnv;
using ulx::testing::Step;
using ulx::testing::ToHex;

namespace {

// Port numbers outside the bands, so nothing but the map can make them name
// a device: a mistake here can never reach a real serial port.
constexpr int kPort = 98;
// A second number for the same slave, so tests can show that the lock follows the device rather
// than the number.
constexpr int kOtherPort = 0;

class ComReaderOnPty : public ::testing::Test {
protected:
    // The map is set here, with pty_ already made, because both entries need its slave path. map_
    // is optional so it can be filled after construction.
    void SetUp() override {
        map_.emplace("ULXREADER_COM_MAP", std::to_string(kPort) + "=" + pty_.SlavePath() + ";" +
                                              std::to_string(kOtherPort) + "=" + pty_.SlavePath());
    }
    void TearDown() override {
        pty_.Join();
        reader_.Close();
    }

    // Whether anyone holds the port's lock.
    bool Locked() const {
        // Opens the slave a second time and tries a non-blocking exclusive flock. flock locks
        // conflict between separate opens even within one process, so a refusal means the reader
        // or another process holds the port.
        const int fd = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // A slave that can't be opened counts as locked, so the checks that expect a free port
        // fail rather than pass.
        if (fd < 0) return true;
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return locked;
    }

    PtyPair pty_;
    std::optional<ScopedEnv> map_;
    ComReader reader_;
};

TEST_F(ComReaderOnPty, OpensRawEightNoneOneAtEachRateKeepingFlowControl) {
    const struct {
        int baud;
        speed_t speed;
    } rates[] = {{9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    for (const auto& r : rates) {
        // The line as some earlier user left it: cooked, two stop bits,
        // hardware flow control on.
        termios before{};
        ASSERT_EQ(::tcgetattr(pty_.Slave(), &before), 0);
        before.c_cflag |= CRTSCTS | CSTOPB;
        before.c_iflag |= ICRNL | IXON;
        before.c_lflag |= ICANON | ECHO | ISIG;
        before.c_oflag |= OPOST;
        ASSERT_EQ(::tcsetattr(pty_.Slave(), TCSANOW, &before), 0);

        ComReader reader;
        // A fresh reader on each pass opens the line left dirty above, so every rate is checked
        // against leftover settings.
        ASSERT_EQ(reader.Open(kPort, r.baud), 0) << r.baud;
        EXPECT_TRUE(reader.IsOpen());
        termios t{};
        ASSERT_EQ(::tcgetattr(pty_.Slave(), &t), 0);
        EXPECT_EQ(::cfgetospeed(&t), r.speed) << r.baud;
        EXPECT_EQ(::cfgetispeed(&t), r.speed) << r.baud;
        // Masking size, parity and stop bits together must leave CS8 alone: eight data bits, no
        // parity and one stop bit, which undoes the CSTOPB set above.
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8)) << r.baud;
        EXPECT_NE(t.c_cflag & CRTSCTS, 0u) << "flow control stays as found";
        EXPECT_NE(t.c_cflag & CREAD, 0u);
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP | INLCR | IGNCR), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // With VMIN and VTIME both 0, a read returns at once with whatever is waiting, so timing
        // the waits is left to the reader.
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        EXPECT_TRUE(Locked());
        reader.Close();
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_FALSE(Locked()) << "Close gives the port back";
    }
}

TEST_F(ComReaderOnPty, RefusesOtherSettingsBeforeOpeningAnything) {
    // Rates outside the five accepted ones: near misses such as 9601, zero, negatives and INT_MIN.
    // None may leave a lock behind, which shows the check runs before the device is touched.
    for (int baud : {4800, 230400, 0, -9600, 9601, 1200, INT_MIN}) {
        EXPECT_EQ(reader_.Open(kPort, baud), ulx::kParam) << baud;
        EXPECT_FALSE(reader_.IsOpen());
        EXPECT_FALSE(Locked()) << baud;
    }
}

// Every case gives kOpenReader and leaves the reader closed: unmapped numbers under an empty map,
// a missing path, and paths that exist but have no terminal settings.
TEST(ComReader, NumbersAndPathsThatNameNoTerminalGiveOpenReader) {
    char file[] = "/tmp/ulx-plain-XXXXXX";
    // mkstemp fills in the XXXXXX and creates the file; only its path is used, so the descriptor
    // is closed at once.
    const int fd = ::mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const struct {
        std::string map;
        int port;
    } cases[] = {
        {"", 0},  {"", 97}, {"", 99}, {"", -1}, {"", INT_MIN},
        {"0=/nonexistent/ulx-port", 0},
        {std::string("0=") + file, 0},  // a plain file: no line settings
        {"0=/dev/null", 0},             // a device, but no terminal
    };
    for (const auto& c : cases) {
        ScopedEnv map("ULXREADER_COM_MAP", c.map);
        ComReader reader;
        EXPECT_EQ(reader.Open(c.port, 9600), ulx::kOpenReader) << c.map << " port " << c.port;
        EXPECT_FALSE(reader.IsOpen());
    }
    ::unlink(file);
}

TEST_F(ComReaderOnPty, ASecondOpenerInThisProcessIsRefused) {
    ASSERT_EQ(reader_.Open(kPort, 9600), 0);
    ComReader second;
    // Refused under the other number too, which ties the lock to the device rather than to the
    // number.
    EXPECT_EQ(second.Open(kOtherPort, 115200), ulx::kOpenReader) << "same device, other number";
    EXPECT_EQ(second.Open(kPort, 9600), ulx::kOpenReader);
    EXPECT_FALSE(second.IsOpen());
    reader_.Close();
    EXPECT_EQ(second.Open(kOtherPort, 115200), 0) << "free again after Close";
    second.Close();
}

// The helper program as a child with pipes to its standard input and output;
// killed and reaped whatever happens to the test.
class Holder {
public:
    // Spawns SERIAL_PORT_HOLDER with port, baud and mode as arguments, its standard input fed from
    // toChild_ and its output read through fromChild_. Both pipes are O_CLOEXEC, so the child
    // keeps only the two ends dup2 gives it. The parent closes those ends, so closing toChild_ is
    // an end of input the child can see.
    Holder(int port, int baud, const char* mode) {
        int in[2], out[2];
        // If a pipe can't be made, nothing is spawned and Started stays false.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string portText = std::to_string(port), baudText = std::to_string(baud);
        char* argv[] = {const_cast<char*>(SERIAL_PORT_HOLDER), portText.data(),
                        baudText.data(), const_cast<char*>(mode), nullptr};
        // A failed spawn leaves pid_ at -1; the pipe ends are still kept, and Started reports
        // false through pid_.
        if (posix_spawn(&pid_, SERIAL_PORT_HOLDER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = ::fdopen(out[0], "r");
    }
    ~Holder() {
        // Closing the child's input first is what lets a holding child end on its own.
        if (toChild_ >= 0) ::close(toChild_);
        if (fromChild_ != nullptr) std::fclose(fromChild_);
        if (pid_ > 0) {
            int status = 0;
            // A well child ends when its input closes; give it a moment first.
            for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
            // A child still running after about 2 s of polls, 200 of them 10 ms apart, is killed
            // and then reaped with a blocking wait.
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
    }
    // The open result the child printed.
    int Result() {
        // 12345 is what Result gives when no number could be read, whether from a dead child or
        // from garbled output.
        int value = 12345;
        if (fromChild_ == nullptr || std::fscanf(fromChild_, "%d", &value) != 1) return 12345;
        return value;
    }
    // Lets a holding child go and waits for its exit status.
    int Finish() {
        ::close(toChild_);
        toChild_ = -1;
        int status = 0;
        // A blocking wait for the exit. pid_ becomes -1 afterwards so the destructor doesn't wait
        // on it again. A failed wait or an exit by signal gives -1.
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Both a child and a stream from its output are needed before Result can mean anything.
    bool Started() const { return pid_ > 0 && fromChild_ != nullptr; }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    FILE* fromChild_ = nullptr;
};

TEST_F(ComReaderOnPty, ASecondProcessIsRefusedEitherWay) {
    ASSERT_EQ(reader_.Open(kPort, 9600), 0);
    {
        Holder other(kOtherPort, 9600, "try");
        ASSERT_TRUE(other.Started());
        EXPECT_EQ(other.Result(), ulx::kOpenReader);
        // The child is expected to exit 0 even after a refused open.
        EXPECT_EQ(other.Finish(), 0);
    }
    reader_.Close();

    Holder holder(kPort, 19200, "hold");
    ASSERT_TRUE(holder.Started());
    // Reading the result first makes sure the child holds the port before this process tries to
    // open it.
    ASSERT_EQ(holder.Result(), 0);
    ComReader here;
    EXPECT_EQ(here.Open(kPort, 9600), ulx::kOpenReader);
    EXPECT_EQ(holder.Finish(), 0);
    EXPECT_EQ(here.Open(kPort, 9600), 0) << "free once the other process let go";
    here.Close();
}

// One Read against a device that plays its part on the master.
struct ReadCase {
    const char* name;
    std::vector<Step> before;  // sent, and arrived, before Read starts
    std::vector<Step> during;  // played from when Read starts
    int count;
    int timeout;
    int expect;         // the count, or a result code
    // Loose bounds: minMs sits a few ms below the sum of the gaps the bytes need, such as 35 for
    // the first case's two 20 ms gaps, and maxMs leaves room for a slow machine.
    int minMs, maxMs;   // loose bounds on how long the Read took
    int leftover = 0;   // bytes that must still be waiting after it
};

// One byte per step from Pattern(bytes), the first sent at once and each later one gapMs after the
// one before. Trickle(5, 30) spans 120 ms, hence the 115 ms lower bound below, and Trickle(15, 30)
// needs 420 ms, past a 200 ms timeout.
std::vector<Step> Trickle(int bytes, int gapMs) {
    std::vector<Step> steps;
    const auto all = Pattern(bytes);
    for (int i = 0; i < bytes; ++i) steps.push_back({i == 0 ? 0 : gapMs, {all[static_cast<std::size_t>(i)]}});
    return steps;
}

// Cuts a single Pattern of the total size into consecutive steps, so the bytes of all chunks, read
// in order, equal Pattern(count) and a leftover check can continue it. For example, {{0, 40}, {20,
// 60}, {20, 50}} sends bytes 0 to 39 at once, 40 to 99 20 ms later, and 100 to 149 20 ms after
// that.
std::vector<Step> Chunks(std::initializer_list<std::pair<int, int>> gapAndSize) {
    std::vector<Step> steps;
    int total = 0;
    for (const auto& [gap, size] : gapAndSize) total += size;
    const auto all = Pattern(total);
    int at = 0;
    for (const auto& [gap, size] : gapAndSize) {
        steps.push_back({gap, std::vector<std::uint8_t>(all.begin() + at, all.begin() + at + size)});
        at += size;
    }
    return steps;
}

TEST_F(ComReaderOnPty, ReadsInPiecesWithinTheTimeout) {
    // With timeout 0, bytes already waiting are returned, but a partial count such as 5 of 10
    // gives kReadTimeout rather than a short read. A hang-up after 3 of 10 bytes gives kDataIn.
    const ReadCase cases[] = {
        {"bytes spread over several pieces", {}, Chunks({{0, 40}, {20, 60}, {20, 50}}), 150, 1000, 150, 35, 900},
        {"a 500-byte reply", {}, Chunks({{10, 500}}), 500, 1000, 500, 0, 900},
        {"more than a frame, in bursts", {}, Chunks({{0, 600}, {20, 100}}), 700, 1000, 700, 15, 900},
        {"a frame and more at once: the rest waits", {}, Chunks({{0, 530}}), 500, 1000, 500, 0, 900, 30},
        {"two bursts 80 ms apart: the silence ends a piece, the next waits afresh", {},
         Chunks({{0, 10}, {80, 10}}), 20, 200, 20, 75, 900},
        // The first piece ends by its silence at 50 ms; the second burst comes
        // after the timeout but inside the second piece's own wait.
        {"a second burst just past the timeout", {}, Chunks({{0, 10}, {205, 10}}), 20, 200, 20, 200, 900},
        {"already waiting, timeout 0", Chunks({{0, 100}}), {}, 100, 0, 100, 0, 500},
        {"partly waiting, timeout 0", Chunks({{0, 5}}), {}, 10, 0, ulx::kReadTimeout, 0, 500},
        {"silent peer, timeout 0", {}, {}, 10, 0, ulx::kReadTimeout, 0, 500},
        {"silent peer, timeout 200", {}, {}, 10, 200, ulx::kReadTimeout, 195, 1000},
        {"bytes trickling 30 ms apart past the timeout", {}, Trickle(15, 30), 15, 200,
         ulx::kReadTimeout, 195, 1000},
        {"bytes trickling 30 ms apart within the timeout", {}, Trickle(5, 30), 5, 1000, 5, 115, 900},
        {"two bytes of a longer reply leave the rest waiting", {}, Chunks({{0, 30}}), 2, 1000, 2, 0, 900, 28},
        {"timeout -1 waits for the bytes", {}, Chunks({{150, 4}}), 4, -1, 4, 145, 2000},
        {"the peer hangs up mid-read", {}, {{0, Pattern(3)}, {30, {}, true}}, 10, 2000, ulx::kDataIn, 25, 1500},
    };
    // Each case gets its own pty and its own map over the fixture's, so bytes left from one case
    // can't reach the next.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        ScopedEnv map("ULXREADER_COM_MAP", std::to_string(kPort) + "=" + pty.SlavePath());
        ComReader reader;
        ASSERT_EQ(reader.Open(kPort, 115200), 0);
        int sentBefore = 0;
        for (const Step& s : c.before) {
            pty.Send(s.bytes);
            sentBefore += static_cast<int>(s.bytes.size());
        }
        // The before bytes must have reached the slave when Read starts; otherwise they would race
        // with it like the during steps.
        ASSERT_TRUE(pty.WaitInput(sentBefore));

        pty.Play(c.during);
        // Sixteen spare bytes of 0xEE show whether Read wrote past count.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.count) + 16, 0xEE);
        const auto start = std::chrono::steady_clock::now();
        const int got = reader.Read(buffer.data(), c.count, c.timeout);
        const auto took = ElapsedMs(start);
        EXPECT_EQ(got, c.expect);
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        if (got > 0) {
            const auto want = Pattern(got);
            EXPECT_EQ(ToHex(buffer.data(), static_cast<std::size_t>(got)), ToHex(want));
            EXPECT_EQ(buffer[static_cast<std::size_t>(c.count)], 0xEE) << "nothing past the count";
        }
        // Join lets the rest of the played steps arrive before the leftover is read.
        pty.Join();
        if (c.leftover > 0) {
            std::vector<std::uint8_t> rest(static_cast<std::size_t>(c.leftover));
            EXPECT_EQ(reader.Read(rest.data(), c.leftover, 1000), c.leftover);
            // The leftover continues the same pattern, starting at byte count: for 530 sent and
            // 500 read, that is bytes 500 to 529.
            const auto all = Pattern(c.count + c.leftover);
            EXPECT_EQ(ToHex(rest), ToHex(all.data() + c.count, static_cast<std::size_t>(c.leftover)));
        }
        reader.Close();
    }
}

TEST_F(ComReaderOnPty, EveryByteValuePassesUntouchedBothWays) {
    // XON/XOFF, CR, LF, interrupt and erase characters, 0x00 and 0xFF among them.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(reader_.Open(kPort, 9600), 0);

    // 256 bytes go out first and are read back on the master; then the same 256 come back in
    // through the slave.
    ASSERT_EQ(reader_.Write(all.data(), 256, 1000), 256);
    EXPECT_EQ(ToHex(pty_.Receive(256)), ToHex(all));

    pty_.Send(all);
    std::vector<std::uint8_t> got(256);
    ASSERT_EQ(reader_.Read(got.data(), 256, 1000), 256);
    EXPECT_EQ(ToHex(got), ToHex(all));
}

TEST_F(ComReaderOnPty, WritesWholeOrTimesOutOrFails) {
    ASSERT_EQ(reader_.Open(kPort, 9600), 0);
    const auto frame = Pattern(600);
    EXPECT_EQ(reader_.Write(frame.data(), 600, 1000), 600);
    EXPECT_EQ(ToHex(pty_.Receive(600)), ToHex(frame));

    // Nobody reads the master: the line stops taking bytes.
    const std::vector<std::uint8_t> lots(1 << 20, 0x55);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reader_.Write(lots.data(), static_cast<int>(lots.size()), 200), ulx::kWriteTimeout);
    EXPECT_GE(ElapsedMs(start), 195);
    EXPECT_LE(ElapsedMs(start), 1000);
    start = std::chrono::steady_clock::now();
    // The line is still full from the write before, so a timeout of 0 gives kWriteTimeout almost
    // at once.
    EXPECT_EQ(reader_.Write(lots.data(), static_cast<int>(lots.size()), 0), ulx::kWriteTimeout);
    EXPECT_LE(ElapsedMs(start), 500);

    pty_.HangUp();
    // After a hang-up, a write fails with kDataOut instead of waiting out its 1000 ms.
    EXPECT_EQ(reader_.Write(frame.data(), 10, 1000), ulx::kDataOut);
}

TEST_F(ComReaderOnPty, PurgeDiscardsStaleInput) {
    ASSERT_EQ(reader_.Open(kPort, 9600), 0);
    pty_.Send(Pattern(40, 1));
    ASSERT_TRUE(pty_.WaitInput(40));
    // Purge empties what the slave had queued, as InputWaiting on the pty shows.
    EXPECT_EQ(reader_.Purge(), 0);
    EXPECT_EQ(pty_.InputWaiting(), 0);

    const auto fresh = Pattern(5, 9);
    pty_.Send(fresh);
    std::vector<std::uint8_t> got(5);
    // Only the fresh bytes are read after the purge, none of the 40 sent before it.
    ASSERT_EQ(reader_.Read(got.data(), 5, 1000), 5);
    EXPECT_EQ(ToHex(got), ToHex(fresh));

    // Bytes already taken off the line past a Read are stale after a purge
    // just the same: the head of a reply read whole, then a purge.
    pty_.Send(Pattern(30, 3));
    ASSERT_TRUE(pty_.WaitInput(30));
    ASSERT_EQ(reader_.Read(got.data(), 2, 1000), 2);
    EXPECT_EQ(pty_.InputWaiting(), 0) << "the reader took the whole burst in one read";
    EXPECT_EQ(reader_.Purge(), 0);
    pty_.Send(fresh);
    ASSERT_EQ(reader_.Read(got.data(), 5, 1000), 5);
    EXPECT_EQ(ToHex(got), ToHex(fresh)) << "nothing of the old burst came before the new bytes";

    reader_.Close();
    EXPECT_EQ(reader_.Purge(), 0) << "also on a port that is no longer open";
}

// The map is looked up at each Open, so the same number reaches a new pty once the environment
// changes.
TEST_F(ComReaderOnPty, ANewMapTakesEffectAtTheNextOpen) {
    PtyPair other;
    ASSERT_EQ(reader_.Open(kPort, 9600), 0);
    reader_.Close();
    // This map overrides the fixture's for the rest of the test, pointing kPort at the other pty.
    ScopedEnv map("ULXREADER_COM_MAP", std::to_string(kPort) + "=" + other.SlavePath());
    ASSERT_EQ(reader_.Open(kPort, 9600), 0);
    const auto bytes = Pattern(3);
    ASSERT_EQ(reader_.Write(bytes.data(), 3, 1000), 3);
    EXPECT_EQ(ToHex(other.Receive(3)), ToHex(bytes));
}

}  // namespace
