// The console window's behaviour, free of any window system: the port list,
// Open, Close, Refresh, command entry and the log. It reads and writes the
// window only through ConsoleView and calls the library only through the
// bound entry holders.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console_view.h"
#include "history.h"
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

// The wall clock in milliseconds since 1970 UTC, for the history's time
// stamps (UnixMsNow, history.h).
using WallClock = std::function<std::int64_t()>;

// One ExecuteCmd: the request as read from the fields, and what came back.
struct Exchange {
    int port = 0;
    std::uint16_t address = 0;  // kShortFrameAddress for a short frame
    std::uint8_t command = 0;
    std::vector<std::uint8_t> request;
    int timeout = 0;

    int code = 0;
    std::string resultName;           // 8-bit, as the library wrote it
    std::vector<std::uint8_t> reply;  // empty unless code is 0
    std::int64_t startUnixMs = 0;
    std::int64_t elapsedTicks = 0;    // 100-nanosecond ticks
};

// Runs the exchange's library calls and fills in its outcome. Touches no
// window, so it may run on any thread.
void RunExchange(const LibraryApi& api, const TickClock& clock, const WallClock& wall, Exchange& x);

// A button's work split in two: work calls the library only (any thread),
// show writes the result into the window (window thread), in that order.
struct SplitOperation {
    std::function<void()> work;
    std::function<void()> show;
};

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

    // Each button, start to end on the calling thread.
    void Open();
    void Close();
    void Refresh();
    void ExecuteCmd();
    void UpdateDataLength();

    // The same buttons split for running the library calls on another
    // thread. Each reads the window now; nothing when the button would do
    // nothing (no port selected). The work closures hold copies of what they
    // use and never touch the window.
    std::optional<SplitOperation> PrepareOpen();
    std::optional<SplitOperation> PrepareClose();
    std::optional<SplitOperation> PrepareRefresh();
    // The request as ExecuteCmd reads it; nothing when no port is selected.
    std::optional<Exchange> ReadExchange() const;
    // The same from the fields alone, with port -1 when none is selected.
    Exchange ReadRequest() const;
    // The status line and, on success, the log box for a finished exchange.
    void ShowExchange(const Exchange& x);

    const LibraryApi& Api() const { return api_; }
    const TickClock& Clock() const { return clock_; }

private:
    void SetResultStatus(const char* what, int code);
    void SetResultStatus(const char* what, const std::string& name);

    const LibraryApi& api_;
    ConsoleView& view_;
    TickClock clock_;
};

}  // namespace ulxapp
