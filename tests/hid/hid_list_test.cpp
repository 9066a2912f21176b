// Finding the readers: fixture sysfs trees for the kernel's hidraw class,
// scripted nodes for what opening and asking the device gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "bounded_child.h"
#include "fake_hidraw.h"
#include "hid/hid_list.h"
#include "hid/usb_hid_reader.h"
#include "sysfs_tree.h"

namespace {

using ulx::testing::FakeHidDevice;
using ulx::testing::FakeHidraw;
using ulx::testing::SysfsTree;

namespace hid_list = ulx::hid_list;

class HidDiscovery : public ::testing::Test {
protected:
    void SetUp() override { hid_list::Replace({}); }
    void TearDown() override {
        EXPECT_EQ(fake.OpenFiles(), 0) << "the probe closes what it opens";
        hid_list::Replace({});
    }

    // A hidraw entry and its node, the node answering with the given ids.
    FakeHidDevice& AddReader(const std::string& name, const std::string& parent,
                             std::uint16_t vendor, std::uint16_t product) {
        char id[32];
        std::snprintf(id, sizeof id, "0003:%08X:%08X", vendor, product);
        tree.Add(name, parent, std::string(id));
        FakeHidDevice& d = fake.Add(tree.Node(name));
        d.vendor = vendor;
        d.product = product;
        return d;
    }

    std::vector<std::string> List() {
        std::vector<std::string> paths;
        for (int i = 0; i < hid_list::Count(); ++i) paths.push_back(hid_list::Path(i));
        return paths;
    }

