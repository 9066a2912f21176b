// Where the console and the tool keep their own files: history under the
// user's data folder, presets under the user's configuration folder.
#pragma once

#include <functional>
#include <string>

namespace ulxapp {

// The value of an environment variable as UTF-8, empty when unset.
using EnvLookup = std::function<std::string(const char* name)>;
std::string ProcessEnv(const char* name);

// $XDG_DATA_HOME/ulxreader, or when that is unset or not an absolute path the
// platform's default: ~/.local/share/ulxreader (on Windows
// %LOCALAPPDATA%\ulxreader). Empty when no base folder is known.
std::string DataFolder(const EnvLookup& env = ProcessEnv);
// $XDG_CONFIG_HOME/ulxreader, else ~/.config/ulxreader (on Windows
// %APPDATA%\ulxreader). Empty when no base folder is known.
std::string ConfigFolder(const EnvLookup& env = ProcessEnv);

// folder + separator + name.
std::string JoinPath(const std::string& folder, const std::string& name);

inline constexpr const char* kHistoryFileName = "history.jsonl";
inline constexpr const char* kPresetsFileName = "presets.json";

// Platform parts, in user_paths_<platform>.cpp.
bool IsAbsolutePath(const std::string& path);
std::string DefaultDataBase(const EnvLookup& env);
std::string DefaultConfigBase(const EnvLookup& env);
extern const char kPathSeparator;

}  // namespace ulxapp
