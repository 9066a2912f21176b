// What keeping the history costs an exchange. Three variants against the
// simulated reader on a pseudo-terminal, in interleaved rounds:
//   exchange             ULX_ExecuteCmd alone
//   + history writer     the same, then HistoryWriter::Add (the console's and
//                        the tool's way: the disk is written by another thread)
//   + synchronous append the same, then HistoryFile::Append on the caller's
//                        thread (what an exchange would wait for otherwise)
// Prints medians with quartiles and the round-by-round ratios to the bare
// exchange.
//
//   build/bin/history_bench [ROUNDS]    default 30 rounds of 200 exchanges
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../common/rounds.h"
#include "history.h"
#include "sim_process.h"
#include "ulxreader.h"

namespace {

constexpr int kPort = 98;  // names no device unless mapped

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
    const int block = 200;

    ulx::testing::SimProcess sim = ulx::testing::StartSim({"--reply", "16=0102030405060708"});
    if (!sim.up()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    setenv("ULXREADER_COM_MAP", (std::to_string(kPort) + "=" + sim.path).c_str(), 1);
    if (ULX_OpenPort(kPort, 115200) != 0) {
        std::fprintf(stderr, "opening the simulator's line failed\n");
        return 1;
    }
    char folderName[] = "/tmp/ulx-history-bench-XXXXXX";
    if (mkdtemp(folderName) == nullptr) return 1;
    const std::string folder = folderName;

    ulxapp::HistoryWriter writer(ulxapp::HistoryFile(folder + "/queued"));
    ulxapp::HistoryFile direct(folder + "/direct");
    long long appendFailures = 0;

    const auto exchange = [](ulxapp::HistoryRecord* record) {
        unsigned char data[512] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        int length = 10;
        const auto start = std::chrono::steady_clock::now();
        const int code = ULX_ExecuteCmd(kPort, 0, 0x16, data, &length, 2000);
        if (record != nullptr) {
            record->unixMs = ulxapp::UnixMsNow();
            record->port = kPort;
            record->address = 0;
            record->command = 0x16;
            record->request.assign(data, data + 10);
            record->code = code;
            record->result = code == 0 ? "ERR_SUCCEED" : "ERR_OTHER";
            record->reply.assign(data, data + (code == 0 ? length : 0));
            record->ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        return code == 0;
    };

    std::vector<ulx::bench::Variant> variants;
    variants.emplace_back("exchange", [&] { return exchange(nullptr); });
    variants.emplace_back("+ history writer", [&] {
        ulxapp::HistoryRecord r;
        const bool ok = exchange(&r);
        writer.Add(std::move(r));
        return ok;
    });
    variants.emplace_back("+ synchronous append", [&] {
        ulxapp::HistoryRecord r;
        const bool ok = exchange(&r);
        std::string error;
        if (!direct.Append({r}, error)) ++appendFailures;
        return ok;
    });

    std::printf("history_bench: %d rounds of %d exchanges per variant (10-byte request and reply, pty)\n", rounds,
                block);
    const bool ran = ulx::bench::RunRounds(variants, rounds, block);
    writer.Flush();
    ulx::bench::PrintTable(variants, "us", 1000.0);
    ulx::bench::PrintRatio("+ history writer / exchange",
                           ulx::bench::Ratios(variants[1].roundMedianNs, variants[0].roundMedianNs));
    ulx::bench::PrintRatio("+ synchronous append / exchange",
                           ulx::bench::Ratios(variants[2].roundMedianNs, variants[0].roundMedianNs));
    std::printf("  dropped by the writer: %lld; failed appends: %lld\n", writer.Dropped(), appendFailures);

    ULX_ClosePort(kPort);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return ran ? 0 : 1;
}
