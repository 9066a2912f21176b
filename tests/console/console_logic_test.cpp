// The console's window behaviour against a fake window and a fake library.
#include "console_logic.h"

#include <gtest/gtest.h>

#include <climits>
#include <deque>

#include "fake_console.h"
#include "hex.h"

namespace ulxapp {
namespace {

using testing::FakeLibrary;
using testing::FakeView;
using ulx::testing::Hex;
using ulx::testing::ToHex;

// "通信端口 (COM3)" in code page 936.
const std::string kGbkName = "\xCD\xA8\xD0\xC5\xB6\xCB\xBF\xDA (COM3)";
// The same port name in UTF-8, as the list shows it after the code page 936 decoding: a port the
// library reports as kGbkName appears as "3 " + kUtf8Name.
const std::string kUtf8Name = "\xE9\x80\x9A\xE4\xBF\xA1\xE7\xAB\xAF\xE5\x8F\xA3 (COM3)";

// The rule of 51 dashes that LogText puts between the length-and-time line and the reply hex.
std::string Dashes() { return std::string(51, '-'); }

// Each test sets the fake library's ports, results and hooks first, then runs InitDialog (directly
// or through Start), because ConsoleLogic reads the port list and the version there.
class ConsoleLogicTest : public ::testing::Test {
protected:
    FakeLibrary lib;
    FakeView view;
    std::deque<std::int64_t> ticks;
    // The clock hands out the queued ticks in order and 0 once the queue is empty, so a test that
    // queues none measures no time. The worked example shows the unit: ticks 312,500 apart are
    // 31.25 ms, logged as 31ms.
    ConsoleLogic logic{lib.api, view, [this] {
                           if (ticks.empty()) return std::int64_t{0};
                           const std::int64_t t = ticks.front();
                           ticks.pop_front();
                           return t;
                       }};

