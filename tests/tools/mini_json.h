// JSON reading for checking what the tools print: the console's own strict
// reader (one value, nothing around it but blanks).
#pragma once

#include <optional>
#include <string_view>

#include "json_text.h"

namespace ulx::testing {

using Json = ulxapp::JsonValue;

struct JsonReader {
    static std::optional<Json> Parse(std::string_view text) { return ulxapp::ParseJson(text); }
};

}  // namespace ulx::testing
