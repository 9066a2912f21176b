// The exports called from several threads at once: each case here is one that
// once crashed, tore a frame apart or freed a reader under a running exchange.
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "hid/hid_device.h"
#include "hid/hid_list.h"
#include "hid/usb_hid_reader.h"
#include "port_registry.h"
#include "result_codes.h"
#include "hex.h"
#include "sysfs_tree.h"
#include "threads_support.h"

namespace {

using namespace ulx::testing;

// Runs body(i) on n threads at once and waits for them all.
template <typename Body>
void OnThreads(int n, Body body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back(body, i);
    for (auto& t : threads) t.join();
}

// A hidraw layer that several threads may use at once: every node is an
// accepted reader whose every input report is filled with the node name's
// last character, so a reader can tell its own reports from another's.
class SharedHidraw : public ulx::hid_device::Files {
public:
    SharedHidraw() { previous_ = ulx::hid_device::Install(this); }
    ~SharedHidraw() override { ulx::hid_device::Install(previous_); }

    int Open(const char* path, int) override {
        std::lock_guard lock(mutex_);
        const int fd = next_++;
        fill_[fd] = static_cast<std::uint8_t>(path[std::strlen(path) - 1]);
        return fd;
    }
    long Read(int fd, void* buffer, std::size_t count) override {
        std::uint8_t fill;
        {
            std::lock_guard lock(mutex_);
            fill = fill_.at(fd);
        }
        std::memset(buffer, fill, count);
        return static_cast<long>(count);
    }
    long Write(int, const void*, std::size_t count) override { return static_cast<long>(count); }
    int Poll(int, short events, short* revents, int) override {
        *revents = events;
        return 1;
    }
    int Ioctl(int, unsigned long request, void* argument) override {
        if (request == HIDIOCGRAWINFO) {
            auto* info = static_cast<hidraw_devinfo*>(argument);
            info->bustype = 3;
            info->vendor = 0x10C4;
            info->product = 0x0007;
            return 0;
        }
        if (request == HIDIOCGRDESCSIZE) {
            *static_cast<int*>(argument) = 0;
            return 0;
        }
        if (_IOC_NR(request) == _IOC_NR(HIDIOCGRDESC)) return 0;
        return -ENOTTY;
    }
    int Close(int fd) override {
        std::lock_guard lock(mutex_);
        fill_.erase(fd);
        return 0;
    }

private:
    ulx::hid_device::Files* previous_;
    std::mutex mutex_;
    std::map<int, std::uint8_t> fill_;
    int next_ = 1000;
};

TEST(ThreadSafety, ListingsAtOnceEachSeeAWholeList) {
    // Eight mapped pseudo-terminals and two HID readers to list.
    SysfsTree tree;
    tree.Add("hidraw0", "0003:10C4:0007.0001");
    tree.Add("hidraw1", "0003:10C4:0007.0002");
    SharedHidraw hidraw;
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::string map;
    for (int i = 0; i < 8; ++i) {
        ptys.push_back(std::make_unique<PtyPair>());
        map += (i ? ";" : "") + std::to_string(80 + i) + "=" + ptys.back()->SlavePath();
    }
    ScopedEnv mapEnv("ULXREADER_COM_MAP", map);

    std::atomic<int> faults{0};
    OnThreads(4, [&](int) {
        for (int round = 0; round < 100; ++round) {
            int serial = -1, hid = -1;
            ULX_GetPortList(&serial, &hid);
            if (serial != 8 || hid != 2) ++faults;
            // Entries are read while the other threads rebuild the lists.
            for (int k = 0; k < 8; ++k) {
                int port = -1;
                char text[512] = {};
                if (ULX_GetPortAttributes(k, &port, text) != 0 || port != 80 + k ||
                    std::string(text) != "Serial Port (" + ptys[k]->SlavePath() + ")") {
                    ++faults;
                }
            }
            for (int k = 0; k < 2; ++k) {
                int port = -1;
                char text[512] = {};
                if (ULX_GetPortAttributes(100 + k, &port, text) != 0 || port != 100 + k ||
                    std::string(text) != "ULXUsbHidReader" + std::to_string(k)) {
                    ++faults;
                }
            }
        }
    });
    EXPECT_EQ(faults, 0);
    ulx::hid_list::Replace({});
}

TEST(ThreadSafety, ClosePortWaitsForTheExchangeUnderWay) {
    constexpr int kPort = 79;
    PtyPair pty;
    ScopedEnv map("ULXREADER_COM_MAP", std::to_string(kPort) + "=" + pty.SlavePath());
    ASSERT_EQ(ULX_OpenPort(kPort, 115200), 0);

    int exchangeResult = 99;
    unsigned char data[512] = {0x42};
    int length = 1;
    std::thread exchange([&] {
        exchangeResult = ULX_ExecuteCmd(kPort, 0x01, 0x16, data, &length, 3000);
    });
    // The request on the line: the exchange now waits for its reply.
    EXPECT_EQ(ToHex(pty.ReceiveFrame()), ToHex(WithCheck(Hex("00 05 01 16 42"))));

    std::atomic<bool> closed{false};
    int closeResult = 99;
    std::thread closer([&] {
        closeResult = ULX_ClosePort(kPort);
        closed = true;
    });
    // However long it is given, the close must not get past the exchange.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(closed);

    pty.Send(WithCheck(Hex("00 06 01 16 AA BB")));
    exchange.join();
    closer.join();
    EXPECT_EQ(exchangeResult, ERR_SUCCEED);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(ToHex(data, 2), "AA BB");
    EXPECT_EQ(closeResult, ERR_SUCCEED);
    EXPECT_EQ(ULX_ClosePort(kPort), ERR_PARAM);
}

TEST(ThreadSafety, ExchangesOnOnePortTakeTurns) {
    SimBank sims(78, 1);
    ASSERT_TRUE(sims.up());
    ASSERT_EQ(ULX_OpenPort(78, 115200), 0);
    std::atomic<int> faults{0};
    // Frames of many lengths, so interleaved bytes could not pass as a frame.
    OnThreads(3, [&](int t) {
        for (int i = 0; i < 60; ++i) {
            if (EchoExchange(78, 1 + (i * 37 + t * 11) % 300, t * 64 + i) != ERR_SUCCEED) ++faults;
        }
    });
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(ULX_ClosePort(78), ERR_SUCCEED);
}

TEST(ThreadSafety, AnExchangeWaitingHoldsUpNoOtherPort) {
    constexpr int kStuck = 75, kOther = 76;
    PtyPair stuck, other;
    ScopedEnv map("ULXREADER_COM_MAP", std::to_string(kStuck) + "=" + stuck.SlavePath() + ";" +
                                           std::to_string(kOther) + "=" + other.SlavePath());
    ASSERT_EQ(ULX_OpenPort(kStuck, 115200), 0);

    // An exchange without a time limit, on a device that stays silent.
    int stuckResult = 99;
    std::thread waiting([&] {
        unsigned char data[512] = {};
        int length = 0;
        stuckResult = ULX_ExecuteCmd(kStuck, 0x01, 0x16, data, &length, -1);
    });
    ASSERT_FALSE(stuck.ReceiveFrame().empty());

    // Listing, opening, exchanging and closing elsewhere all finish meanwhile.
    std::promise<int> elsewhere;
    auto result = elsewhere.get_future();
    std::thread others([&] {
        int serial = 0, hid = 0;
        ULX_GetPortList(&serial, &hid);
        if (ULX_OpenPort(kOther, 115200) != 0) return elsewhere.set_value(-100);
        other.Answer({{5, WithCheck(Hex("00 05 01 16 77"))}});
        unsigned char data[512] = {};
        int length = 0;
        const int r = ULX_ExecuteCmd(kOther, 0x01, 0x16, data, &length, 2000);
        ULX_ClosePort(kOther);
        elsewhere.set_value(r);
    });
    const bool finished = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "calls on another port waited for the stuck exchange";
    if (finished) {
        EXPECT_EQ(result.get(), ERR_SUCCEED);
    }

    stuck.Send(WithCheck(Hex("00 04 01 16")));
    waiting.join();
    others.join();
    EXPECT_EQ(stuckResult, ERR_SUCCEED);
    EXPECT_EQ(ULX_ClosePort(kStuck), ERR_SUCCEED);
}

TEST(ThreadSafety, OpenAndCloseRacingOnOneNumberEndConsistent) {
    constexpr int kPort = 77;
    PtyPair pty;
    ScopedEnv map("ULXREADER_COM_MAP", std::to_string(kPort) + "=" + pty.SlavePath());
    const int descriptors = OpenDescriptors();

    std::atomic<int> oddResults{0};
    OnThreads(4, [&](int t) {
        for (int i = 0; i < 300; ++i) {
            const int r = t % 2 == 0 ? ULX_OpenPort(kPort, 9600) : ULX_ClosePort(kPort);
            // An open finds the port free or registered; a close finds it
            // registered or not: nothing else may happen.
            if (r != ERR_SUCCEED && r != ERR_PARAM) ++oddResults;
            if (t % 2 == 0 && r != ERR_SUCCEED) ++oddResults;
        }
    });
    EXPECT_EQ(oddResults, 0);

    // Whatever the registry ended with, no reader was left holding the line
    // behind its back: once closed, the port opens again, and no descriptor
    // is left over.
    ULX_ClosePort(kPort);
    EXPECT_EQ(ULX_OpenPort(kPort, 9600), ERR_SUCCEED);
    EXPECT_EQ(ULX_ClosePort(kPort), ERR_SUCCEED);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// A reader whose Open takes a while, so that a second Open of the same
// number comes while the first is under way.
class SlowOpenReader : public ulx::Reader {
public:
    int Open(int, int) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        open_ = true;
        return 0;
    }
    int Read(std::uint8_t*, int, int) override { return ulx::kReadTimeout; }
    int Write(const std::uint8_t*, int count, int) override { return count; }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    int Purge() override { return 0; }

private:
    bool open_ = false;
};

TEST(ThreadSafety, TwoOpensOfOneNumberMakeOneReader) {
    std::atomic<int> made{0};
    ulx::PortRegistry registry([&](int) {
        ++made;
        return std::make_unique<SlowOpenReader>();
    });
    int results[2] = {99, 99};
    OnThreads(2, [&](int t) { results[t] = registry.Open(5, 9600); });
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(made, 1) << "the second Open waited and found the port registered";
    EXPECT_EQ(registry.Close(5), 0);
    EXPECT_EQ(registry.Close(5), ERR_PARAM);
}

TEST(ThreadSafety, EachHidReaderFetchesIntoItsOwnBuffer) {
    SharedHidraw hidraw;
    ulx::hid_list::Replace({"/fake/hidrawA", "/fake/hidrawB"});
    ulx::UsbHidReader readers[2];
    ASSERT_EQ(readers[0].Open(100, 0), 0);
    ASSERT_EQ(readers[1].Open(101, 0), 0);

    std::atomic<int> foreign{0};
    OnThreads(2, [&](int t) {
        const std::uint8_t own = t == 0 ? 'A' : 'B';
        std::uint8_t buffer[256];
        for (int i = 0; i < 2000; ++i) {
            const int n = readers[t].Read(buffer, 128, 100);
            if (n != 128 || std::count(buffer, buffer + n, own) != n) ++foreign;
        }
    });
    EXPECT_EQ(foreign, 0);
    readers[0].Close();
    readers[1].Close();
    ulx::hid_list::Replace({});
}

}  // namespace
