// The serial port list from sysfs: every tty with a device behind it that a
// port number can open, described from the device and its parents. Nothing is
// opened. The sysfs root is /sys unless ULXREADER_SYSFS_ROOT names another.
#include "serial_ports.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "port_list.h"
#include "port_map.h"
#include "sysfs_text.h"

namespace ulx::serial_ports {

namespace {

namespace fs = std::filesystem;

constexpr char kSysfsRootVariable[] = "ULXREADER_SYSFS_ROOT";
constexpr char kOnBoardDescription[] = "Communications Port";
constexpr char kUsbDescription[] = "USB Serial Device";

bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// First line of a small sysfs file, without trailing blanks; "" when unreadable.
std::string ReadLine(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    if (!in || !std::getline(in, line)) return "";
    return FirstLine(line);
}

std::string SubsystemOf(const fs::path& dir) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(dir / "subsystem", ec);
    return ec ? "" : target.filename().string();
}

// Hardware id and description from the device and its parents, nearest first:
// a USB interface string, a USB device's ids and product, or the firmware or
// PnP id of an on-board port.
void Describe(const fs::path& device, const fs::path& devicesRoot, FoundTty& tty) {
    std::error_code ec;
    fs::path dir = fs::canonical(device, ec);
    if (ec) return;
    std::string interfaceText;
    const std::string below = devicesRoot.string() + "/";
    while (dir.string().rfind(below, 0) == 0) {
        if (Exists(dir / "idVendor") && Exists(dir / "idProduct")) {
            tty.hardwareId = UsbHardwareId(ReadLine(dir / "idVendor"), ReadLine(dir / "idProduct"));
            const std::string product = ReadLine(dir / "product");
            tty.description = !interfaceText.empty() ? interfaceText
                              : !product.empty()     ? product
                                                     : kUsbDescription;
            return;
        }
        if (interfaceText.empty() && Exists(dir / "interface")) {
            interfaceText = ReadLine(dir / "interface");
        }
        const std::string hid = ReadLine(dir / "firmware_node" / "hid");
        if (!hid.empty()) {
            tty.hardwareId = "ACPI\\" + hid;
            break;
        }
        const std::string subsystem = SubsystemOf(dir);
        if (subsystem == "pnp" && Exists(dir / "id")) {
            tty.hardwareId = "ACPI\\" + ReadLine(dir / "id");
            break;
        }
        if (subsystem == "pci" && Exists(dir / "vendor") && Exists(dir / "device")) {
            tty.hardwareId = PciHardwareId(ReadLine(dir / "vendor"), ReadLine(dir / "device"));
            break;
        }
        dir = dir.parent_path();
    }
    tty.description = kOnBoardDescription;
}

// Present ttys with a device behind them, phantom UARTs left out, and the
// device number of each (for finding map targets among them).
void ScanTtys(const fs::path& root, std::vector<FoundTty>& found, std::vector<dev_t>& numbers) {
    std::error_code ec;
    const fs::path devicesRoot = fs::canonical(root / "devices", ec);
    fs::directory_iterator it(root / "class" / "tty", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path dir = it->path();
        if (!Exists(dir / "device")) continue;  // consoles, virtual terminals, ptmx
        // A UART slot the kernel reserved without finding a chip reports type 0.
        if (ReadLine(dir / "type") == "0") continue;

        FoundTty tty;
        tty.name = dir.filename().string();
        tty.devicePath = "/dev/" + tty.name;
        if (!devicesRoot.empty()) Describe(dir / "device", devicesRoot, tty);
        if (tty.description.empty()) tty.description = kOnBoardDescription;

        unsigned major = 0, minor = 0;
        const std::string dev = ReadLine(dir / "dev");
        const bool numbered = ParseDevNumber(dev, &major, &minor);
        numbers.push_back(numbered ? makedev(major, minor) : static_cast<dev_t>(-1));
        found.push_back(std::move(tty));
    }
}

// Map entries whose path exists, each matched to a found tty by device number.
std::vector<MapTarget> ResolveMap(const ComMap& map, const std::vector<dev_t>& numbers) {
    std::vector<MapTarget> targets;
    for (const auto& e : map) {
        struct stat st {};
        if (::stat(e.path.c_str(), &st) != 0) continue;
        MapTarget t;
        t.port = e.port;
        std::error_code ec;
        const fs::path real = fs::canonical(e.path, ec);
        t.devicePath = ec ? e.path : real.string();
        if (S_ISCHR(st.st_mode)) {
            t.identity = "c" + std::to_string(st.st_rdev);
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                if (numbers[i] == st.st_rdev) {
                    t.tty = static_cast<int>(i);
                    break;
                }
            }
        } else {
            t.identity = "f" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        }
        targets.push_back(std::move(t));
    }
    return targets;
}

}  // namespace

int BuildList() {
    const char* rootText = std::getenv(kSysfsRootVariable);
    const fs::path root = rootText != nullptr && rootText[0] != '\0' ? rootText : "/sys";
    const ComMap map = ParseComMap(std::getenv(kComMapVariable));

    std::vector<FoundTty> found;
    std::vector<dev_t> numbers;
    ScanTtys(root, found, numbers);
    std::vector<SerialEntry> list = AssembleList(found, ResolveMap(map, numbers), map);
    const int count = static_cast<int>(list.size());
    Replace(std::move(list));
    return count;
}

}  // namespace ulx::serial_ports
