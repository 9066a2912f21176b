// The HID reader list behind ULX_GetPortList and ULX_GetPortAttributes, and
// the entry access the HID transport opens its device through.
//
// Safe from any number of threads: a build scans into a list of its own and
// then puts it in place whole, so a reader of the list sees the one before
// that build or the one after, never a half-built one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ulx::hid_list {

// Rebuilds the list from the system; returns its number of entries. Never
// fails: a device that can't be examined is left out.
int BuildList();
// Entry index of the list: stores 100 + index and "ULXUsbHidReader<index>".
// -1 and nothing written when the index names no entry.
int Attributes(int index, int* port, char* text);

// The list as the last build left it: number of entries, and the device node
// of entry index (empty when the index names no entry).
int Count();
std::string Path(int index);

// Building blocks of the platform's build, free of system calls.

// The two readers the library talks to, by USB vendor and product id.
bool IsAcceptedReader(std::uint32_t vendor, std::uint32_t product);

// The value of KEY in uevent text ("KEY=value" lines); false when absent.
bool UeventValue(std::string_view uevent, std::string_view key, std::string* value);

// A HID_ID value, "bus:vendor:product" in hexadecimal (the kernel writes
// 0003:000010C4:00000007). False unless all three fields are well formed.
struct HidId {
    std::uint32_t bus = 0;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
};
bool ParseHidId(std::string_view text, HidId* id);

// Replaces the list's contents (the platform's build ends with this).
void Replace(std::vector<std::string> paths) noexcept;

}  // namespace ulx::hid_list
