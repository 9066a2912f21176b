/*
 * Turns a list of presets into the presets file's JSON text and back, and keeps them in a store
 * that reads the whole file and writes it back whole. Load fills presets_ and sets unreadable_
 * when a file exists but can't be used. Save and Remove build the next list as a copy and hand it
 * to Write, which replaces presets_ only after the file is written, so a failed write leaves the
 * list in memory as it was. ParsePresets checks every field and rejects the whole file at the
 * first bad entry.
 */
#include "presets.h"

#include <cctype>
#include <cmath>

#include "command_text.h"
#include "file_io.h"
#include "json_text.h"
#include "user_paths.h"

namespace ulxapp {

namespace {

// Accepts only a JSON number inside [min, max] with no fraction. The negated range test also
// rejects NaN, and it runs before the cast, so the cast always fits. For 0..255, 22 gives 22,
// while 22.5 and 256 fail.
bool IntIn(const JsonValue& v, double min, double max, int& out) {
    if (v.type != JsonValue::kNumber || !(v.number >= min && v.number <= max) || v.number != std::floor(v.number)) {
        return false;
    }
    out = static_cast<int>(v.number);
    return true;
}

// Every character is checked before HexToBytes is called. "0a1" fails on its length, "0g" fails
// the digit test, and "" gives an empty vector.
bool StrictHex(const std::string& hex, std::vector<std::uint8_t>& out) {
    if (hex.size() % 2 != 0) return false;
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    out.assign(hex.size() / 2, 0);
    HexToBytes(out.data(), hex, static_cast<int>(hex.size()));
    return true;
}

}  // namespace

// Writes one preset per line, with the short frame's -1 written as null. An empty list gives
// {"presets":[]} and a newline.
std::string PresetsJson(const std::vector<Preset>& presets) {
    std::string out = "{\"presets\":[";
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const Preset& p = presets[i];
        out += i == 0 ? "\n  " : ",\n  ";
        out += "{\"name\":" + JsonQuote(p.name) +
               ",\"address\":" + (p.address < 0 ? std::string("null") : std::to_string(p.address)) +
               ",\"command\":" + std::to_string(p.command) + ",\"data\":\"" +
               BytesToHex(p.data.data(), static_cast<int>(p.data.size())) +
               "\",\"timeout\":" + std::to_string(p.timeout) + "}";
    }
    out += presets.empty() ? "]}\n" : "\n]}\n";
    return out;
}

// Entries are gathered in a local list and moved into out only when all of them pass, so a failure
// leaves out untouched and error names the entry by its 1-based position. Members other than these
// five are ignored. Find returns null for an entry that is not an object, so such an entry fails
// at its name.
bool ParsePresets(std::string_view text, std::vector<Preset>& out, std::string& error) {
    const std::optional<JsonValue> json = ParseJson(text);
    if (!json) {
        error = "not valid JSON";
        return false;
    }
    const JsonValue* list = json->Find("presets");
    if (list == nullptr || list->type != JsonValue::kArray) {
        error = "no \"presets\" list";
        return false;
    }
    std::vector<Preset> parsed;
    for (std::size_t i = 0; i < list->array.size(); ++i) {
        const JsonValue& entry = list->array[i];
        const std::string where = "preset " + std::to_string(i + 1) + ": ";
        Preset p;
        const JsonValue* name = entry.Find("name");
        const JsonValue* address = entry.Find("address");
        const JsonValue* command = entry.Find("command");
        const JsonValue* data = entry.Find("data");
        const JsonValue* timeout = entry.Find("timeout");
        // The name must already be in its stored form. " a" differs from its trimmed form, and an
        // over-long name cleans to empty, so both are refused.
        if (name == nullptr || name->type != JsonValue::kString || name->string.empty() ||
            CleanPresetName(name->string) != name->string) {
            error = where + "\"name\" must be a non-empty text without blanks at its ends";
            return false;
        }
        p.name = name->string;
        // Only an explicit null means a short frame; an address that is left out is an error, not
        // a default.
        const bool shortFrame = address != nullptr && address->type == JsonValue::kNull;
        if (shortFrame) {
            p.address = -1;
        } else if (address == nullptr || !IntIn(*address, 0, 255, p.address)) {
            error = where + "\"address\" must be 0 to 255 or null";
            return false;
        }
        if (command == nullptr || !IntIn(*command, 0, 255, p.command)) {
            error = where + "\"command\" must be 0 to 255";
            return false;
        }
        if (data == nullptr || data->type != JsonValue::kString || !StrictHex(data->string, p.data) ||
            p.data.size() > kMaxPresetData) {
            error = where + "\"data\" must be hex digit pairs, at most 506 bytes";
            return false;
        }
        // timeout may be left out, which keeps the default of 2000. The upper bound is the largest
        // int.
        if (timeout != nullptr && !IntIn(*timeout, -1, 2147483647.0, p.timeout)) {
            error = where + "\"timeout\" must be -1 or more";
            return false;
        }
        // Names must be unique by exact byte comparison; "A" and "a" are two presets.
        for (const Preset& earlier : parsed) {
            if (earlier.name == p.name) {
                error = where + "the name \"" + p.name + "\" is used twice";
                return false;
            }
        }
        parsed.push_back(std::move(p));
    }
    out = std::move(parsed);
    return true;
}

