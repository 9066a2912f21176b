// The HID transport against a scripted hidraw node: opening, the reports it
// sends and how it counts them, what it delivers from input reports, waits and
// interruptions, and a device that goes away at any step.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "fake_hidraw.h"
#include "hex.h"
#include "hid/hid_list.h"
#include "hid/usb_hid_reader.h"
#include "result_codes.h"

namespace {

using ulx::UsbHidReader;
using ulx::testing::Bytes;
using ulx::testing::FakeHidDevice;
using ulx::testing::FakeHidraw;
using ulx::testing::FrameResponder;

// Passing this setting to Open selects report mode. The mode test shows that nearby values such as
// kReportMode + 1, as well as 0, -1 and 19200, open the reader in plain mode instead.
constexpr int kReportMode = UsbHidReader::kReportModeSetting;
// This is the only path the fixture lists. Because the first list entry answers to port 100 (as
// the discovery test's Attributes shows), port 100 names this node and every other port number
// names nothing.
constexpr char kNode[] = "/dev/hidraw-test0";

// A payload of n bytes counting up from start.
Bytes Counting(std::size_t n, std::uint8_t start = 1) {
    // Byte i holds start + i, and the cast wraps it modulo 256. For example, Counting(3, 0x41)
    // gives 41 42 43. Counting(128, 0x01) equals Counting(64, 0x01) followed by Counting(64,
    // 0x41), which lets two queued reports be checked against a single run.
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i);
    return b;
}

// One listed reader behind a fake node.
class HidTransport : public ::testing::Test {
protected:
    // Every test starts with exactly one entry, so Open(100, ...) is valid and 101 is not.
    void SetUp() override { ulx::hid_list::Replace({kNode}); }
    void TearDown() override {
        // An open reader is closed before the count is checked. Tests that end with the port still
        // open would otherwise fail the check for open descriptors.
        if (reader.IsOpen()) reader.Close();
        EXPECT_EQ(fake.OpenFiles(), 0) << "every descriptor opened is closed";
        ulx::hid_list::Replace({});
    }

    // Plain mode is requested with 19200, though any setting other than the report-mode one would
    // do. Clearing the log and the poll timeouts afterwards means the checks that follow see only
    // the calls of the step under test, not those made by Open.
    void OpenInMode(bool reportMode) {
        ASSERT_EQ(reader.Open(100, reportMode ? kReportMode : 19200), 0);
        fake.log.clear();
        fake.pollTimeouts.clear();
    }

    // Members are built in declaration order, so fake exists before device binds to the entry
    // fake.Add returns. They are destroyed in reverse order, so reader goes before the fake it
    // talks to.
    FakeHidraw fake;
    FakeHidDevice& device = fake.Add(kNode);
    UsbHidReader reader;
};

// ---- Open ----

TEST_F(HidTransport, OpenRefusesPortNumbersThatNameNoEntry) {
    // With one listed entry, only 100 is accepted. Numbers below it, above it and at the integer
    // extremes all give kParam and leave the reader closed.
    for (int port : {99, 0, -1, -100, 101, 1000, INT_MAX, INT_MIN}) {
        UsbHidReader r;
        EXPECT_EQ(r.Open(port, 19200), ulx::kParam) << port;
        EXPECT_FALSE(r.IsOpen()) << port;
    }
    ulx::hid_list::Replace({});
    UsbHidReader r;
    EXPECT_EQ(r.Open(100, 19200), ulx::kParam) << "an empty list names nothing";
    // The empty log shows the port number is checked against the list before any node is touched.
    EXPECT_TRUE(fake.log.empty()) << "nothing is opened for a refused number";
}

