// Where the port map comes from: the environment variable and the map file
// (see port_map.h for both), read afresh at every call.
#pragma once

#include "port_map.h"

namespace ulx::serial_ports {

// The map in force now: ULXREADER_COM_MAP's entries, then the map file's for
// numbers the variable leaves free. A missing or unreadable file adds
// nothing; only its first kMaxMapFileBytes are read. Where HOME is unset
// (Windows), USERPROFILE stands for it.
ComMap CurrentComMap();

inline constexpr std::size_t kMaxMapFileBytes = 64 * 1024;

}  // namespace ulx::serial_ports
