// The console's command entry with any field text: 8-bit garbage, UTF-8 of
// every kind (double-byte characters, characters code page 936 lacks, broken
// sequences), separators anywhere, far more than 1012 characters. The port
// names and the reply come from the input as well, and the library may report
// any reply length. The command data buffer is never overrun (the sanitizers
// watch it), the library never gets more than 506 request bytes, and the log
// shows no more than the buffer holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console_logic.h"
#include "fake_console.h"
#include "fuzz_input.h"

using ulxfuzz::Check;
using ulxapp::ControlId;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ulxfuzz::Input in(data, size);
    ulxapp::testing::FakeView view;
    ulxapp::testing::FakeLibrary library;
    const std::uint8_t flags = in.Byte();
    library.serial = {{3, in.Text()}, {static_cast<int>(in.Byte()) - 8, in.Text()}};
    library.hidCount = flags & 3;
    library.commandResult = (flags & 4) ? -static_cast<int>(in.Byte() % 9) : 0;
    if (flags & 8) library.replyLength = static_cast<std::int16_t>(in.U16());
    const auto reply = in.Take(in.U16() % (ulxapp::kCommandDataBufferSize - 4));
    library.reply.assign(reply.begin(), reply.end());

    const auto execute = library.api.ExecuteCmd;
    library.api.ExecuteCmd = [&execute](int port, std::uint16_t address, std::uint8_t command,
                                        unsigned char* buffer, int* length, int timeout) {
        Check(*length >= 0 && *length <= 506, "the request fits the library's limit");
        Check(address <= 0xFF || address == ulxapp::kShortFrameAddress, "an address byte or a short frame");
        return execute(port, address, command, buffer, length, timeout);
    };

    ulxapp::ConsoleLogic logic(library.api, view, [] { return std::int64_t{0}; });
    logic.InitDialog();
    if (flags & 16) view.ticked.insert(ControlId::Vkt04Box);
    view.SetText(ControlId::AddrField, in.Text());
    view.SetText(ControlId::CmdField, in.Text());
    view.SetText(ControlId::TimeoutField, in.Text());
    const auto dataText = in.Take(in.U16() % 4096);
    view.SetText(ControlId::DataField, std::string(dataText.begin(), dataText.end()));
    logic.UpdateDataLength();
    logic.Open();
    logic.ExecuteCmd();

    if (view.texts[ControlId::StatusLine] == "ExecuteCmd:ERR_SUCCEED") {
        const std::string& log = view.texts[ControlId::LogBox];
        const std::size_t dashes = log.find("\r\n") + 2 + 51 + 2;
        Check(log.size() >= dashes && log.size() - dashes <= 2u * ulxapp::kCommandDataBufferSize,
              "the log shows no more than the buffer holds");
    }
    logic.Close();
    logic.Refresh();
    return 0;
}