// The "no report descriptor" case makes Open fail here, while the discovery test still lists a
// reader whose descriptor read fails. Listing and opening therefore apply different checks.
TEST_F(HidTransport, OpenFailsWithOpenReaderWhenTheNodeIsNoUsableHidDevice) {
    struct Case {
        const char* what;
        void (*arrange)(FakeHidraw&, FakeHidDevice&);
    };
    const Case cases[] = {
        {"unplugged since listing", [](FakeHidraw& f, FakeHidDevice&) { f.Remove(kNode); }},
        {"permission refused", [](FakeHidraw&, FakeHidDevice& d) { d.openError = EACCES; }},
        {"busy", [](FakeHidraw&, FakeHidDevice& d) { d.openError = EBUSY; }},
        {"not a hidraw node", [](FakeHidraw&, FakeHidDevice& d) { d.hidraw = false; }},
        {"no report descriptor", [](FakeHidraw&, FakeHidDevice& d) { d.descriptorError = EIO; }},
    };
    for (const Case& c : cases) {
        // Each case gets its own fake, so one case's removed or failing node cannot leak into the
        // next or into the fixture's fake.
        FakeHidraw local;
        FakeHidDevice& d = local.Add(kNode);
        c.arrange(local, d);
        UsbHidReader r;
        EXPECT_EQ(r.Open(100, 19200), ulx::kOpenReader) << c.what;
        EXPECT_FALSE(r.IsOpen()) << c.what;
        // Any descriptor taken before the failure must be closed again by the failed Open itself,
        // since nothing calls Close here.
        EXPECT_EQ(local.OpenFiles(), 0) << c.what << ": what Open took is given back";
    }
}

// Report mode sends through set-report requests (d.requests), and plain mode sends through write
// (d.writes). Exactly one of the two lists receives the frame.
TEST_F(HidTransport, TheSettingChoosesTheMode) {
    const struct {
        int setting;
        bool reportMode;
    } cases[] = {{kReportMode, true}, {539100457, true}, {19200, false},
                 {0, false},          {-1, false},       {kReportMode + 1, false}};
    for (const auto& c : cases) {
        FakeHidraw local;
        local.Add(kNode);
        UsbHidReader r;
        ASSERT_EQ(r.Open(100, c.setting), 0) << c.setting;
        EXPECT_TRUE(r.IsOpen());
        EXPECT_EQ(r.ReportMode(), c.reportMode) << c.setting;

        const Bytes frame = ulx::testing::Hex("02 16 14");
        // The check is GE rather than EQ because plain mode counts the whole 64-byte report while
        // report mode returns the 3 bytes asked for.
        EXPECT_GE(r.Write(frame.data(), 3, 100), 3);
        FakeHidDevice& d = local.Device(kNode);
        EXPECT_EQ(d.requests.size(), c.reportMode ? 1u : 0u) << c.setting;
        EXPECT_EQ(d.writes.size(), c.reportMode ? 0u : 1u) << c.setting;
        r.Close();
    }
}

// Purge returns 0 without reading, so a stale report queued before a command is still what the
// next Read receives.
TEST_F(HidTransport, CloseClosesTheNodeOnceAndPurgeDoesNothing) {
    OpenInMode(false);
    device.queued.push_back(Counting(64, 0x40));  // a report from before the command
    EXPECT_EQ(reader.Purge(), 0);
    EXPECT_TRUE(fake.log.empty()) << "Purge neither reads nor writes";

    std::uint8_t buf[128] = {};
    EXPECT_EQ(reader.Read(buf, 2, 100), 64);
    EXPECT_EQ(buf[0], 0x40) << "a queued report is the first one a read receives";

    reader.Close();
    // The second Close must be a no-op, which is why the log counts exactly one "close".
    reader.Close();
    EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "close"), 1);
    EXPECT_FALSE(reader.IsOpen());
}

// ---- Write ----

struct WriteCase {
    // The number of bytes handed to Write.
    int count;
    // The number of 64-byte reports those bytes need, rounded up with a minimum of one. Count 0
    // therefore still sends a single all-zero report.
    int reports;
    // Plain mode returns 64 times the number of reports. For example, 65 bytes means 2 reports and
    // a result of 128.
    int plainResult;
    // Report mode returns the caller's count. For example, 65 bytes returns 65.
    int reportResult;
};

