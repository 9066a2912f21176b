// The simulated reader as users run it: a subprocess answering on a real
// pseudo-terminal, driven here byte by byte without the library.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <regex>
#include <thread>

#include "hex.h"
#include "sim_process.h"

using ulx::testing::Hex;
using ulx::testing::SimProcess;
using ulx::testing::StartSim;
using ulx::testing::Subprocess;
using ulx::testing::ToHex;

namespace {

using Clock = std::chrono::steady_clock;

class PtyClient {
public:
    explicit PtyClient(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    ~PtyClient() { Close(); }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool ok() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    bool Send(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (done < bytes.size() && Clock::now() < deadline) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else {
                pollfd p{fd_, POLLOUT, 0};
                poll(&p, 1, 50);
            }
        }
        return done == bytes.size();
    }

    // What arrives until the line has been quiet for quietMs, within maxMs.
    std::vector<std::uint8_t> Collect(int quietMs, int maxMs = 5000) {
        std::vector<std::uint8_t> got;
        const auto end = Clock::now() + std::chrono::milliseconds(maxMs);
        auto quietUntil = Clock::now() + std::chrono::milliseconds(quietMs);
        while (true) {
            const auto now = Clock::now();
            const auto until = std::min(end, quietUntil);
            if (now >= until) return got;
            pollfd p{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
            if (p.revents & POLLHUP) hungUp_ = true;
            std::uint8_t buffer[1024];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                got.insert(got.end(), buffer, buffer + n);
                quietUntil = Clock::now() + std::chrono::milliseconds(quietMs);
            } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                hungUp_ = true;
            }
            if (hungUp_) return got;
        }
    }

    bool hungUp() const { return hungUp_; }
    void Purge() { tcflush(fd_, TCIOFLUSH); }

    // One non-blocking write: the bytes the line took, 0 when it took none.
    std::size_t WriteSome(const std::vector<std::uint8_t>& bytes) {
        const ssize_t n = write(fd_, bytes.data(), bytes.size());
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

private:
    int fd_ = -1;
    bool hungUp_ = false;
};

// A simulator and a client on its line, up and connected or the test fails.
struct Line {
    explicit Line(const std::vector<std::string>& args) : sim(StartSim(args)) {
        if (sim.up()) client = std::make_unique<PtyClient>(sim.path);
    }
    bool ok() const { return sim.up() && client && client->ok(); }
    std::string Describe() const { return "simulator stderr:\n" + sim.process->Stderr(); }

