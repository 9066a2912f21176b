#include "port_list.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace ulx::serial_ports {

namespace {

SerialEntry MakeEntry(int port, std::string devicePath, std::string hardwareId,
                      std::string description) {
    SerialEntry e;
    e.port = port;
    e.portName = "COM" + std::to_string(port);
    e.friendlyName = description + " (" + devicePath + ")";
    e.devicePath = std::move(devicePath);
    e.hardwareId = std::move(hardwareId);
    e.description = std::move(description);
    return e;
}

}  // namespace

std::vector<SerialEntry> AssembleList(const std::vector<FoundTty>& found,
                                      const std::vector<MapTarget>& targets, const ComMap& map) {
    std::vector<SerialEntry> list;
    std::vector<bool> claimed(found.size(), false);
    std::set<std::string> seen;

    for (const auto& t : targets) {
        if (t.tty >= 0 && static_cast<std::size_t>(t.tty) < found.size()) {
            if (claimed[t.tty]) continue;
            claimed[t.tty] = true;
            const FoundTty& f = found[t.tty];
            list.push_back(MakeEntry(t.port, f.devicePath, f.hardwareId, f.description));
        } else {
            if (!seen.insert(t.identity).second) continue;
            list.push_back(MakeEntry(t.port, t.devicePath, "", kMappedDescription));
        }
    }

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

    std::stable_sort(list.begin(), list.end(),
                     [](const SerialEntry& a, const SerialEntry& b) { return a.port < b.port; });
    return list;
}

}  // namespace ulx::serial_ports
