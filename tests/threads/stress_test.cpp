// Many threads on many ports at once, through the exports, against simulated
// readers: exchanges in parallel and on shared ports, with other threads
// listing and opening and closing meanwhile. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sysfs_tree.h"
#include "threads_support.h"

namespace {

using namespace ulx::testing;

TEST(Stress, ThreadsByPortsWithListingOpeningAndClosing) {
    constexpr int kFirstPort = 60;
    constexpr int kExchangePorts = 4;
    constexpr int kThreadsPerPort = 2;
    constexpr int kExchanges = 120;
    SysfsTree emptySystem;  // the simulators' lines are all there is to list
    SimBank sims(kFirstPort, kExchangePorts + 1);
    ASSERT_TRUE(sims.up());
    const int churnPort = kFirstPort + kExchangePorts;  // opened and closed all along
    const int descriptors = OpenDescriptors();

    for (int p = 0; p < kExchangePorts; ++p) ASSERT_EQ(ULX_OpenPort(kFirstPort + p, 115200), 0);

    std::atomic<bool> done{false};
    std::atomic<int> failedExchanges{0}, badListings{0}, oddChurn{0}, churnExchanges{0};
    std::vector<std::thread> threads;

    for (int t = 0; t < kExchangePorts * kThreadsPerPort; ++t) {
        threads.emplace_back([&, t] {
            const int port = kFirstPort + t % kExchangePorts;
            for (int i = 0; i < kExchanges; ++i) {
                if (EchoExchange(port, 1 + (i * 13 + t * 7) % 120, t + i) != ERR_SUCCEED) ++failedExchanges;
            }
        });
    }
    threads.emplace_back([&] {
        while (!done) {
            int serial = 0, hid = 0;
            ULX_GetPortList(&serial, &hid);
            if (serial != kExchangePorts + 1) ++badListings;
            for (int k = 0; k < serial; ++k) {
                int port = -1;
                char text[512];
                if (ULX_GetPortAttributes(k, &port, text) != ERR_SUCCEED || port != kFirstPort + k) {
                    ++badListings;
                }
            }
        }
    });
    // Two threads open and close one port while a third exchanges on it: the
    // exchange finds the port registered and succeeds, or finds it closed.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            while (!done) {
                const int r = t == 0 ? ULX_OpenPort(churnPort, 57600) : ULX_ClosePort(churnPort);
                if (r != ERR_SUCCEED && !(t == 1 && r == ERR_PARAM)) ++oddChurn;
                std::this_thread::yield();
            }
        });
    }
    threads.emplace_back([&] {
        while (!done) {
            const int r = EchoExchange(churnPort, 8, 1);
            if (r == ERR_SUCCEED) {
                ++churnExchanges;
            } else if (r != ERR_PARAM) {
                ++oddChurn;
            }
        }
    });

    for (int t = 0; t < kExchangePorts * kThreadsPerPort; ++t) threads[static_cast<std::size_t>(t)].join();
    done = true;
    for (std::size_t t = kExchangePorts * kThreadsPerPort; t < threads.size(); ++t) threads[t].join();

    EXPECT_EQ(failedExchanges, 0);
    EXPECT_EQ(badListings, 0);
    EXPECT_EQ(oddChurn, 0);
    for (int p = 0; p < kExchangePorts; ++p) EXPECT_EQ(ULX_ClosePort(kFirstPort + p), ERR_SUCCEED);
    ULX_ClosePort(churnPort);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
