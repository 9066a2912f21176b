// The serial port list itself: what the platform's build found, and the
// attribute text handed out for each entry.
#include <cstring>
#include <utility>

#include "../published.h"
#include "code_page.h"
#include "serial_ports.h"

namespace ulx::serial_ports {

namespace {

// The attribute text with its zero byte fits the caller's 512 bytes.
constexpr std::size_t kMaxAttributeBytes = 510;

// Null stands for an empty list.
Published<std::vector<SerialEntry>>& Store() {
    static Published<std::vector<SerialEntry>> store;
    return store;
}

}  // namespace

void Replace(std::vector<SerialEntry> entries) noexcept { Store().Publish(std::move(entries)); }

std::vector<SerialEntry> CurrentList() {
    const auto list = Store().Get();
    return list ? *list : std::vector<SerialEntry>{};
}

int Attributes(int entry, int* port, char* text) {
    // Held for the whole call, so a rebuild meanwhile can't pull it away.
    const auto held = Store().Get();
    if (!held) return -1;
    const std::vector<SerialEntry>& list = *held;
    if (entry < 0 || static_cast<std::size_t>(entry) >= list.size()) return -1;
    const SerialEntry& e = list[static_cast<std::size_t>(entry)];
    const std::string bytes = ToCodePage936(e.friendlyName, kMaxAttributeBytes);
    *port = e.port;
    std::memcpy(text, bytes.data(), bytes.size());
    text[bytes.size()] = '\0';
    return 0;
}

}  // namespace ulx::serial_ports
