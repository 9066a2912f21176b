/*
 * Puts together the serial port list from the ttys discovery found, the map targets that exist and
 * the map's network URLs, and reads port numbers from Windows port names. AssembleList lists map
 * targets first, so a tty reached by a map entry appears under that entry's number. Network
 * entries come next, then unclaimed ttys under their band number, and a stable sort by port
 * finishes the list.
 */
#include "port_list.h"

#include <algorithm>
#include <climits>
#include <set>
#include <unordered_set>

namespace ulx::serial_ports {

namespace {

SerialEntry MakeEntry(int port, std::string devicePath, std::string hardwareId,
                      std::string description) {
    SerialEntry e;
    e.port = port;
    e.portName = "COM" + std::to_string(port);
    // Built before devicePath and description are moved into the entry, since the moved-from
    // strings would no longer hold their text.
    e.friendlyName = description + " (" + devicePath + ")";
    e.devicePath = std::move(devicePath);
    e.hardwareId = std::move(hardwareId);
    e.description = std::move(description);
    return e;
}

}  // namespace

std::vector<SerialEntry> NetworkEntries(const ComMap& map) {
    std::vector<SerialEntry> list;
    for (const auto& e : map) {
        if (ParseNetTarget(e.path)) list.push_back(MakeEntry(e.port, e.path, "", kNetworkDescription));
    }
    return list;
}

std::vector<SerialEntry> AssembleList(const std::vector<FoundTty>& found,
                                      const std::vector<MapTarget>& targets, const ComMap& map) {
    std::vector<SerialEntry> list;
    // claimed marks found ttys already listed through a map target, so a later target reaching the
    // same tty and the band pass both skip it; seen does the same for other targets by identity.
    std::vector<bool> claimed(found.size(), false);
    std::set<std::string> seen;

    for (const auto& t : targets) {
        if (t.tty >= 0 && static_cast<std::size_t>(t.tty) < found.size()) {
            // E.g. targets for 5 then 7 both resolving to found tty 0: 5 lists it and 7 is
            // dropped.
            if (claimed[t.tty]) continue;
            claimed[t.tty] = true;
            const FoundTty& f = found[t.tty];
            list.push_back(MakeEntry(t.port, f.devicePath, f.hardwareId, f.description));
        } else {
            if (!seen.insert(t.identity).second) continue;
            list.push_back(MakeEntry(t.port, t.devicePath, "", kMappedDescription));
        }
    }

    for (auto& e : NetworkEntries(map)) list.push_back(std::move(e));

    std::unordered_set<int> mapped;  // a long map would be walked once per tty
    for (const auto& e : map) mapped.insert(e.port);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (claimed[i]) continue;
        const std::optional<int> port = BandPortForTty(found[i].name);
        if (!port) continue;
        if (mapped.count(*port) != 0) continue;  // the number opens the mapped device instead
        const FoundTty& f = found[i];
        list.push_back(MakeEntry(*port, f.devicePath, f.hardwareId, f.description));
    }

    // Stable, so entries with equal port numbers keep the order they were added in.
    std::stable_sort(list.begin(), list.end(),
                     [](const SerialEntry& a, const SerialEntry& b) { return a.port < b.port; });
    return list;
}

}  // namespace ulx::serial_ports

namespace ulx::serial_ports {

int PortNumberFromName(std::string_view name) {
    if (name.size() <= 3) return 0;
    // E.g. "COM 12": rest is " 12", the blank is skipped and 12 is read; "COM-3" gives -3.
    std::string_view rest = name.substr(3);
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || (rest[i] >= '\t' && rest[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative = rest[i++] == '-';
    long long value = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        // Saturate rather than overflow; no port has such a number anyway.
        if (value < 10'000'000'000LL) value = value * 10 + (rest[i] - '0');
    }
    if (negative) value = -value;
    // E.g. "COM99999999999": digits stop being added once value reaches 10'000'000'000, so value
    // stays inside long long, and it is clamped here to INT_MAX.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace ulx::serial_ports
