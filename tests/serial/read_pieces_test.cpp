// The timing of a serial Read on a made-up clock: when a piece ends, when it
// times out, and what a late wake-up changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/read_pieces.h"

using ulx::serial_ports::ReadPieces;

namespace {

constexpr ReadPieces::Nanos ms(long long v) { return v * 1'000'000; }

// One event on the made-up timeline: bytes arriving, or the line going idle
// and what the timing must then say.
struct Event {
    long long atMs;
    int bytes;            // > 0: bytes read at that time
    const char* expect;   // for an idle event: "until N", "forever" or "timeout"
};

std::string Say(const ReadPieces::Next& n) {
    switch (n.kind) {
        case ReadPieces::Next::kWaitForever: return "forever";
        case ReadPieces::Next::kTimedOut: return "timeout";
        case ReadPieces::Next::kWaitUntil: return "until " + std::to_string(n.until / 1'000'000);
    }
    return "?";
}

TEST(ReadPieces, Timeline) {
    const struct {
        const char* name;
        int count;
        int timeout;
        std::vector<Event> events;
        bool complete;
    } cases[] = {
        {"nothing comes", 10, 100, {{0, 0, "until 100"}, {100, 0, "timeout"}}, false},
        {"timeout 0 takes only what is waiting", 10, 0, {{0, 0, "timeout"}}, false},
        {"timeout 0 with a whole piece waiting", 10, 0, {{0, 10, nullptr}}, true},
        {"timeout 0 and part of a piece waiting", 10, 0, {{0, 4, nullptr}, {0, 0, "timeout"}}, false},
        {"a silence ends the piece and the next one waits afresh", 10, 100,
         {{10, 4, nullptr}, {10, 0, "until 60"}, {60, 0, "until 160"}, {160, 0, "timeout"}}, false},
        {"a second burst after a silence completes the read", 10, 100,
         {{10, 4, nullptr}, {10, 0, "until 60"}, {60, 0, "until 160"}, {90, 6, nullptr}}, true},
        {"a late wake-up still ends the piece by its silence", 10, 100,
         {{10, 4, nullptr}, {130, 0, "until 230"}}, false},
        {"silence and deadline at the same moment: the piece ended", 10, 100,
         {{50, 1, nullptr}, {100, 0, "until 200"}}, false},
        {"bytes trickling closer than the silence run past the timeout", 10, 100,
         {{0, 1, nullptr}, {30, 1, nullptr}, {60, 1, nullptr}, {90, 1, nullptr}, {90, 0, "until 100"},
          {100, 0, "timeout"}}, false},
        {"a silence after the deadline comes too late", 10, 100,
         {{70, 1, nullptr}, {125, 0, "timeout"}}, false},
        {"no limit waits for the first byte, then for the silence", 10, -1,
         {{0, 0, "forever"}, {500, 3, nullptr}, {500, 0, "until 550"}, {550, 0, "forever"}}, false},
        {"any negative timeout is no limit", 10, -7, {{0, 0, "forever"}}, false},
        {"one read spans pieces; the piece it ends in is timed from then", 150, 100,
         {{20, 100, nullptr}, {20, 0, "until 70"}, {70, 0, "until 170"}, {80, 50, nullptr}}, true},
        {"a full piece starts the next one with a full wait", 100, 100,
         {{90, 64, nullptr}, {90, 0, "until 190"}, {150, 36, nullptr}}, true},
    };
    for (const auto& c : cases) {
        ReadPieces pieces(c.count, c.timeout, 0);
        for (const Event& e : c.events) {
            if (e.bytes > 0) {
                ASSERT_LE(e.bytes, pieces.Wanted()) << c.name;
                pieces.Received(e.bytes, ms(e.atMs));
            } else {
                EXPECT_EQ(Say(pieces.WhenIdle(ms(e.atMs))), e.expect) << c.name << " at " << e.atMs;
            }
        }
        EXPECT_EQ(pieces.Complete(), c.complete) << c.name;
    }
}

TEST(ReadPieces, TheFirstWaitCountsFromWhenTheRequestHasLeftTheLine) {
    // The request is on the wire until 532; nothing can answer before that.
    ReadPieces pieces(10, 100, 0, ms(532));
    EXPECT_EQ(Say(pieces.WhenIdle(ms(0))), "until 632");
    EXPECT_EQ(Say(pieces.WhenIdle(ms(632))), "timeout");

    // Only the first piece: a silence starts the next one from then, as ever.
    ReadPieces split(10, 100, 0, ms(500));
    split.Received(4, ms(510));
    EXPECT_EQ(Say(split.WhenIdle(ms(510))), "until 560");
    EXPECT_EQ(Say(split.WhenIdle(ms(560))), "until 660");

    // A request already gone changes nothing.
    ReadPieces gone(10, 100, ms(50), ms(20));
    EXPECT_EQ(Say(gone.WhenIdle(ms(50))), "until 150");
}

TEST(ReadPieces, CountsWhatIsStillWanted) {
    ReadPieces pieces(100, 50, 0);
    EXPECT_EQ(pieces.Wanted(), 100);
    pieces.Received(70, ms(1));
    EXPECT_EQ(pieces.Total(), 70);
    EXPECT_EQ(pieces.Wanted(), 30);
    pieces.Received(30, ms(2));
    EXPECT_TRUE(pieces.Complete());
    EXPECT_EQ(pieces.Wanted(), 0);
}

}  // namespace