TEST_F(HidTransport, WriteSendsWholeReportsAndCountsThemPerMode) {
    const WriteCase cases[] = {
        {0, 1, 64, 0},     {1, 1, 64, 1},     {10, 1, 64, 10},      {64, 1, 64, 64},
        {65, 2, 128, 65},  {100, 2, 128, 100}, {128, 2, 128, 128},  {511, 8, 512, 511},
    };
    for (bool reportMode : {false, true}) {
        for (const WriteCase& c : cases) {
            FakeHidraw local;
            FakeHidDevice& d = local.Add(kNode);
            UsbHidReader r;
            ASSERT_EQ(r.Open(100, reportMode ? kReportMode : 0), 0);
            const Bytes data = Counting(static_cast<std::size_t>(c.count), 0x11);

            EXPECT_EQ(r.Write(data.data(), c.count, 100), reportMode ? c.reportResult : c.plainResult)
                << "mode " << reportMode << ", count " << c.count;

            const std::vector<Bytes>& sent = reportMode ? d.requests : d.writes;
            ASSERT_EQ(static_cast<int>(sent.size()), c.reports) << c.count;
            for (int k = 0; k < c.reports; ++k) {
                // Every sent report is 65 bytes: report id 0 followed by 64 payload bytes,
                // zero-padded once the data runs out. With count 65, report 1 carries data[64] at
                // index 1 and zeros after it.
                Bytes expected(65, 0);
                for (int i = 0; i < 64 && k * 64 + i < c.count; ++i) {
                    expected[1 + i] = data[static_cast<std::size_t>(k * 64 + i)];
                }
                EXPECT_EQ(sent[static_cast<std::size_t>(k)], expected)
                    << "mode " << reportMode << ", count " << c.count << ", report " << k;
            }
            r.Close();
        }
    }
}

TEST_F(HidTransport, WriteRefusesANegativeCountAndAClosedReader) {
    std::uint8_t data[4] = {};
    // On a closed reader, Write answers kDataOut rather than kParam, while a negative count or a
    // null pointer on an open reader gives kParam. In none of these cases does anything reach the
    // device.
    EXPECT_EQ(reader.Write(data, 4, 100), ulx::kDataOut) << "not open";
    OpenInMode(false);
    EXPECT_EQ(reader.Write(data, -1, 100), ulx::kParam);
    EXPECT_EQ(reader.Write(nullptr, 4, 100), ulx::kParam);
    EXPECT_TRUE(device.writes.empty());
}

// ---- Read ----

TEST_F(HidTransport, PlainReadDeliversWholePayloadsAndAsksTheKernelForAWholeReport) {
    // The fixture's log and poll timeouts were cleared by OpenInMode, so the exact call sequence
    // below can be compared.
    OpenInMode(false);
    // A 10-byte reply and the rest of its report.
    Bytes report = ulx::testing::Hex("0A 16 01 02 03 04 05 06 07 08");
    report.resize(64, 0xEE);
    device.queued.push_back(report);

    std::uint8_t buf[200];
    std::fill(std::begin(buf), std::end(buf), 0xA5);
    // Reads deliver whole reports, so 64 bytes arrive although only 2 were asked for. The caller's
    // buffer must hold 64 bytes per report it may receive.
    EXPECT_EQ(reader.Read(buf, 2, 100), 64);
    EXPECT_EQ(Bytes(buf, buf + 64), report);
    EXPECT_EQ(buf[64], 0xA5) << "nothing past the payload";
    EXPECT_EQ(fake.log, (std::vector<std::string>{"poll in 100", "read 64"}))
        << "the kernel is asked for the whole payload, never the caller's 2";

    // Two reports for 100 bytes.
    device.queued.push_back(Counting(64, 0x01));
    device.queued.push_back(Counting(64, 0x41));
    // Asking for 100 bytes needs two reports, since one report gives only 64. That delivers 128
    // bytes, and buf[128] stays untouched.
    EXPECT_EQ(reader.Read(buf, 100, 100), 128);
    EXPECT_EQ(Bytes(buf, buf + 128), Counting(128, 0x01));
    EXPECT_EQ(buf[128], 0xA5);
}

