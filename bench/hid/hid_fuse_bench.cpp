// The HID exchange through the real system calls, where a reader can be had
// only as a fake: a FUSE file stands in for its hidraw node (the one the HID
// tests use). One report each way, for reply frames of 10 and 64 bytes, in
// both transfer modes, beside the least a caller can do by hand on the same
// node in interleaved rounds of one run:
//   plain mode   library: poll, write, poll, read; by hand: write, poll, read
//   report mode  library and by hand: HIDIOCSOUTPUT, then HIDIOCGINPUT
// The FUSE server runs on a thread of this process, so the CPU column counts
// its work as well as the caller's; it is the same for both sides.
//
//   hid_fuse_bench [rounds]     (default 20 rounds of 100 exchanges per variant)
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../common/rounds.h"
#include "fuse_hidraw.h"
#include "sysfs_tree.h"
#include "ulxreader.h"

namespace {

using ulx::bench::Variant;
using ulx::testing::AddressedReply;
using ulx::testing::Bytes;
using ulx::testing::FrameResponder;
using ulx::testing::FuseHidraw;
using ulx::testing::SysfsTree;

constexpr int kBlock = 100;
constexpr int kPlainPort = 100, kReportPort = 101;
constexpr std::uint8_t kCommand = 0x16;

// The request frame as the library builds it: addressed, 5 data bytes.
Bytes RequestReport() {
    Bytes frame = {0x00, 0x09, 0x01, kCommand, 1, 2, 3, 4, 5};
    std::uint8_t x = 0;
    for (auto b : frame) x ^= b;
    frame.push_back(x);
    Bytes report(65, 0);
    std::copy(frame.begin(), frame.end(), report.begin() + 1);
    return report;
}

bool LibraryExchange(int port, int replyData) {
    unsigned char data[512] = {1, 2, 3, 4, 5};
    int length = 5;
    return ULX_ExecuteCmd(port, 0x01, kCommand, data, &length, 1000) == 0 && length == replyData;
}

bool PlainByHand(int fd, const Bytes& report) {
    if (::write(fd, report.data(), report.size()) != static_cast<ssize_t>(report.size())) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) return false;
    std::uint8_t in[64];
    return ::read(fd, in, sizeof in) == 64;
}

bool ReportByHand(int fd, Bytes report) {
    if (::ioctl(fd, HIDIOCSOUTPUT(65), report.data()) < 0) return false;
    std::uint8_t in[65] = {0};
    return ::ioctl(fd, HIDIOCGINPUT(65), in) == 65;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        std::fprintf(stderr, "no /dev/fuse here\n");
        return 1;
    }
    // Two list entries for the one node, so both modes can be open at once.
    SysfsTree tree;
    tree.Add("hidraw0", "pci0000:00/usb1/1-1/1-1:1.0/0003:10C4:0007.0001");
    tree.Add("hidraw1", "pci0000:00/usb1/1-1/1-1:1.1/0003:10C4:0007.0002", SysfsTree::kReaderId, true,
             "hidraw0");
    const char* tmp = std::getenv("TMPDIR");
    std::string mountPoint = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ulx-hidbench-XXXXXX";
    if (::mkdtemp(mountPoint.data()) == nullptr) return 1;
    ::setenv("ULXREADER_DEV_ROOT", mountPoint.c_str(), 1);

    bool ok = false;
    {
        FuseHidraw fs;
        std::string why;
        if (!fs.Mount(mountPoint, &why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            ::rmdir(mountPoint.c_str());
            return 1;
        }
        int serial = 0, hid = 0;
        ULX_GetPortList(&serial, &hid);
        const std::string node = mountPoint + "/hidraw0";
        const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (hid != 2 || fd < 0 || ULX_OpenPort(kPlainPort, 19200) != 0 ||
            ULX_OpenPort(kReportPort, ULX_HID_REPORT_MODE) != 0) {
            std::fprintf(stderr, "the FUSE reader did not open (%d HID entries)\n", hid);
        } else {
            ok = true;
            const Bytes report = RequestReport();
            for (const int replyFrame : {10, 64}) {
                const int replyData = replyFrame - 5;
                std::unique_ptr<FrameResponder> responder;
                {
                    std::lock_guard<std::mutex> guard(fs.lock);
                    responder = std::make_unique<FrameResponder>(
                        fs.device, [replyData](const Bytes& request) { return AddressedReply(request[3], replyData); });
                }
                std::vector<Variant> variants;
                variants.push_back({"plain: library", [=] { return LibraryExchange(kPlainPort, replyData); }});
                variants.push_back({"plain: by hand", [&] { return PlainByHand(fd, report); }});
                variants.push_back({"report: library", [=] { return LibraryExchange(kReportPort, replyData); }});
                variants.push_back({"report: by hand", [&] { return ReportByHand(fd, report); }});

                std::printf("\n10-byte request, %d-byte reply: %d rounds of %d exchanges per variant\n", replyFrame,
                            rounds, kBlock);
                ok = ulx::bench::RunRounds(variants, rounds, kBlock) && ok;
                ulx::bench::PrintTable(variants, "us", 1e3);
                ulx::bench::PrintRatio("plain: library / by hand, wall",
                                       ulx::bench::Ratios(variants[0].roundMedianNs, variants[1].roundMedianNs));
                ulx::bench::PrintRatio("report: library / by hand, wall",
                                       ulx::bench::Ratios(variants[2].roundMedianNs, variants[3].roundMedianNs));
                for (const auto& v : variants) ok = ok && v.failures == 0;
                std::lock_guard<std::mutex> guard(fs.lock);
                responder.reset();
            }
        }
        ULX_ClosePort(kPlainPort);
        ULX_ClosePort(kReportPort);
        if (fd >= 0) ::close(fd);
        fs.Stop();  // unmounted before the folder goes
    }
    ::rmdir(mountPoint.c_str());
    return ok ? 0 : 1;
}
