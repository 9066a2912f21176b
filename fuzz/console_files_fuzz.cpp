// The console's own files as they may be found on disk: a history line, a
// presets file, any JSON text. Whatever the bytes, reading ends with a value
// or a refusal; what is accepted writes back to the same value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "history.h"
#include "json_text.h"
#include "presets.h"

namespace {

using ulxfuzz::Check;

void HistoryLine(std::string_view text) {
    const auto record = ulxapp::ParseHistoryLine(text);
    if (!record) return;
    Check(record->address >= -1 && record->address <= 255, "an address byte or a short frame");
    Check(record->command >= 0 && record->command <= 255, "a command byte");
    Check(record->ms >= 0, "no negative time");
    const auto again = ulxapp::ParseHistoryLine(ulxapp::HistoryLine(*record));
    Check(again.has_value(), "a record read back writes a line that reads back");
    // The time to the millisecond and ms to the microsecond are what the line keeps.
    Check(again && again->port == record->port && again->request == record->request &&
              again->reply == record->reply && again->code == record->code,
          "the same record");
}

void Presets(std::string_view text) {
    std::vector<ulxapp::Preset> presets;
    std::string error;
    if (!ulxapp::ParsePresets(text, presets, error)) {
        Check(!error.empty(), "a refused file says why");
        return;
    }
    for (const auto& p : presets) {
        Check(!p.name.empty() && p.data.size() <= ulxapp::kMaxPresetData, "a usable preset");
    }
    std::vector<ulxapp::Preset> again;
    Check(ulxapp::ParsePresets(ulxapp::PresetsJson(presets), again, error) && again == presets,
          "presets write back to themselves");
}

void Json(std::string_view text) {
    ulxapp::ParseJson(text);
    const auto quoted = ulxapp::ParseJson(ulxapp::JsonQuote(text));
    Check(quoted && quoted->type == ulxapp::JsonValue::kString, "any text quotes to a JSON string");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ulxfuzz::Input in(data, size);
    const std::uint8_t which = in.Byte();
    const std::string_view rest = in.Rest();
    switch (which % 3) {
        case 0: HistoryLine(rest); break;
        case 1: Presets(rest); break;
        default: Json(rest); break;
    }
    return 0;
}