TEST_F(HidTransport, PlainReadTakesReportsAsTheyComeButNeverMoreThan64Each) {
    OpenInMode(false);
    std::uint8_t buf[256];
    std::fill(std::begin(buf), std::end(buf), 0xA5);

    // Short reports: each counts what it carried.
    device.queued.push_back(Counting(20, 0x01));
    device.queued.push_back(Counting(20, 0x15));
    // Reading goes on until the count is met. The first 20-byte report leaves 20 < 30, so a second
    // report is fetched, giving 40 in all.
    EXPECT_EQ(reader.Read(buf, 30, 100), 40);
    EXPECT_EQ(Bytes(buf, buf + 40), Counting(40, 0x01));
    EXPECT_EQ(buf[40], 0xA5);

    // An overlong report is cut at the payload field, as the kernel cuts it.
    device.queued.push_back(Counting(70, 0x01));
    std::fill(std::begin(buf), std::end(buf), 0xA5);
    // The 70-byte report is delivered as only its first 64 bytes, and the sentinel at 64 proves
    // nothing more is written.
    EXPECT_EQ(reader.Read(buf, 2, 100), 64);
    EXPECT_EQ(buf[64], 0xA5);

    // A count of 0 still fetches one report.
    device.queued.push_back(Counting(64, 0x01));
    // A count of 0 still fetches one report, the same way Write with count 0 sends one.
    EXPECT_EQ(reader.Read(buf, 0, 100), 64);
}

// Report mode fetches with a 65-byte get-input-report request. The result counts the fetched
// bytes, id byte included, capped at 64. An 11-byte answer delivers 11 bytes: the 10 payload
// bytes, then a 0 at index 10.
TEST_F(HidTransport, ReportModeReadCountsTheFetchedBytesButTakesAtMost64) {
    const struct {
        std::size_t answer;  // bytes the request returns, id byte included
        int delivered;
    } cases[] = {{65, 64}, {64, 64}, {11, 11}, {2, 2}};
    for (const auto& c : cases) {
        FakeHidraw local;
        FakeHidDevice& d = local.Add(kNode);
        UsbHidReader r;
        ASSERT_EQ(r.Open(100, kReportMode), 0);
        // The full answer is id byte 0 plus 64 payload bytes, 65 in all. Resizing it cuts it to
        // the length under test.
        Bytes answer{0x00};
        const Bytes payload = Counting(64, 0x01);
        answer.insert(answer.end(), payload.begin(), payload.end());
        answer.resize(c.answer);
        d.inputAnswers.push_back({answer, 0});

        std::uint8_t buf[130];
        std::fill(std::begin(buf), std::end(buf), 0xA5);
        EXPECT_EQ(r.Read(buf, 2, 100), c.delivered) << c.answer;
        // The payload follows the id byte; past the fetched bytes it reads 0.
        for (int i = 0; i < c.delivered; ++i) {
            // Payload byte i lies at answer index i + 1, so it exists only while i + 1 is below
            // the answer length. Past that, the delivered byte must be 0.
            const std::uint8_t want = i + 1 < static_cast<int>(c.answer) ? payload[static_cast<std::size_t>(i)] : 0;
            EXPECT_EQ(buf[i], want) << c.answer << " at " << i;
        }
        EXPECT_EQ(buf[c.delivered], 0xA5) << c.answer;
        EXPECT_EQ(local.log.back(), "ioctl GINPUT 65");
        r.Close();
    }
}

TEST_F(HidTransport, ReportModeFetchOfNoBytesEndsTheRead) {
    OpenInMode(true);
    std::uint8_t buf[200] = {};
    device.inputAnswers.push_back({{}, 0});
    // A fetch that returns no bytes ends the read with 0, rather than waiting for another report.
    EXPECT_EQ(reader.Read(buf, 2, 100), 0);

    Bytes full{0x00};
    const Bytes payload = Counting(64);
    full.insert(full.end(), payload.begin(), payload.end());
    device.inputAnswers.push_back({full, 0});
    device.inputAnswers.push_back({{}, 0});
    // The full fetch gives 64 bytes, short of the 100 wanted. The empty fetch that follows stops
    // the read, and the 64 bytes already fetched are still returned.
    EXPECT_EQ(reader.Read(buf, 100, 100), 64) << "what came before the empty fetch stands";

    // Through the exchange an empty first fetch is a receive failure.
    device.inputAnswers.push_back({{}, 0});
    std::uint8_t data[507] = {};
    int length = 0;
    // Through Exchange, an empty first fetch counts as a receive failure (kDataIn), unlike Read's
    // plain 0.
    EXPECT_EQ(reader.Exchange(0x100, 0x16, data, &length, 100), ulx::kDataIn);
}

