// Default folders and environment access on POSIX systems.
#include <cstdlib>

#include "user_paths.h"

namespace ulxapp {

const char kPathSeparator = '/';

std::string ProcessEnv(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Only a leading slash counts, so an empty or relative value such as "tmp/x" is refused and Folder
// falls back to the default base.
bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string DefaultDataBase(const EnvLookup& env) {
    // With HOME=/home/u this gives /home/u/.local/share. An unset or relative HOME gives empty,
    // which makes DataFolder empty too.
    const std::string home = env("HOME");
    return IsAbsolutePath(home) ? JoinPath(home, ".local/share") : std::string();
}

std::string DefaultConfigBase(const EnvLookup& env) {
    const std::string home = env("HOME");
    return IsAbsolutePath(home) ? JoinPath(home, ".config") : std::string();
}

}  // namespace ulxapp
