// A small, strict JSON reader (UTF-8 only) and string writer for the console's own files (history
// lines, presets). Plain C++, no system calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulxapp {

struct JsonMember;

struct JsonValue {
    enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
    bool boolean = false;
    double number = 0;
    std::string string;  // UTF-8
    std::vector<JsonValue> array;
    std::vector<JsonMember> object;  // in the order written

    // The member of an object by key (the first, if written twice); null when
    // absent or when this is no object.
    const JsonValue* Find(std::string_view key) const;
};

// One member of an object. A class of its own rather than a std::pair, which
// some compilers refuse to instantiate while JsonValue is still incomplete.
struct JsonMember {
    std::string key;
    JsonValue value;
};

// The one value the text holds (blanks around it allowed), or nothing when the
// text is not exactly one JSON value. Nesting deeper than 32 is refused, so a
// hostile file can't exhaust the stack.
std::optional<JsonValue> ParseJson(std::string_view text);

// A JSON string literal, quotes included. The input is taken as UTF-8; control
// characters are escaped and bytes that are not UTF-8 become U+FFFD, so the
// result is always valid JSON.
std::string JsonQuote(std::string_view text);

}  // namespace ulxapp
