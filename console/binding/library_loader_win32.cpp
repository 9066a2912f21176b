// Loading the library with LoadLibraryExW and GetProcAddress.
#include <windows.h>

#include <string>

#include "library_binding.h"

namespace ulxapp {

const char* const kLibraryFileName = "ULXReader.dll";

namespace {

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// Full path of a module (null: the program), growing the buffer for long paths.
std::wstring ModulePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

// A null handle still goes through the lookups, so the message names the
// first export, as when the library lacks it.
BindOutcome BindHandle(HMODULE handle, LibraryApi& api) {
    BindOutcome out = BindExports(
        [handle](const char* name) -> void* {
            return handle ? reinterpret_cast<void*>(GetProcAddress(handle, name)) : nullptr;
        },
        api);
    if (handle != nullptr) out.loadedFrom = Utf8(ModulePath(handle));
    return out;
}

}  // namespace

std::string ProgramFolder() {
    const std::string exe = Utf8(ModulePath(nullptr));
    const auto slash = exe.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

BindOutcome LoadAndBind(LibraryApi& api) {
    // A plain-name LoadLibraryW would also search the current directory and
    // PATH, so a DLL planted there would run inside the console. Only the
    // program's own folder and the system folder may supply the library.
    const HMODULE handle =
        LoadLibraryExW(L"ULXReader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    return BindHandle(handle, api);
}

BindOutcome LoadAndBindFrom(const std::string& path, LibraryApi& api) {
    // The library's own folder serves its dependencies, as for the program's copy.
    const std::wstring wide = Wide(path);
    const HMODULE handle = wide.empty() ? nullptr : LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return BindHandle(handle, api);
}

}  // namespace ulxapp
