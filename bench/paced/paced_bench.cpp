// Paced exchanges: the library against the simulated reader pacing every byte
// at the wire time of 8N1, so each exchange should take the wire time of its
// request and reply and little more. Prints each case's median and p99 beside
// the wire time and the target (1.03 x wire time + 0.2 ms).
//
//   build/bin/paced_bench            all four cases
//   build/bin/paced_bench --quick    fewer exchanges per case
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim_process.h"
#include "ulxreader.h"

namespace {

// Names no device unless mapped, so nothing but the simulator can be opened.
constexpr int kPort = 98;
constexpr int kRequestData = 5;  // addressed request: 5 + 5 = 10 bytes on the wire

struct Case {
    int baud;
    int replyFrame;  // bytes of the reply frame on the wire (addressed: data + 5)
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const double at = p * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(at);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

bool RunCase(const Case& c, bool quick, bool& withinTarget) {
    const int replyData = c.replyFrame - 5;
    std::string hex;
    for (int i = 0; i < replyData; ++i) hex += "5A";
    ulx::testing::SimProcess sim =
        ulx::testing::StartSim({"--baud", std::to_string(c.baud), "--reply", "16=" + hex});
    if (!sim.up()) {
        std::fprintf(stderr, "the simulator did not start: %s\n", sim.process->Stderr().c_str());
        return false;
    }
    setenv("ULXREADER_COM_MAP", (std::to_string(kPort) + "=" + sim.path).c_str(), 1);
    const int opened = ULX_OpenPort(kPort, c.baud);
    if (opened != 0) {
        char name[32] = {};
        ULX_ErrorString(opened, name);
        std::fprintf(stderr, "opening the simulator's line failed: %s\n", name);
        return false;
    }

    const double wireMs = (10.0 + c.replyFrame) * 10.0 * 1000.0 / c.baud;
    const double budgetMs = quick ? 1500.0 : 5000.0;
    const int runs = std::clamp(static_cast<int>(budgetMs / wireMs), quick ? 8 : 15, quick ? 100 : 300);
    std::vector<double> ms;
    bool ok = true;
    for (int i = -3; i < runs; ++i) {  // three to warm up
        std::uint8_t data[512] = {1, 2, 3, 4, 5};
        int length = kRequestData;
        const auto start = std::chrono::steady_clock::now();
        const int r = ULX_ExecuteCmd(kPort, 0x00, 0x16, data, &length, 2000);
        const auto end = std::chrono::steady_clock::now();
        if (r != 0 || length != replyData) {
            std::fprintf(stderr, "exchange failed: result %d, length %d\n", r, length);
            ok = false;
            break;
        }
        if (i >= 0) ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    ULX_ClosePort(kPort);
    unsetenv("ULXREADER_COM_MAP");
    if (!ok) return false;

    const double median = Percentile(ms, 0.5);
    const double p99 = Percentile(ms, 0.99);
    const double target = 1.03 * wireMs + 0.2;
    withinTarget = median <= target;
    std::printf("%7d %6d %6d %5d %10.3f %10.3f %10.3f %10.3f %7.4f  %s\n", c.baud, 10, c.replyFrame, runs,
                wireMs, median, p99, target, median / wireMs, withinTarget ? "ok" : "OVER");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const Case cases[] = {{115200, 10}, {115200, 250}, {9600, 10}, {9600, 250}};
    std::printf("Exchange time against the simulator pacing at the wire time (8N1),\n"
                "request and reply sizes in bytes on the wire, times in ms.\n\n");
    std::printf("%7s %6s %6s %5s %10s %10s %10s %10s %7s\n", "baud", "req", "reply", "runs", "wire",
                "median", "p99", "target", "med/wire");
    bool allWithin = true;
    for (const Case& c : cases) {
        bool within = false;
        if (!RunCase(c, quick, within)) return 1;
        allWithin = allWithin && within;
    }
    std::printf("\n%s\n", allWithin ? "every median within 1.03 x wire time + 0.2 ms"
                                     : "some medians above 1.03 x wire time + 0.2 ms");
    return 0;
}