// ---- Waiting ----

TEST_F(HidTransport, EachReportWaitsAtMostTheTimeout) {
    OpenInMode(false);
    std::uint8_t buf[200];

    // 0: no wait at all.
    EXPECT_EQ(reader.Read(buf, 2, 0), ulx::kReadTimeout);
    // A timeout of 0 is passed to poll unchanged, so nothing waits and an empty queue gives
    // kReadTimeout.
    EXPECT_EQ(fake.pollTimeouts, (std::vector<int>{0}));

    // 0 with a report already queued: it is taken.
    device.queued.push_back(Counting(64));
    EXPECT_EQ(reader.Read(buf, 2, 0), 64);

    // A report that comes later is missed by a wait of 0 ...
    device.arriving.push_back(Counting(64));
    // An "arriving" report appears only during a wait that actually waits, so a zero wait misses
    // it. The -1 wait that follows is handed to poll as -1.
    EXPECT_EQ(reader.Read(buf, 2, 0), ulx::kReadTimeout);
    // ... and caught by a wait without limit.
    fake.pollTimeouts.clear();
    EXPECT_EQ(reader.Read(buf, 2, -1), 64);
    EXPECT_EQ(fake.pollTimeouts, (std::vector<int>{-1}));

    // n: the wait is handed n, and runs out.
    fake.pollTimeouts.clear();
    EXPECT_EQ(reader.Read(buf, 2, 150), ulx::kReadTimeout);
    ASSERT_EQ(fake.pollTimeouts.size(), 1u);
    EXPECT_GT(fake.pollTimeouts[0], 0);
    EXPECT_LE(fake.pollTimeouts[0], 150);

    // Every report gets its own full wait, not what the first one left.
    fake.pollTimeouts.clear();
    device.arriving.push_back(Counting(64));
    device.arriving.push_back(Counting(64));
    // Each of the two reports gets its own poll. The second poll's timeout stays above 50, showing
    // it restarts from 150 instead of carrying over what the first wait left.
    EXPECT_EQ(reader.Read(buf, 100, 150), 128);
    ASSERT_EQ(fake.pollTimeouts.size(), 2u);
    EXPECT_GT(fake.pollTimeouts[1], 50) << "a fresh wait for the second report";
}

struct Interruption {
    const char* what;
    bool reportMode;
    bool reading;
    const char* op;
    int error;
    // The value 1 is used as a success marker, separate from the negative result codes.
    int expected;  // a result code, or 1: the transfer succeeds
};

