// The serial port list itself: what the platform's build found, and the
// attribute text handed out for each entry.
#include <cstring>
#include <utility>

#include "code_page.h"
#include "serial_ports.h"

namespace ulx::serial_ports {

namespace {

// The attribute text with its zero byte fits the caller's 512 bytes.
constexpr std::size_t kMaxAttributeBytes = 510;

std::vector<SerialEntry>& List() {
    static std::vector<SerialEntry> list;
    return list;
}

}  // namespace

void Replace(std::vector<SerialEntry> entries) noexcept { List() = std::move(entries); }

const std::vector<SerialEntry>& CurrentList() { return List(); }

int Attributes(int entry, int* port, char* text) {
    const std::vector<SerialEntry>& list = List();
    if (entry < 0 || static_cast<std::size_t>(entry) >= list.size()) return -1;
    const SerialEntry& e = list[static_cast<std::size_t>(entry)];
    const std::string bytes = ToCodePage936(e.friendlyName, kMaxAttributeBytes);
    *port = e.port;
    std::memcpy(text, bytes.data(), bytes.size());
    text[bytes.size()] = '\0';
    return 0;
}

}  // namespace ulx::serial_ports
