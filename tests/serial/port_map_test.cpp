// Port numbers to devices and back, and the port list put together from what
// discovery found: tables, nothing opened.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "bounded_child.h"
#include "serial/port_list.h"
#include "serial/port_map.h"

namespace sp = ulx::serial_ports;

namespace {

// Without a map, port numbers fall into three bands of 32, each counting its tty family from 0:
// 1–32 are ttyS, 33–64 are ttyUSB and 65–96 are ttyACM, so 33 names ttyUSB0 and 96 names ttyACM31.
// Every other number, 0 and the int limits included, names nothing.
TEST(PortMap, BandsNameTheKernelsTtys) {
    const struct {
        int port;
        const char* path;  // nullptr: names nothing
    } cases[] = {
        {1, "/dev/ttyS0"},      {2, "/dev/ttyS1"},      {32, "/dev/ttyS31"},
        {33, "/dev/ttyUSB0"},   {64, "/dev/ttyUSB31"},  {65, "/dev/ttyACM0"},
        {96, "/dev/ttyACM31"},  {0, nullptr},           {97, nullptr},
        {99, nullptr},          {100, nullptr},         {-1, nullptr},
        {INT_MIN, nullptr},     {INT_MAX, nullptr},
    };
    for (const auto& c : cases) {
        // The map passed here is empty, so only the bands decide.
        const auto path = sp::DevicePathForPort(c.port, {});
        if (c.path == nullptr) {
            EXPECT_FALSE(path) << c.port << " -> " << path.value_or("");
        } else {
            // For a number that names a path, the check after this one strips "/dev/" (its first
            // five characters). BandPortForTty then gets the bare name, and "ttyUSB31" must give
            // back 64.
            EXPECT_EQ(path.value_or("(none)"), c.path) << c.port;
            // Discovery reverses the same rule, so listing and opening agree.
            EXPECT_EQ(sp::BandPortForTty(std::string(c.path).substr(5)), c.port) << c.path;
        }
    }
}

// A band number needs an exact family name followed by a plain decimal index from 0 to 31. Each
// name here fails in a different way: an index past the band, a leading zero, a sign, trailing
// text, a missing index, an overflowing index, a family outside the bands, or a pts name.
TEST(PortMap, OnlyPlainTtyNamesHaveBandNumbers) {
    for (const char* name : {"ttyS32", "ttyUSB32", "ttyACM99", "ttyS01", "ttyS-1", "ttyS+1", "ttyS",
                             "ttyS1a", "ttyAMA0", "ttyUSB2147483648", "tty0", "ttyGS0", "pts/1"}) {
        EXPECT_FALSE(sp::BandPortForTty(name)) << name;
    }
}

// The map is a list of "number=path" entries separated by ';', with spaces around each part
// trimmed. The first '=' splits an entry, so "5=/a=b" keeps "/a=b". Numbers up to 99 are kept,
// negatives and INT_MIN included, and 100 or more are dropped. A repeated number keeps its first
// path, the input order is kept, and null or empty text gives an empty map.
TEST(PortMap, ParsesTheMapAndSkipsWhatIsMalformed) {
    const struct {
        const char* text;
        sp::ComMap want;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {";;;", {}},
        {"7=/dev/pts/5", {{7, "/dev/pts/5"}}},
        {"7=/dev/pts/5;3=/dev/serial/by-id/usb-x-if00",
         {{7, "/dev/pts/5"}, {3, "/dev/serial/by-id/usb-x-if00"}}},
        {" 7 = /dev/pts/5 ; ", {{7, "/dev/pts/5"}}},
        {"0=/a;-3=/b", {{0, "/a"}, {-3, "/b"}}},
        {"99=/a;100=/b;1000=/c", {{99, "/a"}}},
        {"4=/first;4=/second", {{4, "/first"}}},
        {"5=/a=b", {{5, "/a=b"}}},
        {"=/a;x=/b;5x=/c;5;6=;  =  ;0x5=/d;+5=/e;5.0=/f;99999999999=/g;8=/ok", {{8, "/ok"}}},
        {"-2147483648=/min", {{INT_MIN, "/min"}}},
    };
    for (const auto& c : cases) {
        const sp::ComMap map = sp::ParseComMap(c.text);
        // Sizes are asserted first so the index loop never reads past the expected list.
        ASSERT_EQ(map.size(), c.want.size()) << (c.text ? c.text : "(null)");
        for (std::size_t i = 0; i < map.size(); ++i) {
            EXPECT_EQ(map[i].port, c.want[i].port) << c.text;
            EXPECT_EQ(map[i].path, c.want[i].path) << c.text;
        }
    }
}

TEST(PortMap, ALongMapParsesInOnePassAndItsFirstEntriesStillCount) {
    // The map is parsed at every open and list. 250,000 distinct numbers
    // take well under a second in one pass; checking each against all the
    // earlier ones takes many seconds, past the bound here.
    std::string text;
    constexpr int kEntries = 250'000;
    for (int i = 0; i < kEntries; ++i) text += std::to_string(-i) + "=/p" + std::to_string(i) + ";";
    text += "-5=/late;0=/late";
    // The parse runs in a child bounded at 10000 ms, and the result is empty if it doesn't finish.
    // The trailing "-5" and "0" entries repeat earlier numbers and are dropped. The size therefore
    // stays kEntries, map[5] keeps "/p5", and port 0 still resolves to "/p0".
    const auto summary = ulx::testing::RunInChild(
        [&text] {
            const sp::ComMap map = sp::ParseComMap(text.c_str());
            return std::to_string(map.size()) + " " + map[5].path + " " + map.back().path + " " +
                   *sp::DevicePathForPort(0, map);
        },
        10000);
    ASSERT_TRUE(summary) << "parsing did not finish within the bound";
    EXPECT_EQ(*summary, std::to_string(kEntries) + " /p5 /p249999 /p0");
}

// A mapped number overrides its band, as 1 does. A map entry can also give a path to a number with
// no band, as 0 and 98 do. IsMapped reports only numbers present in the map, not band numbers.
TEST(PortMap, TheMapWinsOverTheBands) {
    const sp::ComMap map = sp::ParseComMap("1=/dev/pts/9;0=/dev/sim;98=/dev/ttyAMA0");
    EXPECT_EQ(sp::DevicePathForPort(1, map).value_or(""), "/dev/pts/9");
    EXPECT_EQ(sp::DevicePathForPort(0, map).value_or(""), "/dev/sim");
    EXPECT_EQ(sp::DevicePathForPort(98, map).value_or(""), "/dev/ttyAMA0");
    EXPECT_EQ(sp::DevicePathForPort(2, map).value_or(""), "/dev/ttyS1") << "unmapped numbers keep their band";
    EXPECT_FALSE(sp::DevicePathForPort(97, map));
    EXPECT_TRUE(sp::IsMapped(0, map));
    EXPECT_FALSE(sp::IsMapped(2, map));
}

// What discovery found on a made-up machine.
std::vector<sp::FoundTty> Found() {
    // ttyAMA0 is outside every band and has an empty hardware id. ttyACM1 falls in band number 66.
    return {
        {"ttyS0", "/dev/ttyS0", "ACPI\\PNP0501", "Communications Port"},
        {"ttyUSB0", "/dev/ttyUSB0", "USB\\VID_1A2B&PID_3C4D", "USB-Serial Controller"},
        {"ttyAMA0", "/dev/ttyAMA0", "", "Communications Port"},
        {"ttyACM1", "/dev/ttyACM1", "USB\\VID_5E6F&PID_7A8B", "Reader"},
    };
}

// Each list entry becomes one line, "portName friendlyName", so whole lists compare as strings.
std::vector<std::string> Lines(const std::vector<sp::SerialEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.portName + " " + e.friendlyName);
    return out;
}

