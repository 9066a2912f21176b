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

ComMap ParseComMapFile(std::string_view text) {
    // Each line becomes one entry of the variable's form; a ';' inside a line
    // splits it just as it would in the variable.
    std::string joined;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        const std::size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        joined.append(line);
        joined.push_back(';');
    }
    return ParseComMap(joined.c_str());
}

ComMap MergeComMaps(ComMap first, const ComMap& second) {
    std::unordered_set<int> mapped;
    for (const auto& e : first) mapped.insert(e.port);
    for (const auto& e : second) {
        if (mapped.insert(e.port).second) first.push_back(e);
    }
    return first;
}

std::string ComMapFilePath(const char* xdgConfigHome, const char* home) {
    if (xdgConfigHome != nullptr && xdgConfigHome[0] != '\0') {
        return std::string(xdgConfigHome) + "/ulxreader/ports";
    }
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/ulxreader/ports";
    return "";
}

bool IsUrlTarget(std::string_view target) { return target.find("://") != std::string_view::npos; }

std::optional<NetTarget> ParseNetTarget(std::string_view target) {
    NetTarget t;
    std::string_view rest;
    constexpr std::string_view kTcp = "tcp://", kRfc2217 = "rfc2217://";
    if (target.substr(0, kTcp.size()) == kTcp) {
        t.protocol = NetTarget::kRawTcp;
        rest = target.substr(kTcp.size());
    } else if (target.substr(0, kRfc2217.size()) == kRfc2217) {
        t.protocol = NetTarget::kRfc2217;
        rest = target.substr(kRfc2217.size());
    } else {
        return std::nullopt;
    }
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, colon);
    const std::string_view portText = rest.substr(colon + 1);
    bool bracketed = false;
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
        bracketed = true;
    }
    if (host.empty() || host.size() > 253) return std::nullopt;
    for (const char c : host) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // A bracketed host is an IPv6 address (with an optional %zone); a
        // plain one is a name or an IPv4 address, so it has no colon.
        const bool ok = alnum || c == '.' || c == '-' || (bracketed && (c == ':' || c == '%' || c == '_'));
        if (!ok) return std::nullopt;
    }
    if (bracketed && host.find(':') == std::string_view::npos) return std::nullopt;
    if (portText.empty() || portText.size() > 5 || portText[0] == '0') return std::nullopt;
    for (const char c : portText) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const std::optional<int> port = PlainInt(portText);
    if (!port || *port < 1 || *port > 65535) return std::nullopt;
    t.host = std::string(host);
    t.port = static_cast<std::uint16_t>(*port);
    return t;
}

std::optional<NetTarget> NetTargetForPort(int port, const ComMap& map) {
    for (const auto& e : map) {
        if (e.port == port) return ParseNetTarget(e.path);
    }
    return std::nullopt;
}

std::optional<std::string> DevicePathForPort(int port, const ComMap& map) {
    for (const auto& e : map) {
        if (e.port == port) {
            if (IsUrlTarget(e.path)) return std::nullopt;
            return e.path;
        }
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
