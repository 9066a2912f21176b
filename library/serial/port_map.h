// Which device a serial port number names, and back. No system calls here:
// the transport and the discovery both go through these functions, so a number
// that the port list shows always opens the device the list describes.
//
// Rule: an entry of ULXREADER_COM_MAP ("N=PATH;N=PATH...") names the device for
// its number; otherwise the fixed bands
//     1..32  -> /dev/ttyS0   .. /dev/ttyS31
//    33..64  -> /dev/ttyUSB0 .. /dev/ttyUSB31
//    65..96  -> /dev/ttyACM0 .. /dev/ttyACM31
// and every other number (0, 97..99, negatives) names nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulx::serial_ports {

inline constexpr char kComMapVariable[] = "ULXREADER_COM_MAP";

struct ComMapEntry {
    int port;
    std::string path;
};
// Entries in the order written, at most one per port number.
using ComMap = std::vector<ComMapEntry>;

// Parses "N=PATH;N=PATH...". Blanks around an entry, its number and its path
// are dropped; the path runs from the first '=' to the next ';'. An entry
// without '=', with an empty path, or whose number is not a plain decimal int
// below 100 is skipped, as is a later entry for a number already mapped (the
// first one wins). A null text is an empty map.
ComMap ParseComMap(const char* text);

// The device path for a port number, or nothing when the number names none.
std::optional<std::string> DevicePathForPort(int port, const ComMap& map);

// The band number of a tty name ("ttyUSB2" -> 35), or nothing outside the
// bands. Only the plain form counts: "ttyS01" or "ttyS+1" name no band port.
std::optional<int> BandPortForTty(std::string_view name);

// Whether the map has an entry for the number (it then wins over the band).
bool IsMapped(int port, const ComMap& map);

}  // namespace ulx::serial_ports
