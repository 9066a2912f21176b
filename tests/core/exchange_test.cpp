// One command and its reply, driven through a scripted reader.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fake_reader.h"
#include "hex.h"
#include "result_codes.h"

using ulx::testing::FakeReader;
using ulx::testing::Hex;
using ulx::testing::ToHex;
using ulx::testing::WithCheck;

namespace {

// Fills every byte of a call's buffer that the test did not set, so a byte the exchange writes
// beyond the reply data shows up as a mismatch against 0xEE.
constexpr std::uint8_t kMarker = 0xEE;

// Holds what one Exchange call leaves behind: the 512-byte buffer that carries the request in and
// the reply data out, the length in and out, and the result code.
struct Call {
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(512, kMarker);
    int length = 0;
    int result = 0;
};

// Copies the request into the marker-filled buffer and passes its size as the in-length. The
// address and command are narrowed to 16 and 8 bits. The timeout defaults to 2000 for tests that
// have no reason to set one.
Call RunExchange(FakeReader& reader, int address, int command, const std::vector<std::uint8_t>& request,
         int timeout = 2000) {
    Call c;
    std::copy(request.begin(), request.end(), c.data.begin());
    c.length = static_cast<int>(request.size());
    c.result = reader.Exchange(static_cast<std::uint16_t>(address),
                               static_cast<std::uint8_t>(command), c.data.data(), &c.length, timeout);
    return c;
}

// Returns the first n bytes of v; n must not exceed v.size().
std::vector<std::uint8_t> Head(const std::vector<std::uint8_t>& v, std::size_t n) {
    return {v.begin(), v.begin() + static_cast<long>(n)};
}

// Replies split the serial way: 2 bytes, then exactly the rest.
void DeliverSerial(FakeReader& r, const std::vector<std::uint8_t>& frame) {
    // The first read asks only for the length field, so two bytes answer it. The second delivery
    // answers the read sized from that field: for 05 16 AA BB CC CE, field 5 gives a 6-byte frame,
    // and the read asks for 6 - 2 = 4.
    r.Deliver(Head(frame, 2));
    r.Deliver({frame.begin() + 2, frame.end()});
}

TEST(Exchange, ShortRequestAndReplyTheSerialWay) {
    FakeReader r;
    // In the short form the first byte 05 counts the bytes after it (command, three data bytes,
    // check byte), so the frame is 6 bytes, and CE is the XOR of the five bytes before it.
    DeliverSerial(r, Hex("05 16 AA BB CC CE"));
    Call c = RunExchange(r, 0x100, 0x16, Hex("01 02 03"), 1234);
    ASSERT_EQ(c.result, ulx::kSucceed);
    EXPECT_EQ(c.length, 3);
    EXPECT_EQ(ToHex(Head(c.data, 4)), "AA BB CC EE") << "only the reply data are written";
    ASSERT_EQ(r.writes.size(), 1u);
    // Address 0x100 gives the short form: length 05, command 16, the data, then check
    // 05^16^01^02^03 = 13.
    EXPECT_EQ(ToHex(r.writes[0]), "05 16 01 02 03 13");
    // The second read asks for field + 1 - 2 = 5 + 1 - 2 = 4 bytes.
    EXPECT_EQ(r.readCounts, (std::vector<int>{2, 4}));
    // Each wait gets the caller's timeout on its own.
    EXPECT_EQ(r.writeTimeout, 1234);
    EXPECT_EQ(r.readTimeouts, (std::vector<int>{1234, 1234}));
    // The order is fixed: input purged first, then exactly one write, then the two reads.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"Purge", "Write", "Read", "Read"}));
    // After an exchange, FrameForm reports the form of the reply: 0 for short, 1 for addressed.
    EXPECT_EQ(r.FrameForm(), 0);
}

TEST(Exchange, AddressedRequestAndReplyTheSerialWay) {
    FakeReader r;
    // Addressed form: two-byte field 00 07, then address 01 and command 16. The field counts every
    // byte after its first byte, so the frame is 8 bytes.
    DeliverSerial(r, Hex("00 07 01 16 AA BB CC CD"));
    Call c = RunExchange(r, 0x01, 0x16, Hex("01 02 03"));
    ASSERT_EQ(c.result, ulx::kSucceed);
    EXPECT_EQ(c.length, 3);
    EXPECT_EQ(ToHex(Head(c.data, 3)), "AA BB CC");
    EXPECT_EQ(ToHex(r.writes[0]), "00 07 01 16 01 02 03 10");
    // An 8-byte frame less the 2 bytes already read leaves 6 for the second read.
    EXPECT_EQ(r.readCounts, (std::vector<int>{2, 6}));
    EXPECT_EQ(r.FrameForm(), 1);
}

// Replies that are accepted, each parsed by its own form.
struct ReplyCase {
    const char* name;
    int requestAddress;
    const char* reply;  // without check byte
    int length;
    // Expected FrameForm after the exchange.
    int form;
};

// The reply's own first byte chooses how it is parsed, whatever form the request had. A short
// reply may answer an addressed request and the reverse, and an address in the reply that differs
// from the request's is still accepted.
const ReplyCase kAccepted[] = {
    {"short_reply_to_addressed_request", 0x01, "05 16 AA BB CC", 3, 0},
    {"addressed_reply_to_short_request", 0x100, "00 07 01 16 AA BB CC", 3, 1},
    {"other_address_is_accepted", 0x01, "00 07 7F 16 AA BB CC", 3, 1},
    {"short_reply_without_data", 0x100, "02 16", 0, 0},
    {"addressed_reply_without_data", 0x00, "00 04 00 16", 0, 1},
};

// Lets gtest print a row by its name in failure messages.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class AcceptedReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(AcceptedReplies, AreParsedByTheirOwnForm) {
    const ReplyCase& rc = GetParam();
    FakeReader r;
    // WithCheck appends the XOR check byte, so each row lists only the bytes that matter.
    DeliverSerial(r, WithCheck(Hex(rc.reply)));
    Call c = RunExchange(r, rc.requestAddress, 0x16, Hex("01"));
    ASSERT_EQ(c.result, ulx::kSucceed);
    EXPECT_EQ(c.length, rc.length);
    // With no reply data, the request's 01 stays at index 0. Otherwise the byte right after the
    // reply data must still be the marker.
    EXPECT_EQ(c.data[static_cast<std::size_t>(rc.length)], rc.length == 0 ? 0x01 : kMarker);
    EXPECT_EQ(r.FrameForm(), rc.form);
}

