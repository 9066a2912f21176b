// Request frames as they go on the wire.
#include <gtest/gtest.h>

#include <vector>

#include "fake_reader.h"
#include "hex.h"

using ulx::testing::FakeReader;
using ulx::testing::Hex;
using ulx::testing::ToHex;

namespace {

struct FrameCase {
    const char* name;
    int address;
    int command;
    const char* data;
    // The exact expected bytes, including the check byte.
    const char* frame;
    int form;  // 1 addressed, 0 short
};

// The bytes of both forms in both directions: a reply is built by the same
// rule as a request, so the reply examples come out of BuildFrame as well.
const FrameCase kFrames[] = {
    {"short_request", 0x100, 0x16, "01 02 03", "05 16 01 02 03 13", 0},
    {"addressed_request", 0x01, 0x16, "01 02 03", "00 07 01 16 01 02 03 10", 1},
    {"short_reply", 0x100, 0x16, "AA BB CC", "05 16 AA BB CC CE", 0},
    {"addressed_reply", 0x01, 0x16, "AA BB CC", "00 07 01 16 AA BB CC CD", 1},
    {"short_no_data", 0x100, 0x16, "", "02 16 14", 0},
    {"addressed_no_data", 0x00, 0x16, "", "00 04 00 16 12", 1},
    {"address_65535_is_short", 0xFFFF, 0x16, "", "02 16 14", 0},
    {"address_255_is_addressed", 0xFF, 0x16, "", "00 04 FF 16 ED", 1},
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FrameExamples : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameExamples, BuildFrameWritesTheExactBytes) {
    const FrameCase& c = GetParam();
    FakeReader reader;
    std::vector<std::uint8_t> data = Hex(c.data);
    std::vector<std::uint8_t> expected = Hex(c.frame);
    // 0xEE filler shows any write past the returned size.
    std::uint8_t frame[512];
    std::memset(frame, 0xEE, sizeof frame);
    // Returns the number of bytes written, check byte included.
    int n = reader.BuildFrame(frame, static_cast<std::uint16_t>(c.address),
                              static_cast<std::uint8_t>(c.command), data.data(),
                              static_cast<int>(data.size()));
    ASSERT_EQ(n, static_cast<int>(expected.size()));
    EXPECT_EQ(ToHex(frame, n), ToHex(expected));
    EXPECT_EQ(frame[n], 0xEE) << "nothing is written past the check byte";
    // Building a frame also sets FrameForm. 0xFFFF and 0x100 give the short form; 0x00 and 0xFF
    // give the addressed form.
    EXPECT_EQ(reader.FrameForm(), c.form);
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, FrameExamples, ::testing::ValuesIn(kFrames),
                         [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
    int length;
    // Chooses address 0x12, which builds the addressed form, or 0x100, which builds the short
    // form.
    bool addressed;
    int size;        // -1 when refused
    int lengthField;  // as written
};

// Addressed frames are length + 5 bytes with field length + 4, up to 506 (511 bytes, field 510).
// Short frames hold at most 253 data bytes, so 254 and 506 both give 256 bytes with field 255 and
// the extra data dropped. 507 and negative lengths are refused in both forms.
const LimitCase kLimits[] = {
    {0, true, 5, 4},       {253, true, 258, 257},  {254, true, 259, 258},
    {300, true, 305, 304}, {506, true, 511, 510},  {507, true, -1, 0},
    {-1, true, -1, 0},     {0, false, 3, 2},       {253, false, 256, 255},
    {254, false, 256, 255}, {506, false, 256, 255}, {507, false, -1, 0},
    {-5, false, -1, 0},
};

TEST(FrameLimits, SizesAndLengthFieldsAtTheEdges) {
    std::vector<std::uint8_t> data(600);
    // Gives each index its own byte, so a shifted or cut copy fails the memcmp.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);

    for (const LimitCase& c : kLimits) {
        SCOPED_TRACE("length " + std::to_string(c.length) + (c.addressed ? " addressed" : " short"));
        FakeReader reader;
        std::uint8_t frame[600];
        std::memset(frame, 0xEE, sizeof frame);
        // A prior frame of the other form shows whether the flag moved.
        std::uint8_t scratch[512];
        // First builds an empty frame of the opposite form: address 0x100 before an addressed
        // case, 0x00 before a short one.
        reader.BuildFrame(scratch, c.addressed ? 0x100 : 0x00, 1, nullptr, 0);
        const int formBefore = reader.FrameForm();

        int n = reader.BuildFrame(frame, c.addressed ? 0x12 : 0x100, 0x34, data.data(), c.length);
        ASSERT_EQ(n, c.size);
        if (n < 0) {
            EXPECT_EQ(frame[0], 0xEE) << "a refused frame writes nothing";
            EXPECT_EQ(reader.FrameForm(), formBefore) << "a refused frame keeps the flag";
            continue;
        }
        std::uint8_t x = 0;
        // The check byte is the XOR of every byte before it.
        for (int i = 0; i < n - 1; ++i) x ^= frame[i];
        EXPECT_EQ(frame[n - 1], x) << "check byte";
        EXPECT_EQ(frame[n], 0xEE) << "nothing past the check byte";
        if (c.addressed) {
            // The field is big-endian, high byte first.
            EXPECT_EQ(frame[0] * 256 + frame[1], c.lengthField);
            EXPECT_EQ(frame[2], 0x12);
            EXPECT_EQ(frame[3], 0x34);
            EXPECT_EQ(0, std::memcmp(frame + 4, data.data(), static_cast<std::size_t>(c.length)));
        } else {
            // The short field is one byte.
            EXPECT_EQ(frame[0], c.lengthField);
            EXPECT_EQ(frame[1], 0x34);
            // Only what fits before the length field's end is sent.
            EXPECT_EQ(0, std::memcmp(frame + 2, data.data(), static_cast<std::size_t>(n - 3)));
        }
    }
}

TEST(FrameLimits, NullFrameIsRefused) {
    FakeReader reader;
    std::uint8_t d = 1;
    // A null frame gives -1 even when data and length are valid.
    EXPECT_EQ(reader.BuildFrame(nullptr, 0, 1, &d, 1), -1);
}

TEST(FrameLimits, AddressedRequestOf300BytesBeginsWithItsLengthField) {
    FakeReader reader;
    std::vector<std::uint8_t> data(300, 0x5A);
    std::uint8_t frame[512];
    // 300 + 5 = 305 bytes, and field 304 = 0x0130 is written as 01 30.
    ASSERT_EQ(reader.BuildFrame(frame, 0, 0x16, data.data(), 300), 305);
    EXPECT_EQ(frame[0], 0x01);
    EXPECT_EQ(frame[1], 0x30);
}

}  // namespace
