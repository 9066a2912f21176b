// HID readers through the seven exported functions, called in-process on the
// static library with a fixture sysfs tree and scripted hidraw nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fake_hidraw.h"
#include "hex.h"
#include "hid/hid_list.h"
#include "sysfs_tree.h"
#include "ulxreader.h"

namespace {

using ulx::testing::Bytes;
using ulx::testing::FakeHidDevice;
using ulx::testing::AddressedReply;
using ulx::testing::FakeHidraw;
using ulx::testing::FrameResponder;
using ulx::testing::Hex;
using ulx::testing::ScopedEnv;
using ulx::testing::SysfsTree;
using ulx::testing::WithCheck;

// Both counts start at -7, so the checks show that ULX_GetPortList wrote them; only the HID count
// is returned.
int HidCount() {
    int serial = -7, hid = -7;
    EXPECT_EQ(ULX_GetPortList(&serial, &hid), ERR_SUCCEED);
    EXPECT_GE(serial, 0);
    return hid;
}

// A short reply is a length byte (n + 2), the command, data bytes 0, 1, 2, … and the check
// WithCheck adds; for n = 10 the length byte is 12.
Bytes ShortReply(std::uint8_t command, int n) {
    Bytes body{static_cast<std::uint8_t>(n + 2), command};
    for (int i = 0; i < n; ++i) body.push_back(static_cast<std::uint8_t>(i));
    return WithCheck(body);
}

// Each test lists one scripted hidraw0; TearDown closes ports 100 to 103 and then expects every
// file the fake opened to be closed.
class HidExports : public ::testing::Test {
protected:
    void SetUp() override {
        tree.Add("hidraw0", "pci0000:00/usb1/1-1/1-1:1.0/0003:10C4:0007.0001");
        node = tree.Node("hidraw0");
        fake.Add(node);
    }
    void TearDown() override {
        for (int port = 100; port < 104; ++port) ULX_ClosePort(port);
        EXPECT_EQ(fake.OpenFiles(), 0);
        ulx::hid_list::Replace({});
    }

