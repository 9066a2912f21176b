// Eight readers from eight threads against one reader alone: eight simulated
// readers pace every byte at 115200 baud, and a round is a fixed number of
// exchanges on each. Solo rounds (one reader, one thread) and parallel rounds
// (all eight at once, a thread each) alternate, so both meet the same machine
// load; the figure is the parallel round's time over the solo round's. The
// target is at most 1.2: readers on different ports don't wait for each other.
//
//   build/bin/parallel_bench [ROUNDS]     default 15 rounds of each kind
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../common/rounds.h"
#include "sim_process.h"
#include "ulxreader.h"

namespace {

constexpr int kReaders = 8;
constexpr int kFirstPort = 50;
constexpr int kBaud = 115200;
constexpr int kExchangesPerRound = 20;
constexpr int kData = 16;  // 21 bytes each way: about 3.6 ms on the wire per exchange

using ulx::bench::Quantile;

// One reader's share of a round; false when an exchange failed.
bool Exchanges(int port) {
    unsigned char data[512];
    for (int i = 0; i < kExchangesPerRound; ++i) {
        std::memset(data, i, kData);
        int length = kData;
        if (ULX_ExecuteCmd(port, 0x01, 0x30, data, &length, 1000) != ERR_SUCCEED) return false;
    }
    return true;
}

double Ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void Line(const char* what, const std::vector<double>& v, const char* unit) {
    std::printf("%-22s median %8.3f %s   p25 %8.3f   p75 %8.3f   min %8.3f   max %8.3f\n", what,
                Quantile(v, 0.5), unit, Quantile(v, 0.25), Quantile(v, 0.75),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;

    std::vector<ulx::testing::SimProcess> sims;
    std::string map;
    for (int r = 0; r < kReaders; ++r) {
        sims.push_back(ulx::testing::StartSim(
            {"--port", std::to_string(kFirstPort + r), "--baud", std::to_string(kBaud)}));
        if (!sims.back().up()) {
            std::fprintf(stderr, "simulated reader %d did not start\n", r);
            return 1;
        }
        map += (r ? ";" : "") + std::to_string(kFirstPort + r) + "=" + sims.back().path;
    }
    setenv("ULXREADER_COM_MAP", map.c_str(), 1);
    for (int r = 0; r < kReaders; ++r) {
        if (ULX_OpenPort(kFirstPort + r, kBaud) != ERR_SUCCEED) {
            std::fprintf(stderr, "can't open port %d\n", kFirstPort + r);
            return 1;
        }
    }
    // A round of each kind first, unmeasured: the simulators and the lines warm up.
    Exchanges(kFirstPort);

    std::vector<double> solo, parallel, ratio;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        const int port = kFirstPort + round % kReaders;
        auto start = std::chrono::steady_clock::now();
        failed |= !Exchanges(port);
        solo.push_back(Ms(start));

        start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        std::vector<char> ok(kReaders, 0);
        for (int r = 0; r < kReaders; ++r) {
            threads.emplace_back([r, &ok] { ok[static_cast<std::size_t>(r)] = Exchanges(kFirstPort + r); });
        }
        for (auto& t : threads) t.join();
        parallel.push_back(Ms(start));
        failed |= std::count(ok.begin(), ok.end(), 0) != 0;
        ratio.push_back(parallel.back() / solo.back());
    }
    for (int r = 0; r < kReaders; ++r) ULX_ClosePort(kFirstPort + r);
    if (failed) {
        std::fprintf(stderr, "an exchange failed\n");
        return 1;
    }

    std::printf("%d rounds of each kind, %d exchanges of %d data bytes per reader at %d baud\n",
                rounds, kExchangesPerRound, kData, kBaud);
    Line("1 reader, 1 thread", solo, "ms");
    Line("8 readers, 8 threads", parallel, "ms");
    Line("ratio per round", ratio, "x ");
    const double median = Quantile(ratio, 0.5);
    std::printf("target: 8 readers within 1.2 x one alone: %s (median %.3f)\n",
                median <= 1.2 ? "met" : "NOT met", median);
    return 0;
}
