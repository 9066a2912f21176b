// The serial port list from made-up sysfs trees (ULXREADER_SYSFS_ROOT).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bounded_child.h"
#include "hex.h"
#include "pty_pair.h"
#include "serial/code_page.h"
#include "serial/serial_ports.h"
#include "serial/sysfs_text.h"
#include "ulxreader.h"

namespace fs = std::filesystem;
namespace sp = ulx::serial_ports;
using ulx::testing::ScopedEnv;
using ulx::testing::ToHex;

namespace {

// A tty's "dev" file gives its device number; anything but "major:minor" in
// decimal names no device, so the tty can't be matched to a map target.
TEST(SysfsText, DeviceNumbers) {
    // major and minor start at 7, so a failed parse is seen to leave them alone. 4294967295 is the
    // largest 32-bit unsigned value and parses; one more must fail instead of wrapping around.
    const struct {
        const char* text;
        bool ok;
        unsigned major, minor;
    } cases[] = {
        {"4:64", true, 4, 64},
        {"188:0 trailing", true, 188, 0},
        {"4294967295:1", true, 4294967295u, 1},
        {"4294967296:1", false, 0, 0},  // past unsigned: no wrap-around
        {"-1:5", false, 0, 0},
        {" 4:64", false, 0, 0},
        {"4:", false, 0, 0},
        {"4", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        unsigned major = 7, minor = 7;
        EXPECT_EQ(sp::ParseDevNumber(c.text, &major, &minor), c.ok) << c.text;
        EXPECT_EQ(major, c.ok ? c.major : 7u) << c.text;
        EXPECT_EQ(minor, c.ok ? c.minor : 7u) << c.text;
    }
    // The 0x prefix is dropped and hex letters are upper-cased: 0x9d3d becomes DEV_9D3D, and 10c4
    // becomes VID_10C4.
    EXPECT_EQ(sp::PciHardwareId("0x8086", "0x9d3d"), "PCI\\VEN_8086&DEV_9D3D");
    EXPECT_EQ(sp::UsbHardwareId("10c4", "ea60"), "USB\\VID_10C4&PID_EA60");
}

// A made-up /sys with the kinds of ttys a machine has.
class SysfsTree : public ::testing::Test {
protected:
    // Builds a small sysfs under a fresh temp directory and points ULXREADER_SYSFS_ROOT at it
    // last, so an ASSERT that stops the setup early leaves the variable unset.
    void SetUp() override {
        char tmpl[] = "/tmp/ulx-sysfs-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;

        // On-board UART found through PnP.
        Dir("devices/pnp0/00:00");
        File("devices/pnp0/00:00/id", "PNP0501\n");
        Dir("bus/pnp");
        Link("devices/pnp0/00:00/subsystem", "../../../bus/pnp");
        // The last argument goes to the type file: 4 here, and 0 for ttyS1 below, which the
        // listing leaves out.
        Tty("ttyS0", "devices/pnp0/00:00/tty/ttyS0", "../../../00:00", "4:64", "4");
        // A UART slot the kernel reserved without a chip.
        Dir("devices/platform/serial8250");
        Tty("ttyS1", "devices/platform/serial8250/tty/ttyS1", "../../../serial8250", "4:65", "0");
        // A USB adapter: ids and product on the device, no interface string.
        const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1";
        Dir(usb + "/1-1/1-1:1.0/ttyUSB0");
        File(usb + "/1-1/idVendor", "1a2b\n");
        File(usb + "/1-1/idProduct", "3c4d\n");
        File(usb + "/1-1/product", "USB-Serial Controller\n");
        // An empty type writes no type file at all.
        Tty("ttyUSB0", usb + "/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", "../../../ttyUSB0", "188:0", "");
        // A second adapter whose product has a character code page 936 lacks.
        Dir(usb + "/1-3/1-3:1.0/ttyUSB1");
        File(usb + "/1-3/idVendor", "1a2b\n");
        File(usb + "/1-3/idProduct", "3c4e\n");
        // After Reader comes the character that code page 936 lacks; the exported text for this
        // entry ends at Reader, with no path after it.
        File(usb + "/1-3/product", "Reader\xF0\x9F\x98\x80 X\n");
        Tty("ttyUSB1", usb + "/1-3/1-3:1.0/ttyUSB1/tty/ttyUSB1", "../../../ttyUSB1", "188:1", "");
        // An ACM reader with a Chinese interface string (preferred to the product).
        Dir(usb + "/1-2/1-2:1.0");
        File(usb + "/1-2/idVendor", "5e6f\n");
        File(usb + "/1-2/idProduct", "7a8b\n");
        File(usb + "/1-2/product", "Other Name\n");
        // Both product and interface exist here; the description and the listing take the
        // interface.
        File(usb + "/1-2/1-2:1.0/interface", "\xE8\xAF\xBB\xE5\x8D\xA1\xE5\x99\xA8 R1\n");
        Tty("ttyACM0", usb + "/1-2/1-2:1.0/tty/ttyACM0", "../../../1-2:1.0", "166:0", "");
        // A tty outside the bands, with the device number of /dev/null so a
        // map entry can reach it without any serial device being involved.
        struct stat null {};
        ASSERT_EQ(::stat("/dev/null", &null), 0);
        Dir("devices/platform/fe201000.serial/firmware_node");
        File("devices/platform/fe201000.serial/firmware_node/hid", "ARMH0011\n");
        Tty("ttyAMA0", "devices/platform/fe201000.serial/tty/ttyAMA0", "../../../fe201000.serial",
            std::to_string(major(null.st_rdev)) + ":" + std::to_string(minor(null.st_rdev)), "");
        // Virtual terminals and the console have no device behind them.
        Tty("tty0", "devices/virtual/tty/tty0", nullptr, "4:0", "");
        Tty("console", "devices/virtual/tty/console", nullptr, "5:1", "");

        // A plain file a map entry may name.
        File("mapped-file", "");
        rootEnv_.emplace("ULXREADER_SYSFS_ROOT", root_.string());
    }
    void TearDown() override {
        // The root variable goes first, then the tree; optional lets TearDown end the ScopedEnv
        // before the fixture itself is destroyed.
        rootEnv_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void Dir(const std::string& rel) { fs::create_directories(root_ / rel); }
    void File(const std::string& rel, const std::string& text) {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel) << text;
    }
    void Link(const std::string& rel, const std::string& target) {
        fs::create_directories((root_ / rel).parent_path());
        fs::create_directory_symlink(target, root_ / rel);
    }
    // A class/tty entry linking to its device directory, as sysfs has them.
    void Tty(const std::string& name, const std::string& dir, const char* device,
             const std::string& dev, const std::string& type) {
        Dir(dir);
        File(dir + "/dev", dev + "\n");
        if (!type.empty()) File(dir + "/type", type + "\n");
        if (device != nullptr) Link(dir + "/device", device);
        Link("class/tty/" + name, "../../" + dir);
    }

    // Every entry as "port text", through the exported functions.
    std::vector<std::string> Listed() {
        int serial = -1, hid = -1;
        EXPECT_EQ(ULX_GetPortList(&serial, &hid), 0);
        std::vector<std::string> out;
        for (int i = 0; i < serial; ++i) {
            int port = 0;
            char text[512];
            EXPECT_EQ(ULX_GetPortAttributes(i, &port, text), 0);
            out.push_back(std::to_string(port) + " " + text);
        }
        return out;
    }

    fs::path root_;
    std::optional<ScopedEnv> rootEnv_;
};

// The ACM reader's interface text as the exported functions give it, in code page 936.
const std::string kReaderGbk = "\xB6\xC1\xBF\xA8\xC6\xF7 R1";

TEST_F(SysfsTree, ListsPresentPortsThatANumberOpens) {
    const std::string file = (root_ / "mapped-file").string();
    const struct {
        const char* name;
        std::string map;
        std::vector<std::string> want;
    } cases[] = {
        {"no map: no phantom UART, no virtual terminal, nothing outside the bands",
         "",
         {"1 Communications Port (/dev/ttyS0)", "33 USB-Serial Controller (/dev/ttyUSB0)",
          "34 Reader", "65 " + kReaderGbk + " (/dev/ttyACM0)"}},
        {"map entries: a file, a tty outside the bands, a missing path",
         "0=" + file + ";2=/dev/null;5=" + (root_ / "missing").string(),
         {"0 Serial Port (" + file + ")", "1 Communications Port (/dev/ttyS0)",
          "2 Communications Port (/dev/ttyAMA0)", "33 USB-Serial Controller (/dev/ttyUSB0)",
          "34 Reader", "65 " + kReaderGbk + " (/dev/ttyACM0)"}},
        {"a number the map takes hides its band tty; one file under two numbers is listed once",
         "1=" + file + ";3=" + file,
         {"1 Serial Port (" + file + ")", "33 USB-Serial Controller (/dev/ttyUSB0)", "34 Reader",
          "65 " + kReaderGbk + " (/dev/ttyACM0)"}},
        {"malformed map entries change nothing",
         "garbage;x=/dev/null;7=;100=/dev/null",
         {"1 Communications Port (/dev/ttyS0)", "33 USB-Serial Controller (/dev/ttyUSB0)",
          "34 Reader", "65 " + kReaderGbk + " (/dev/ttyACM0)"}},
    };
    // Entries come out in port-number order. In the second case, 0= the file lists as Serial Port
    // with its path, 2=/dev/null lists ttyAMA0, and the missing path is dropped. In the third
    // case, the shared file is listed once, under 1.
    for (const auto& c : cases) {
        ScopedEnv map("ULXREADER_COM_MAP", c.map);
        EXPECT_EQ(Listed(), c.want) << c.name;
    }
}

TEST_F(SysfsTree, KeepsHardwareIdsAndDescriptions) {
    ScopedEnv map("ULXREADER_COM_MAP", "2=/dev/null");
    // Five entries: the four band ttys plus ttyAMA0, reached through the map by /dev/null's device
    // number.
    ASSERT_EQ(sp::BuildList(), 5);
    const auto& list = sp::CurrentList();
    // Descriptions here keep the original UTF-8 bytes; the code page 936 text seen in the listing
    // comes only from the exported functions.
    const struct {
        int port;
        const char* portName;
        const char* devicePath;
        const char* hardwareId;
        const char* description;
    } want[] = {
        {1, "COM1", "/dev/ttyS0", "ACPI\\PNP0501", "Communications Port"},
        {2, "COM2", "/dev/ttyAMA0", "ACPI\\ARMH0011", "Communications Port"},
        {33, "COM33", "/dev/ttyUSB0", "USB\\VID_1A2B&PID_3C4D", "USB-Serial Controller"},
        {34, "COM34", "/dev/ttyUSB1", "USB\\VID_1A2B&PID_3C4E", "Reader\xF0\x9F\x98\x80 X"},
        {65, "COM65", "/dev/ttyACM0", "USB\\VID_5E6F&PID_7A8B", "\xE8\xAF\xBB\xE5\x8D\xA1\xE5\x99\xA8 R1"},
    };
    ASSERT_EQ(list.size(), std::size(want));
    std::size_t i = 0;
    for (const auto& e : list) {
        EXPECT_EQ(e.port, want[i].port);
        EXPECT_EQ(e.portName, want[i].portName);
        EXPECT_EQ(e.devicePath, want[i].devicePath);
        EXPECT_EQ(e.hardwareId, want[i].hardwareId);
        EXPECT_EQ(e.description, want[i].description);
        // Each friendly name is the description followed by the device path in parentheses.
        EXPECT_EQ(e.friendlyName, std::string(want[i].description) + " (" + want[i].devicePath + ")");
        ++i;
    }
}

TEST_F(SysfsTree, AttributesThatAreNoSmallFilesNeitherBlockNorGrowWithoutBound) {
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1";
    // A FIFO waits for a writer when opened; /dev/zero never ends; a huge
    // file with no line end would be read whole.
    fs::remove(root_ / usb / "1-1/product");
    // A FIFO takes the product's place; opened for reading, it waits for a writer that never
    // comes.
    ASSERT_EQ(::mkfifo((root_ / usb / "1-1/product").c_str(), 0600), 0);
    fs::remove(root_ / usb / "1-3/product");
    Link(usb + "/1-3/product", "/dev/zero");
    File(usb + "/1-2/1-2:1.0/interface", "Big");
    // 200u << 20 is 200 MiB, all zeros after Big, and only Big is expected as the description.
    fs::resize_file(root_ / usb / "1-2/1-2:1.0/interface", 200u << 20);  // sparse: no disk used
    // A folder where the device number belongs.
    fs::remove(root_ / "devices/pnp0/00:00/tty/ttyS0/dev");
    // A directory named dev leaves ttyS0 with no readable device number, yet it is still expected
    // to be listed.
    Dir("devices/pnp0/00:00/tty/ttyS0/dev");

    // The listing runs in a child with a 10000 ms limit, so a hang or runaway memory fails this
    // test rather than stopping the run.
    const auto listed = ulx::testing::RunInChild(
        [this] {
            std::string out;
            for (const auto& line : Listed()) out += line + "\n";
            return out;
        },
        10000);
    ASSERT_TRUE(listed) << "the listing hung, or died of its memory";
    // Products that can't be read fall back to USB Serial Device.
    EXPECT_EQ(*listed,
              "1 Communications Port (/dev/ttyS0)\n"
              "33 USB Serial Device (/dev/ttyUSB0)\n"
              "34 USB Serial Device (/dev/ttyUSB1)\n"
              "65 Big (/dev/ttyACM0)\n");
}

TEST_F(SysfsTree, LookupRefusesEntriesThatNameNothingAndWritesNothing) {
    int serial = 0, hid = 0;
    ULX_GetPortList(&serial, &hid);
    // Four entries with no map: ttyS0, ttyUSB0, ttyUSB1 and ttyACM0.
    ASSERT_EQ(serial, 4);
    int again = 0;
    ULX_GetPortList(&again, &hid);
    EXPECT_EQ(again, serial) << "the list is replaced, never extended";
    // Negative, equal to the count, far past it, and INT_MIN: each returns -1 and leaves the
    // prefilled port and text as they were.
    for (int entry : {-1, serial, 99, INT_MIN}) {
        int port = 4242;
        char text[16];
        std::memset(text, 'q', sizeof text);
        EXPECT_EQ(ULX_GetPortAttributes(entry, &port, text), -1) << entry;
        EXPECT_EQ(port, 4242);
        EXPECT_EQ(text[0], 'q');
    }
}

TEST_F(SysfsTree, ALongMappedPathStaysWithinTheCallersBuffer) {
    fs::path deep = root_;
    // Six directory names of 100 letters each make the path over 600 characters long, so Serial
    // Port ( plus the path is far longer than 511.
    for (int i = 0; i < 6; ++i) deep /= std::string(100, static_cast<char>('a' + i));
    fs::create_directories(deep);
    std::ofstream(deep / "port") << "";
    ScopedEnv map("ULXREADER_COM_MAP", "0=" + (deep / "port").string());
    int serial = 0, hid = 0;
    ULX_GetPortList(&serial, &hid);
    int port = -1;
    char text[600];
    std::memset(text, 'q', sizeof text);
    ASSERT_EQ(ULX_GetPortAttributes(0, &port, text), 0);
    EXPECT_EQ(port, 0);
    // The text is cut to 510 characters and its zero byte, so text[511] of the 600-byte buffer
    // keeps its q.
    EXPECT_EQ(std::strlen(text), 510u) << "511 bytes with the zero byte, as the header promises";
    EXPECT_EQ(text[511], 'q');
    EXPECT_EQ(std::string(text, 13), "Serial Port (");
}

TEST(SerialDiscovery, NoTreeListsNothing) {
    // A root that doesn't exist and an empty map: no entries, index 0 refused, and the port left
    // untouched.
    ScopedEnv root("ULXREADER_SYSFS_ROOT", "/nonexistent/ulx-sysfs");
    ScopedEnv map("ULXREADER_COM_MAP", "");
    int serial = -1, hid = -1;
    EXPECT_EQ(ULX_GetPortList(&serial, &hid), 0);
    EXPECT_EQ(serial, 0);
    int port = 7;
    char text[8] = "x";
    EXPECT_EQ(ULX_GetPortAttributes(0, &port, text), -1);
    EXPECT_EQ(port, 7);
}

TEST(SerialDiscovery, APtyGivenByTheMapIsListedAndOpensUnderItsNumber) {
    ulx::testing::PtyPair pty;
    ScopedEnv root("ULXREADER_SYSFS_ROOT", "/nonexistent/ulx-sysfs");
    // Only the map names a device here. The pty becomes entry 0 under 98 and opens through
    // ULX_OpenPort by that number.
    ScopedEnv map("ULXREADER_COM_MAP", "98=" + pty.SlavePath());
    int serial = 0, hid = 0;
    ULX_GetPortList(&serial, &hid);
    ASSERT_EQ(serial, 1);
    int port = -1;
    char text[512] = {};
    ASSERT_EQ(ULX_GetPortAttributes(0, &port, text), 0);
    EXPECT_EQ(port, 98);
    EXPECT_EQ(std::string(text), "Serial Port (" + pty.SlavePath() + ")");
    EXPECT_EQ(ULX_OpenPort(port, 9600), 0);
    EXPECT_EQ(ULX_ClosePort(port), 0);
}

}  // namespace
