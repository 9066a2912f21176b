// One command exchange over a pty: through the library's exported functions,
// beside a minimal hand-written termios loop (write, poll, read) against the
// same kind of responder in the same run. Prints median and p99 wall time per
// exchange, the caller's CPU time per exchange, and the ratios.
//
//   serial_exchange_bench [rounds]     (default 20 rounds of 250 exchanges each)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ulxreader.h"

namespace {

constexpr int kPort = 0;  // outside the bands: reaches only the pty the map names
constexpr int kBlock = 250;
constexpr std::uint8_t kAddress = 0x01, kCommand = 0x16;

std::vector<std::uint8_t> Frame(int dataBytes) {
    const int length = dataBytes + 4;
    std::vector<std::uint8_t> f = {static_cast<std::uint8_t>(length >> 8),
                                   static_cast<std::uint8_t>(length & 0xFF), kAddress, kCommand};
    for (int i = 0; i < dataBytes; ++i) f.push_back(static_cast<std::uint8_t>(i * 5 + 1));
    std::uint8_t x = 0;
    for (auto b : f) x ^= b;
    f.push_back(x);
    return f;
}

// Plays the device on a pty master: takes a request of known size, answers
// with a fixed reply, until told to stop.
class Responder {
public:
    Responder(std::size_t requestSize, std::vector<std::uint8_t> reply) : reply_(std::move(reply)) {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        path_ = name;
        thread_ = std::thread([this, requestSize] { Run(requestSize); });
    }
    ~Responder() {
        stop_ = true;
        thread_.join();
        ::close(master_);
        ::close(slave_);
    }
    const std::string& Path() const { return path_; }

private:
    void Run(std::size_t requestSize) {
        std::vector<std::uint8_t> buf(requestSize);
        std::size_t got = 0;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(master_, buf.data() + got, requestSize - got);
            if (n <= 0) continue;
            got += static_cast<std::size_t>(n);
            if (got < requestSize) continue;
            got = 0;
            std::size_t sent = 0;
            while (sent < reply_.size()) {
                const ssize_t w = ::write(master_, reply_.data() + sent, reply_.size() - sent);
                if (w <= 0) break;
                sent += static_cast<std::size_t>(w);
            }
        }
    }

    std::vector<std::uint8_t> reply_;
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double ThreadCpuNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

struct Samples {
    std::vector<double> wallNs;
    double cpuNs = 0;
    int count = 0;
    int failures = 0;

    double Percentile(double p) {
        std::sort(wallNs.begin(), wallNs.end());
        const std::size_t i = std::min(wallNs.size() - 1, static_cast<std::size_t>(p * static_cast<double>(wallNs.size())));
        return wallNs[i];
    }
};

// One exchange through the library.
bool LibraryExchange(const std::vector<std::uint8_t>& data, int replyData) {
    unsigned char buf[512];
    std::memcpy(buf, data.data(), data.size());
    int length = static_cast<int>(data.size());
    return ULX_ExecuteCmd(kPort, kAddress, kCommand, buf, &length, 1000) == 0 && length == replyData;
}

// The same exchange by hand: write the frame, then poll and read until the
// whole reply is in.
bool RawExchange(int fd, const std::vector<std::uint8_t>& request, std::size_t replySize) {
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
    std::uint8_t buf[600];
    std::size_t got = 0;
    while (got < replySize) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) return false;
        const ssize_t n = ::read(fd, buf + got, replySize - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The calls the exchange's design itself asks for, by hand: purge, write, then
// the reply's first two bytes and its rest in two reads. Shows how much of the
// gap to the minimal loop is the library's own.
bool SameCallsExchange(int fd, const std::vector<std::uint8_t>& request, std::size_t replySize) {
    ::tcflush(fd, TCIOFLUSH);
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
    std::uint8_t buf[600];
    std::size_t got = 0;
    bool waitFirst = true;  // the reply can't be there right after the write
    for (const std::size_t upTo : {std::size_t{2}, replySize}) {
        while (got < upTo) {
            if (waitFirst) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 1000) <= 0) return false;
            }
            const ssize_t n = ::read(fd, buf + got, upTo - got);
            waitFirst = n <= 0;
            if (n > 0) got += static_cast<std::size_t>(n);
        }
    }
    return true;
}