TEST_F(HidTransport, InterruptionsAreRetriedAndFailuresMappedToCodes) {
    // Retried errors (EINTR, and EAGAIN on read or write) must end in success. Otherwise ETIMEDOUT
    // maps to kWriteTimeout or kReadTimeout, and any other error maps to kDataOut when sending or
    // kDataIn when receiving.
    const Interruption cases[] = {
        // Retried.
        {"poll interrupted before a read", false, true, "poll", EINTR, 1},
        {"read interrupted", false, true, "read", EINTR, 1},
        {"report taken by another reader", false, true, "read", EAGAIN, 1},
        {"poll interrupted before a write", false, false, "poll", EINTR, 1},
        {"write interrupted", false, false, "write", EINTR, 1},
        {"write would block", false, false, "write", EAGAIN, 1},
        {"set-report interrupted", true, false, "ioctl", EINTR, 1},
        {"get-report interrupted", true, true, "ioctl", EINTR, 1},
        // Mapped.
        {"write timed out in the kernel", false, false, "write", ETIMEDOUT, ulx::kWriteTimeout},
        {"write stalled", false, false, "write", EPIPE, ulx::kDataOut},
        {"write I/O error", false, false, "write", EIO, ulx::kDataOut},
        {"poll failed before a write", false, false, "poll", ENOMEM, ulx::kDataOut},
        {"read I/O error", false, true, "read", EIO, ulx::kDataIn},
        {"poll failed before a read", false, true, "poll", ENOMEM, ulx::kDataIn},
        {"set-report timed out", true, false, "ioctl", ETIMEDOUT, ulx::kWriteTimeout},
        {"set-report unknown to the kernel", true, false, "ioctl", ENOTTY, ulx::kDataOut},
        {"set-report refused by an old kernel", true, false, "ioctl", EINVAL, ulx::kDataOut},
        {"set-report stalled", true, false, "ioctl", EPIPE, ulx::kDataOut},
        {"get-report timed out", true, true, "ioctl", ETIMEDOUT, ulx::kReadTimeout},
        {"get-report unknown to the kernel", true, true, "ioctl", ENOTTY, ulx::kDataIn},
        {"get-report refused by an old kernel", true, true, "ioctl", EINVAL, ulx::kDataIn},
        {"get-report stalled", true, true, "ioctl", EPIPE, ulx::kDataIn},
    };
    for (const Interruption& c : cases) {
        FakeHidraw local;
        FakeHidDevice& d = local.Add(kNode);
        UsbHidReader r;
        ASSERT_EQ(r.Open(100, c.reportMode ? kReportMode : 0), 0);
        Bytes answer{0x00};
        const Bytes payload = Counting(64);
        answer.insert(answer.end(), payload.begin(), payload.end());
        // Both a queued report for plain reads and an input answer for report-mode reads are
        // primed, so whichever mode runs finds data once the single injected failure has passed.
        d.queued.push_back(payload);
        d.inputAnswers.push_back({answer, 0});
        local.FailNext(c.op, c.error);

        std::uint8_t buf[200] = {};
        const int result = c.reading ? r.Read(buf, 2, 150) : r.Write(payload.data(), 10, 150);
        if (c.expected == 1) {
            // Success returns 64 for every read and for plain writes (a whole report), but 10 for
            // report-mode writes, which count the caller's bytes.
            EXPECT_EQ(result, c.reading || !c.reportMode ? 64 : 10) << c.what;
            if (c.reading) {
                EXPECT_EQ(Bytes(buf, buf + 64), payload) << c.what;
            }
        } else {
            EXPECT_EQ(result, c.expected) << c.what;
        }
        EXPECT_TRUE(r.IsOpen()) << c.what << ": a failed transfer leaves the port open";
        r.Close();
    }
}

TEST_F(HidTransport, AnInterruptedWaitGoesOnWithWhatIsLeftOfIt) {
    OpenInMode(false);
    fake.FailNext("poll", EINTR);
    std::uint8_t buf[100];
    // The interrupted poll is retried with what remains of the 150 ms, so the second timeout is no
    // larger than the first. With nothing arriving, the read still times out.
    EXPECT_EQ(reader.Read(buf, 2, 150), ulx::kReadTimeout);
    ASSERT_EQ(fake.pollTimeouts.size(), 2u);
    EXPECT_LE(fake.pollTimeouts[1], fake.pollTimeouts[0]);
}

TEST_F(HidTransport, ReportModeNeedsAKernelWithReportRequests) {
    device.reportRequestsError = EINVAL;  // kernels before 5.11
    // Open still succeeds in report mode with this error set. The failure shows up only at the
    // first transfer: kDataOut for the write, kDataIn for the read.
    OpenInMode(true);
    std::uint8_t buf[100] = {};
    EXPECT_EQ(reader.Write(buf, 10, 100), ulx::kDataOut);
    EXPECT_EQ(reader.Read(buf, 2, 100), ulx::kDataIn);
}

// ---- The device goes away ----

// A reader that answers every command with a 300-byte reply in five reports.
Bytes LongReply(const Bytes& request) { return ulx::testing::AddressedReply(request[3], 300); }