    // Waits until the simulator's log (-v) holds text.
    bool WaitForLog(const std::string& text) const {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (sim.process->Stderr().find(text) == std::string::npos) {
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    SimProcess sim;
    std::unique_ptr<PtyClient> client;
};

TEST(SimProcess, PrintsItsPathAndTheMapLine) {
    for (const auto& [args, port] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "90"}, {{"--port", "0"}, "0"}, {{"--port=-3"}, "-3"}}) {
        SimProcess sim = StartSim(args);
        ASSERT_TRUE(sim.up()) << sim.process->Stderr();
        EXPECT_EQ(sim.path.rfind("/dev/pts/", 0), 0u) << sim.path;
        EXPECT_EQ(sim.mapLine, "ULXREADER_COM_MAP=" + port + "=" + sim.path);
    }
}

struct WireCase {
    const char* name;
    std::vector<std::string> args;
    const char* request;
    const char* reply;  // everything the line carries back
    int quietMs = 300;
};

TEST(SimProcess, AnswersAndFaultsOnTheWire) {
    const std::vector<WireCase> cases = {
        {"echo, addressed", {}, "00 07 01 16 01 02 03 10", "00 07 01 16 01 02 03 10"},
        {"echo, short", {}, "05 16 01 02 03 13", "05 16 01 02 03 13"},
        {"fixed reply", {"--reply", "16=AA BB CC"}, "05 16 01 02 03 13", "05 16 AA BB CC CE"},
        {"bad check", {"--bad-check"}, "02 16 14", "02 16 EB"},
        {"bad command", {"--bad-cmd"}, "00 04 00 16 12", "00 04 00 17 13"},
        {"silent", {"--silent"}, "02 16 14", ""},
        {"cut short", {"--cut", "3"}, "00 04 00 16 12", "00 04 00"},
        {"garbage first", {"--garbage", "FF 00"}, "02 16 14", "FF 00 02 16 14"},
        {"split with a gap", {"--split", "150"}, "00 04 00 16 12", "00 04 00 16 12", 600},
        {"paced", {"--baud", "38400"}, "05 16 01 02 03 13", "05 16 01 02 03 13"},
    };
    for (const auto& c : cases) {
        Line line(c.args);
        ASSERT_TRUE(line.ok()) << c.name << "\n" << line.Describe();
        ASSERT_TRUE(line.client->Send(Hex(c.request))) << c.name;
        EXPECT_EQ(ToHex(line.client->Collect(c.quietMs)), c.reply) << c.name << "\n" << line.Describe();
    }
}

TEST(SimProcess, SplitReplyComesInTwoBursts) {
    Line line({"--split", "300", "--split-at", "2"});
    ASSERT_TRUE(line.ok()) << line.Describe();
    ASSERT_TRUE(line.client->Send(Hex("05 16 01 02 03 13")));
    // A quiet spell shorter than the gap ends the first burst.
    EXPECT_EQ(ToHex(line.client->Collect(100)), "05 16");
    EXPECT_EQ(ToHex(line.client->Collect(400)), "01 02 03 13");
}

TEST(SimProcess, PacedRepliesTakeAtLeastTheWireTime) {
    // 1200 baud: 8.3 ms a character; 3 bytes in and 3 out take 50 ms on the
    // wire. Only the lower bound is checked: a loaded machine is only slower.
    Line line({"--baud", "1200"});
    ASSERT_TRUE(line.ok()) << line.Describe();
    const auto start = Clock::now();
    ASSERT_TRUE(line.client->Send(Hex("02 16 14")));
    std::vector<std::uint8_t> got;
    while (got.size() < 3 && Clock::now() - start < std::chrono::seconds(5)) {
        const auto more = line.client->Collect(20, 200);
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(ToHex(got), "02 16 14");
    // Less the quiet spell that ended the last Collect.
    EXPECT_GE(Clock::now() - start - std::chrono::milliseconds(20), std::chrono::milliseconds(45));
}

TEST(SimProcess, GarbageOnItsInputNeverStopsIt) {
    Line line({"-v"});
    ASSERT_TRUE(line.ok()) << line.Describe();

    // Stray bytes that look like the start of a long frame, then a request.
    ASSERT_TRUE(line.client->Send(Hex("FF 13 37 00 04 00 16 12")));
    EXPECT_EQ(ToHex(line.client->Collect(300)), "00 04 00 16 12") << line.Describe();

    // A flood of random bytes, including every value, in several writes.
    std::mt19937 rng(7);
    for (int round = 0; round < 8; ++round) {
        std::vector<std::uint8_t> noise(1500);
        for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
        ASSERT_TRUE(line.client->Send(noise));
    }
    // Whatever it makes of the noise, once the line is quiet a request gets
    // its reply.
    line.client->Collect(300);
    ASSERT_TRUE(line.client->Send(Hex("05 16 01 02 03 13")));
    EXPECT_EQ(ToHex(line.client->Collect(300)), "05 16 01 02 03 13") << line.Describe();

    // Half a frame, silence, then a whole one.
    ASSERT_TRUE(line.client->Send(Hex("00 07 01 16")));
    EXPECT_EQ(ToHex(line.client->Collect(200)), "");
    ASSERT_TRUE(line.client->Send(Hex("02 16 14")));
    EXPECT_EQ(ToHex(line.client->Collect(300)), "02 16 14") << line.Describe();
    EXPECT_TRUE(line.sim.process->running());
}

TEST(SimProcess, ServesTheNextPeerAndIdlesWithoutSpinning) {
    Line line({});
    ASSERT_TRUE(line.ok()) << line.Describe();
    ASSERT_TRUE(line.client->Send(Hex("02 16 14")));
    EXPECT_EQ(ToHex(line.client->Collect(200)), "02 16 14");
    line.client->Close();

    // Nobody has the line open now. A loop that polled a hung-up terminal
    // would burn a whole core here; allow a tenth of the time.
    const auto before = line.sim.process->CpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto after = line.sim.process->CpuMs();
    ASSERT_TRUE(before && after);
    EXPECT_LT(*after - *before, 60.0);

    for (int peer = 0; peer < 2; ++peer) {
        PtyClient next(line.sim.path);
        ASSERT_TRUE(next.ok());
        ASSERT_TRUE(next.Send(Hex("05 16 01 02 03 13")));
        EXPECT_EQ(ToHex(next.Collect(300)), "05 16 01 02 03 13") << "peer " << peer << "\n" << line.Describe();
    }
}

TEST(SimProcess, APeerThatNeverReadsMeetsAFullLine) {
    Line line({"-v"});
    ASSERT_TRUE(line.ok()) << line.Describe();
    std::vector<std::uint8_t> requests;
    for (int i = 0; i < 1000; ++i) {
        const auto frame = Hex("02 16 14");
        requests.insert(requests.end(), frame.begin(), frame.end());
    }
    // Requests and never a read: once its queues are full the simulator
    // stops taking more, and the writes stop being accepted.
    constexpr std::size_t kCap = 8u << 20;
    std::size_t accepted = 0;
    auto progress = Clock::now();
    while (accepted < kCap && Clock::now() - progress < std::chrono::milliseconds(500)) {
        const std::size_t n = line.client->WriteSome(requests);
        if (n > 0) {
            accepted += n;
            progress = Clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_LT(accepted, kCap) << "the simulator kept queueing replies nobody reads";
    EXPECT_TRUE(line.sim.process->running());

    // Once the simulator has seen that peer leave, the next one gets only
    // its own reply: nothing queued for the first is sent after that. What
    // the terminal already holds goes with a purge, as the library does one
    // before every command.
    line.client->Close();
    ASSERT_TRUE(line.WaitForLog("peer closed the line"));
    PtyClient next(line.sim.path);
    ASSERT_TRUE(next.ok());
    next.Purge();
    ASSERT_TRUE(next.Send(Hex("05 16 01 02 03 13")));
    const auto reply = next.Collect(300);
    EXPECT_EQ(reply.size(), 6u);
    if (reply.size() < 64) {
        EXPECT_EQ(ToHex(reply), "05 16 01 02 03 13");
    }
}

TEST(SimProcess, HangsUpAfterNRequestsAndExits) {
    Line line({"--hangup-after", "1"});
    ASSERT_TRUE(line.ok()) << line.Describe();
    ASSERT_TRUE(line.client->Send(Hex("02 16 14")));
    EXPECT_EQ(ToHex(line.client->Collect(200)), "02 16 14");
    EXPECT_FALSE(line.client->hungUp());
    ASSERT_TRUE(line.client->Send(Hex("02 16 14")));
    EXPECT_EQ(ToHex(line.client->Collect(2000)), "");
    EXPECT_TRUE(line.client->hungUp());
    EXPECT_EQ(line.sim.process->Wait(5000), 0) << line.Describe();
}

TEST(SimProcess, EndsCleanlyOnSigintAndSigterm) {
    for (int sig : {SIGINT, SIGTERM}) {
        SimProcess sim = StartSim({});
        ASSERT_TRUE(sim.up());
        sim.process->Signal(sig);
        EXPECT_EQ(sim.process->Wait(5000), 0) << "signal " << sig;
    }
}

TEST(SimProcess, LogsFramesWithMillisecondTimestamps) {
    Line line({"-v"});
    ASSERT_TRUE(line.ok());
    ASSERT_TRUE(line.client->Send(Hex("02 16 14")));
    line.client->Collect(200);
    line.sim.process->Signal(SIGTERM);
    ASSERT_EQ(line.sim.process->Wait(5000), 0);
    const std::string log = line.sim.process->Stderr();
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\d\d:\d\d:\d\d\.\d{3} rx 02 16 14\n)"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\d\d:\d\d:\d\d\.\d{3} tx 02 16 14\n)"))) << log;
}

