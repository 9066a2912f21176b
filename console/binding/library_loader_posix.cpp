// Loading the library with the dynamic loader.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "library_binding.h"

namespace ulxapp {

const char* const kLibraryFileName = "libULXReader.so";

namespace {
// The name an installed library answers to by itself: the development link
// without the version comes only with the development files.
constexpr char kLibrarySoname[] = "libULXReader.so.1";
}  // namespace

std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

namespace {

// A null handle still goes through the lookups, so the message names the
// first export, as when the library lacks it.
BindOutcome BindHandle(void* handle, const std::string& from, LibraryApi& api) {
    BindOutcome out = BindExports(
        [handle](const char* name) -> void* { return handle ? dlsym(handle, name) : nullptr; }, api);
    if (handle != nullptr) out.loadedFrom = from;
    return out;
}

}  // namespace

BindOutcome LoadAndBind(LibraryApi& api) {
    const std::string folder = ProgramFolder();
    if (!folder.empty()) {
        for (const char* name : {kLibraryFileName, kLibrarySoname}) {
            const std::string beside = folder + "/" + name;
            if (void* handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return BindHandle(handle, beside, api);
        }
    }
    // A plain name goes through the loader's search path, which does not
    // include the current directory.
    return BindHandle(dlopen(kLibrarySoname, RTLD_NOW | RTLD_LOCAL), kLibrarySoname, api);
}

BindOutcome LoadAndBindFrom(const std::string& path, LibraryApi& api) {
    return BindHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL), path, api);
}

}  // namespace ulxapp
