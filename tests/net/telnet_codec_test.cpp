// The Telnet codec on its own: byte tables in, data and answers out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.h"
#include "net/telnet_codec.h"

namespace telnet = ulx::telnet;
using ulx::testing::Hex;
using ulx::testing::ToHex;

namespace {

std::string HexOf(const telnet::Bytes& b) { return ToHex(b.data(), b.size()); }

// What a server says to a client, fed in pieces of every size, and what
// comes out: the data and the client's answers.
struct Outcome {
    std::string data;
    std::string answers;
};

// Hands the stream to Receive in slices of piece bytes, the last one shorter, so any command cut
// between slices must be carried over inside the client. For example, 10 bytes with piece 3 go as
// 3, 3, 3 and 1. Each call's data lands at the front of data and is appended to all up to the
// count Receive returns, while answers keep growing across calls in one buffer.
Outcome Feed(telnet::Client& client, const std::vector<std::uint8_t>& stream, std::size_t piece) {
    Outcome o;
    telnet::Bytes answers;
    std::vector<std::uint8_t> data(stream.size() + 1);
    std::vector<std::uint8_t> all;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t n = std::min(piece, stream.size() - at);
        const std::size_t got = client.Receive(stream.data() + at, n, data.data(), answers);
        all.insert(all.end(), data.begin(), data.begin() + static_cast<long>(got));
    }
    o.data = ToHex(all.data(), all.size());
    o.answers = HexOf(answers);
    return o;
}

TEST(Telnet, DataIsDoubledOnTheWayOut) {
    telnet::Bytes out;
    telnet::AppendData(Hex("01 FF 02 FF FF").data(), 5, out);
    EXPECT_EQ(HexOf(out), "01 FF FF 02 FF FF FF FF");
    out.clear();
    // 0x0001C2FF is picked so its last byte is 0xFF: big-endian it is 00 01 C2 FF, and that FF is
    // doubled inside the subnegotiation just as in data.
    const telnet::Bytes baud = telnet::BigEndian32(0x0001C2FF);
    telnet::AppendComPort(telnet::kSetBaudRate, baud.data(), baud.size(), out);
    EXPECT_EQ(HexOf(out), "FF FA 2C 01 00 01 C2 FF FF FF F0") << "a value byte 0xFF is doubled too";
}

TEST(Telnet, TheClientOpensAndSetsTheLineOnceTheServerAgrees) {
    telnet::Client client(115200);
    telnet::Bytes start;
    client.Start(start);
    EXPECT_EQ(HexOf(start), "FF FB 00 FF FD 00 FF FB 03 FF FD 03 FF FB 2C");
    EXPECT_EQ(client.ComPortState(), telnet::Client::ComPort::kAsked);

    // The server confirms what was asked: no answer to a confirmation, and
    // the settings follow the agreement to COM-PORT-OPTION.
    const Outcome o = Feed(client, Hex("FF FD 00 FF FB 00 FF FD 03 FF FB 03 FF FD 2C"), 1);
    EXPECT_EQ(o.data, "");
    // 115200 is 0x0001C200, hence the rate bytes 00 01 C2 00. The rate comes from the constructor,
    // and the settings appear among the answers only once the server's stream is fed in, never in
    // Start's output.
    EXPECT_EQ(o.answers,
              "FF FA 2C 01 00 01 C2 00 FF F0 "  // SET-BAUDRATE 115200
              "FF FA 2C 02 08 FF F0 "           // SET-DATASIZE 8
              "FF FA 2C 03 01 FF F0 "           // SET-PARITY NONE
              "FF FA 2C 04 01 FF F0 "           // SET-STOPSIZE 1
              "FF FA 2C 05 01 FF F0");          // SET-CONTROL no flow control
    EXPECT_EQ(client.ComPortState(), telnet::Client::ComPort::kAgreed);
    EXPECT_TRUE(client.LocalBinary());
    EXPECT_TRUE(client.RemoteBinary());

    telnet::Bytes purge;
    // Purge is written only now that COM-PORT-OPTION is agreed; the next test shows that a
    // refusing server gets none.
    client.AppendPurge(purge);
    EXPECT_EQ(HexOf(purge), "FF FA 2C 0C 03 FF F0");
}

