// Finding the readers on Linux: the kernel's hidraw class in sysfs, read
// directly. Roots are /sys and /dev unless ULXREADER_SYSFS_ROOT and
// ULXREADER_DEV_ROOT name others; both are read at every build.
#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../sysfs_files.h"
#include "hid_device.h"
#include "hid_list.h"

namespace ulx::hid_list {

namespace fs = std::filesystem;

namespace {

std::string Root(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

// The hidraw entries of the class folder, in the order of the place in the
// device tree their links lead to, so the list is stable between builds
// whatever order the folder is read in. The links are read as text, one call
// each; an entry whose device has just left fails when its files are read.
std::vector<fs::path> HidrawEntries(const fs::path& classDir) {
    std::vector<std::pair<fs::path, fs::path>> found;  // where it leads, entry
    DIR* listing = ::opendir(classDir.c_str());
    if (listing == nullptr) return {};
    const int classFd = ::dirfd(listing);
    while (const dirent* e = ::readdir(listing)) {
        if (e->d_name[0] == '.') continue;
        std::string target;
        if (!sysfs::ReadLink(classFd, e->d_name, &target)) target = e->d_name;
        found.emplace_back((classDir / target).lexically_normal(), classDir / e->d_name);
    }
    ::closedir(listing);
    std::sort(found.begin(), found.end());
    std::vector<fs::path> entries;
    entries.reserve(found.size());
    for (auto& f : found) entries.push_back(std::move(f.second));
    return entries;
}

// A DEVNAME names a node below the device root: the kernel writes "hidraw0"
// or "foo/hidraw0". Anything absolute or climbing out would name a file
// elsewhere, so it names none.
bool IsNodeBelowRoot(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    for (const auto& part : fs::path(name)) {
        if (part == "..") return false;
    }
    return true;
}

// The device node of an entry whose HID_ID names an accepted reader, or an
// empty path.
fs::path CandidateNode(const fs::path& entry, const fs::path& devRoot) {
    std::string text;
    std::string value;
    HidId id;
    if (!sysfs::ReadAttribute(AT_FDCWD, (entry / "device" / "uevent").c_str(), &text) ||
        !UeventValue(text, "HID_ID", &value) || !ParseHidId(value, &id) ||
        !IsAcceptedReader(id.vendor, id.product)) {
        return {};
    }
    if (!sysfs::ReadAttribute(AT_FDCWD, (entry / "uevent").c_str(), &text) ||
        !UeventValue(text, "DEVNAME", &value) || !IsNodeBelowRoot(value)) {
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
