// Default folders and environment access on Windows: the XDG variables still
// win when set; otherwise the per-user application data folders.
#include <cstdlib>

#include "user_paths.h"
#include "wide_text_win32.h"

namespace ulxapp {

const char kPathSeparator = '\\';

std::string ProcessEnv(const char* name) {
    const std::wstring wideName = WideFromUtf8(name);
    const wchar_t* value = _wgetenv(wideName.c_str());
    return value == nullptr ? std::string() : Utf8FromWide(value);
}

bool IsAbsolutePath(const std::string& path) {
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool unc = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
    return drive || unc;
}

std::string DefaultDataBase(const EnvLookup& env) {
    const std::string base = env("LOCALAPPDATA");
    return IsAbsolutePath(base) ? base : std::string();
}

std::string DefaultConfigBase(const EnvLookup& env) {
    const std::string base = env("APPDATA");
    return IsAbsolutePath(base) ? base : std::string();
}

}  // namespace ulxapp
