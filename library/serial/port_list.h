// Putting the serial port list together from what discovery found, apart
// from any system call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "port_map.h"

namespace ulx::serial_ports {

// A serial port list entry. Texts are UTF-8 here; the attribute text leaves
// the library in code page 936.
struct SerialEntry {
    int port = 0;              // the number that opens it
    std::string portName;      // "COM3"
    std::string friendlyName;  // description followed by " (device path)"
    std::string devicePath;    // the /dev node
    std::string hardwareId;    // "USB\VID_xxxx&PID_yyyy", "ACPI\PNP0501", ...
    std::string description;
};

// A present tty as the system describes it.
struct FoundTty {
    std::string name;        // "ttyUSB0"
    std::string devicePath;  // "/dev/ttyUSB0"
    std::string hardwareId;
    std::string description;
};

// A map entry whose path exists.
struct MapTarget {
    int port = 0;
    int tty = -1;            // the FoundTty it turned out to be, or -1
    std::string devicePath;  // used when it is no found tty
    std::string identity;    // equal for two paths reaching the same file
};

// Description of a port the map names that is no found tty (a pty, say).
inline constexpr char kMappedDescription[] = "Serial Port";

// Description of a port the map names by a network URL.
inline constexpr char kNetworkDescription[] = "Network Serial Port";

// An entry for each map entry with a valid network target, in map order:
// "Network Serial Port (URL)". Nothing is resolved or connected.
std::vector<SerialEntry> NetworkEntries(const ComMap& map);

// The list in port number order, the network entries included. A tty is listed under the number of the
// first map entry reaching it, else under its band number unless the map has
// taken that number for another device; a tty outside the bands and the map is
// left out, since no number opens it. Any other existing map target is listed
// once, under its first entry's number.
std::vector<SerialEntry> AssembleList(const std::vector<FoundTty>& found,
                                      const std::vector<MapTarget>& targets, const ComMap& map);

}  // namespace ulx::serial_ports

namespace ulx::serial_ports {

// The port number of a Windows port name: the decimal number after its first
// three characters ("COM12" -> 12), read like strtol (leading blanks and one
// sign allowed, up to the first non-digit); 0 when there is none. Those three
// characters are not examined.
int PortNumberFromName(std::string_view name);

}  // namespace ulx::serial_ports
