// One command exchange over a pty: through the library's exported functions,
// beside hand-written termios loops against the same kind of responder, in
// interleaved rounds of one run:
//   raw + purge   tcflush, write, poll, read until the reply is in: the least
//                 an exchange that purges before every command can do;
//   raw           the same without the purge (write, poll, read);
//   5 calls       purge, write, poll, a read of the 2-byte head and one of the
//                 rest: the calls the exchange made when it read the line
//                 piece by piece.
// Then it counts each variant's system calls per exchange with strace.
//
//   serial_exchange_bench [rounds] [--no-strace]
//                         (default 30 rounds of 200 exchanges per variant)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/rounds.h"
#include "../common/syscall_count.h"
#include "ulxreader.h"

namespace {

using ulx::bench::Variant;

constexpr int kPort = 0;  // outside the bands: reaches only the pty the map names
constexpr int kBlock = 200;
constexpr int kCountedExchanges = 2000;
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

// Plays the device on a pty master in a child process (so that this process
// has no other thread for strace to count): takes a request of known size
// and answers with a fixed reply in one write, until stopped.
class Responder {
public:
    Responder(std::size_t requestSize, const std::vector<std::uint8_t>& reply) {
        char name[256] = {};
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        path_ = name;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the benchmark
            ::close(slave);
            Serve(master, requestSize, reply);
            ::_exit(0);
        }
        ::close(master);
        slave_ = slave;  // kept open so the line stays up between openers
    }
    ~Responder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(slave_);
    }
    const std::string& Path() const { return path_; }

private:
    static void Serve(int master, std::size_t requestSize, const std::vector<std::uint8_t>& reply) {
        std::vector<std::uint8_t> buf(requestSize);
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(master, buf.data() + got, requestSize - got);
            if (n <= 0) continue;
            got += static_cast<std::size_t>(n);
            if (got < requestSize) continue;
            got = 0;
            if (::write(master, reply.data(), reply.size()) < 0) ::_exit(1);
        }
    }

    std::string path_;
    pid_t pid_ = -1;
    int slave_ = -1;
};

int OpenRaw(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | flags);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Write, then poll and read until the whole reply is in.
bool RawExchange(int fd, bool purge, const std::vector<std::uint8_t>& request, std::size_t replySize) {
    if (purge) ::tcflush(fd, TCIOFLUSH);
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
    std::uint8_t buf[600];
    std::size_t got = 0;
    while (got < replySize) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) return false;
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return got == replySize;
}

// Purge, write, then the head and the rest in two reads on a non-blocking
// line, waiting only when a read finds nothing.
bool FiveCallExchange(int fd, const std::vector<std::uint8_t>& request, std::size_t replySize) {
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

bool Compare(int replyBytes, int rounds, bool countCalls) {
    const auto request = Frame(5);  // a 10-byte request frame
    const auto reply = Frame(replyBytes - 5);
    const int replyData = replyBytes - 5;
    const std::vector<std::uint8_t> data(request.begin() + 4, request.end() - 1);

    Responder forLibrary(request.size(), reply), forRaw(request.size(), reply),
        forPurged(request.size(), reply), forFive(request.size(), reply);
    const std::string map = std::to_string(kPort) + "=" + forLibrary.Path();
    ::setenv("ULXREADER_COM_MAP", map.c_str(), 1);
    if (ULX_OpenPort(kPort, 115200) != 0) {
        std::fprintf(stderr, "cannot open the library's pty\n");
        return false;
    }
    const int rawFd = OpenRaw(forRaw.Path(), 0);
    const int purgedFd = OpenRaw(forPurged.Path(), 0);
    const int fiveFd = OpenRaw(forFive.Path(), O_NONBLOCK);

    std::vector<Variant> variants(4);
    variants[0].name = "library";
    variants[0].once = [&] {
        unsigned char buf[512];
        std::memcpy(buf, data.data(), data.size());
        int length = static_cast<int>(data.size());
        return ULX_ExecuteCmd(kPort, kAddress, kCommand, buf, &length, 1000) == 0 && length == replyData;
    };
    variants[1].name = "raw + purge";
    variants[1].once = [&] { return RawExchange(purgedFd, true, request, reply.size()); };
    variants[2].name = "raw (no purge)";
    variants[2].once = [&] { return RawExchange(rawFd, false, request, reply.size()); };
    variants[3].name = "5 calls by hand";
    variants[3].once = [&] { return FiveCallExchange(fiveFd, request, reply.size()); };

    std::printf("\n%zu-byte request, %d-byte reply: %d rounds of %d exchanges per variant\n", request.size(),
                replyBytes, rounds, kBlock);
    const bool ran = ulx::bench::RunRounds(variants, rounds, kBlock);
    ulx::bench::PrintTable(variants, "us", 1e3);
    const auto& lib = variants[0];
    const auto& purged = variants[1];
    const auto wall = ulx::bench::PrintRatio("library / raw + purge, wall (target 1.05)",
                                             ulx::bench::Ratios(lib.roundMedianNs, purged.roundMedianNs));
    ulx::bench::PrintRatio("library / raw + purge, CPU",
                           ulx::bench::Ratios(lib.roundCpuNs, purged.roundCpuNs));
    ulx::bench::PrintRatio("library / raw (no purge), wall",
                           ulx::bench::Ratios(lib.roundMedianNs, variants[2].roundMedianNs));
    ulx::bench::PrintRatio("library / raw (no purge), CPU",
                           ulx::bench::Ratios(lib.roundCpuNs, variants[2].roundCpuNs));
    ulx::bench::PrintRatio("library / 5 calls by hand, wall",
                           ulx::bench::Ratios(lib.roundMedianNs, variants[3].roundMedianNs));
    std::printf("  verdict: library median %s 1.05x of raw + purge\n", wall.median <= 1.05 ? "within" : "NOT within");

    if (countCalls) {
        std::printf("  system calls (strace -c -f, %d exchanges each):\n", kCountedExchanges);
        for (const auto& v : variants) {
            ulx::bench::PrintSyscalls(v.name.c_str(), ulx::bench::CountSyscalls(v.once, kCountedExchanges));
        }
    }

    ULX_ClosePort(kPort);
    ::close(rawFd);
    ::close(purgedFd);
    ::close(fiveFd);
    bool ok = ran;
    for (const auto& v : variants) ok = ok && v.failures == 0;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 30;
    bool countCalls = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-strace") == 0) {
            countCalls = false;
        } else {
            rounds = std::max(1, std::atoi(argv[i]));
        }
    }
    bool ok = Compare(10, rounds, countCalls);
    ok = Compare(500, rounds, countCalls) && ok;
    return ok ? 0 : 1;
}
