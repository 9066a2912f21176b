#include "sysfs_text.h"

#include <limits>

namespace ulx::serial_ports {

namespace {

// Hardware ids carry their hex digits in upper case.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string_view WithoutHexPrefix(std::string_view v) {
    return v.substr(0, 2) == "0x" ? v.substr(2) : v;
}

// Decimal digits at the front of text, consumed; false when there are none
// or the number doesn't fit.
bool TakeNumber(std::string_view& text, unsigned* value) {
    std::size_t i = 0;
    unsigned long long n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + static_cast<unsigned>(text[i] - '0');
        if (n > std::numeric_limits<unsigned>::max()) return false;
    }
    if (i == 0) return false;
    *value = static_cast<unsigned>(n);
    text.remove_prefix(i);
    return true;
}

}  // namespace

bool ParseDevNumber(std::string_view text, unsigned* major, unsigned* minor) {
    unsigned a = 0, b = 0;
    if (!TakeNumber(text, &a) || text.empty() || text.front() != ':') return false;
    text.remove_prefix(1);
    if (!TakeNumber(text, &b)) return false;
    *major = a;
    *minor = b;
    return true;
}

std::string UsbHardwareId(std::string_view vendor, std::string_view product) {
    return "USB\\VID_" + Upper(vendor) + "&PID_" + Upper(product);
}

std::string PciHardwareId(std::string_view vendor, std::string_view device) {
    return "PCI\\VEN_" + Upper(WithoutHexPrefix(vendor)) + "&DEV_" + Upper(WithoutHexPrefix(device));
}

}  // namespace ulx::serial_ports