INSTANTIATE_TEST_SUITE_P(Forms, AcceptedReplies, ::testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Exchange, LongestRepliesOfBothForms) {
    // Addressed: length field 511 carries 507 data bytes; short: 253.
    for (bool addressed : {true, false}) {
        SCOPED_TRACE(addressed ? "addressed" : "short");
        // Addressed: 01 FF = 511 gives a 512-byte frame; taking away the field (2), address,
        // command and check leaves 507. Short: FF = 255 gives 256 bytes; taking away field,
        // command and check leaves 253.
        std::vector<std::uint8_t> body = addressed ? Hex("01 FF 00 16") : Hex("FF 16");
        const int dataBytes = addressed ? 507 : 253;
        for (int i = 0; i < dataBytes; ++i) body.push_back(static_cast<std::uint8_t>(i));
        FakeReader r;
        DeliverSerial(r, WithCheck(body));
        Call c = RunExchange(r, 0, 0x16, {});
        ASSERT_EQ(c.result, ulx::kSucceed);
        ASSERT_EQ(c.length, dataBytes);
        EXPECT_EQ(c.data[static_cast<std::size_t>(dataBytes - 1)],
                  static_cast<std::uint8_t>(dataBytes - 1));
        // Nothing is written past the last data byte, even at the largest size.
        EXPECT_EQ(c.data[static_cast<std::size_t>(dataBytes)], kMarker);
        // The second read asks for the frame size less the two bytes already read: 512 - 2 or 256
        // - 2.
        EXPECT_EQ(r.readCounts, (std::vector<int>{2, addressed ? 510 : 254}));
    }
}

