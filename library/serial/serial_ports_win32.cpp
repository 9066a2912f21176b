// The serial port list from the device set-up service: every present COM-port
// device interface, with its port name from the device's hardware key and its
// friendly name, description and first hardware id from its properties.
// Where the system lists no such interface, the ports of the SERIALCOMM
// device map stand in. Nothing is opened.
#include <windows.h>
// After windows.h:
#include <setupapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../wide_text_win32.h"
#include "com_map_source.h"
#include "port_list.h"
#include "serial_ports.h"

namespace ulx::serial_ports {

namespace {

// GUID_DEVINTERFACE_COMPORT.
constexpr GUID kComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// Registry values and device properties are read through a buffer of this
// many bytes; a longer value counts as unreadable.
constexpr DWORD kWorkBytes = 512;

// The text in a buffer the system filled, up to its first zero character.
std::wstring TextOf(const wchar_t* text, std::size_t maxChars) {
    std::size_t n = 0;
    while (n < maxChars && text[n] != L'\0') ++n;
    return std::wstring(text, n);
}

std::string Property(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
    wchar_t buffer[kWorkBytes / sizeof(wchar_t)] = {};
    if (!::SetupDiGetDeviceRegistryPropertyW(set, device, property, nullptr,
                                             reinterpret_cast<BYTE*>(buffer), kWorkBytes,
                                             nullptr)) {
        return {};
    }
    // A multi-string property (the hardware ids) keeps its first string.
    return ToUtf8(TextOf(buffer, kWorkBytes / sizeof(wchar_t)));
}

std::string PortName(HDEVINFO set, SP_DEVINFO_DATA* device) {
    const HKEY key =
        ::SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return {};
    wchar_t buffer[kWorkBytes / sizeof(wchar_t)] = {};
    DWORD type = 0;
    // Room for the terminator even when the value was stored without one.
    DWORD size = kWorkBytes - sizeof(wchar_t);
    const LONG r = ::RegQueryValueExW(key, L"PortName", nullptr, &type,
                                      reinterpret_cast<BYTE*>(buffer), &size);
    ::RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) return {};
    return ToUtf8(TextOf(buffer, size / sizeof(wchar_t)));
}

// The present COM-port interfaces in the system's order. A member whose
// interface detail can't be read ends the list there.
std::vector<SerialEntry> FromInterfaces() {
    std::vector<SerialEntry> entries;
    const HDEVINFO set = ::SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr,
                                                DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return entries;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &kComPortInterface, index, &iface)) break;
        DWORD needed = 0;
        ::SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) break;
        // Whole 8-byte units keep the record aligned as the system expects.
        std::vector<std::uint64_t> storage(needed / sizeof(std::uint64_t) + 1);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!::SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, needed, nullptr, &device)) {
            break;
        }

        SerialEntry e;
        e.portName = PortName(set, &device);
        e.port = PortNumberFromName(e.portName);
        e.devicePath = ToUtf8(detail->DevicePath);
        e.friendlyName = Property(set, &device, SPDRP_FRIENDLYNAME);
        e.description = Property(set, &device, SPDRP_DEVICEDESC);
        e.hardwareId = Property(set, &device, SPDRP_HARDWAREID);
        entries.push_back(std::move(e));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return entries;
}

// The ports of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM in value order: each value
// names a port's device object and holds its port name. Some virtual-port
// drivers (and Wine) list their ports only here. The port name serves as the
// friendly name.
std::vector<SerialEntry> FromDeviceMap() {
    std::vector<SerialEntry> entries;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS) {
        return entries;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        DWORD nameChars = 256;
        wchar_t data[kWorkBytes / sizeof(wchar_t)] = {};
        DWORD size = kWorkBytes - sizeof(wchar_t);
        DWORD type = 0;
        const LONG r = ::RegEnumValueW(key, index, name, &nameChars, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data), &size);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r == ERROR_MORE_DATA) continue;  // too long for a port name: not a port
        if (r != ERROR_SUCCESS) break;
        if (type != REG_SZ) continue;
        SerialEntry e;
        e.portName = ToUtf8(TextOf(data, size / sizeof(wchar_t)));
        if (e.portName.empty()) continue;
        e.port = PortNumberFromName(e.portName);
        e.friendlyName = e.portName;
        e.devicePath = ToUtf8(TextOf(name, nameChars));
        entries.push_back(std::move(e));
    }
    ::RegCloseKey(key);
    return entries;
}

}  // namespace

int BuildList() {
    std::vector<SerialEntry> entries = FromInterfaces();
    if (entries.empty()) entries = FromDeviceMap();
    // Network ports follow the COM ports; only the map names them, and
    // listing them connects nowhere.
    for (auto& e : NetworkEntries(CurrentComMap())) entries.push_back(std::move(e));
    const int count = static_cast<int>(entries.size());
    Replace(std::move(entries));
    return count;
}

}  // namespace ulx::serial_ports