template <typename F>
void RunBlock(Samples& s, int n, F exchange) {
    const double cpu0 = ThreadCpuNs();
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = exchange();
        const auto t1 = std::chrono::steady_clock::now();
        s.wallNs.push_back(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
        if (!ok) ++s.failures;
    }
    s.cpuNs += ThreadCpuNs() - cpu0;
    s.count += n;
}

int OpenRaw(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | flags);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

bool Compare(int replyBytes, int rounds) {
    const int requestData = 5;                // 10-byte request frame
    const int replyData = replyBytes - 5;     // a reply frame of replyBytes
    const auto request = Frame(requestData);
    const auto reply = Frame(replyData);
    const std::vector<std::uint8_t> data(request.begin() + 4, request.end() - 1);

    Responder forLibrary(request.size(), reply);
    Responder forRaw(request.size(), reply);
    Responder forSame(request.size(), reply);

    const std::string map = std::to_string(kPort) + "=" + forLibrary.Path();
    ::setenv("ULXREADER_COM_MAP", map.c_str(), 1);
    if (ULX_OpenPort(kPort, 115200) != 0) {
        std::fprintf(stderr, "cannot open the library's pty\n");
        return false;
    }
    const int fd = OpenRaw(forRaw.Path(), 0);
    const int sameFd = OpenRaw(forSame.Path(), O_NONBLOCK);

    auto lib = [&] { return LibraryExchange(data, replyData); };
    auto raw = [&] { return RawExchange(fd, request, reply.size()); };
    auto same = [&] { return SameCallsExchange(sameFd, request, reply.size()); };
    Samples warm, L, R, S;
    RunBlock(warm, kBlock, lib);
    RunBlock(warm, kBlock, raw);
    RunBlock(warm, kBlock, same);
    // Alternating blocks share whatever else the machine is doing.
    for (int r = 0; r < rounds; ++r) {
        RunBlock(L, kBlock, lib);
        RunBlock(R, kBlock, raw);
        RunBlock(S, kBlock, same);
    }
    ULX_ClosePort(kPort);
    ::close(fd);
    ::close(sameFd);

    const double lMed = L.Percentile(0.5), lP99 = L.Percentile(0.99), lCpu = L.cpuNs / L.count;
    const double rMed = R.Percentile(0.5), rP99 = R.Percentile(0.99), rCpu = R.cpuNs / R.count;
    std::printf("\n%d-byte request, %d-byte reply, %d exchanges each\n", static_cast<int>(request.size()),
                replyBytes, L.count);
    std::printf("  %-10s %12s %12s %16s %9s\n", "", "median us", "p99 us", "CPU us/exchange", "failures");
    std::printf("  %-10s %12.1f %12.1f %16.2f %9d\n", "library", lMed / 1e3, lP99 / 1e3, lCpu / 1e3, L.failures);
    std::printf("  %-10s %12.1f %12.1f %16.2f %9d\n", "raw loop", rMed / 1e3, rP99 / 1e3, rCpu / 1e3, R.failures);
    const double sMed = S.Percentile(0.5), sCpu = S.cpuNs / S.count;
    std::printf("  %-10s %12.1f %12.1f %16.2f %9d   (purge, write, read 2, read rest by hand)\n", "same calls",
                sMed / 1e3, S.Percentile(0.99) / 1e3, sCpu / 1e3, S.failures);
    const double medRatio = lMed / rMed, cpuRatio = lCpu / rCpu;
    std::printf("  ratio      median %.3fx (target <= 1.10x: %s), p99 %.3fx, CPU %.3fx (target <= 1.50x: %s)\n",
                medRatio, medRatio <= 1.10 ? "met" : "MISSED", lP99 / rP99, cpuRatio,
                cpuRatio <= 1.50 ? "met" : "MISSED");
    std::printf("  library against the same calls by hand: median %.3fx, CPU %.3fx\n", lMed / sMed, lCpu / sCpu);
    return L.failures == 0 && R.failures == 0 && S.failures == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    bool ok = Compare(10, rounds);
    ok = Compare(500, rounds) && ok;
    return ok ? 0 : 1;
}