TEST(Exchange, WholePayloadDeliveriesLikeAHidTransport) {
    // A 10-byte reply arrives whole in the first 64-byte payload: no second read.
    {
        FakeReader r;
        // The 10-byte frame arrives whole on the first read, which asked for only 2. The exchange
        // takes the rest from what it already holds and issues no second read.
        r.DeliverPayloads(WithCheck(Hex("00 09 00 16 01 02 03 04 05")));
        Call c = RunExchange(r, 0, 0x16, {});
        ASSERT_EQ(c.result, ulx::kSucceed);
        EXPECT_EQ(c.length, 5);
        EXPECT_EQ(r.readCounts, (std::vector<int>{2}));
    }
    // A 300-byte reply: the first payload, then the rest as whole payloads at
    // the offset where the first one ended.
    {
        std::vector<std::uint8_t> body = Hex("01 2C 00 16");  // length field 300
        for (int i = 0; i < 296; ++i) body.push_back(static_cast<std::uint8_t>(i ^ 0x5A));
        std::vector<std::uint8_t> frame = WithCheck(body);  // 301 bytes
        std::vector<std::uint8_t> first = Head(frame, 64);
        std::vector<std::uint8_t> rest(frame.begin() + 64, frame.end());
        FakeReader r;
        r.DeliverPayloads(first);
        // The delivery is padded to whole 64-byte payloads, 237 up to 256.
        r.DeliverPayloads(rest);  // 237 bytes -> 256 delivered
        Call c = RunExchange(r, 0, 0x16, {});
        ASSERT_EQ(c.result, ulx::kSucceed);
        EXPECT_EQ(c.length, 296);
        // The second read asks only for what the first payload left: 301 - 64 = 237, and it lands
        // at offset 64.
        EXPECT_EQ(r.readCounts, (std::vector<int>{2, 301 - 64}));
        // 296 data bytes, so index 295 is the last.
        EXPECT_EQ(c.data[295], static_cast<std::uint8_t>(295 ^ 0x5A));
    }
    // The longest reply in 60-byte payloads overshoots the 512-byte frame;
    // the exchange must still stay within its own buffer (the sanitizer run
    // catches an overrun here).
    {
        std::vector<std::uint8_t> body = Hex("01 FF 00 16");
        body.resize(511, 0x11);
        std::vector<std::uint8_t> frame = WithCheck(body);
        FakeReader r;
        r.Deliver(Head(frame, 60));
        std::vector<std::uint8_t> rest(frame.begin() + 60, frame.end());
        // 60 + 480 = 540 bytes are offered for a 512-byte frame, 28 more than it holds.
        rest.resize(480, 0);  // eight 60-byte payloads
        r.Deliver(rest);
        Call c = RunExchange(r, 0, 0x16, {});
        ASSERT_EQ(c.result, ulx::kSucceed);
        // 507 is the most data an addressed reply carries.
        EXPECT_EQ(c.length, 507);
    }
}

// Every failure row: the result, and what happens to length and buffer.
struct FailureCase {
    const char* name;
    int result;
    bool lengthZeroed;  // else unchanged
    // How many frames reached the reader.
    int writes;
};

