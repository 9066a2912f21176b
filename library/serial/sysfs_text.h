// What the serial discovery makes of the texts of sysfs attribute files,
// apart from reading them: free of system calls, so any text can be tried.
#pragma once

#include <string>
#include <string_view>

namespace ulx::serial_ports {

// A tty's device number as its "dev" file gives it, "major:minor" in decimal
// (anything after the minor number is ignored). False unless both numbers are
// there and fit an unsigned int.
bool ParseDevNumber(std::string_view text, unsigned* major, unsigned* minor);

// "USB\VID_xxxx&PID_yyyy" from a USB device's idVendor and idProduct.
std::string UsbHardwareId(std::string_view vendor, std::string_view product);

// "PCI\VEN_xxxx&DEV_yyyy" from a PCI device's vendor and device files, which
// sysfs writes as "0x8086".
std::string PciHardwareId(std::string_view vendor, std::string_view device);

}  // namespace ulx::serial_ports
