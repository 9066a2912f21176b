// The HID transport on Linux, through the kernel's hidraw node of the reader.
//
// Plain mode writes whole reports to the node and reads the input reports the
// kernel has queued for this open file, waiting for each with poll(). Report
// mode sends each report as a set-output-report request (HIDIOCSOUTPUT) and
// fetches each as a get-input-report request (HIDIOCGINPUT); the kernel has
// these since 5.11, and an older one refuses them (ENOTTY or EINVAL), which
// comes back as a send or receive failure.
//
// Those two requests, and write() itself, block in the kernel until the
// transfer ends; the kernel bounds them with its own control timeout (five
// seconds for USB) and they can't take ours. A kernel timeout (ETIMEDOUT)
// gives our timeout codes.
#include "usb_hid_reader.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "../result_codes.h"
#include "hid_device.h"
#include "hid_list.h"

namespace ulx {

struct UsbHidReader::State {
    int fd = -1;
    bool reportMode = false;
    // Each input report is fetched here before its payload goes to the
    // caller. Every request is synchronous: it has ended, one way or another,
    // before Read returns, so none left behind by a timed-out Read can write
    // into this buffer while a later Read uses it.
    std::uint8_t receiveBuffer[UsbHidReader::kReportSize] = {};
};

namespace {

// What one wait for one report is allowed: timeout ms from its start, or
// forever when the timeout is negative.
class Deadline {
public:
    explicit Deadline(int timeout)
        : timeout_(timeout), start_(std::chrono::steady_clock::now()) {}

    // The milliseconds left for poll(): -1 forever, 0 once the time is up.
    int Remaining() const {
        if (timeout_ < 0) return -1;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start_)
                                 .count();
        return elapsed >= timeout_ ? 0 : timeout_ - static_cast<int>(elapsed);
    }

private:
    int timeout_;
    std::chrono::steady_clock::time_point start_;
};

enum class Ready { kYes, kTimedOut, kFailed };

// Waits until the node shows the wanted event. A device that is gone shows
// POLLERR and POLLHUP; input reports queued before it left are still read
// first, as the kernel still hands them out.
Ready WaitFor(hid_device::Files& files, int fd, short wanted, const Deadline& deadline) {
    for (;;) {
        short revents = 0;
        const int r = files.Poll(fd, wanted, &revents, deadline.Remaining());
        if (r == -EINTR) continue;
        if (r < 0) return Ready::kFailed;
        if (r == 0) return Ready::kTimedOut;
        if (wanted == POLLIN && (revents & POLLIN) != 0) return Ready::kYes;
        if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Ready::kFailed;
        if ((revents & wanted) != 0) return Ready::kYes;
        return Ready::kFailed;  // an event nobody asked for
    }
}

// An ioctl that a signal may interrupt before it starts.
int IoctlRetrying(hid_device::Files& files, int fd, unsigned long request, void* argument) {
    int r;
    do {
        r = files.Ioctl(fd, request, argument);
    } while (r == -EINTR);
    return r;
}

}  // namespace

UsbHidReader::UsbHidReader() : state_(std::make_unique<State>()) {}

UsbHidReader::~UsbHidReader() = default;

bool UsbHidReader::IsOpen() const { return state_->fd >= 0; }

bool UsbHidReader::ReportMode() const { return state_->reportMode; }

int UsbHidReader::Open(int port, int setting) {
    state_->reportMode = false;
    if (port < 100) return kParam;
    // One look at the list: a rebuild by another thread may change it at any
    // moment, so the count and the entry are not asked for separately.
    const std::string path = hid_list::Path(port - 100);
    if (path.empty()) return kParam;

    hid_device::Files& files = hid_device::Current();
    int fd;
    do {
        fd = files.Open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } while (fd == -EINTR);
    if (fd < 0) return kOpenReader;

    if (setting == kReportModeSetting) state_->reportMode = true;

    // Only a HID device has a report descriptor to give.
    int size = 0;
    hidraw_report_descriptor descriptor{};
    if (IoctlRetrying(files, fd, HIDIOCGRDESCSIZE, &size) < 0) {
        files.Close(fd);
        return kOpenReader;
    }
    descriptor.size = static_cast<__u32>(std::clamp(size, 0, HID_MAX_DESCRIPTOR_SIZE - 1));
    if (IoctlRetrying(files, fd, HIDIOCGRDESC, &descriptor) < 0) {
        files.Close(fd);
        return kOpenReader;
    }

    state_->fd = fd;
    return kSucceed;
}

int UsbHidReader::SendReport(const std::uint8_t* report, int chunk, int timeout) {
    hid_device::Files& files = hid_device::Current();
    // The kernel reads the report, it doesn't change it; the cast is for the
    // ioctl's one pointer type.
    void* out = const_cast<std::uint8_t*>(report);

    if (state_->reportMode) {
        const int r = IoctlRetrying(files, state_->fd, HIDIOCSOUTPUT(kReportSize), out);
        if (r == -ETIMEDOUT) return kWriteTimeout;
        if (r < 0) return kDataOut;
        return chunk;  // a finished request counts the bytes it carried
    }

    const Deadline deadline(timeout);
    for (;;) {
        switch (WaitFor(files, state_->fd, POLLOUT, deadline)) {
            case Ready::kYes: break;
            case Ready::kTimedOut: return kWriteTimeout;
            case Ready::kFailed: return kDataOut;
        }
        const long n = files.Write(state_->fd, report, kReportSize);
        if (n == -EINTR || n == -EAGAIN) continue;
        if (n == -ETIMEDOUT) return kWriteTimeout;
        if (n < 0) return kDataOut;
        // A report counts its bytes less the id byte. One that carried no
        // payload at all has not been sent: crediting it nothing would send
        // the same chunk again for ever.
        if (n <= 1) return kDataOut;
        return static_cast<int>(n - 1);
    }
}

int UsbHidReader::FetchReport(int timeout) {
    hid_device::Files& files = hid_device::Current();
    std::memset(state_->receiveBuffer, 0, sizeof state_->receiveBuffer);

    if (state_->reportMode) {
        // Byte 0 names the report to fetch (0: the device numbers none); the
        // kernel hands it back with the id byte first.
        const int r = IoctlRetrying(files, state_->fd, HIDIOCGINPUT(kReportSize), state_->receiveBuffer);
        if (r == -ETIMEDOUT) return kReadTimeout;
        if (r < 0) return kDataIn;
        // A full report comes back as 65 bytes, id byte included; its
        // payload field holds 64.
        return std::min(r, kPayloadSize);
    }

    const Deadline deadline(timeout);
    for (;;) {
        switch (WaitFor(files, state_->fd, POLLIN, deadline)) {
            case Ready::kYes: break;
            case Ready::kTimedOut: return kReadTimeout;
            case Ready::kFailed: return kDataIn;
        }
        // hidraw hands out one whole report per read, without the id byte
        // when the device numbers none, and drops what doesn't fit: so it
        // always gets the full payload field, never the caller's count.
        const long n = files.Read(state_->fd, state_->receiveBuffer + 1, kPayloadSize);
        if (n == -EINTR || n == -EAGAIN) continue;  // the wait decides again
        if (n < 0) return kDataIn;
        state_->receiveBuffer[0] = 0;
        return static_cast<int>(n);
    }
}

const std::uint8_t* UsbHidReader::ReceivedPayload() const { return state_->receiveBuffer + 1; }

void UsbHidReader::Close() {
    if (state_->fd >= 0) hid_device::Current().Close(state_->fd);
    // Forget the number, so a second Close can't close a descriptor that has
    // been handed out again since.
    state_->fd = -1;
}

}  // namespace ulx