    SysfsTree tree;
    FakeHidraw fake;
};

TEST_F(HidDiscovery, ListsExactlyTheTwoAcceptedReadersAndOpensNothingElse) {
    AddReader("hidraw0", "usb1/1-1/1-1:1.0/0003:10C4:0007.0001", 0x10C4, 0x0007);
    AddReader("hidraw1", "usb1/1-2/1-2:1.0/0003:046D:C31C.0002", 0x046D, 0xC31C);  // keyboard
    AddReader("hidraw2", "usb1/1-3/1-3:1.0/0003:10C4:0008.0003", 0x10C4, 0x0008);
    AddReader("hidraw3", "usb1/1-4/1-4:1.0/0003:19F5:0001.0004", 0x19F5, 0x0001);
    AddReader("hidraw4", "usb1/1-5/1-5:1.0/0003:1234:0007.0005", 0x1234, 0x0007);
    AddReader("hidraw5", "usb1/1-6/1-6:1.0/0003:19F5:0007.0006", 0x19F5, 0x0007);

    EXPECT_EQ(hid_list::BuildList(), 2);
    EXPECT_EQ(List(), (std::vector<std::string>{tree.Node("hidraw0"), tree.Node("hidraw5")}));
    for (const char* other : {"hidraw1", "hidraw2", "hidraw3", "hidraw4"}) {
        EXPECT_EQ(fake.OpensOf(tree.Node(other)), 0) << other << " is not a candidate: not opened";
    }

    int port = -1;
    char text[512];
    EXPECT_EQ(hid_list::Attributes(0, &port, text), 0);
    EXPECT_EQ(port, 100);
    EXPECT_STREQ(text, "ULXUsbHidReader0");
    EXPECT_EQ(hid_list::Attributes(1, &port, text), 0);
    EXPECT_EQ(port, 101);
    EXPECT_STREQ(text, "ULXUsbHidReader1");
}

TEST_F(HidDiscovery, AttributesOfAnIndexPastTheListWriteNothing) {
    for (int index : {0, -1, 1}) {
        int port = 4242;
        char text[32];
        std::memset(text, 'q', sizeof text);
        EXPECT_EQ(hid_list::Attributes(index, &port, text), -1) << "empty list, " << index;
        EXPECT_EQ(port, 4242);
        EXPECT_EQ(text[0], 'q');
    }
    AddReader("hidraw0", "usb1/1-1/1-1:1.0/0003:10C4:0007.0001", 0x10C4, 0x0007);
    ASSERT_EQ(hid_list::BuildList(), 1);
    for (int index : {-1, 1, INT32_MIN, INT32_MAX}) {
        int port = 4242;
        char text[32];
        std::memset(text, 'q', sizeof text);
        EXPECT_EQ(hid_list::Attributes(index, &port, text), -1) << index;
        EXPECT_EQ(port, 4242);
        EXPECT_EQ(text[0], 'q');
    }
}

TEST_F(HidDiscovery, EntriesTheBuildCannotUseAreSkippedAndTheRestStillExamined) {
    // In sysfs order: each broken entry sits before a good one.
    tree.Add("hidraw0", "a/0003:10C4:0007.0001", "0003:10C4");  // malformed
    AddReader("hidraw1", "b/0003:10C4:0007.0002", 0x10C4, 0x0007);
    tree.Add("hidraw2", "c/0003:10C4:0007.0003", std::nullopt);  // no HID_ID
    tree.Add("hidraw3", "d/0003:10C4:0007.0004", SysfsTree::kReaderId, false);  // no device link
    tree.Add("hidraw4", "e/0003:10C4:0007.0005", SysfsTree::kReaderId, true, "");  // no DEVNAME
    AddReader("hidraw5", "f/0003:19F5:0007.0006", 0x19F5, 0x0007).openError = EACCES;
    AddReader("hidraw6", "g/0003:19F5:0007.0007", 0x19F5, 0x0007).hidraw = false;  // no hidraw node
    // sysfs says reader, the device says otherwise: both must agree.
    AddReader("hidraw7", "h/0003:10C4:0007.0008", 0x10C4, 0x0007).product = 0x0008;
    // A reader whose report descriptor can't be read is still listed.
    AddReader("hidraw8", "i/0003:19F5:0007.0009", 0x19F5, 0x0007).descriptorError = EIO;
    // The node named by DEVNAME isn't there.
    tree.Add("hidraw9", "j/0003:10C4:0007.000A");

    EXPECT_EQ(hid_list::BuildList(), 2);
    EXPECT_EQ(List(), (std::vector<std::string>{tree.Node("hidraw1"), tree.Node("hidraw8")}));
}

TEST_F(HidDiscovery, OrderFollowsThePlaceInTheDeviceTreeNotTheNodeName) {
    AddReader("hidraw3", "pci0000:00/usb1/1-1/1-1:1.0/0003:10C4:0007.0004", 0x10C4, 0x0007);
    AddReader("hidraw0", "pci0000:00/usb2/2-1/2-1:1.0/0003:19F5:0007.0001", 0x19F5, 0x0007);
    AddReader("hidraw12", "pci0000:00/usb1/1-2/1-2:1.0/0003:10C4:0007.0002", 0x10C4, 0x0007);
    // Two interfaces of one device give two entries.
    AddReader("hidraw2", "pci0000:00/usb1/1-2/1-2:1.1/0003:10C4:0007.0003", 0x10C4, 0x0007);

    EXPECT_EQ(hid_list::BuildList(), 4);
    const std::vector<std::string> expected{tree.Node("hidraw3"), tree.Node("hidraw12"),
                                            tree.Node("hidraw2"), tree.Node("hidraw0")};
    EXPECT_EQ(List(), expected);
    EXPECT_EQ(hid_list::BuildList(), 4) << "a rebuild replaces the list, never extends it";
    EXPECT_EQ(List(), expected);
}

TEST_F(HidDiscovery, EveryBuildReadsTheSystemAgain) {
    AddReader("hidraw0", "a/0003:10C4:0007.0001", 0x10C4, 0x0007);
    AddReader("hidraw1", "b/0003:10C4:0007.0002", 0x10C4, 0x0007);
    ASSERT_EQ(hid_list::BuildList(), 2);

    // An open reader is listed again (hidraw shares) and keeps its node when
    // the list changes under it.
    ulx::UsbHidReader open;
    ASSERT_EQ(open.Open(101, 0), 0);
    fake.Device(tree.Node("hidraw0")).Unplug();
    EXPECT_EQ(hid_list::BuildList(), 1);
    EXPECT_EQ(List(), (std::vector<std::string>{tree.Node("hidraw1")}));
    const std::uint8_t frame[3] = {0x02, 0x16, 0x14};
    EXPECT_EQ(open.Write(frame, 3, 100), 64);
    EXPECT_EQ(fake.Device(tree.Node("hidraw1")).writes.size(), 1u);
    open.Close();

    // The roots are read at every build, not once.
    {
        SysfsTree other;
        EXPECT_EQ(hid_list::BuildList(), 0);
    }
    EXPECT_EQ(hid_list::BuildList(), 1);
}

TEST_F(HidDiscovery, OddAttributeFilesAndNodesOutsideTheDevRootAreSkipped) {
    namespace fs = std::filesystem;
    const fs::path devices = tree.Root() / "sys" / "devices";
    // In sysfs order a..e. A FIFO where the HID device's uevent belongs
    // (opening it waits for a writer), and /dev/zero as a node's uevent.
    AddReader("hidraw0", "a/0003:10C4:0007.0001", 0x10C4, 0x0007);
    fs::remove(devices / "a/0003:10C4:0007.0001/uevent");
    ASSERT_EQ(::mkfifo((devices / "a/0003:10C4:0007.0001/uevent").c_str(), 0600), 0);
    AddReader("hidraw1", "b/0003:10C4:0007.0002", 0x10C4, 0x0007);
    fs::remove(devices / "b/0003:10C4:0007.0002/hidraw/hidraw1/uevent");
    fs::create_symlink("/dev/zero", devices / "b/0003:10C4:0007.0002/hidraw/hidraw1/uevent");
    // DEVNAMEs that lead out of the dev root, to nodes that would answer as
    // readers if anyone opened them.
    const fs::path outside = tree.Root() / "elsewhere";
    tree.Add("hidraw2", "c/0003:10C4:0007.0003", SysfsTree::kReaderId, true, (outside / "hidraw2").string());
    fake.Add((outside / "hidraw2").string());
    tree.Add("hidraw3", "d/0003:10C4:0007.0004", SysfsTree::kReaderId, true, "../elsewhere/hidraw3");
    fake.Add(tree.Node("../elsewhere/hidraw3"));
    // A reader whose uevent runs on for 200 MB (sparse) is read up to the
    // limit, which holds all a real one has.
    AddReader("hidraw4", "e/0003:10C4:0007.0005", 0x10C4, 0x0007);
    fs::resize_file(devices / "e/0003:10C4:0007.0005/uevent", 200u << 20);

    const auto listed = ulx::testing::RunInChild(
        [this] {
            std::string out;
            hid_list::BuildList();
            for (const auto& path : List()) out += path + "\n";
            return out;
        },
        10000);
    ASSERT_TRUE(listed) << "the build hung, or died of its memory";
    EXPECT_EQ(*listed, tree.Node("hidraw4") + "\n");
}

TEST_F(HidDiscovery, NoHidrawClassMeansAnEmptyList) {
    std::filesystem::remove_all(tree.Root() / "sys" / "class");
    hid_list::Replace({"left over"});
    EXPECT_EQ(hid_list::BuildList(), 0);
    EXPECT_EQ(hid_list::Count(), 0);
    EXPECT_EQ(hid_list::Path(0), "");
}

TEST(HidId, OnlyThreeWellFormedHexFieldsParse) {
    const struct {
        const char* text;
        bool ok;
        std::uint32_t bus, vendor, product;
    } cases[] = {
        {"0003:000010C4:00000007", true, 3, 0x10C4, 7},
        {"0003:000019f5:00000007", true, 3, 0x19F5, 7},
        {"0005:0000046D:0000B33E", true, 5, 0x046D, 0xB33E},
        {"3:10C4:7", true, 3, 0x10C4, 7},
        {"", false, 0, 0, 0},
        {"0003", false, 0, 0, 0},
        {"0003:000010C4", false, 0, 0, 0},
        {"0003::00000007", false, 0, 0, 0},
        {"0003:000010C4:", false, 0, 0, 0},
        {"0003:000010C4:0000000G", false, 0, 0, 0},
        {"0003:000010C4:00000007:0", false, 0, 0, 0},
        {"0003:1000010C4:00000007", false, 0, 0, 0},  // more than 32 bits
        {"0003:000010C4:00000007 ", false, 0, 0, 0},
        {"0003:-10C4:00000007", false, 0, 0, 0},
        {"0003:0x10C4:00000007", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        hid_list::HidId id;
        id.bus = 0xDEAD;
        EXPECT_EQ(hid_list::ParseHidId(c.text, &id), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(id.bus, c.bus) << c.text;
            EXPECT_EQ(id.vendor, c.vendor) << c.text;
            EXPECT_EQ(id.product, c.product) << c.text;
        } else {
            EXPECT_EQ(id.bus, 0xDEADu) << "untouched: " << c.text;
        }
    }
    // A vendor that only matches in its low 16 bits is another vendor.
    EXPECT_FALSE(hid_list::IsAcceptedReader(0x110C4, 0x0007));
}

TEST(Uevent, ValuesAreFoundByWholeKey) {
    const std::string text = "DRIVER=hid-generic\nHID_IDX=1\nHID_ID=0003:000010C4:00000007\nHID_NAME=a=b\n";
    std::string v;
    EXPECT_TRUE(hid_list::UeventValue(text, "HID_ID", &v));
    EXPECT_EQ(v, "0003:000010C4:00000007");
    EXPECT_TRUE(hid_list::UeventValue(text, "HID_NAME", &v));
    EXPECT_EQ(v, "a=b");
    EXPECT_FALSE(hid_list::UeventValue(text, "HID", &v));
    EXPECT_FALSE(hid_list::UeventValue(text, "DEVNAME", &v));
    EXPECT_TRUE(hid_list::UeventValue("DEVNAME=hidraw3", "DEVNAME", &v)) << "no final newline";
    EXPECT_EQ(v, "hidraw3");
}

}  // namespace