    // Clearing the calls after InitDialog leaves only the calls made by the action under test.
    void Start() {
        logic.InitDialog();
        lib.calls.clear();
    }
    // Writes the four request fields as the window would hold them; "2000" is the timeout the
    // dialog starts with.
    void SetFields(const std::string& addr, const std::string& cmd, const std::string& data,
                   const std::string& timeout = "2000") {
        view.texts[ControlId::AddrField] = addr;
        view.texts[ControlId::CmdField] = cmd;
        view.texts[ControlId::DataField] = data;
        view.texts[ControlId::TimeoutField] = timeout;
    }
    // The newest command the fake recorded; call it only after checking that one was sent, since
    // back() on an empty list is undefined.
    const FakeLibrary::Command& LastCommand() const { return lib.commands.back(); }
};

TEST_F(ConsoleLogicTest, StartListsPortsAndShowsVersionAndDefaults) {
    lib.serial = {{3, kGbkName}};
    logic.InitDialog();

    EXPECT_EQ(lib.calls, (std::vector<std::string>{"GetPortList", "GetPortAttributes 0", "GetPortAttributes 100",
                                                   "GetVersion"}));
    // Each item reads "number name": the serial port from the fake's list, then the fake's HID
    // port 100.
    EXPECT_EQ(view.ports, (std::vector<std::string>{"3 " + kUtf8Name, "100 ULXUsbHidReader0"}));
    EXPECT_EQ(view.selectedPort, 0);
    EXPECT_EQ(view.Text(ControlId::BaudList), "19200");
    EXPECT_EQ(view.Text(ControlId::VersionLine), "UlxReaderDLL(01.40)");
    EXPECT_EQ(view.Text(ControlId::StatusLine), "StaticERROR");
    EXPECT_EQ(view.Text(ControlId::AddrField), "00");
    EXPECT_EQ(view.Text(ControlId::CmdField), "16");
    EXPECT_EQ(view.Text(ControlId::TimeoutField), "2000");
    // 486 counts hex digits only: 6 in "0000F0", 64 in each of the seven two-group lines and 32 in
    // the last group. Spaces and line ends are not counted.
    EXPECT_EQ(view.Text(ControlId::DataLenLabel), "DataLen: 486");

    // Each group is FF followed by 01 to 0F, sixteen bytes; seven lines of two groups and one last
    // group make fifteen.
    const std::string group = "FF0102030405060708090A0B0C0D0E0F";
    const std::string line = group + " " + group;
    EXPECT_EQ(view.Text(ControlId::DataField), "0000F0\r\n" + line + "\r\n" + line + "\r\n" + line + "\r\n" + line +
                                                   "\r\n" + line + "\r\n" + line + "\r\n" + line + "\r\n" + group);
}

// The 486 default digits make 243 bytes: the three-byte head 00 00 F0 and fifteen 16-byte groups.
TEST_F(ConsoleLogicTest, DefaultDataSendsTheir243Bytes) {
    Start();
    logic.Open();
    logic.ExecuteCmd();
    ASSERT_EQ(lib.commands.size(), 1u);
    std::vector<std::uint8_t> expected{0x00, 0x00, 0xF0};
    for (int i = 0; i < 15; ++i) {
        expected.push_back(0xFF);
        for (std::uint8_t b = 1; b <= 15; ++b) expected.push_back(b);
    }
    EXPECT_EQ(ToHex(LastCommand().data), ToHex(expected));
}

// With no ports the selection is -1, and Open, Close and ExecuteCmd do nothing: no library call,
// no text change, and the status keeps its start text.
TEST_F(ConsoleLogicTest, EmptyPortListLeavesEveryButtonIdle) {
    lib.serial.clear();
    lib.hidCount = 0;
    Start();
    EXPECT_TRUE(view.ports.empty());
    EXPECT_EQ(view.selectedPort, -1);

    // textChanges counts every text the view was given, so any status or log write would move it.
    const int changes = view.textChanges;
    logic.Open();
    logic.Close();
    logic.ExecuteCmd();
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_EQ(view.textChanges, changes);
    EXPECT_EQ(view.Text(ControlId::StatusLine), "StaticERROR");
}

TEST_F(ConsoleLogicTest, LibraryTextsAreReadOnlyInsideTheirBuffers) {
    // A 511-byte friendly name fills the port text buffer to its last byte.
    lib.serial = {{7, std::string(511, 'N')}};
    // A library that leaves no zero byte in the version buffer.
    lib.api.GetVersion = [](unsigned char* text) {
        // No terminator anywhere, so the version line must stop at the buffer's end, giving
        // exactly kVersionBufferSize letters.
        std::memset(text, 'V', kVersionBufferSize);
        return 0;
    };
    logic.InitDialog();
    EXPECT_EQ(view.ports.at(0), "7 " + std::string(511, 'N'));
    EXPECT_EQ(view.Text(ControlId::VersionLine), std::string(kVersionBufferSize, 'V'));
}

// The item's leading number reads like DecimalValue, except that a leading blank gives 0; a sign
// is taken, and overflow saturates at INT_MAX or INT_MIN.
TEST_F(ConsoleLogicTest, PortNumberIsReadFromTheItemText) {
    struct Case {
        const char* item;
        int port;
    } cases[] = {
        {"3 COM3", 3},      {"100 ULXUsbHidReader0", 100}, {"42", 42},          {"", 0},
        {" 7 x", 0},        {"-5 neg", -5},                {"+8 x", 8},         {"12abc def", 12},
        {"abc 3", 0},       {"99999999999 big", INT_MAX},  {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        view.ports = {c.item};
        EXPECT_EQ(logic.PortNumberOfItem(0), c.port) << '"' << c.item << '"';
    }
    // Index -1 asks for the selected item: it gives -1 with nothing selected, else that item's
    // number (9 for the second item here).
    view.selectedPort = -1;
    EXPECT_EQ(logic.PortNumberOfItem(-1), -1);
    view.ports = {"1 a", "9 b"};
    view.selectedPort = 1;
    EXPECT_EQ(logic.PortNumberOfItem(-1), 9);
}

// The report-mode setting is used only for the HID port with the box ticked. Every other case
// opens at the listed baud, or 19200 when the baud list has no selection.
TEST_F(ConsoleLogicTest, OpenChoosesTheSetting) {
    lib.serial = {{3, "COM3"}};
    Start();
    struct Case {
        int item;  // 0: serial port 3, 1: HID port 100
        bool reportBox;
        int baudItem;
        int setting;
    } cases[] = {
        {1, true, 1, kReportModeSetting},  // 539100457
        {1, true, 0, kReportModeSetting},  // the box wins over the baud list for HID
        {1, false, 1, 19200},
        {1, false, 4, 115200},
        {0, true, 1, 19200},  // the box means nothing for a serial port
        {0, false, 0, 9600},
        {0, false, -1, 19200},  // empty baud text
    };
    for (const Case& c : cases) {
        view.selectedPort = c.item;
        view.selectedBaud = c.baudItem;
        view.ticked.clear();
        if (c.reportBox) view.ticked.insert(ControlId::UseSetReportBox);
        // Clearing the held ports as well makes each Open a first open, recorded once.
        lib.opens.clear();
        lib.open.clear();
        logic.Open();
        ASSERT_EQ(lib.opens.size(), 1u);
        EXPECT_EQ(lib.opens[0].first, c.item == 0 ? 3 : 100);
        EXPECT_EQ(lib.opens[0].second, c.setting) << "item " << c.item << " box " << c.reportBox;
    }
    EXPECT_EQ(kReportModeSetting, 539100457);
}

// Results are shown by name: 0 is ERR_SUCCEED, the fake's -4 is ERR_OPENREADER, and a code with no
// name is ERR_UNKNOWN. Closing a port that is not held gives ERR_PARAM.
TEST_F(ConsoleLogicTest, OpenAndCloseShowTheResultByName) {
    Start();
    logic.Open();
    EXPECT_EQ(view.Text(ControlId::StatusLine), "OpenReader:ERR_SUCCEED");
    logic.Open();  // already open: the library answers 0 again
    EXPECT_EQ(view.Text(ControlId::StatusLine), "OpenReader:ERR_SUCCEED");
    logic.Close();
    EXPECT_EQ(view.Text(ControlId::StatusLine), "CloseReader:ERR_SUCCEED");
    logic.Close();
    EXPECT_EQ(view.Text(ControlId::StatusLine), "CloseReader:ERR_PARAM");
    lib.openFailure = -4;
    logic.Open();
    EXPECT_EQ(view.Text(ControlId::StatusLine), "OpenReader:ERR_OPENREADER");
    lib.api.OpenPort = [](int, int) { return 12345; };
    logic.Open();
    EXPECT_EQ(view.Text(ControlId::StatusLine), "OpenReader:ERR_UNKNOWN");
}

// Refresh closes every number on the old list, open or not (3, 5 and HID 100), so port 40, open
// but unlisted, stays open. The new list is selected from its first item, and the status text is
// kept.
TEST_F(ConsoleLogicTest, RefreshClosesEveryListedPortAndListsAfresh) {
    lib.serial = {{3, "COM3"}, {5, "COM5"}};
    Start();
    view.selectedPort = 2;
    lib.open = {5, 40};  // 40 was opened under a number the list does not show
    view.texts[ControlId::StatusLine] = "OpenReader:ERR_SUCCEED";

    lib.serial = {{9, "COM9"}};
    lib.hidCount = 0;
    logic.Refresh();

    EXPECT_EQ(lib.closes, (std::vector<int>{3, 5, 100}));
    EXPECT_EQ(lib.open, (std::set<int>{40}));
    EXPECT_EQ(view.ports, (std::vector<std::string>{"9 COM9"}));
    EXPECT_EQ(view.selectedPort, 0);
    EXPECT_EQ(view.Text(ControlId::StatusLine), "OpenReader:ERR_SUCCEED");
}

// The first item (port 3) is used; address and command are read as hex, the timeout as decimal.
// 312,500 ticks is 31.25 ms, logged whole as 31ms, and is followed by the fake's reply AABBCC.
TEST_F(ConsoleLogicTest, WorkedExampleLogsLengthTimeAndReply) {
    Start();
    logic.Open();
    SetFields("00", "16", "01 02 03");
    ticks = {1'000'000, 1'312'500};  // 31.25 ms apart
    logic.ExecuteCmd();

    ASSERT_EQ(lib.commands.size(), 1u);
    EXPECT_EQ(LastCommand().port, 3);
    EXPECT_EQ(LastCommand().address, 0);
    EXPECT_EQ(LastCommand().command, 0x16);
    EXPECT_EQ(ToHex(LastCommand().data), "01 02 03");
    EXPECT_EQ(LastCommand().timeout, 2000);
    EXPECT_EQ(view.Text(ControlId::StatusLine), "ExecuteCmd:ERR_SUCCEED");
    EXPECT_EQ(view.Text(ControlId::LogBox), "DataLen:3    times:31ms\r\n" + Dashes() + "\r\nAABBCC");
}

TEST_F(ConsoleLogicTest, EmptyReplyLeavesTheThirdLineEmpty) {
    Start();
    logic.Open();
    lib.reply.clear();
    // 9,999 ticks is under a millisecond, so the log says 0ms; the empty reply leaves nothing
    // after the last line end.
    ticks = {0, 9'999};
    logic.ExecuteCmd();
    EXPECT_EQ(view.Text(ControlId::LogBox), "DataLen:0    times:0ms\r\n" + Dashes() + "\r\n");
}

// Address and command read their first two hex digits as a byte; a pair with a non-hex digit, or a
// lone digit, gives 0 ("5", "g0", "1G"). Data drops blanks, tabs and line ends, turns bad pairs
// into 0 and drops a lone last digit ("123" sends 12, "a" sends nothing). With the VKT04 box
// ticked the address sent is 0x100, whatever Addr holds. An empty timeout sends 0.
TEST_F(ConsoleLogicTest, CommandFieldsAreParsedFromTheir8BitText) {
    Start();
    logic.Open();
    struct Case {
        std::string addr, cmd, data, timeout;
        bool vkt04;
        int address, command;
        std::string sent;  // request data, hex
        int timeoutSent;
    } cases[] = {
        {"5", "16", "", "2000", false, 0x00, 0x16, "", 2000},
        {"7F9", "ab", "0102 03\r\n04\t05", "2000", false, 0x7F, 0xAB, "01 02 03 04 05", 2000},
        {"", "g0", "123", "", false, 0x00, 0x00, "12", 0},
        {"7F", "16", "zz01", "15", true, 0x100, 0x16, "00 01", 15},
        {"ff", "1G", "a", "007", false, 0xFF, 0x00, "", 7},
        // Outside ASCII a character is two bytes, neither a hex digit:
        // "1中23" is 1 ? ? 2 3, giving the pairs (1?) (?2) and a lone 3.
        {"\xE4\xB8\xAD" "1", "16", "1\xE4\xB8\xAD" "23", "2000", false, 0x00, 0x16, "00 00", 2000},
        // A no-break space, a line and a paragraph separator are no separators
        // but characters the code page lacks, one '?' each: 01 ?0 2? 03 ?0 and a lone 4.
        {"00", "16", "01\u00A0" "02\u2028" "03\u2029" "04", "2000", false, 0x00, 0x16, "01 00 00 03 00", 2000},
    };
    for (const Case& c : cases) {
        SetFields(c.addr, c.cmd, c.data, c.timeout);
        view.ticked.clear();
        if (c.vkt04) view.ticked.insert(ControlId::Vkt04Box);
        logic.ExecuteCmd();
        EXPECT_EQ(LastCommand().address, c.address) << c.addr;
        EXPECT_EQ(LastCommand().command, c.command) << c.cmd;
        EXPECT_EQ(ToHex(LastCommand().data), c.sent) << c.data;
        EXPECT_EQ(LastCommand().timeout, c.timeoutSent) << c.timeout;
    }
}

// Data keeps at most 1012 hex digits (506 bytes), counted after conversion. 1014 ones lose the
// "22"; one two-byte character (giving 00) plus 1012 threes loses two threes; 700 characters are
// 1400 bytes, cut to 506 zero bytes.
TEST_F(ConsoleLogicTest, DataIsCutToWhatTheBufferHolds) {
    Start();
    logic.Open();
    struct Case {
        std::string data;
        std::size_t length;
    } cases[] = {
        {std::string(1012, '1') + "22", 506},               // 1014 digits: the last two are dropped
        {"\xE4\xB8\xAD" + std::string(1012, '3'), 506},     // 1014 bytes once converted
        {[] { std::string s; for (int i = 0; i < 700; ++i) s += "\xE4\xB8\xAD"; return s; }(), 506},
    };
    for (const Case& c : cases) {
        SetFields("00", "16", c.data);
        logic.ExecuteCmd();
        ASSERT_EQ(LastCommand().data.size(), c.length);
    }
    // The last case sends only zeros. The re-run below ends in 0x11, which shows that the trailing
    // "22" was cut rather than its last byte.
    EXPECT_EQ(LastCommand().data.back(), 0x00);
    SetFields("00", "16", std::string(1012, '1') + "22");
    logic.ExecuteCmd();
    EXPECT_EQ(LastCommand().data.back(), 0x11);
}

// A failed exchange names its code in the status and leaves the log holding the last good reply; a
// code missing from the list shows as ERR_UNKNOWN.
TEST_F(ConsoleLogicTest, FailedCommandKeepsTheLastReply) {
    Start();
    logic.Open();
    logic.ExecuteCmd();
    const std::string good = view.Text(ControlId::LogBox);
    ASSERT_NE(good.find("AABBCC"), std::string::npos);

    const std::pair<int, const char*> failures[] = {
        {-2, "ERR_WTIMEOUT"}, {-3, "ERR_RTIMEOUT"}, {-4, "ERR_OPENREADER"}, {-5, "ERR_DATAOUT"},
        {-6, "ERR_DATAIN"},   {-7, "ERR_CRCERR"},   {-8, "ERR_CMDFAIL"},    {-99, "ERR_UNKNOWN"},
    };
    for (const auto& [code, name] : failures) {
        lib.commandResult = code;
        logic.ExecuteCmd();
        EXPECT_EQ(view.Text(ControlId::StatusLine), std::string("ExecuteCmd:") + name);
        EXPECT_EQ(view.Text(ControlId::LogBox), good);
    }
    // A port the library does not hold open.
    lib.commandResult = 0;
    // The fake answers ERR_PARAM for a port it does not hold open.
    lib.open.clear();
    logic.ExecuteCmd();
    EXPECT_EQ(view.Text(ControlId::StatusLine), "ExecuteCmd:ERR_PARAM");
    EXPECT_EQ(view.Text(ControlId::LogBox), good);
}

// With no selection, no command is sent and no text changes, the status included.
TEST_F(ConsoleLogicTest, NoSelectionSendsNothing) {
    Start();
    view.selectedPort = -1;
    const int changes = view.textChanges;
    logic.ExecuteCmd();
    EXPECT_TRUE(lib.commands.empty());
    EXPECT_EQ(view.textChanges, changes);
}

// A reply length past the 512-byte buffer is logged as 512, and a negative one as 0.
TEST_F(ConsoleLogicTest, ImpossibleReplyLengthIsKeptInsideTheBuffer) {
    Start();
    logic.Open();
    lib.replyLength = 100000;
    logic.ExecuteCmd();
    EXPECT_EQ(view.Text(ControlId::LogBox).rfind("DataLen:512 ", 0), 0u);
    lib.replyLength = -3;
    logic.ExecuteCmd();
    EXPECT_EQ(view.Text(ControlId::LogBox).rfind("DataLen:0 ", 0), 0u);
}

// The label counts the UTF-16 units of the data text, leaving out spaces and line ends. A tab
// counts, a character outside the basic plane counts twice, and no cap applies.
TEST_F(ConsoleLogicTest, DataLengthLabelCountsCharactersTabsIncluded) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "DataLen: 0"},
        {"01 02\r\n03", "DataLen: 6"},
        {"01\t02", "DataLen: 5"},
        {"\xE4\xB8\xAD" "1", "DataLen: 2"},         // characters, not bytes
        {"\xF0\x9F\x98\x80", "DataLen: 2"},          // beyond the basic plane: two UTF-16 units
        {std::string(2000, 'A'), "DataLen: 2000"},   // no 1012 limit here
    };
    for (const auto& [data, label] : cases) {
        view.texts[ControlId::DataField] = data;
        logic.UpdateDataLength();
        EXPECT_EQ(view.Text(ControlId::DataLenLabel), label);
    }
}

}  // namespace
}  // namespace ulxapp
