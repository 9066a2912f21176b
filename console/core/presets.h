// Named requests kept in presets.json under the user's configuration folder,
// shared by the console and the command-line tool:
//
//   {"presets":[{"name":"read id","address":0,"command":22,"data":"010203","timeout":2000}]}
//
// address is null for a short frame. The file is replaced as a whole on every
// change (temporary file, then rename), so it is never seen half written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ulxapp {

struct Preset {
    std::string name;  // UTF-8, not empty, unique in the file
    int address = 0;   // 0..255; -1 for a short frame
    int command = 0;   // 0..255
    std::vector<std::uint8_t> data;  // at most 506 bytes
    int timeout = 2000;

    bool operator==(const Preset&) const = default;
};

inline constexpr std::size_t kMaxPresetData = 506;
inline constexpr std::size_t kMaxPresetNameBytes = 200;
inline constexpr std::size_t kMaxPresetsFileBytes = 4 * 1024 * 1024;

// The file's text for these presets, and back. Parsing fails (with a message)
// on anything that is not the format above; entries are kept in file order.
std::string PresetsJson(const std::vector<Preset>& presets);
bool ParsePresets(std::string_view text, std::vector<Preset>& out, std::string& error);

// A name as stored: blanks trimmed at both ends. Empty when nothing is left or
// the name is longer than kMaxPresetNameBytes.
std::string CleanPresetName(const std::string& name);

class PresetStore {
public:
    explicit PresetStore(std::string folder);

    std::string Path() const;

    // Reads the file. A missing file is an empty list and no error. A file
    // that can't be read or understood leaves the list empty, returns false
    // and says why (the file is left as it is until the next save).
    bool Load(std::string& error);

    const std::vector<Preset>& All() const { return presets_; }
    std::optional<Preset> Find(const std::string& name) const;

    // Adds the preset or replaces the one of the same name, then writes the
    // file. A file that failed to load is kept beside it as presets.json.bad
    // before the new one is written, and notice says so.
    bool Save(Preset preset, std::string& error, std::string& notice);
    // false when no preset has that name, or the file can't be written.
    bool Remove(const std::string& name, std::string& error);

private:
    bool Write(const std::vector<Preset>& presets, std::string& error, std::string& notice);

    std::string folder_;
    std::vector<Preset> presets_;
    bool unreadable_ = false;  // the last Load found a file it could not use
};

}  // namespace ulxapp