// In these cases the second MapTarget field is the position in Found() of the tty a map entry
// reaches, or -1 for a target discovery didn't report. Such a target, like a pty, is listed as
// "Serial Port". A tty reached by a mapped number is listed only under that number. Entries are
// sorted by number, so "COM-5" comes first.
TEST(PortList, NumbersEachDeviceOnceAndSortsByNumber) {
    const struct {
        const char* name;
        const char* map;
        std::vector<sp::MapTarget> targets;
        std::vector<std::string> want;
    } cases[] = {
        {"bands only; a tty outside them can't be opened by number, so isn't listed",
         "",
         {},
         {"COM1 Communications Port (/dev/ttyS0)", "COM33 USB-Serial Controller (/dev/ttyUSB0)",
          "COM66 Reader (/dev/ttyACM1)"}},
        {"a pty and a by-id link to ttyUSB0: the tty is listed under its mapped number only",
         "0=/dev/pts/4;3=/dev/serial/by-id/usb-x",
         {{0, -1, "/dev/pts/4", "c1"}, {3, 1, "/dev/ttyUSB0", "c2"}},
         {"COM0 Serial Port (/dev/pts/4)", "COM1 Communications Port (/dev/ttyS0)",
          "COM3 USB-Serial Controller (/dev/ttyUSB0)", "COM66 Reader (/dev/ttyACM1)"}},
        {"a mapped family outside the bands",
         "-5=/dev/ttyAMA0",
         {{-5, 2, "/dev/ttyAMA0", "c3"}},
         {"COM-5 Communications Port (/dev/ttyAMA0)", "COM1 Communications Port (/dev/ttyS0)",
          "COM33 USB-Serial Controller (/dev/ttyUSB0)", "COM66 Reader (/dev/ttyACM1)"}},
        {"a number the map takes no longer reaches its band tty; one device under two numbers "
         "is listed under the first",
         "1=/dev/pts/4;2=/dev/pts/4;66=/dev/ttyACM1",
         {{1, -1, "/dev/pts/4", "c1"}, {2, -1, "/dev/pts/4", "c1"}, {66, 3, "/dev/ttyACM1", "c4"}},
         {"COM1 Serial Port (/dev/pts/4)", "COM33 USB-Serial Controller (/dev/ttyUSB0)",
          "COM66 Reader (/dev/ttyACM1)"}},
        {"the same tty reached by two map entries", "40=/dev/ttyS0;7=/dev/ttyS0",
         {{40, 0, "/dev/ttyS0", "c5"}, {7, 0, "/dev/ttyS0", "c5"}},
         {"COM33 USB-Serial Controller (/dev/ttyUSB0)", "COM40 Communications Port (/dev/ttyS0)",
          "COM66 Reader (/dev/ttyACM1)"}},
    };
    for (const auto& c : cases) {
        // Found() is rebuilt for each case, and the map text is parsed the same way as at open.
        const auto list = sp::AssembleList(Found(), c.targets, sp::ParseComMap(c.map));
        EXPECT_EQ(Lines(list), c.want) << c.name;
    }
}

// With no map, the sorted list is ttyS0 (1), ttyUSB0 (33) and ttyACM1 (66), so index 1 is the USB
// device. Its hardware id and description pass through from discovery unchanged.
TEST(PortList, KeepsTheFieldsOfTheDevice) {
    const auto list = sp::AssembleList(Found(), {}, {});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].port, 33);
    EXPECT_EQ(list[1].portName, "COM33");
    EXPECT_EQ(list[1].devicePath, "/dev/ttyUSB0");
    EXPECT_EQ(list[1].hardwareId, "USB\\VID_1A2B&PID_3C4D");
    EXPECT_EQ(list[1].description, "USB-Serial Controller");
}

}  // namespace
