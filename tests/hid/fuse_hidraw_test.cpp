// The library's real system calls against a FUSE file standing in for a
// hidraw node (fuse_hidraw.h). Skips itself where FUSE can't be mounted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "fuse_hidraw.h"
#include "hid/hid_list.h"
#include "sysfs_tree.h"
#include "ulxreader.h"

namespace {

using ulx::testing::AddressedReply;
using ulx::testing::Bytes;
using ulx::testing::FrameResponder;
using ulx::testing::FuseHidraw;
using ulx::testing::kNodeName;
using ulx::testing::ScopedEnv;
using ulx::testing::SysfsTree;

// Each test gets a fresh sysfs tree listing hidraw0, a new folder under TMPDIR (or /tmp) that
// ULXREADER_DEV_ROOT names, and a FuseHidraw mounted there; SetUp skips the test when /dev/fuse
// can't be opened for reading and writing or the mount fails.
class HidThroughFuse : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
        tree.Add(kNodeName, "pci0000:00/usb1/1-1/1-1:1.0/0003:10C4:0007.0001");
        // The mount point sits straight in the temporary folder: the
        // auto-unmount helper outlives this test and expects its parent.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ulx-hidraw-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        mountPoint = pattern;
        // Set before mounting, so any lookup of hidraw0 under this root reaches the FUSE file
        // rather than a real node.
        devRoot.emplace("ULXREADER_DEV_ROOT", mountPoint);
        std::string why;
        if (!fs.Mount(mountPoint, &why)) GTEST_SKIP() << why;
    }
    void TearDown() override {
        // Ports close before the file system stops, so no open handle is left on the mount;
        // closing a port that was never opened is harmless here.
        for (int port = 100; port < 102; ++port) ULX_ClosePort(port);
        fs.Stop();  // unmounted before the folder goes
        if (!mountPoint.empty()) rmdir(mountPoint.c_str());
        // Empties the library's HID list, so the next test starts with nothing listed.
        ulx::hid_list::Replace({});
    }

    SysfsTree tree;
    std::string mountPoint;
    // Optional because it can only be built once mkdtemp has produced the folder name.
    std::optional<ScopedEnv> devRoot;
    FuseHidraw fs;
};

TEST_F(HidThroughFuse, CommandsRoundTripThroughTheRealSystemCalls) {
    // The same round trip runs in plain mode (19200) and in report mode.
    for (int setting : {19200, ULX_HID_REPORT_MODE}) {
        int serial = 0, hid = 0;
        ASSERT_EQ(ULX_GetPortList(&serial, &hid), 0);
        // One HID entry shows that listing opened the FUSE node and its ioctls were answered.
        ASSERT_EQ(hid, 1) << "the probe's open and ioctls went through";
        ASSERT_EQ(ULX_OpenPort(100, setting), 0);

        for (int n : {10, 300}) {
            std::unique_ptr<FrameResponder> responder;
            {
                // The FUSE thread reads fs.device, so the responder is built and destroyed only
                // under fs.lock.
                std::lock_guard<std::mutex> guard(fs.lock);
                responder = std::make_unique<FrameResponder>(fs.device, [n](const Bytes& request) {
                    // request[3] is the command byte of an addressed request, as in "00 07 01 16
                    // …" where it is 0x16.
                    return AddressedReply(request[3], n);
                });
            }
            unsigned char data[512] = {0xAA, 0xBB};
            int length = 2;
            EXPECT_EQ(ULX_ExecuteCmd(100, 0x01, 0x16, data, &length, 2000), 0) << setting << " " << n;
            ASSERT_EQ(length, n);
            // Reply data counts up from zero in eight bits, so with n = 300 byte 256 reads back as
            // 0.
            for (int i = 0; i < n; ++i) ASSERT_EQ(data[i], static_cast<std::uint8_t>(i)) << i;
            std::lock_guard<std::mutex> guard(fs.lock);
            responder.reset();
        }
        EXPECT_EQ(ULX_ClosePort(100), 0);
    }
    std::lock_guard<std::mutex> guard(fs.lock);
    // Two commands per mode: plain mode adds one write each, report mode one request each.
    EXPECT_EQ(fs.device.writes.size(), 2u) << "plain mode wrote one report per command";
    EXPECT_EQ(fs.device.requests.size(), 2u) << "report mode sent one request per command";
}

// No responder is set up, so nothing is ever queued: reads answer EAGAIN and the command must wait
// through poll until its 200 ms timeout ends it.
TEST_F(HidThroughFuse, ASilentReaderTimesOutAfterAboutTheTimeout) {
    int serial = 0, hid = 0;
    ASSERT_EQ(ULX_GetPortList(&serial, &hid), 0);
    ASSERT_EQ(hid, 1);
    ASSERT_EQ(ULX_OpenPort(100, 19200), 0);

    unsigned char data[512] = {};
    int length = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ULX_ExecuteCmd(100, 0x01, 0x16, data, &length, 200), ERR_RTIMEOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(150)) << "it did wait";
    EXPECT_LT(took, std::chrono::seconds(10)) << "and not without limit";
}

}  // namespace