TEST(SimProcess, RefusesBadArgumentsAndScripts) {
    char path[] = "/tmp/ulx-sim-script-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string script = "# replies\n16 AABB\n17 XYZ\n";
    ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fd);

    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        {{"--script", path}, "line 3: reply data: not a hex digit: 'X'"},
        {{"--script", "/nonexistent/replies.txt"}, "can't read"},
        // A folder would read as an empty script, a device as an endless one.
        {{"--script", "/tmp"}, "can't read the file: it is a folder"},
        {{"--script", "/dev/zero"}, "can't read the file: not a regular file"},
        {{"--port", "abc"}, "--port takes"},
        {{"--bogus"}, "unknown option"},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> argv{ULX_SIM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        Subprocess p(argv);
        EXPECT_EQ(p.Finish(5000), 2) << args[0];
        EXPECT_TRUE(p.Stdout().empty()) << "no path is printed: " << p.Stdout();
        EXPECT_NE(p.Stderr().find(message), std::string::npos) << p.Stderr();
        EXPECT_NE(p.Stderr().find("usage:"), std::string::npos);
    }
    unlink(path);

    Subprocess help({ULX_SIM_PATH, "--help"});
    EXPECT_EQ(help.Finish(5000), 0);
    EXPECT_NE(help.Stdout().find("--hangup-after"), std::string::npos);
}

}  // namespace
