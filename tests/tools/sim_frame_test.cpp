// The simulated reader's frame parser: both forms, any split of the input,
// and resynchronisation after garbage.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hex.h"
#include "sim_frame.h"

using ulx::testing::Hex;
using ulx::testing::ToHex;
using ulxsim::EncodeFrame;
using ulxsim::Frame;
using ulxsim::FrameParser;

namespace {

// Everything the parser finds when the bytes come in pieces of `piece`, with
// Idle() after the last piece when idleAtEnd.
std::vector<Frame> ParseAll(const std::vector<std::uint8_t>& bytes, std::size_t piece,
                            bool idleAtEnd = false, std::vector<std::uint8_t>* skipped = nullptr) {
    FrameParser p;
    std::vector<Frame> frames;
    const auto drain = [&] {
        while (auto f = p.Next()) frames.push_back(*f);
        const auto s = p.TakeSkipped();
        if (skipped) skipped->insert(skipped->end(), s.begin(), s.end());
    };
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
        p.Feed(bytes.data() + i, std::min(piece, bytes.size() - i));
        drain();
    }
    if (idleAtEnd) {
        p.Idle();
        drain();
    }
    return frames;
}

std::string Describe(const Frame& f) {
    return std::string(f.addressed ? "A" : "S") + " " +
           (f.addressed ? ToHex(std::vector<std::uint8_t>{f.address}) + " " : "") +
           ToHex(std::vector<std::uint8_t>{f.command}) + " [" + ToHex(f.data) + "]";
}

std::vector<std::string> Describe(const std::vector<Frame>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(Describe(f));
    return out;
}

TEST(SimFrame, EncodesBothFormsAsTheWireHasThem) {
    Frame shortReply{false, 0, 0x16, Hex("AA BB CC")};
    EXPECT_EQ(ToHex(EncodeFrame(shortReply)), "05 16 AA BB CC CE");
    Frame addressedReply{true, 0x01, 0x16, Hex("AA BB CC")};
    EXPECT_EQ(ToHex(EncodeFrame(addressedReply)), "00 07 01 16 AA BB CC CD");
    EXPECT_EQ(ToHex(EncodeFrame(Frame{false, 0, 0x16, {}})), "02 16 14");
    Frame largest{true, 0, 0x16, std::vector<std::uint8_t>(507, 0x5A)};
    const auto bytes = EncodeFrame(largest);
    EXPECT_EQ(bytes.size(), 512u);
    EXPECT_EQ(ToHex(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 2)), "01 FF");
}

struct StreamCase {
    const char* name;
    const char* bytes;
    std::vector<std::string> frames;
    const char* skipped;
};

