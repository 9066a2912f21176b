#include "port_map.h"

#include <charconv>
#include <string>
#include <unordered_set>

namespace ulx::serial_ports {

namespace {

struct Band {
    std::string_view family;  // tty name without its number
    int first;                // port number of family member 0
};
constexpr Band kBands[] = {{"ttyS", 1}, {"ttyUSB", 33}, {"ttyACM", 65}};
constexpr int kBandSize = 32;

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<int> PlainInt(std::string_view s) {
    int value = 0;
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, value);
    if (s.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

ComMap ParseComMap(const char* text) {
    ComMap map;
    if (text == nullptr) return map;
    // The map is parsed at every open and list, and a host may write long
    // ones: "already mapped" is a set lookup, not a walk over earlier entries.
    std::unordered_set<int> mapped;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view item = rest.substr(0, semicolon);
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);

        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        const std::optional<int> port = PlainInt(Trim(item.substr(0, equals)));
        const std::string_view path = Trim(item.substr(equals + 1));
        // 100 and above are HID list entries, which no map can reroute.
        if (!port || *port >= 100 || path.empty()) continue;
        if (!mapped.insert(*port).second) continue;  // the first entry for a number counts
        map.push_back({*port, std::string(path)});
    }
    return map;
}

std::optional<std::string> DevicePathForPort(int port, const ComMap& map) {
    for (const auto& e : map) {
        if (e.port == port) return e.path;
    }
    for (const auto& band : kBands) {
        // Written so that no port number can overflow the subtraction.
        if (port >= band.first && port < band.first + kBandSize) {
            return "/dev/" + std::string(band.family) + std::to_string(port - band.first);
        }
    }
    return std::nullopt;
}

std::optional<int> BandPortForTty(std::string_view name) {
    for (const auto& band : kBands) {
        if (name.substr(0, band.family.size()) != band.family) continue;
        const std::string_view digits = name.substr(band.family.size());
        // No sign, no leading zero: exactly the names DevicePathForPort writes.
        if (digits.empty() || digits.size() > 2 || digits[0] < '0' || digits[0] > '9') continue;
        if (digits.size() > 1 && digits[0] == '0') continue;
        const std::optional<int> index = PlainInt(digits);
        if (index && *index < kBandSize) return band.first + *index;
    }
    return std::nullopt;
}

bool IsMapped(int port, const ComMap& map) {
    for (const auto& e : map) {
        if (e.port == port) return true;
    }
    return false;
}

}  // namespace ulx::serial_ports
