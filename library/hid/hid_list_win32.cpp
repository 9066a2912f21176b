// The HID reader list from the device set-up and HID class services: every
// present HID device interface that can be opened for reading and writing
// with sharing, whose vendor and product are one of the accepted pairs.
#include <windows.h>
// After windows.h:
// MinGW's HID header declares its functions without C linkage.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../wide_text_win32.h"
#include "hid_list.h"

namespace ulx::hid_list {

namespace {

// The path of member index of the HID interface class, or false when there is
// none (the first such index ends the enumeration). Each member is looked up
// in a fresh snapshot.
bool MemberPath(const GUID& hidClass, DWORD index, std::wstring* path) {
    const HDEVINFO set = ::SetupDiGetClassDevsW(&hidClass, nullptr, nullptr,
                                                DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    if (::SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &iface)) {
        DWORD needed = 0;
        ::SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &needed, nullptr);
        if (needed >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            std::vector<std::uint64_t> storage(needed / sizeof(std::uint64_t) + 1);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (::SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, needed, nullptr,
                                                   nullptr)) {
                *path = detail->DevicePath;
                found = true;
            }
        }
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return found;
}

// Opens the device at path as the transport does, reads its identity, and
// sets its input buffer count to its input report length. Whether to list it
// is decided on the identity alone.
bool IsAcceptedDevice(const std::wstring& path) {
    const HANDLE device =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) return false;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!::HidD_GetAttributes(device, &attributes)) {
        ::CloseHandle(device);
        return false;
    }
    const bool accepted = IsAcceptedReader(attributes.VendorID, attributes.ProductID);
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (::HidD_GetPreparsedData(device, &preparsed)) {
        HIDP_CAPS caps{};
        const NTSTATUS status = ::HidP_GetCaps(preparsed, &caps);
        ::HidD_FreePreparsedData(preparsed);
        if (status == HIDP_STATUS_SUCCESS) {
            ::HidD_SetNumInputBuffers(device, caps.InputReportByteLength);
        }
    }
    ::CloseHandle(device);
    return accepted;
}

}  // namespace

int BuildList() {
    GUID hidClass{};
    ::HidD_GetHidGuid(&hidClass);
    std::vector<std::string> paths;
    std::wstring path;
    for (DWORD index = 0; MemberPath(hidClass, index, &path); ++index) {
        // Other HID devices (keyboards, mice, Wine's virtual ones) are left
        // out: only the two reader models answer our frames.
        if (IsAcceptedDevice(path)) paths.push_back(ToUtf8(path));
    }
    const int count = static_cast<int>(paths.size());
    Replace(std::move(paths));
    return count;
}

}  // namespace ulx::hid_list
