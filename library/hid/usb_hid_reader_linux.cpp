// Placeholder until the hidraw back end lands: the HID list is empty, so every
// HID port number is refused.
#include "usb_hid_reader.h"

#include "../result_codes.h"

namespace ulx {

int UsbHidReader::Open(int, int) { return kParam; }
int UsbHidReader::Read(std::uint8_t*, int, int) { return kDataIn; }
int UsbHidReader::Write(const std::uint8_t*, int, int) { return kDataOut; }
void UsbHidReader::Close() { fd_ = -1; }

}  // namespace ulx