// Only space, tab, CR and LF are trimmed, and the length limit applies after trimming: a 210-byte
// name with 10 leading blanks still passes at 200.
std::string CleanPresetName(const std::string& name) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t begin = 0, end = name.size();
    while (begin < end && blank(name[begin])) ++begin;
    while (end > begin && blank(name[end - 1])) --end;
    if (end - begin > kMaxPresetNameBytes) return {};
    return name.substr(begin, end - begin);
}

PresetStore::PresetStore(std::string folder) : folder_(std::move(folder)) {}

std::string PresetStore::Path() const { return JoinPath(folder_, kPresetsFileName); }

// The list is cleared first, so every failure leaves it empty. A failed read with an empty reason
// is taken as no file yet.
bool PresetStore::Load(std::string& error) {
    presets_.clear();
    unreadable_ = false;
    if (folder_.empty()) {
        error = "no folder for presets (neither XDG_CONFIG_HOME nor HOME is set)";
        return false;
    }
    std::string text, why;
    if (!files::ReadWhole(Path(), kMaxPresetsFileBytes, text, why)) {
        if (why.empty()) return true;  // no file yet
        unreadable_ = true;
        error = "presets not loaded: " + why;
        return false;
    }
    if (!ParsePresets(text, presets_, why)) {
        unreadable_ = true;
        error = "presets not loaded: " + Path() + ": " + why;
        return false;
    }
    return true;
}

std::optional<Preset> PresetStore::Find(const std::string& name) const {
    for (const Preset& p : presets_) {
        if (p.name == name) return p;
    }
    return std::nullopt;
}

// The name is cleaned before it is compared, so " read id " replaces "read id". presets_ changes
// only inside Write, after the file is written.
bool PresetStore::Save(Preset preset, std::string& error, std::string& notice) {
    preset.name = CleanPresetName(preset.name);
    if (preset.name.empty()) {
        error = "a preset needs a name (at most " + std::to_string(kMaxPresetNameBytes) + " bytes)";
        return false;
    }
    if (preset.data.size() > kMaxPresetData) {
        error = "a preset holds at most 506 data bytes";
        return false;
    }
    std::vector<Preset> next = presets_;
    bool replaced = false;
    for (Preset& p : next) {
        if (p.name == preset.name) {
            p = preset;
            replaced = true;
        }
    }
    if (!replaced) next.push_back(std::move(preset));
    return Write(next, error, notice);
}

bool PresetStore::Remove(const std::string& name, std::string& error) {
    std::vector<Preset> next;
    for (const Preset& p : presets_) {
        if (p.name != name) next.push_back(p);
    }
    if (next.size() == presets_.size()) {
        error = "no preset named \"" + name + "\"";
        return false;
    }
    // Remove never renames a file, because unreadable_ implies an empty list and the size check
    // above then fails first; this notice is unused.
    std::string notice;
    return Write(next, error, notice);
}

// The rename runs before the write, so an unreadable file is never overwritten; if the rename
// fails, nothing is written. unreadable_ is cleared only after a successful write.
bool PresetStore::Write(const std::vector<Preset>& presets, std::string& error, std::string& notice) {
    if (folder_.empty()) {
        error = "no folder for presets (neither XDG_CONFIG_HOME nor HOME is set)";
        return false;
    }
    if (!files::MakeFolders(folder_, error)) return false;
    if (unreadable_ && files::Exists(Path())) {
        // Never overwrite what the user may want to mend by hand.
        if (!files::Rename(Path(), Path() + ".bad", error)) return false;
        notice = "the unreadable presets file was kept as " + Path() + ".bad";
    }
    if (!files::WriteWhole(Path(), PresetsJson(presets), error)) return false;
    presets_ = presets;
    unreadable_ = false;
    return true;
}

}  // namespace ulxapp
