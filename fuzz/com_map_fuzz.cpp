// ULXREADER_COM_MAP and the map file as any text can set them, and tty names
// as any sysfs can list them. The map keeps one entry per number, each below
// 100 with a path that is no blank and holds no ';'; every number then names
// the first target written for it (a URL one a network port or nothing, never
// a device), and a band tty name goes back to the number it came from.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_input.h"
#include "serial/port_map.h"

using ulxfuzz::Check;
namespace sp = ulx::serial_ports;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The environment hands over a zero-terminated text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const sp::ComMap map = sp::ParseComMap(text.c_str());

    std::set<int> ports;
    for (const auto& e : map) {
        Check(ports.insert(e.port).second, "one entry per number");
        Check(e.port < 100, "HID numbers are never mapped");
        Check(!e.path.empty() && e.path.find(';') == std::string::npos, "a path is one item");
        Check(e.path.front() != ' ' && e.path.back() != ' ', "paths are trimmed");
        Check(sp::IsMapped(e.port, map), "a mapped number is mapped");
        if (sp::IsUrlTarget(e.path)) {
            Check(!sp::DevicePathForPort(e.port, map), "a URL target names no device");
            const auto target = sp::NetTargetForPort(e.port, map);
            Check(target.has_value() == sp::ParseNetTarget(e.path).has_value(), "the entry's own URL");
            if (target) Check(!target->host.empty() && target->port > 0, "a network target is whole");
        } else {
            Check(sp::DevicePathForPort(e.port, map) == e.path, "the map wins over the bands");
            Check(!sp::NetTargetForPort(e.port, map), "a device path is no network target");
        }
    }
    // The same text as a map file: at most as many entries as lines and items.
    const sp::ComMap file = sp::ParseComMapFile(text);
    Check(file.size() <= text.size() / 3 + 1, "no more file entries than items");
    Check(map.size() <= text.size() / 3 + 1, "no more entries than items");

    // Names: whatever the text holds before its first zero, as a tty name.
    const std::string name = text.substr(0, text.find('\0'));
    if (const auto port = sp::BandPortForTty(name)) {
        Check(*port >= 1 && *port <= 96, "band numbers run 1..96");
        Check(sp::DevicePathForPort(*port, {}) == "/dev/" + name, "a band name goes back to its number");
    }
    for (int port : {-1, 0, 1, 32, 33, 64, 65, 96, 97, 99, 100}) {
        const auto path = sp::DevicePathForPort(port, map);
        std::string target;
        for (const auto& e : map) {
            if (e.port == port) target = e.path;
        }
        const bool mapped = sp::IsMapped(port, map);
        const bool wantDevice = mapped ? !sp::IsUrlTarget(target) : port >= 1 && port <= 96;
        Check(path.has_value() == wantDevice, "a number names a device when mapped to a path or in a band");
    }
    return 0;
}
