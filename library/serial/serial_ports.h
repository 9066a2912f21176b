// The serial port list behind ULX_GetPortList and ULX_GetPortAttributes.
//
// Safe from any number of threads: a build scans into a list of its own and
// then puts it in place whole, so a reader of the list sees the one before
// that build or the one after, never a half-built one.
#pragma once

#include <vector>

#include "port_list.h"

namespace ulx::serial_ports {

// Rebuilds the list from the system; returns its number of entries. The
// platform's back end scans and ends with Replace.
int BuildList();
// Entry k of the list: stores its COM number and its attribute text (code page
// 936, up to 511 bytes with the zero byte). -1 and nothing written when k names
// no entry.
int Attributes(int entry, int* port, char* text);

// A copy of the list as the last BuildList left it, with the fields no
// export hands out.
std::vector<SerialEntry> CurrentList();

// Replaces the list's contents (the platform's build ends with this).
void Replace(std::vector<SerialEntry> entries) noexcept;

}  // namespace ulx::serial_ports
