// The console window's behaviour, free of any window system: the port list,
// Open, Close, Refresh, command entry and the log. It reads and writes the
// window only through ConsoleView and calls the library only through the
// bound entry holders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "console_view.h"
#include "library_binding.h"

namespace ulxapp {

// Open setting that puts a HID reader into report mode.
inline constexpr int kReportModeSetting = 0x20220529;
// Address argument that asks the library for a short frame.
inline constexpr std::uint16_t kShortFrameAddress = 0x100;

// Buffers handed to the library, which writes into them without being told
// their size. Each holds the longest text or data the library can write.
inline constexpr int kVersionBufferSize = 64;
inline constexpr int kPortTextBufferSize = 512;     // serial friendly names reach 511 bytes
inline constexpr int kResultNameBufferSize = 32;
inline constexpr int kCommandDataBufferSize = 512;  // request up to 506, reply up to 507
// Data-field bytes parsed at most (two hex digits per byte of a 506-byte request).
inline constexpr int kMaxDataChars = 1012;

// The Data field's text at start: 486 hex digits, 243 bytes.
std::string DefaultDataText();

// A clock in 100-nanosecond ticks, read before and after each command.
using TickClock = std::function<std::int64_t()>;
// Monotonic ticks: a wall-clock step during a command cannot make its time
// negative or huge.
std::int64_t MonotonicTicks();

class ConsoleLogic {
public:
    ConsoleLogic(const LibraryApi& api, ConsoleView& view, TickClock clock = MonotonicTicks);

    // Window start: port list, version line, default field texts, data-length
    // label, baud list at 19200.
    void InitDialog();

    void FillPortList();
    // Port number of the item at index (-1: the selected one); -1 when -1 was
    // passed and nothing is selected.
    int PortNumberOfItem(int index) const;
    // The library's name for a result code, as the 8-bit text it wrote.
    std::string ResultName(int code) const;

    void Open();
    void Close();
    void Refresh();
    void ExecuteCmd();
    void UpdateDataLength();

private:
    void SetResultStatus(const char* what, int code);

    const LibraryApi& api_;
    ConsoleView& view_;
    TickClock clock_;
};

}  // namespace ulxapp