TEST(Telnet, AServerRefusingComPortStillCarriesDataAndGetsNoPurge) {
    telnet::Client client(9600);
    telnet::Bytes start;
    client.Start(start);
    // Fed two bytes at a time, the stream goes as FF FE, then 2C 41, then 42, so the refusal is
    // cut across calls, and the data still comes out whole.
    const Outcome o = Feed(client, Hex("FF FE 2C 41 42"), 2);
    EXPECT_EQ(o.data, "41 42");
    EXPECT_EQ(o.answers, "");
    EXPECT_EQ(client.ComPortState(), telnet::Client::ComPort::kRefused);
    telnet::Bytes purge;
    client.AppendPurge(purge);
    EXPECT_EQ(HexOf(purge), "");
}

TEST(Telnet, WhatTheServerSendsBesidesDataNeverReachesIt) {
    const struct {
        const char* name;
        const char* stream;
        const char* data;
        const char* answers;
    } cases[] = {
        {"doubled 0xFF is one data byte", "01 FF FF 02 FF FF FF FF", "01 FF 02 FF FF", ""},
        {"NOP, GA, DM and AYT are dropped", "01 FF F1 02 FF F9 03 FF F2 FF F6 04", "01 02 03 04", ""},
        {"notifications are consumed",
         "01 FF FA 2C 6A 60 FF F0 02 FF FA 2C 6B 31 FF F0 03", "01 02 03", ""},
        {"a subnegotiation's doubled 0xFF doesn't end it",
         "01 FF FA 2C 6B FF FF FF F0 02", "01 02", ""},
        {"a subnegotiation of another option is dropped", "FF FA 18 01 FF F0 41", "41", ""},
        {"an option offered is refused once, however often it is offered",
         "FF FB 01 41 FF FB 01 FF FB 01 42", "41 42", "FF FE 01"},
        {"an option asked for is refused once", "FF FD 18 FF FD 18 41", "41", "FF FC 18"},
        {"a WONT for an option we never had is not answered", "FF FC 05 41", "41", ""},
        {"a command byte that ends the stream waits for the rest", "41 FF", "41", ""},
    };
    for (const auto& c : cases) {
        // 1 cuts every command, 3 cuts them at shifting places, and 1000 passes each stream in one
        // call. Data and answers must not depend on where the cuts fall.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
            // A fresh client for every run, so what one run refused can't suppress the answers of
            // the next.
            telnet::Client client(9600);
            const Outcome o = Feed(client, Hex(c.stream), piece);
            EXPECT_EQ(o.data, c.data) << c.name << ", pieces of " << piece;
            EXPECT_EQ(o.answers, c.answers) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(Telnet, TheServerTurningAnOptionOffIsConfirmedOnce) {
    telnet::Client client(9600);
    telnet::Bytes start;
    client.Start(start);
    // The whole stream fits in one slice of 100. This first feed only gets both options agreed,
    // and its answers are discarded.
    Feed(client, Hex("FF FB 00 FF FD 2C"), 100);
    // Each option is turned off twice, yet the expected answers hold one confirmation per option.
    const Outcome o = Feed(client, Hex("FF FC 00 FF FC 00 FF FE 2C FF FE 2C"), 100);
    EXPECT_EQ(o.answers, "FF FE 00 FF FC 2C");
    EXPECT_FALSE(client.RemoteBinary());
    EXPECT_EQ(client.ComPortState(), telnet::Client::ComPort::kRefused);
}

TEST(Telnet, AnEndlessSubnegotiationKeepsNoMoreThanItsCap) {
    telnet::Client client(9600);
    std::vector<std::uint8_t> stream = {0xFF, 0xFA, 0x2C, 0x6B};
    // A million bytes inside one unfinished subnegotiation, fed 4096 at a time.
    stream.resize(1'000'000, 0x41);
    const Outcome inside = Feed(client, stream, 4096);
    EXPECT_EQ(inside.data, "") << "nothing of it is data";
    // Its end, then data again; the cut subnegotiation is dropped whole.
    const Outcome after = Feed(client, Hex("FF F0 42"), 1);
    EXPECT_EQ(after.data, "42");
    // The cut subnegotiation is counted once as dropped and never as a notification.
    EXPECT_EQ(client.Notifications(), 0);
    EXPECT_EQ(client.DroppedSubnegotiations(), 1);
}

TEST(Telnet, TheServersBaudRateAnswerIsRead) {
    telnet::Client client(57600);
    // The four value bytes 00 00 E1 00, read big-endian, give 0xE100, which is 57600. One byte per
    // slice makes the client hold the value across calls.
    Feed(client, Hex("FF FA 2C 65 00 00 E1 00 FF F0"), 1);
    EXPECT_EQ(client.ServerBaudRate(), 57600u);
}

}  // namespace