// A clean exchange is run first and its call log recorded. The test then repeats the exchange,
// unplugging the device before each call in turn. The final step equals clean.size() and never
// unplugs, so it must succeed.
TEST_F(HidTransport, UnpluggingAtAnyStepGivesASendOrReceiveFailureAndLeavesThePortClosable) {
    using Timing = FrameResponder::Timing;
    for (bool reportMode : {false, true}) {
        const int setting = reportMode ? kReportMode : 0;
        // The calls of one clean exchange.
        std::vector<std::string> clean;
        {
            FakeHidraw local;
            FakeHidDevice& d = local.Add(kNode);
            UsbHidReader r;
            ASSERT_EQ(r.Open(100, setting), 0);
            FrameResponder responder(d, LongReply, Timing::kLater);
            local.log.clear();
            std::uint8_t data[507] = {};
            int length = 0;
            ASSERT_EQ(r.Exchange(0x01, 0x16, data, &length, 200), 0) << reportMode;
            ASSERT_EQ(length, 300);
            clean = local.log;
            r.Close();
        }
        // Sending until the first receiving call; a wait for an input report
        // (or a get-report request) after the unplugging fails; reports the
        // kernel had already queued are still handed out.
        const auto starts = [](const std::string& s, const char* p) { return s.rfind(p, 0) == 0; };
        // firstReceive is the index of the first poll, get-input-report or read, and defaults to
        // clean.size() if none occurs. lastWait is the index of the last poll or get-input-report.
        std::size_t firstReceive = clean.size();
        std::size_t lastWait = 0;
        for (std::size_t i = 0; i < clean.size(); ++i) {
            const bool wait = starts(clean[i], "poll in") || starts(clean[i], "ioctl GINPUT");
            if (wait || starts(clean[i], "read")) firstReceive = std::min(firstReceive, i);
            if (wait) lastWait = i;
        }

        for (std::size_t step = 0; step <= clean.size(); ++step) {
            FakeHidraw local;
            FakeHidDevice& d = local.Add(kNode);
            UsbHidReader r;
            ASSERT_EQ(r.Open(100, setting), 0);
            FrameResponder responder(d, LongReply, Timing::kLater);
            std::size_t calls = 0;
            // Calls are counted across all operations, and the counter is compared before it
            // increments. Step 0 therefore unplugs before the very first call.
            local.beforeCall = [&](const std::string&) {
                if (calls++ == step) d.Unplug();
            };
            std::uint8_t data[507] = {};
            int length = 0;
            const int result = r.Exchange(0x01, 0x16, data, &length, 200);

            // Unplugging before any receiving call fails the send. Unplugging up to the last wait
            // fails the receive. Later unplugging still succeeds, because the remaining reads take
            // reports that were already queued.
            const int expected = step < firstReceive ? ulx::kDataOut
                                 : step <= lastWait  ? ulx::kDataIn
                                                     : ulx::kSucceed;
            EXPECT_EQ(result, expected) << (reportMode ? "report" : "plain") << " mode, unplugged before "
                                        << (step < clean.size() ? clean[step] : "nothing");
            // Even after the device has gone, the reader stays open until Close, which must then
            // release every descriptor.
            EXPECT_TRUE(r.IsOpen());
            r.Close();
            EXPECT_EQ(local.OpenFiles(), 0);
        }
    }
}

TEST_F(HidTransport, ReportsQueuedBeforeTheDeviceLeftAreStillDelivered) {
    OpenInMode(false);
    // The whole five-report reply is queued as soon as the command is written, so the device can
    // vanish at the first poll and every report is already held.
    FrameResponder responder(device, LongReply);  // the whole reply queued at once
    fake.beforeCall = [this](const std::string& op) {
        if (op == "poll" && !device.writes.empty()) device.Unplug();
    };
    std::uint8_t data[507] = {};
    int length = 0;
    EXPECT_EQ(reader.Exchange(0x01, 0x16, data, &length, 200), 0);
    EXPECT_EQ(length, 300);
    EXPECT_TRUE(device.gone);

    length = 0;
    // The next command fails at the sending step with kDataOut, even though the reader is still
    // open.
    EXPECT_EQ(reader.Exchange(0x01, 0x16, data, &length, 200), ulx::kDataOut)
        << "the next command finds it gone";
}

}  // namespace
