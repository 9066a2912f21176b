// The port list: ULX_GetPortList (serial and HID lists together) beside
// libserialport's sp_list_ports, and optionally beside another build of the
// library, in interleaved rounds of one run on this machine's own /sys.
//
//   port_list_bench [--against OTHER/libULXReader.so] [rounds]
//                   (default 30 rounds of 200 listings per variant)
//
// sp_list_ports opens /dev/ttyS* devices of the serial8250 driver to see
// whether a chip is there, and on these machines /dev/ttyS0 is the console.
// So before anything else the benchmark moves into a private mount namespace
// in which every /dev/ttyS*, ttyUSB* and ttyACM* is /dev/null; where that
// can't be done (not root), it leaves libserialport out.
#include <dlfcn.h>
#include <glob.h>
#include <libserialport.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/rounds.h"
#include "ulxreader.h"

namespace {

using ulx::bench::Variant;

constexpr int kBlock = 200;

bool IsNull(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

// Every serial device node this process can reach is /dev/null afterwards,
// or false (and a reason).
bool GuardSerialDevices(std::string* why) {
    glob_t g{};
    std::vector<std::string> nodes;
    for (const char* pattern : {"/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*", "/dev/ttyAMA*"}) {
        if (::glob(pattern, 0, nullptr, &g) == 0) {
            for (std::size_t i = 0; i < g.gl_pathc; ++i) nodes.emplace_back(g.gl_pathv[i]);
        }
        ::globfree(&g);
    }
    if (nodes.empty()) return true;
    if (::unshare(CLONE_NEWNS) != 0) {
        *why = std::string("no private mount namespace: ") + std::strerror(errno);
        return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = std::string("mounts can't be made private: ") + std::strerror(errno);
        return false;
    }
    for (const auto& node : nodes) {
        if (::mount("/dev/null", node.c_str(), nullptr, MS_BIND, nullptr) != 0 || !IsNull(node.c_str())) {
            *why = node + " could not be covered";
            return false;
        }
    }
    return true;
}

// Another build of the library in a namespace of its own, so its lists and
// ours never mix.
struct OtherBuild {
    void* handle = nullptr;
    decltype(&ULX_GetPortList) getPortList = nullptr;

    bool Load(const char* path) {
        handle = ::dlmopen(LM_ID_NEWLM, path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return false;
        getPortList = reinterpret_cast<decltype(&ULX_GetPortList)>(::dlsym(handle, "ULX_GetPortList"));
        return getPortList != nullptr;
    }
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 30;
    const char* against = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--against") == 0 && i + 1 < argc) {
            against = argv[++i];
        } else {
            rounds = std::max(1, std::atoi(argv[i]));
        }
    }

    std::string why;
    const bool guarded = GuardSerialDevices(&why);
    if (!guarded) std::printf("libserialport left out: %s\n", why.c_str());

    std::vector<Variant> variants;
    int serial = 0, hid = 0;
    ULX_GetPortList(&serial, &hid);
    std::printf("this machine's /sys: the library lists %d serial port(s) and %d HID reader(s)", serial, hid);
    variants.push_back({"ULX_GetPortList", [] {
                            int s = 0, h = 0;
                            return ULX_GetPortList(&s, &h) == 0;
                        }});

    OtherBuild other;
    if (against != nullptr) {
        if (!other.Load(against)) {
            std::fprintf(stderr, "\ncannot load %s: %s\n", against, ::dlerror());
            return 1;
        }
        variants.push_back({"other build", [&other] {
                                int s = 0, h = 0;
                                return other.getPortList(&s, &h) == 0;
                            }});
    }
    if (guarded) {
        sp_port** ports = nullptr;
        int count = 0;
        if (sp_list_ports(&ports) == SP_OK) {
            while (ports[count] != nullptr) ++count;
            sp_free_port_list(ports);
        }
        std::printf(", sp_list_ports %d port(s)", count);
        variants.push_back({"sp_list_ports", [] {
                                sp_port** list = nullptr;
                                if (sp_list_ports(&list) != SP_OK) return false;
                                sp_free_port_list(list);
                                return true;
                            }});
    }
    std::printf("\n%d rounds of %d listings per variant\n", rounds, kBlock);

    const bool ran = ulx::bench::RunRounds(variants, rounds, kBlock);
    ulx::bench::PrintTable(variants, "us", 1e3);
    for (std::size_t i = 1; i < variants.size(); ++i) {
        const std::string what = "ULX_GetPortList / " + variants[i].name + ", wall";
        ulx::bench::PrintRatio(what.c_str(),
                               ulx::bench::Ratios(variants[0].roundMedianNs, variants[i].roundMedianNs));
    }
    bool ok = ran;
    for (const auto& v : variants) ok = ok && v.failures == 0;
    return ok ? 0 : 1;
}