// Each stream is fed whole, in 1-byte pieces and in 3-byte pieces, and the
// line goes quiet at its end; the result must not depend on how the bytes
// were cut.
TEST(SimFrame, FindsFramesInAnyCutOfTheStream) {
    const std::vector<StreamCase> cases = {
        {"addressed request", "00 07 01 16 01 02 03 10", {"A 01 16 [01 02 03]"}, ""},
        {"short request", "05 16 01 02 03 13", {"S 16 [01 02 03]"}, ""},
        {"empty short request", "02 16 14", {"S 16 []"}, ""},
        {"two frames back to back", "02 16 14 00 04 00 16 12", {"S 16 []", "A 00 16 []"}, ""},
        {"addressed length below 4 is skipped", "00 03 02 16 14", {"S 16 []"}, "00 03"},
        {"wrong check byte is skipped byte by byte", "02 16 15 02 16 14", {"S 16 []"}, "02 16 15"},
        {"garbage after a frame is dropped when the line goes quiet", "02 16 14 FF 01",
         {"S 16 []"}, "FF 01"},
        {"zeros before a frame", "00 00 00 02 16 14", {"S 16 []"}, "00 00 00"},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{1000}, std::size_t{1}, std::size_t{3}}) {
            std::vector<std::uint8_t> skipped;
            const auto frames = ParseAll(Hex(c.bytes), piece, true, &skipped);
            EXPECT_EQ(Describe(frames), c.frames) << c.name << ", pieces of " << piece;
            EXPECT_EQ(ToHex(skipped), c.skipped) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(SimFrame, AFrameWaitsForItsLastByte) {
    FrameParser p;
    const auto bytes = Hex("00 07 01 16 01 02 03 10");
    p.Feed(bytes.data(), 7);
    EXPECT_FALSE(p.Next());
    EXPECT_EQ(p.Held(), 7u);
    p.Feed(bytes.data() + 7, 1);
    const auto f = p.Next();
    ASSERT_TRUE(f);
    EXPECT_EQ(ToHex(p.LastRaw()), "00 07 01 16 01 02 03 10");
    EXPECT_EQ(p.Consumed(), 8u);
    EXPECT_EQ(p.Held(), 0u);
}

TEST(SimFrame, GarbageThatLooksLikeALongFrameIsDroppedWhenTheLineGoesQuiet) {
    // FF announces a 256-byte short frame: the request behind it is found
    // only once the line has gone quiet.
    std::vector<std::uint8_t> skipped;
    EXPECT_TRUE(ParseAll(Hex("FF 00 07 01 16 01 02 03 10"), 1000, false).empty());
    const auto frames = ParseAll(Hex("FF 00 07 01 16 01 02 03 10"), 1000, true, &skipped);
    EXPECT_EQ(Describe(frames), (std::vector<std::string>{"A 01 16 [01 02 03]"}));
    EXPECT_EQ(ToHex(skipped), "FF");

    // A partial frame and nothing complete behind it: all of it goes.
    FrameParser p;
    const auto partial = Hex("00 07 01 16");
    p.Feed(partial.data(), partial.size());
    EXPECT_FALSE(p.Next());
    p.Idle();
    EXPECT_EQ(p.Held(), 0u);
    EXPECT_EQ(ToHex(p.TakeSkipped()), "00 07 01 16");
    EXPECT_EQ(p.Consumed(), 4u);

    // The next request parses cleanly.
    const auto next = Hex("02 16 14");
    p.Feed(next.data(), next.size());
    EXPECT_TRUE(p.Next());
}

TEST(SimFrame, ResetForgetsHeldBytesButKeepsCounting) {
    FrameParser p;
    const auto bytes = Hex("00 07 01");
    p.Feed(bytes.data(), bytes.size());
    p.Next();
    p.Reset();
    EXPECT_EQ(p.Held(), 0u);
    EXPECT_EQ(p.Consumed(), 3u);
}

// Random bytes with real frames mixed in: the parser never holds more than a
// largest frame plus the last piece, never crashes, and finds the frames that
// follow a quiet spell.
TEST(SimFrame, RandomInputStaysBoundedAndFramesAreFoundAfterIt) {
    std::mt19937 rng(12345);
    FrameParser p;
    std::size_t found = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> noise(rng() % 700);
        for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
        p.Feed(noise.data(), noise.size());
        while (p.Next()) {
        }
        p.TakeSkipped();
        EXPECT_LE(p.Held(), 512u + noise.size());
        // Each quiet spell takes at least one held byte away.
        for (int quiet = 0; p.Held() > 0; ++quiet) {
            ASSERT_LT(quiet, 1000) << "round " << round;
            p.Idle();
            while (p.Next()) {
            }
        }

        Frame f{(rng() & 1) != 0, static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                std::vector<std::uint8_t>(rng() % 200, static_cast<std::uint8_t>(rng()))};
        const auto bytes = EncodeFrame(f);
        p.Feed(bytes.data(), bytes.size());
        const auto got = p.Next();
        ASSERT_TRUE(got) << "round " << round;
        EXPECT_EQ(Describe(*got), Describe(f));
        ++found;
    }
    EXPECT_EQ(found, 300u);
}

}  // namespace
