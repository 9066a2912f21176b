// Which device a serial port number names, and back. No system calls here:
// the transport and the discovery both go through these functions, so a number
// that the port list shows always opens the device the list describes.
//
// Rule: an entry of the map names the target for its number; otherwise the
// fixed bands
//     1..32  -> /dev/ttyS0   .. /dev/ttyS31
//    33..64  -> /dev/ttyUSB0 .. /dev/ttyUSB31
//    65..96  -> /dev/ttyACM0 .. /dev/ttyACM31
// and every other number (0, 97..99, negatives) names nothing.
//
// The map is ULXREADER_COM_MAP ("N=TARGET;N=TARGET...") followed by the map
// file, $XDG_CONFIG_HOME/ulxreader/ports (~/.config/ulxreader/ports when the
// variable is unset), one N=TARGET a line with '#' comments; for a number in
// both, the variable's entry wins. A target is a device path, or a network
// serial port: tcp://HOST:PORT (raw bytes) or rfc2217://HOST:PORT (Telnet with
// the COM port control option), HOST a name, an IPv4 address or [IPv6].
#pragma once

#include <cstdint>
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
// first one wins). A null text is an empty map. A URL target is kept as
// written even when ParseNetTarget refuses it: its number then opens nothing
// at all rather than falling back to a band device.
ComMap ParseComMap(const char* text);

// The map file's text: one N=TARGET a line, '#' to the end of a line is a
// comment; entries are read as ParseComMap reads them.
ComMap ParseComMapFile(std::string_view text);

// first's entries, then second's for numbers first does not map.
ComMap MergeComMaps(ComMap first, const ComMap& second);

// Where the map file is, from the values of XDG_CONFIG_HOME and HOME (either
// may be null or empty); empty when neither names a folder.
std::string ComMapFilePath(const char* xdgConfigHome, const char* home);

// A network serial port target.
struct NetTarget {
    enum Protocol { kRawTcp, kRfc2217 } protocol = kRawTcp;
    std::string host;         // without the brackets of an IPv6 address
    std::uint16_t port = 0;   // 1..65535
};

// Whether a target is written as a URL ("SCHEME://..."), valid or not.
bool IsUrlTarget(std::string_view target);

// tcp://HOST:PORT or rfc2217://HOST:PORT (scheme in lower case), or nothing
// for any other text: an unknown scheme, an empty host, a port that is not
// 1..65535 in plain decimal, a path, user or query part, unbalanced brackets,
// or a name with characters no host name has.
std::optional<NetTarget> ParseNetTarget(std::string_view target);

// The device path for a port number, or nothing when the number names none
// (a URL target names no device).
std::optional<std::string> DevicePathForPort(int port, const ComMap& map);

// The network target for a port number: only a valid URL entry of the map.
std::optional<NetTarget> NetTargetForPort(int port, const ComMap& map);

// The band number of a tty name ("ttyUSB2" -> 35), or nothing outside the
// bands. Only the plain form counts: "ttyS01" or "ttyS+1" name no band port.
std::optional<int> BandPortForTty(std::string_view name);

// Whether the map has an entry for the number (it then wins over the band).
bool IsMapped(int port, const ComMap& map);

}  // namespace ulx::serial_ports
