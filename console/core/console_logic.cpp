#include "console_logic.h"

#include <chrono>
#include <cstring>
#include <string_view>

#include "code_page.h"
#include "command_text.h"

namespace ulxapp {

namespace {

// The text a library wrote into a buffer, up to its zero byte but never past
// the buffer, whatever the library left there.
std::string_view BufferText(const void* buffer, std::size_t size) {
    const char* text = static_cast<const char*>(buffer);
    return {text, strnlen(text, size)};
}

}  // namespace

std::string DefaultDataText() {
    const std::string group = "FF0102030405060708090A0B0C0D0E0F";
    std::string text = "0000F0";
    for (int line = 2; line <= 8; ++line) text += "\r\n" + group + " " + group;
    text += "\r\n" + group;
    return text;
}

std::int64_t MonotonicTicks() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
    int serialCount = 0;
    int hidCount = 0;
    api_.GetPortList(&serialCount, &hidCount);
    auto addEntry = [this](int entry) {
        int port = 0;
        char text[kPortTextBufferSize] = {};
        api_.GetPortAttributes(entry, &port, text);
        view_.AddPortItem(std::to_string(port) + " " + Cp936ToUtf8(BufferText(text, sizeof text)));
    };
    for (int i = 0; i < serialCount; ++i) addEntry(i);
    for (int i = 0; i < hidCount; ++i) addEntry(100 + i);
    view_.SelectPortItem(0);
}

int ConsoleLogic::PortNumberOfItem(int index) const {
    if (index == -1) {
        index = view_.SelectedPortItem();
        if (index == -1) return -1;
    }
    std::string text = view_.PortItemText(index);
    const auto space = text.find(' ');
    if (space != std::string::npos) text.resize(space);
    return DecimalValue(text);
}

std::string ConsoleLogic::ResultName(int code) const {
    char name[kResultNameBufferSize] = {};
    api_.ErrorString(code, name);
    return std::string(BufferText(name, sizeof name));
}

void ConsoleLogic::SetResultStatus(const char* what, int code) {
    view_.SetText(ControlId::StatusLine, what + Cp936ToUtf8(ResultName(code)));
}

void ConsoleLogic::Open() {
    const int port = PortNumberOfItem(-1);
    if (port == -1) return;
    int setting = kReportModeSetting;
    if (port < 100 || !view_.IsChecked(ControlId::UseSetReportBox)) {
        const std::string baud = view_.Text(ControlId::BaudList);
        setting = baud.empty() ? 19200 : DecimalValue(baud);
    }
    SetResultStatus("OpenReader:", api_.OpenPort(port, setting));
}

void ConsoleLogic::Close() {
    const int port = PortNumberOfItem(-1);
    if (port == -1) return;
    SetResultStatus("CloseReader:", api_.ClosePort(port));
}

void ConsoleLogic::Refresh() {
    const int count = view_.PortItemCount();
    for (int i = 0; i < count; ++i) {
        const int port = PortNumberOfItem(i);
        if (port != -1) api_.ClosePort(port);
    }
    view_.ClearPortItems();
    FillPortList();
}

void ConsoleLogic::ExecuteCmd() {
    // Each field is parsed from its 8-bit form, where a character outside
    // ASCII is two bytes, neither of them a hex digit.
    std::uint8_t address = 0;
    HexToBytes(&address, Utf8ToCp936(view_.Text(ControlId::AddrField)), 2);
    std::uint8_t command = 0;
    HexToBytes(&command, Utf8ToCp936(view_.Text(ControlId::CmdField)), 2);

    // Cutting the 8-bit text, not only the characters, keeps a text with
    // double-byte characters inside the data buffer as well.
    std::string data = Utf8ToCp936(StripSeparators(view_.Text(ControlId::DataField), true));
    if (data.size() > static_cast<std::size_t>(kMaxDataChars)) data.resize(kMaxDataChars);
    std::uint8_t buffer[kCommandDataBufferSize] = {};
    int length = HexToBytes(buffer, data, static_cast<int>(data.size()));

    const int port = PortNumberOfItem(-1);
    if (port == -1) return;
    const int timeout = DecimalValue(view_.Text(ControlId::TimeoutField));

    const std::int64_t start = clock_();
    const std::uint16_t addressArg = view_.IsChecked(ControlId::Vkt04Box) ? kShortFrameAddress : address;
    const int result = api_.ExecuteCmd(port, addressArg, command, buffer, &length, timeout);
    const std::int64_t end = clock_();

    SetResultStatus("ExecuteCmd:", result);
    if (result != 0) return;

    // A length beyond the buffer cannot be real data; show no more than it holds.
    const int replyLength = length < 0 ? 0 : length > kCommandDataBufferSize ? kCommandDataBufferSize : length;
    const long long elapsedMs = (end - start) / 10000;
    view_.SetText(ControlId::LogBox, LogText(buffer, replyLength, elapsedMs));
}

void ConsoleLogic::UpdateDataLength() {
    const std::string left = StripSeparators(view_.Text(ControlId::DataField), false);
    view_.SetText(ControlId::DataLenLabel, "DataLen: " + std::to_string(Utf16Length(left)));
}

}  // namespace ulxapp
