// Fixture trees shaped like the kernel's sysfs hidraw class and /dev, built in
// a fresh temporary folder, with the library's roots pointed at them for as
// long as the tree lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "scoped_env.h"

namespace ulx::testing {

class SysfsTree {
public:
    SysfsTree()
        : root_(MakeTempDir()),
          sysfsEnv_("ULXREADER_SYSFS_ROOT", (root_ / "sys").string()),
          devEnv_("ULXREADER_DEV_ROOT", (root_ / "dev").string()) {
        std::filesystem::create_directories(root_ / "sys" / "class" / "hidraw");
        std::filesystem::create_directories(root_ / "dev");
    }
    ~SysfsTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    SysfsTree(const SysfsTree&) = delete;
    SysfsTree& operator=(const SysfsTree&) = delete;

    static constexpr const char* kReaderId = "0003:000010C4:00000007";

    // Adds /sys/class/hidraw/<name> as the kernel lays it out: a link into
    // the device tree (the HID device's folder is devices/<parent>), whose
    // folder holds uevent with DEVNAME and a device link to the HID device's
    // folder, whose uevent holds HID_ID. No HID_ID line when hidId is empty,
    // no DEVNAME line when devname is "" (it defaults to name).
    void Add(const std::string& name, const std::string& parent,
             const std::optional<std::string>& hidId = kReaderId, bool deviceLink = true,
             const std::optional<std::string>& devname = std::nullopt) {
        namespace fs = std::filesystem;
        const fs::path hidDevice = root_ / "sys" / "devices" / parent;
        const fs::path node = hidDevice / "hidraw" / name;
        fs::create_directories(node);
        std::string hidUevent = "DRIVER=hid-generic\n";
        if (hidId) hidUevent += "HID_ID=" + *hidId + "\n";
        hidUevent += "HID_NAME=Test Device\nMODALIAS=hid:b0003g0001v000010C4p00000007\n";
        Write(hidDevice / "uevent", hidUevent);
        const std::string dev = devname.value_or(name);
        Write(node / "uevent", "MAJOR=241\nMINOR=0\n" + (dev.empty() ? "" : "DEVNAME=" + dev + "\n"));
        if (deviceLink) fs::create_directory_symlink("../..", node / "device");
        fs::create_directory_symlink(fs::relative(node, root_ / "sys" / "class" / "hidraw"),
                                     root_ / "sys" / "class" / "hidraw" / name);
    }

    // The device node path the library will name for an entry.
    std::string Node(const std::string& name) const { return (root_ / "dev" / name).string(); }
    std::filesystem::path Root() const { return root_; }

private:
    static std::filesystem::path MakeTempDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ulx-hid-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        return pattern;
    }
    static void Write(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }

    std::filesystem::path root_;
    ScopedEnv sysfsEnv_;
    ScopedEnv devEnv_;
};

}  // namespace ulx::testing