TEST(ExchangeFailures, ResultLengthAndBuffer) {
    const std::vector<std::uint8_t> req = Hex("01 02 03");
    // Each row pairs an outcome with the setup that provokes it on a fresh reader. The codes are
    // -4 not open, -5 write failed, -2 write timeout, -6 read failed, -3 read timeout, -7 check
    // error and -8 command mismatch.
    auto setups = std::vector<std::pair<FailureCase, std::function<void(FakeReader&)>>>{
        {{"not_open", -4, false, 0}, [](FakeReader& r) { r.open = false; }},
        {{"write_fails", -5, false, 1}, [](FakeReader& r) { r.writeResult = -5; }},
        {{"write_times_out", -2, false, 1}, [](FakeReader& r) { r.writeResult = -2; }},
        {{"first_read_fails", -6, true, 1}, [](FakeReader& r) { r.Fail(-6); }},
        {{"first_read_times_out", -3, true, 1}, [](FakeReader& r) { r.Fail(-3); }},
        {{"first_read_gets_nothing", -6, true, 1}, [](FakeReader& r) { r.Deliver({}); }},
        {{"second_read_fails", -6, true, 1},
         [](FakeReader& r) {
             // A valid field answers the first read; then the second read fails.
             r.Deliver(Hex("05 16"));
             r.Fail(-6);
         }},
        {{"second_read_times_out", -3, true, 1},
         [](FakeReader& r) {
             r.Deliver(Hex("05 16"));
             r.Fail(-3);
         }},
        {{"check_byte_wrong", -7, true, 1}, [](FakeReader& r) { DeliverSerial(r, Hex("05 16 AA BB CC CF")); }},
        {{"second_read_short_leaves_zeros", -7, true, 1},
         [](FakeReader& r) {
             // Two of the four bytes that field 05 asks for arrive, and the result is a check
             // error rather than a read failure.
             r.Deliver(Hex("05 16"));
             r.Deliver(Hex("AA BB"));
         }},
        {{"command_differs_with_good_check", -8, true, 1},
         [](FakeReader& r) { DeliverSerial(r, WithCheck(Hex("05 17 AA BB CC"))); }},
        {{"addressed_command_differs", -8, true, 1},
         [](FakeReader& r) { DeliverSerial(r, WithCheck(Hex("00 07 01 61 AA BB CC"))); }},
        // Addressed replies whose length field leaves no room for the address
        // and command: refused, nothing copied.
        {{"addressed_length_field_0", -7, true, 1}, [](FakeReader& r) { r.Deliver(Hex("00 00")); }},
        {{"addressed_length_field_1", -7, true, 1}, [](FakeReader& r) { r.Deliver(Hex("00 01")); }},
        {{"addressed_length_field_3", -7, true, 1},
         [](FakeReader& r) { DeliverSerial(r, WithCheck(Hex("00 03 16"))); }},
    };

    for (auto& [fc, setup] : setups) {
        SCOPED_TRACE(fc.name);
        FakeReader r;
        setup(r);
        Call c = RunExchange(r, 0x100, 0x16, req);
        EXPECT_EQ(c.result, fc.result);
        // Failures up to and including the write keep the caller's length of 3. Any failure once
        // reading has begun sets it to 0.
        EXPECT_EQ(c.length, fc.lengthZeroed ? 0 : 3);
        // No failure copies reply bytes into the buffer, not even when a whole frame arrived.
        EXPECT_EQ(ToHex(Head(c.data, 4)), "01 02 03 EE") << "the caller's buffer is untouched";
        EXPECT_EQ(static_cast<int>(r.writes.size()), fc.writes);
    }
}

TEST(ExchangeFailures, RefusedRequestSendsNothingAndKeepsTheLength) {
    // 506 is the largest length accepted, giving a 511-byte addressed frame. 507 and above, and
    // negative lengths, are refused with kParam.
    for (int bad : {507, 600, -1}) {
        SCOPED_TRACE(bad);
        FakeReader r;
        std::vector<std::uint8_t> data(700, 0x42);
        int length = bad;
        EXPECT_EQ(r.Exchange(0, 0x16, data.data(), &length, 100), ulx::kParam);
        EXPECT_EQ(length, bad);
        // The refusal comes before any call on the reader.
        EXPECT_TRUE(r.calls.empty()) << "not even Purge";
        EXPECT_EQ(data[0], 0x42);
    }
}

TEST(ExchangeFailures, ShortWriteIsNotAFailure) {
    FakeReader r;
    // The write reports 1 byte of the 3-byte frame, and the exchange still goes on to read the
    // reply.
    r.writeResult = 1;
    // A short reply with no data: 02^16 = 14.
    DeliverSerial(r, Hex("02 16 14"));
    Call c = RunExchange(r, 0x100, 0x16, {});
    EXPECT_EQ(c.result, ulx::kSucceed);
}

TEST(ExchangeFailures, AFailedExchangeLeavesTheReaderUsable) {
    FakeReader r;
    r.Fail(-3);
    EXPECT_EQ(RunExchange(r, 0x100, 0x16, {}).result, -3);
    DeliverSerial(r, Hex("02 16 14"));
    EXPECT_EQ(RunExchange(r, 0x100, 0x16, {}).result, 0);
    // Recovery never closes and reopens the transport.
    EXPECT_EQ(r.closes, 0);
}

}  // namespace
