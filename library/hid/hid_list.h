// The HID reader list behind ULX_GetPortList and ULX_GetPortAttributes.
#pragma once

namespace ulx::hid_list {

// Rebuilds the list from the system; returns its number of entries.
int BuildList();
// Entry index of the list: stores 100 + index and "ULXUsbHidReader<index>".
// -1 and nothing written when the index names no entry.
int Attributes(int index, int* port, char* text);

}  // namespace ulx::hid_list
