// Folder rules shared by every platform.
#include "user_paths.h"

namespace ulxapp {

namespace {

std::string Folder(const EnvLookup& env, const char* variable, std::string (*fallback)(const EnvLookup&)) {
    std::string base = env(variable);
    // A relative value is ignored, as the base directory rules ask: it would
    // name a different folder from every working directory.
    if (base.empty() || !IsAbsolutePath(base)) base = fallback(env);
    if (base.empty()) return {};
    return JoinPath(base, "ulxreader");
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    if (last == '/' || last == kPathSeparator) return folder + name;
    return folder + kPathSeparator + name;
}

std::string DataFolder(const EnvLookup& env) { return Folder(env, "XDG_DATA_HOME", DefaultDataBase); }

std::string ConfigFolder(const EnvLookup& env) { return Folder(env, "XDG_CONFIG_HOME", DefaultConfigBase); }

}  // namespace ulxapp
