// Finding the readers on Linux: the kernel's hidraw class in sysfs, read
// directly. Roots are /sys and /dev unless ULXREADER_SYSFS_ROOT and
// ULXREADER_DEV_ROOT name others; both are read at every build.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "hid_device.h"
#include "hid_list.h"

namespace ulx::hid_list {

namespace fs = std::filesystem;

namespace {

std::string Root(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

// A sysfs attribute file; false when it can't be read. uevent files are a
// few hundred bytes, so anything past 64 KiB is not one.
bool ReadSmallFile(const fs::path& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    constexpr std::size_t kLimit = 64 * 1024;
    text->assign(kLimit, '\0');
    in.read(text->data(), static_cast<std::streamsize>(kLimit));
    text->resize(static_cast<std::size_t>(in.gcount()));
    return !in.bad();
}

// The hidraw entries of the class folder, in the order of their canonical
// sysfs paths (the place in the device tree), so the list is stable between
// builds whatever order the folder is read in.
std::vector<fs::path> HidrawEntries(const fs::path& classDir) {
    std::vector<std::pair<fs::path, fs::path>> found;  // canonical, entry
    std::error_code ec;
    fs::directory_iterator it(classDir, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path entry = it->path();
        std::error_code canonicalError;
        fs::path canonical = fs::canonical(entry, canonicalError);
        if (canonicalError) continue;  // a dangling link: the device just left
        found.emplace_back(std::move(canonical), entry);
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> entries;
    entries.reserve(found.size());
    for (auto& f : found) entries.push_back(std::move(f.second));
    return entries;
}

// The device node of an entry whose HID_ID names an accepted reader, or an
// empty path.
fs::path CandidateNode(const fs::path& entry, const fs::path& devRoot) {
    std::string text;
    std::string value;
    HidId id;
    if (!ReadSmallFile(entry / "device" / "uevent", &text) ||
        !UeventValue(text, "HID_ID", &value) || !ParseHidId(value, &id) ||
        !IsAcceptedReader(id.vendor, id.product)) {
        return {};
    }
    if (!ReadSmallFile(entry / "uevent", &text) || !UeventValue(text, "DEVNAME", &value) ||
        value.empty()) {
        return {};
    }
    return devRoot / value;
}

// Opens the node as the transport will (read and write, shared: hidraw has
// no exclusive open) and asks the kernel who the device is. A node that can't
// be opened or asked is left out.
bool ProbeIsReader(const std::string& node) {
    hid_device::Files& files = hid_device::Current();
    const int fd = files.Open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;

    hidraw_devinfo info{};
    bool accepted = false;
    if (files.Ioctl(fd, HIDIOCGRAWINFO, &info) >= 0) {
        // The kernel's struct has signed 16-bit ids.
        accepted = IsAcceptedReader(static_cast<std::uint16_t>(info.vendor),
                                    static_cast<std::uint16_t>(info.product));
        // The report descriptor stands in for the HID capabilities that a
        // probe reads before it sets the number of input buffers. hidraw keeps
        // a fixed queue of input reports per open file and has no such count
        // to set, so the descriptor is read and the setting is a no-op; like
        // the capabilities, the descriptor does not decide the listing.
        int size = 0;
        if (files.Ioctl(fd, HIDIOCGRDESCSIZE, &size) >= 0) {
            hidraw_report_descriptor descriptor{};
            descriptor.size = static_cast<__u32>(std::clamp(size, 0, HID_MAX_DESCRIPTOR_SIZE - 1));
            files.Ioctl(fd, HIDIOCGRDESC, &descriptor);
        }
    }
    files.Close(fd);
    return accepted;
}

std::vector<std::string> Discover() {
    const fs::path sysfsRoot = Root("ULXREADER_SYSFS_ROOT", "/sys");
    const fs::path devRoot = Root("ULXREADER_DEV_ROOT", "/dev");

    std::vector<std::string> readers;
    for (const fs::path& entry : HidrawEntries(sysfsRoot / "class" / "hidraw")) {
        const fs::path node = CandidateNode(entry, devRoot);
        if (node.empty()) continue;
        if (ProbeIsReader(node.string())) readers.push_back(node.string());
    }
    return readers;
}

}  // namespace

int BuildList() {
    std::vector<std::string> found;
    try {
        found = Discover();
    } catch (...) {
        // Out of memory part way: an empty list, as good as any other.
        found.clear();
    }
    // The count of this build's own list: another thread's build may put its
    // list in place right after this one.
    const int count = static_cast<int>(found.size());
    Replace(std::move(found));
    return count;
}

}  // namespace ulx::hid_list
