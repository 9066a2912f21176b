// The HID reader list itself and what the platform back ends share.
#include "hid_list.h"

#include <cstring>
#include <utility>

#include "../published.h"
#include "../result_codes.h"

namespace ulx::hid_list {

namespace {

// Device nodes of the accepted readers, in the order the last build found
// them; null stands for an empty list.
Published<std::vector<std::string>>& Store() {
    static Published<std::vector<std::string>> store;
    return store;
}

const std::vector<std::string> kNoEntries;

// The list as it stands. The caller holds it for as long as it reads it.
std::shared_ptr<const std::vector<std::string>> Entries() {
    auto held = Store().Get();
    if (held) return held;
    // An alias of the empty list that owns nothing.
    return {std::shared_ptr<void>(), &kNoEntries};
}

constexpr char kAttributeWord[] = "ULXUsbHidReader";

bool ParseHex(std::string_view text, std::uint32_t* value) {
    if (text.empty() || text.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        v = v * 16 + static_cast<std::uint32_t>(digit);
    }
    *value = v;
    return true;
}

}  // namespace

int Attributes(int index, int* port, char* text) {
    if (static_cast<unsigned>(index) >= Entries()->size()) return kParam;
    // The word and at most ten digits: the caller's 512 bytes are plenty.
    const std::string s = kAttributeWord + std::to_string(index);
    *port = 100 + index;
    std::memcpy(text, s.c_str(), s.size() + 1);
    return kSucceed;
}

int Count() { return static_cast<int>(Entries()->size()); }

std::string Path(int index) {
    const auto entries = Entries();
    if (static_cast<unsigned>(index) >= entries->size()) return {};
    return (*entries)[static_cast<std::size_t>(index)];
}

void Replace(std::vector<std::string> paths) noexcept { Store().Publish(std::move(paths)); }

bool IsAcceptedReader(std::uint32_t vendor, std::uint32_t product) {
    return (vendor == 0x10C4 && product == 0x0007) || (vendor == 0x19F5 && product == 0x0007);
}

bool UeventValue(std::string_view uevent, std::string_view key, std::string* value) {
    while (!uevent.empty()) {
        const std::size_t end = uevent.find('\n');
        std::string_view line = uevent.substr(0, end);
        uevent = end == std::string_view::npos ? std::string_view{} : uevent.substr(end + 1);
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == '=') {
            *value = std::string(line.substr(key.size() + 1));
            return true;
        }
    }
    return false;
}

bool ParseHidId(std::string_view text, HidId* id) {
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos) return false;
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    HidId parsed;
    if (!ParseHex(text.substr(0, first), &parsed.bus) ||
        !ParseHex(text.substr(first + 1, second - first - 1), &parsed.vendor) ||
        !ParseHex(text.substr(second + 1), &parsed.product)) {
        return false;
    }
    *id = parsed;
    return true;
}

}  // namespace ulx::hid_list
