// The serial port list from sysfs: every tty with a device behind it that a
// port number can open, described from the device and its parents. Nothing is
// opened. The sysfs root is /sys unless ULXREADER_SYSFS_ROOT names another.
#include "serial_ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "../sysfs_files.h"
#include "port_list.h"
#include "com_map_source.h"
#include "sysfs_text.h"

namespace ulx::serial_ports {

namespace {

namespace fs = std::filesystem;

constexpr char kSysfsRootVariable[] = "ULXREADER_SYSFS_ROOT";
constexpr char kOnBoardDescription[] = "Communications Port";
constexpr char kUsbDescription[] = "USB Serial Device";

bool Exists(const std::string& p) { return sysfs::Exists(AT_FDCWD, p.c_str()); }
std::string ReadLine(const std::string& p) { return sysfs::ReadLine(AT_FDCWD, p.c_str()); }


std::string SubsystemOf(const std::string& dir) {
    std::string target;
    if (!sysfs::ReadLink(AT_FDCWD, (dir + "/subsystem").c_str(), &target)) return "";
    return fs::path(target).filename().string();
}

// Where a link in folder dir leads, worked out on the text alone. sysfs links
// are relative and lead through real folders only, so no lookup is needed.
std::string Resolve(const std::string& dir, const std::string& target) {
    const fs::path joined = target.empty() || target[0] != '/' ? fs::path(dir) / target : fs::path(target);
    std::string normal = joined.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// Hardware id and description from the device and its parents, nearest first:
// a USB interface string, a USB device's ids and product, or the firmware or
// PnP id of an on-board port.
void Describe(std::string dir, const std::string& devicesRoot, FoundTty& tty) {
    std::string interfaceText;
    const std::string below = devicesRoot + "/";
    while (dir.rfind(below, 0) == 0) {
        if (Exists(dir + "/idVendor") && Exists(dir + "/idProduct")) {
            tty.hardwareId = UsbHardwareId(ReadLine(dir + "/idVendor"), ReadLine(dir + "/idProduct"));
            const std::string product = ReadLine(dir + "/product");
            tty.description = !interfaceText.empty() ? interfaceText
                              : !product.empty()     ? product
                                                     : kUsbDescription;
            return;
        }
        if (interfaceText.empty() && Exists(dir + "/interface")) {
            interfaceText = ReadLine(dir + "/interface");
        }
        const std::string hid = ReadLine(dir + "/firmware_node/hid");
        if (!hid.empty()) {
            tty.hardwareId = "ACPI\\" + hid;
            break;
        }
        const std::string subsystem = SubsystemOf(dir);
        if (subsystem == "pnp" && Exists(dir + "/id")) {
            tty.hardwareId = "ACPI\\" + ReadLine(dir + "/id");
            break;
        }
        if (subsystem == "pci" && Exists(dir + "/vendor") && Exists(dir + "/device")) {
            tty.hardwareId = PciHardwareId(ReadLine(dir + "/vendor"), ReadLine(dir + "/device"));
            break;
        }
        dir.resize(dir.rfind('/'));
    }
    tty.description = kOnBoardDescription;
}

// The folder of the device behind a class/tty entry, or "" for a tty with
// none (consoles, virtual terminals, ptmx). The entry's own link, read once,
// tells: the kernel places ttys without a device under devices/virtual, so
// no lookup of a device link that isn't there is needed for those.
std::string DeviceOf(int classFd, const std::string& classDir, const char* name) {
    std::string target;
    std::string ttyDir;
    if (sysfs::ReadLink(classFd, name, &target)) {
        if (target.find("devices/virtual/") != std::string::npos) return "";
        ttyDir = Resolve(classDir, target);
    } else {
        ttyDir = classDir + "/" + name;  // a plain folder, as a made-up tree may have
    }
    if (!sysfs::ReadLink(AT_FDCWD, (ttyDir + "/device").c_str(), &target)) return "";
    return Resolve(ttyDir, target);
}

// The names in a folder, sorted; none when it can't be read.
std::vector<std::string> SortedNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return names;
    while (const dirent* e = ::readdir(listing)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// Present ttys with a device behind them, phantom UARTs left out, and the
// device number of each (for finding map targets among them).
void ScanTtys(const std::string& root, std::vector<FoundTty>& found, std::vector<dev_t>& numbers) {
    const std::string classDir = Resolve(root, "class/tty");
    const std::string devicesRoot = Resolve(root, "devices");
    // The ttys without a device sit in one folder of their own; one listing
    // of it rules them all out at once, where reading each one's link would
    // cost a call apiece (tty names are unique in the class).
    const std::vector<std::string> virtualTtys = SortedNames(devicesRoot + "/virtual/tty");
    DIR* listing = ::opendir(classDir.c_str());
    if (listing == nullptr) return;
    const int classFd = ::dirfd(listing);
    while (const dirent* e = ::readdir(listing)) {
        if (e->d_name[0] == '.') continue;  // "." and ".."; the kernel names no tty so
        if (std::binary_search(virtualTtys.begin(), virtualTtys.end(), std::string_view(e->d_name))) continue;
        const std::string device = DeviceOf(classFd, classDir, e->d_name);
        if (device.empty()) continue;
        const std::string ttyDir = classDir + "/" + e->d_name;
        // A UART slot the kernel reserved without finding a chip reports type 0.
        if (ReadLine(ttyDir + "/type") == "0") continue;

        FoundTty tty;
        tty.name = e->d_name;
        tty.devicePath = "/dev/" + tty.name;
        Describe(device, devicesRoot, tty);
        if (tty.description.empty()) tty.description = kOnBoardDescription;

        unsigned major = 0, minor = 0;
        const std::string dev = ReadLine(ttyDir + "/dev");
        const bool numbered = ParseDevNumber(dev, &major, &minor);
        numbers.push_back(numbered ? makedev(major, minor) : static_cast<dev_t>(-1));
        found.push_back(std::move(tty));
    }
    ::closedir(listing);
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
    const std::string root = rootText != nullptr && rootText[0] != '\0' ? rootText : "/sys";
    const ComMap map = CurrentComMap();

    std::vector<FoundTty> found;
    std::vector<dev_t> numbers;
    ScanTtys(root, found, numbers);
    std::vector<SerialEntry> list = AssembleList(found, ResolveMap(map, numbers), map);
    const int count = static_cast<int>(list.size());
    Replace(std::move(list));
    return count;
}

}  // namespace ulx::serial_ports
