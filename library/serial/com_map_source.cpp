#include "com_map_source.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ulx::serial_ports {

namespace {

std::string ReadMapFile(const std::string& path) {
    std::string text;
    if (path.empty()) return text;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    // A folder opens but reads nothing; a FIFO or device is cut at the cap.
    text.resize(kMaxMapFileBytes);
    const std::size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    text.resize(got);
    return text;
}

}  // namespace

ComMap CurrentComMap() {
    const ComMap fromVariable = ParseComMap(std::getenv(kComMapVariable));
    // Windows has no HOME as a rule; its user folder stands in.
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') home = std::getenv("USERPROFILE");
    const std::string path = ComMapFilePath(std::getenv("XDG_CONFIG_HOME"), home);
    return MergeComMaps(fromVariable, ParseComMapFile(ReadMapFile(path)));
}

}  // namespace ulx::serial_ports
