// soak: many exchanges over a pseudo-terminal against the simulated reader,
// watching the process's open descriptors and resident memory.
//
//   soak [COUNT] [--check]
//
// COUNT exchanges (default 100000); the port is closed and opened again every
// 1,000, every 97th exchange meets a reply with a wrong check byte, and the
// port list is rebuilt every 5,000. Descriptors and resident memory are
// printed at the start, every 10,000 exchanges and at the end. With --check
// the exit status is 1 when an exchange ended otherwise than expected, when
// the descriptors at the end differ from those at the start, or when resident
// memory grew by more than kRssSlackKiB past the figure after the first 1,000
// exchanges (the first ones load code pages, locales and lazily bound code
// once, which is no leak).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "sim_process.h"
#include "ulxreader.h"

namespace {

constexpr int kPort = 71;
constexpr std::uint8_t kFaultCommand = 0x66;
// Noise seen between runs stays under 16 KiB; one leaked allocation per exchange
// (32 bytes at the least) over the 4,000 measured ones of a short run is 125 KiB.
constexpr long kRssSlackKiB = 64;

int OpenDescriptors() {
    int n = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) ++n;
    }
    return n;
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void Report(const char* when, long done) {
    std::printf("%-8s %7ld exchanges  descriptors %3d  resident %6ld KiB\n", when, done,
                OpenDescriptors(), ResidentKiB());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    long count = 100000;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else {
            char* end = nullptr;
            count = std::strtol(argv[i], &end, 10);
            if (end == argv[i] || *end != '\0' || count < 1) {
                std::fprintf(stderr, "usage: soak [COUNT] [--check]\n");
                return 2;
            }
        }
    }

    ulx::testing::SimProcess sim = ulx::testing::StartSim(
        {"--port", std::to_string(kPort), "--fault-cmd", "66", "--bad-check"});
    if (!sim.up()) {
        std::fprintf(stderr, "soak: the simulated reader did not start\n");
        return 1;
    }
    ::setenv("ULXREADER_COM_MAP", (std::to_string(kPort) + "=" + sim.path).c_str(), 1);

    if (ULX_OpenPort(kPort, 115200) != ERR_SUCCEED) {
        std::fprintf(stderr, "soak: can't open the simulated reader's port\n");
        return 1;
    }
    // A listing first, unmeasured: its first run loads what every later one reuses.
    int serialCount = 0, hidCount = 0;
    ULX_GetPortList(&serialCount, &hidCount);
    const int startDescriptors = OpenDescriptors();
    long baselineKiB = ResidentKiB();
    Report("start", 0);

    long unexpected = 0;
    unsigned char data[512];
    for (long i = 1; i <= count; ++i) {
        const bool fault = i % 97 == 0;
        for (int k = 0; k < 16; ++k) data[k] = static_cast<unsigned char>(i + k);
        int length = 16;
        const int r = ULX_ExecuteCmd(kPort, 0x01, fault ? kFaultCommand : 0x30, data, &length, 1000);
        const int expected = fault ? ERR_CRCERR : ERR_SUCCEED;
        if (r != expected || (!fault && (length != 16 || data[0] != static_cast<unsigned char>(i)))) {
            if (++unexpected <= 10) std::fprintf(stderr, "exchange %ld: result %d\n", i, r);
        }

        if (i % 5000 == 0) {
            ULX_GetPortList(&serialCount, &hidCount);
        }
        if (i % 1000 == 0) {
            if (ULX_ClosePort(kPort) != ERR_SUCCEED || ULX_OpenPort(kPort, 115200) != ERR_SUCCEED) {
                std::fprintf(stderr, "soak: close and open again failed at %ld\n", i);
                return 1;
            }
        }
        if (i == 1000) baselineKiB = ResidentKiB();
        if (i % 10000 == 0 && i != count) Report("", i);
    }
    Report("end", count);
    const int endDescriptors = OpenDescriptors();
    const long endKiB = ResidentKiB();
    ULX_ClosePort(kPort);

    std::printf("unexpected results %ld; descriptors %d -> %d; resident %ld KiB after the "
                "first 1,000 -> %ld KiB (slack %ld KiB)\n",
                unexpected, startDescriptors, endDescriptors, baselineKiB, endKiB, kRssSlackKiB);
    if (!check) return 0;
    const bool grew = endDescriptors != startDescriptors || endKiB > baselineKiB + kRssSlackKiB;
    return unexpected == 0 && !grew ? 0 : 1;
}