    SysfsTree tree;
    FakeHidraw fake;
    std::string node;
};

TEST_F(HidExports, AListedReaderHasItsPortNumberAndText) {
    EXPECT_EQ(HidCount(), 1);
    int port = -1;
    char text[512];
    // Filling with 'q' shows exactly how many bytes were written.
    std::memset(text, 'q', sizeof text);
    EXPECT_EQ(ULX_GetPortAttributes(100, &port, text), ERR_SUCCEED);
    EXPECT_EQ(port, 100);
    EXPECT_STREQ(text, "ULXUsbHidReader0");
    // "ULXUsbHidReader0" has 16 characters, so text[16] is its zero byte and text[17] must still
    // be 'q'.
    EXPECT_EQ(text[17], 'q') << "the text and its zero byte, nothing more";

    port = 4242;
    // Only one reader is listed, so port 101 fails and leaves port as it was.
    EXPECT_EQ(ULX_GetPortAttributes(101, &port, text), ERR_PARAM);
    EXPECT_EQ(port, 4242);
}

// One command to run: the address picks the request frame, and replyData and addressedReply shape
// the scripted answer.
struct CommandCase {
    const char* what;
    std::uint16_t address;
    int replyData;
    bool addressedReply;
};

TEST_F(HidExports, CommandsGetTheirRepliesInBothModes) {
    const CommandCase cases[] = {
        {"addressed, 10-byte reply", 0x01, 10, true},
        {"addressed, 300-byte reply", 0x01, 300, true},
        {"short, 10-byte reply", ULX_SHORT_FRAME, 10, false},
        {"short request, 300-byte addressed reply", ULX_SHORT_FRAME, 300, true},
        {"addressed, 507-byte reply", 0x01, 507, true},
    };
    for (int setting : {ULX_HID_REPORT_MODE, 19200}) {
        const bool reportMode = setting == ULX_HID_REPORT_MODE;
        ASSERT_EQ(HidCount(), 1);
        ASSERT_EQ(ULX_OpenPort(100, setting), ERR_SUCCEED);
        // The second open succeeds without reopening the node, which the count of two opens below
        // confirms.
        EXPECT_EQ(ULX_OpenPort(100, setting == 19200 ? ULX_HID_REPORT_MODE : 19200), ERR_SUCCEED)
            << "an open port keeps its first setting";
        EXPECT_EQ(fake.OpensOf(node), 2) << "one probe and one open";

        FakeHidDevice& device = fake.Device(node);
        for (const CommandCase& c : cases) {
            FrameResponder responder(device, [&c](const Bytes& request) {
                // The command byte's place depends on the frame: "05 16 …" has request[0] = 5, so
                // it is request[1]; "00 07 01 16 …" has request[0] = 0, so it is request[3].
                const std::uint8_t command = request[0] >= 2 ? request[1] : request[3];
                return c.addressedReply ? AddressedReply(command, c.replyData)
                                        : ShortReply(command, c.replyData);
            });
            // Cleared per case, so the counts below cover this command alone.
            device.writes.clear();
            device.requests.clear();

            unsigned char data[512] = {0x01, 0x02, 0x03};
            int length = 3;
            EXPECT_EQ(ULX_ExecuteCmd(100, c.address, 0x16, data, &length, 1000), ERR_SUCCEED)
                << c.what << (reportMode ? ", report mode" : ", plain mode");
            ASSERT_EQ(length, c.replyData) << c.what;
            for (int i = 0; i < c.replyData; ++i) {
                ASSERT_EQ(data[i], static_cast<std::uint8_t>(i)) << c.what << " at " << i;
            }

            ASSERT_EQ(responder.requests.size(), 1u);
            // Addresses below 0x100 must produce the addressed frame, ULX_SHORT_FRAME the short
            // one, each carrying 01 02 03.
            EXPECT_EQ(responder.requests[0], c.address < 0x100 ? Hex("00 07 01 16 01 02 03 10")
                                                               : Hex("05 16 01 02 03 13"))
                << c.what;
            // The request went the mode's way, in one report.
            EXPECT_EQ(device.requests.size(), reportMode ? 1u : 0u) << c.what;
            EXPECT_EQ(device.writes.size(), reportMode ? 0u : 1u) << c.what;
        }

        EXPECT_EQ(ULX_ClosePort(100), ERR_SUCCEED);
        // Once closed, the port is no longer registered, so a second close fails.
        EXPECT_EQ(ULX_ClosePort(100), ERR_PARAM);
        fake.log.clear();
    }
}

TEST_F(HidExports, AReaderThatGoesAwayFailsItsCommandsButStaysOpenUntilClosed) {
    for (int setting : {19200, ULX_HID_REPORT_MODE}) {
        ASSERT_EQ(HidCount(), 1);
        ASSERT_EQ(ULX_OpenPort(100, setting), ERR_SUCCEED);
        // The reader disappears only after the port is open.
        fake.Device(node).Unplug();

        unsigned char data[512] = {0x01};
        int length = 1;
        EXPECT_EQ(ULX_ExecuteCmd(100, 0x01, 0x16, data, &length, 200), ERR_DATAOUT) << setting;
        EXPECT_EQ(length, 1) << "a failed send leaves the length alone";
        const int opens = fake.OpensOf(node);
        EXPECT_EQ(ULX_OpenPort(100, setting), ERR_SUCCEED) << "still registered";
        EXPECT_EQ(fake.OpensOf(node), opens) << "and not opened again";
        EXPECT_EQ(ULX_ClosePort(100), ERR_SUCCEED);

        // After closing, a fresh listing leaves the gone reader out, so port 100 can no longer be
        // opened.
        EXPECT_EQ(HidCount(), 0) << "a gone reader is not listed";
        EXPECT_EQ(ULX_OpenPort(100, setting), ERR_PARAM);
        // Reset so the next mode finds the reader listed again.
        fake.Device(node).gone = false;
    }
}

TEST_F(HidExports, OpeningNeedsACurrentListEntryAndAReachableNode) {
    ulx::hid_list::Replace({});
    // With an empty list no port number is valid.
    EXPECT_EQ(ULX_OpenPort(100, 0), ERR_PARAM) << "nothing listed yet";

    ASSERT_EQ(HidCount(), 1);
    EXPECT_EQ(ULX_OpenPort(101, 0), ERR_PARAM);
    fake.Remove(node);  // unplugged since it was listed
    // A listed port whose node has vanished fails as ERR_OPENREADER, not as ERR_PARAM.
    EXPECT_EQ(ULX_OpenPort(100, 0), ERR_OPENREADER);
    EXPECT_EQ(ULX_ClosePort(100), ERR_PARAM) << "nothing was registered";
}

// The real system, with no reader attached: nothing listed, nothing wrong.
TEST(HidOnThisMachine, NoReaderMeansNoHidEntriesAndNoError) {
    // Both overrides are unset, so the library reads the real sysfs and /dev.
    const ScopedEnv sysfs("ULXREADER_SYSFS_ROOT", std::nullopt);
    const ScopedEnv dev("ULXREADER_DEV_ROOT", std::nullopt);
    std::error_code ec;
    // The error_code form means a missing /sys/class/hidraw yields no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw", ec)) {
        std::ifstream in(entry.path() / "device" / "uevent");
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        // The test needs no reader present, so it skips when any hidraw uevent carries either of
        // these ID strings.
        if (text.find(":000010C4:00000007") != std::string::npos ||
            text.find(":000019F5:00000007") != std::string::npos) {
            GTEST_SKIP() << "a reader is attached: " << entry.path();
        }
    }
    int serial = -7, hid = -7;
    EXPECT_EQ(ULX_GetPortList(&serial, &hid), ERR_SUCCEED);
    EXPECT_EQ(hid, 0);
    int port = 4242;
    // A failed lookup must leave the caller's text buffer unwritten.
    char text[512] = "untouched";
    EXPECT_EQ(ULX_GetPortAttributes(100, &port, text), ERR_PARAM);
    EXPECT_STREQ(text, "untouched");
}

}  // namespace
