// Loading the library with LoadLibraryExW and GetProcAddress.
#include <windows.h>

#include <string>

#include "library_binding.h"
#include "wide_text_win32.h"

namespace ulxapp {

const char* const kLibraryFileName = "ULXReader.dll";

namespace {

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
    if (handle != nullptr) out.loadedFrom = Utf8FromWide(ModulePath(handle));
    return out;
}

}  // namespace

std::string ProgramFolder() {
    const std::string exe = Utf8FromWide(ModulePath(nullptr));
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
    const std::wstring wide = WideFromUtf8(path);
    const HMODULE handle = wide.empty() ? nullptr : LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return BindHandle(handle, api);
}

}  // namespace ulxapp
