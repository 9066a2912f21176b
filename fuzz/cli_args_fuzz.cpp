// The command line of ulxreader, and the strict hex and number rules under
// it. Arguments are the input split at zero bytes. An accepted exec is one
// the library can take as it stands: at most 506 data bytes, a timeout of -1
// or more, the report-mode value only for a HID port; anything else is
// refused with a message. Every text becomes valid JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli_args.h"
#include "fuzz_input.h"
#include "tool_text.h"
#include "ulxreader.h"

namespace {

using ulxfuzz::Check;

// Whether text is well-formed UTF-8 (what a JSON reader needs).
bool IsUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

void Arguments(std::string_view text) {
    ulxcli::Command command;
    std::string error;
    const bool ok = ulxcli::ParseArgs(ulxfuzz::SplitAtZeros(text), command, error);
    if (!ok) {
        Check(!error.empty(), "a refused command line says why");
        return;
    }
    if (command.verb != ulxcli::Command::kExec) return;
    const ulxcli::ExecOptions& x = command.exec;
    Check(x.data.size() <= 506, "no more data than a request carries");
    Check(x.timeout >= -1, "a timeout of -1 or more");
    Check(x.repeat >= 1, "at least one exchange");
    Check(x.intervalMs >= 0, "no negative pause");
    Check(x.address <= 0xFF || x.address == ULX_SHORT_FRAME, "an address byte or the short frame");
    Check(x.setting != ULX_HID_REPORT_MODE || x.port >= 100, "report mode only on HID ports");
}

void Texts(std::string_view text) {
    std::vector<std::uint8_t> bytes{0x42};
    std::string error;
    if (ulxtools::ParseHexBytes(text, bytes, error)) {
        Check(bytes.size() <= text.size() / 2, "two digits per byte");
        const std::string spaced = ulxtools::SpacedHex(bytes.data(), bytes.size());
        std::vector<std::uint8_t> again;
        Check(ulxtools::ParseHexBytes(spaced, again, error) && again == bytes, "hex reads back");
    } else {
        Check(!error.empty() && bytes == std::vector<std::uint8_t>{0x42}, "a refusal changes nothing");
    }
    std::uint8_t byte = 0;
    ulxtools::ParseHexByte(text, byte, error);
    long long n = 0;
    if (ulxtools::ParseInt(text, -5, 5, n)) Check(n >= -5 && n <= 5, "a number within its range");
    Check(IsUtf8(ulxtools::JsonString(text)), "JSON strings are UTF-8");
    std::string name, value;
    ulxtools::SplitLongOption(std::string(text), name, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ulxfuzz::Input in(data, size);
    const std::uint8_t which = in.Byte();
    const std::string_view rest = in.Rest();
    if (which % 2 == 0) {
        Arguments(rest);
    } else {
        Texts(rest);
    }
    return 0;
}
