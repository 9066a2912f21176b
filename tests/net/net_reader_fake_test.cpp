// The network reader over a scripted socket layer: what it sends in which
// call, and how it meets a reset and a flood, call by call.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <string>
#include <vector>

#include "hex.h"
#include "net/net_reader.h"
#include "net/socket_device.h"
#include "result_codes.h"

namespace ns = ulx::net_socket;
using ulx::NetReader;
using ulx::testing::Hex;
using ulx::testing::ToHex;

namespace {

// A peer scripted as chunks to receive (an int entry stands for a socket
// Error or 0 for a close); every Send is recorded whole.
class FakeSockets : public ns::Sockets {
public:
    FakeSockets() { previous_ = ns::Install(this); }
    ~FakeSockets() override { ns::Install(previous_); }

    struct Chunk {
        std::vector<std::uint8_t> bytes;
        long result = 0;  // used when bytes is empty
    };
    std::deque<Chunk> incoming;
    // Returned once incoming is empty; kWouldBlock: silence.
    long endless = ns::kWouldBlock;
    std::vector<std::uint8_t> endlessBytes;
    std::vector<std::string> sends;

    int Connect(const char*, std::uint16_t, int, ns::Handle* handle) override {
        *handle = 7;
        return 0;
    }
    long Send(ns::Handle, const std::uint8_t* data, std::size_t count) override {
        sends.push_back(ToHex(data, count));
        return static_cast<long>(count);
    }
    long Recv(ns::Handle, std::uint8_t* buffer, std::size_t count) override {
        if (incoming.empty()) {
            if (endlessBytes.empty()) return endless;
            const std::size_t n = std::min(count, endlessBytes.size());
            std::copy_n(endlessBytes.begin(), n, buffer);
            return static_cast<long>(n);
        }
        Chunk c = std::move(incoming.front());
        incoming.pop_front();
        if (c.bytes.empty()) return c.result;
        const std::size_t n = std::min(count, c.bytes.size());
        std::copy_n(c.bytes.begin(), n, buffer);
        if (n < c.bytes.size()) incoming.push_front({{c.bytes.begin() + static_cast<long>(n), c.bytes.end()}, 0});
        return static_cast<long>(n);
    }
    int Poll(ns::Handle, bool wantRead, int timeoutMs) override {
        if (!wantRead || !incoming.empty() || !endlessBytes.empty() || endless != ns::kWouldBlock) return 1;
        // Silence: the wait runs out (time passes for real, briefly).
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs < 0 ? 5 : timeoutMs, 5)));
        return timeoutMs < 0 ? 0 : 0;
    }
    void Close(ns::Handle) override { ++closes; }

    int closes = 0;

private:
    ns::Sockets* previous_;
};

TEST(NetReaderFake, ThePurgeGoesOutInTheSameSendAsTheRequest) {
    FakeSockets peer;
    // The server agrees to everything at once.
    peer.incoming.push_back({Hex("FF FD 00 FF FB 00 FF FD 03 FF FB 03 FF FD 2C"), 0});
    NetReader reader(NetReader::Protocol::kRfc2217, "h", 1);
    ASSERT_EQ(reader.Open(1, 9600), ulx::kSucceed);
    EXPECT_TRUE(reader.ComPortAgreed());
    ASSERT_EQ(peer.sends.size(), 2u);
    EXPECT_EQ(peer.sends[0], "FF FB 00 FF FD 00 FF FB 03 FF FD 03 FF FB 2C");
    EXPECT_EQ(peer.sends[1].substr(0, 29), "FF FA 2C 01 00 00 25 80 FF F0") << "SET-BAUDRATE 9600 first";

    // Stale input waiting when the command starts is dropped, and the reply
    // arrives with a notification in the middle and a doubled 0xFF.
    peer.incoming.push_back({Hex("EE EE"), 0});
    peer.sends.clear();
    std::uint8_t data[512] = {0xFF};
    int length = 1;
    peer.incoming.push_back({}); // nothing more until the request is out
    peer.incoming.back().result = ns::kWouldBlock;
    peer.incoming.push_back({Hex("00 05 00 16 FF FA 2C 6B 30 FF F0 FF FF"), 0});
    peer.incoming.push_back({Hex("EC"), 0});
    EXPECT_EQ(reader.Exchange(0x00, 0x16, data, &length, 500), ulx::kSucceed);
    ASSERT_EQ(peer.sends.size(), 1u) << "no round trip of its own for the purge";
    EXPECT_EQ(peer.sends[0], "FF FA 2C 0C 03 FF F0 00 05 00 16 FF FF EC");
    EXPECT_EQ(length, 1);
    EXPECT_EQ(data[0], 0xFF);
    reader.Close();
}

TEST(NetReaderFake, ARawPurgeSendsNothingAndAResetIsAHangUp) {
    FakeSockets peer;
    NetReader reader(NetReader::Protocol::kRawTcp, "h", 1);
    ASSERT_EQ(reader.Open(1, 115200), ulx::kSucceed);
    EXPECT_TRUE(peer.sends.empty()) << "raw TCP has nothing to negotiate";
    peer.incoming.push_back({Hex("01 02"), 0});
    reader.Purge();
    const std::uint8_t request[] = {0x10};
    EXPECT_EQ(reader.Write(request, 1, 100), 1);
    EXPECT_EQ(peer.sends, std::vector<std::string>{"10"});

    peer.incoming.push_back({Hex("03"), 0});
    peer.incoming.push_back({});
    peer.incoming.back().result = ns::kReset;
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(reader.Read(buffer, 2, -1), ulx::kDataIn) << "a reset ends even a wait without limit";
    EXPECT_EQ(reader.Read(buffer, 1, -1), ulx::kDataIn) << "and stays";
    EXPECT_EQ(reader.Write(request, 1, 100), ulx::kDataOut);
    reader.Close();
    EXPECT_EQ(peer.closes, 1);
}

TEST(NetReaderFake, AnEndlessStreamOfCommandsCantHoldAReadPastItsTimeout) {
    FakeSockets peer;
    peer.incoming.push_back({Hex("FF FE 2C"), 0});  // refused: data only
    NetReader reader(NetReader::Protocol::kRfc2217, "h", 1);
    ASSERT_EQ(reader.Open(1, 9600), ulx::kSucceed);
    peer.endlessBytes.assign(4096, 0xFF);
    for (std::size_t i = 1; i < peer.endlessBytes.size(); i += 2) peer.endlessBytes[i] = 0xF1;  // IAC NOP
    std::uint8_t buffer[4] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.Read(buffer, 4, 100), ulx::kReadTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    reader.Close();
}

}  // namespace
