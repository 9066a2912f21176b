/*
 * Runs the console's port, open, close, refresh and command operations against the library's entry
 * holders, reading and writing the window only through ConsoleView. Each Prepare method reads what
 * it needs from the view up front and returns two halves. The work half makes only library calls,
 * on copies of api_ and the values read. The show half writes the result back through this. A
 * shared_ptr carries the result from one half to the other. Open, Close and Refresh run both
 * halves at once. A command goes ReadExchange, then RunExchange (which calls and times the
 * library), then ShowExchange.
 */
#include "console_logic.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstring>
#include <string_view>

#include "code_page.h"
#include "command_text.h"

namespace ulxapp {

namespace {

// The text a library wrote into a buffer, up to its zero byte but never past
// the buffer, whatever the library left there.
std::string_view BufferText(const void* buffer, std::size_t size) {
    // strnlen stops at size, so a buffer the library filled without a zero byte still ends inside
    // it.
    const char* text = static_cast<const char*>(buffer);
    return {text, strnlen(text, size)};
}

// The port list box's items as the library lists them: serial ports, then
// HID readers.
std::vector<std::string> PortItems(const LibraryApi& api) {
    int serialCount = 0;
    int hidCount = 0;
    // The return value is not checked; both counts start at 0, so a failing call lists nothing.
    api.GetPortList(&serialCount, &hidCount);
    std::vector<std::string> items;
    auto addEntry = [&](int entry) {
        int port = 0;
        // Zero-filled so an entry the library writes nothing into reads as empty text; the item is
        // "<port> <name>", which PortNumberOfItem reads back up to the first space.
        char text[kPortTextBufferSize] = {};
        api.GetPortAttributes(entry, &port, text);
        items.push_back(std::to_string(port) + " " + Cp936ToUtf8(BufferText(text, sizeof text)));
    };
    for (int i = 0; i < serialCount; ++i) addEntry(i);
    // HID readers are asked for as entries 100, 101 and onward, after the serial entries 0 to
    // serialCount-1.
    for (int i = 0; i < hidCount; ++i) addEntry(100 + i);
    return items;
}

std::string NameOf(const LibraryApi& api, int code) {
    char name[kResultNameBufferSize] = {};
    api.ErrorString(code, name);
    return std::string(BufferText(name, sizeof name));
}

}  // namespace

std::string DefaultDataText() {
    // Each group is 32 hex digits, 16 bytes; the first line plus seven lines of two groups and a
    // last single group give 3 + 15 × 16 = 243 bytes.
    const std::string group = "FF0102030405060708090A0B0C0D0E0F";
    std::string text = "0000F0";
    for (int line = 2; line <= 8; ++line) text += "\r\n" + group + " " + group;
    text += "\r\n" + group;
    return text;
}

std::int64_t MonotonicTicks() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    // Ticks of 100 ns (10,000,000 per second); ShowExchange divides by 10000 to get milliseconds.
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RunExchange(const LibraryApi& api, const TickClock& clock, const WallClock& wall, Exchange& x) {
    std::uint8_t buffer[kCommandDataBufferSize] = {};
    // A request longer than the buffer is cut to the buffer; length goes in as the bytes sent and
    // comes back as the reply length.
    const std::size_t sent = std::min(x.request.size(), sizeof buffer);
    std::copy_n(x.request.begin(), sent, buffer);
    int length = static_cast<int>(sent);

    // The wall clock may be empty, leaving the start time 0.
    x.startUnixMs = wall ? wall() : 0;
    const std::int64_t start = clock();
    x.code = api.ExecuteCmd(x.port, x.address, x.command, buffer, &length, x.timeout);
    const std::int64_t end = clock();
    x.elapsedTicks = end - start;
    // The name is looked up for every code, success included, since the status line always shows
    // it.
    x.resultName = NameOf(api, x.code);
    x.reply.clear();
    if (x.code == 0) {
        // A length beyond the buffer cannot be real data; keep no more than it holds.
        const int n = length < 0 ? 0 : length > kCommandDataBufferSize ? kCommandDataBufferSize : length;
        x.reply.assign(buffer, buffer + n);
    }
}

ConsoleLogic::ConsoleLogic(const LibraryApi& api, ConsoleView& view, TickClock clock)
    : api_(api), view_(view), clock_(std::move(clock)) {}

void ConsoleLogic::InitDialog() {
    FillPortList();
    unsigned char version[kVersionBufferSize] = {};
    api_.GetVersion(version);
    view_.SetText(ControlId::VersionLine, Cp936ToUtf8(BufferText(version, sizeof version)));
    view_.SetText(ControlId::AddrField, "00");
    view_.SetText(ControlId::CmdField, "16");
    view_.SetText(ControlId::DataField, DefaultDataText());
    view_.SetText(ControlId::TimeoutField, "2000");
    UpdateDataLength();
    view_.SelectBaudItem(1);
}

void ConsoleLogic::FillPortList() {
    for (const std::string& item : PortItems(api_)) view_.AddPortItem(item);
    view_.SelectPortItem(0);
}

int ConsoleLogic::PortNumberOfItem(int index) const {
    // -1 means the current selection; with nothing selected the result is -1, which makes the
    // Prepare methods and ReadExchange do nothing.
    if (index == -1) {
        index = view_.SelectedPortItem();
        if (index == -1) return -1;
    }
    std::string text = view_.PortItemText(index);
    const auto space = text.find(' ');
    // "3 COM3" is cut to "3" and gives 3; text with no leading digits gives 0.
    if (space != std::string::npos) text.resize(space);
    return DecimalValue(text);
}

std::string ConsoleLogic::ResultName(int code) const { return NameOf(api_, code); }

void ConsoleLogic::SetResultStatus(const char* what, int code) { SetResultStatus(what, ResultName(code)); }

void ConsoleLogic::SetResultStatus(const char* what, const std::string& name) {
    view_.SetText(ControlId::StatusLine, what + Cp936ToUtf8(name));
}

std::optional<SplitOperation> ConsoleLogic::PrepareOpen() {
    const int port = PortNumberOfItem(-1);
    if (port == -1) return std::nullopt;
    int setting = kReportModeSetting;
    // Only a port numbered 100 or more with the set-report box checked gets kReportModeSetting;
    // otherwise the baud text is used, e.g. "115200" gives 115200, and an empty text gives 19200.
    if (port < 100 || !view_.IsChecked(ControlId::UseSetReportBox)) {
        const std::string baud = view_.Text(ControlId::BaudList);
        setting = baud.empty() ? 19200 : DecimalValue(baud);
    }
    // The work half captures a copy of api_ and no this, so it never reaches the view; the show
    // half captures this, so the logic must outlive it.
    auto name = std::make_shared<std::string>();
    return SplitOperation{[api = api_, port, setting, name] { *name = NameOf(api, api.OpenPort(port, setting)); },
                          [this, name] { SetResultStatus("OpenReader:", *name); }};
}

std::optional<SplitOperation> ConsoleLogic::PrepareClose() {
    const int port = PortNumberOfItem(-1);
    if (port == -1) return std::nullopt;
    auto name = std::make_shared<std::string>();
    return SplitOperation{[api = api_, port, name] { *name = NameOf(api, api.ClosePort(port)); },
                          [this, name] { SetResultStatus("CloseReader:", *name); }};
}

std::optional<SplitOperation> ConsoleLogic::PrepareRefresh() {
    std::vector<int> ports;
    const int count = view_.PortItemCount();
    // Port numbers are read here, before work runs, because the work half must not touch the view.
    for (int i = 0; i < count; ++i) ports.push_back(PortNumberOfItem(i));
    auto items = std::make_shared<std::vector<std::string>>();
    return SplitOperation{[api = api_, ports, items] {
                              for (int port : ports) {
                                  // Every listed port except those reading as -1 is closed before
                                  // the library lists the ports again.
                                  if (port != -1) api.ClosePort(port);
                              }
                              *items = PortItems(api);
                          },
                          [this, items] {
                              // The list is replaced wholesale and its first item selected,
                              // whatever was selected before.
                              view_.ClearPortItems();
                              for (const std::string& item : *items) view_.AddPortItem(item);
                              view_.SelectPortItem(0);
                          }};
}

void ConsoleLogic::Open() {
    if (auto op = PrepareOpen()) {
        // Both halves run here, one after the other, on the calling thread.
        op->work();
        op->show();
    }
}

void ConsoleLogic::Close() {
    if (auto op = PrepareClose()) {
        op->work();
        op->show();
    }
}

void ConsoleLogic::Refresh() {
    if (auto op = PrepareRefresh()) {
        op->work();
        op->show();
    }
}

Exchange ConsoleLogic::ReadRequest() const {
    // Each field is parsed from its 8-bit form, where a character outside
    // ASCII is two bytes, neither of them a hex digit.
    std::uint8_t address = 0;
    // The first two characters make one byte: "1A" gives 0x1A, while "G1" or an empty field gives
    // 0.
    HexToBytes(&address, Utf8ToCp936(view_.Text(ControlId::AddrField)), 2);
    std::uint8_t command = 0;
    HexToBytes(&command, Utf8ToCp936(view_.Text(ControlId::CmdField)), 2);

    // Cutting the 8-bit text, not only the characters, keeps a text with
    // double-byte characters inside the data buffer as well.
    std::string data = Utf8ToCp936(StripSeparators(view_.Text(ControlId::DataField), true));
    if (data.size() > static_cast<std::size_t>(kMaxDataChars)) data.resize(kMaxDataChars);
    // One byte more than the pairs: for an odd length HexToBytes also writes a byte for the last
    // digit, e.g. "ABC" writes 0xAB and 0x00 and returns 1, and the resize drops that extra byte.
    std::vector<std::uint8_t> request(data.size() / 2 + 1);
    const int length = HexToBytes(request.data(), data, static_cast<int>(data.size()));
    request.resize(static_cast<std::size_t>(length));

    Exchange x;
    x.port = PortNumberOfItem(-1);
    x.timeout = DecimalValue(view_.Text(ControlId::TimeoutField));
    // With the VKT04 box checked the typed address is ignored and kShortFrameAddress is sent
    // instead.
    x.address = view_.IsChecked(ControlId::Vkt04Box) ? kShortFrameAddress : address;
    x.command = command;
    x.request = std::move(request);
    return x;
}

std::optional<Exchange> ConsoleLogic::ReadExchange() const {
    Exchange x = ReadRequest();
    if (x.port == -1) return std::nullopt;
    return x;
}

void ConsoleLogic::ShowExchange(const Exchange& x) {
    SetResultStatus("ExecuteCmd:", x.resultName);
    // A failed exchange shows only the status; the log box keeps its previous text.
    if (x.code != 0) return;
    // For example, 152,340 ticks are 15 ms.
    const long long elapsedMs = x.elapsedTicks / 10000;
    view_.SetText(ControlId::LogBox, LogText(x.reply.data(), static_cast<int>(x.reply.size()), elapsedMs));
}

void ConsoleLogic::ExecuteCmd() {
    std::optional<Exchange> x = ReadExchange();
    if (!x) return;
    RunExchange(api_, clock_, UnixMsNow, *x);
    ShowExchange(*x);
}

void ConsoleLogic::UpdateDataLength() {
    // Tabs are kept here (dropTabs false), though ReadRequest drops them, and the count is UTF-16
    // units, not bytes: "AB CD" becomes "ABCD" and shows 4.
    const std::string left = StripSeparators(view_.Text(ControlId::DataField), false);
    view_.SetText(ControlId::DataLenLabel, "DataLen: " + std::to_string(Utf16Length(left)));
}

}  // namespace ulxapp
