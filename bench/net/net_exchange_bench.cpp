// One command exchange over loopback through ser2net in front of the
// simulator's pseudo-terminal, in interleaved rounds of one run:
//   rfc2217 (library)  the library's exports, Telnet with COM-PORT-OPTION and a
//                      PURGE-DATA riding with every request;
//   raw tcp (library)  the library's exports over a raw accepter;
//   raw loop by hand   send the request, poll and recv until the reply is in,
//                      on a raw accepter of the same ser2net: the least an
//                      exchange over the network can do.
// Each variant has an accepter and a simulator of its own, all connected
// for the whole run.
//
//   net_exchange_bench [rounds]   (default 20 rounds of 100 exchanges each)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/rounds.h"
#include "ser2net_session.h"
#include "ulxreader.h"

namespace {

using ulx::bench::Variant;

constexpr int kRfc2217Port = 97, kRawPort = 98;
constexpr int kBlock = 100;
constexpr int kDataBytes = 16;
constexpr std::uint8_t kAddress = 0x01, kCommand = 0x16;

std::vector<std::uint8_t> Frame() {
    const int length = kDataBytes + 4;
    std::vector<std::uint8_t> f = {0, static_cast<std::uint8_t>(length), kAddress, kCommand};
    for (int i = 0; i < kDataBytes; ++i) f.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    std::uint8_t x = 0;
    for (auto b : f) x ^= b;
    f.push_back(x);
    return f;
}

int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The echo of the request comes back byte for byte.
bool HandExchange(int fd, const std::vector<std::uint8_t>& frame) {
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return false;
    std::uint8_t reply[64];
    std::size_t got = 0;
    while (got < frame.size()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1) return false;
        const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return got == frame.size() && std::equal(frame.begin(), frame.end(), reply);
}

bool LibraryExchange(int port) {
    std::uint8_t data[512];
    for (int i = 0; i < kDataBytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    int length = kDataBytes;
    return ULX_ExecuteCmd(port, kAddress, kCommand, data, &length, 2000) == ERR_SUCCEED && length == kDataBytes;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (!ulx::testing::Ser2netInstalled()) {
        std::fprintf(stderr, "ser2net is not installed (scripts/setup installs it)\n");
        return 1;
    }
    ulx::testing::Ser2netSession session({"telnet(rfc2217),tcp", "tcp", "tcp"}, {"--port", "0"},
                                         std::filesystem::temp_directory_path().string());
    if (!session.up()) {
        std::fprintf(stderr, "%s\n", session.error().c_str());
        return 1;
    }
    const std::string map = std::to_string(kRfc2217Port) + "=" + session.Url(0) + ";" +
                            std::to_string(kRawPort) + "=" + session.Url(1);
    ::setenv("ULXREADER_COM_MAP", map.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", "/nonexistent-ulxreader-bench", 1);
    if (ULX_OpenPort(kRfc2217Port, 115200) != 0 || ULX_OpenPort(kRawPort, 115200) != 0) {
        std::fprintf(stderr, "can't open the network ports (%s)\n", map.c_str());
        return 1;
    }
    const int hand = ConnectLoopback(session.Port(2));
    if (hand < 0) {
        std::fprintf(stderr, "can't connect to the raw accepter\n");
        return 1;
    }
    const std::vector<std::uint8_t> frame = Frame();

    std::vector<Variant> variants;
    variants.emplace_back("rfc2217 (library)", [] { return LibraryExchange(kRfc2217Port); });
    variants.emplace_back("raw tcp (library)", [] { return LibraryExchange(kRawPort); });
    variants.emplace_back("raw loop by hand", [&] { return HandExchange(hand, frame); });

    std::printf("%d-byte echo through ser2net over loopback, %d rounds of %d exchanges per variant\n",
                kDataBytes, rounds, kBlock);
    const bool ran = ulx::bench::RunRounds(variants, rounds, kBlock);
    ulx::bench::PrintTable(variants, "us", 1000.0);
    const auto rfc = ulx::bench::PrintRatio("rfc2217 (library) / raw loop, wall (target 1.10)",
                                            ulx::bench::Ratios(variants[0].roundMedianNs, variants[2].roundMedianNs));
    ulx::bench::PrintRatio("raw tcp (library) / raw loop, wall",
                           ulx::bench::Ratios(variants[1].roundMedianNs, variants[2].roundMedianNs));
    ulx::bench::PrintRatio("rfc2217 / raw tcp (both library), wall",
                           ulx::bench::Ratios(variants[0].roundMedianNs, variants[1].roundMedianNs));

    ::close(hand);
    ULX_ClosePort(kRfc2217Port);
    ULX_ClosePort(kRawPort);
    if (!ran) {
        std::printf("FAILED: a whole block of exchanges failed\n");
        return 1;
    }
    std::printf("%s\n", rfc.median <= 1.10 ? "within target" : "OVER TARGET");
    return 0;
}
