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

int UsbHidReader::Open(int port, int setting) {
    reportMode_ = false;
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

    if (setting == kReportModeSetting) reportMode_ = true;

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

    fd_ = fd;
    return kSucceed;
}

int UsbHidReader::SendReport(const std::uint8_t* report, int chunk, int timeout) {
    hid_device::Files& files = hid_device::Current();
    // The kernel reads the report, it doesn't change it; the cast is for the
    // ioctl's one pointer type.
    void* out = const_cast<std::uint8_t*>(report);

    if (reportMode_) {
        const int r = IoctlRetrying(files, fd_, HIDIOCSOUTPUT(kReportSize), out);
        if (r == -ETIMEDOUT) return kWriteTimeout;
        if (r < 0) return kDataOut;
        return chunk;  // a finished request counts the bytes it carried
    }

    const Deadline deadline(timeout);
    for (;;) {
        switch (WaitFor(files, fd_, POLLOUT, deadline)) {
            case Ready::kYes: break;
            case Ready::kTimedOut: return kWriteTimeout;
            case Ready::kFailed: return kDataOut;
        }
        const long n = files.Write(fd_, report, kReportSize);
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
    std::memset(receiveBuffer_, 0, sizeof receiveBuffer_);

    if (reportMode_) {
        // Byte 0 names the report to fetch (0: the device numbers none); the
        // kernel hands it back with the id byte first.
        const int r = IoctlRetrying(files, fd_, HIDIOCGINPUT(kReportSize), receiveBuffer_);
        if (r == -ETIMEDOUT) return kReadTimeout;
        if (r < 0) return kDataIn;
        // A full report comes back as 65 bytes, id byte included; its
        // payload field holds 64.
        return std::min(r, kPayloadSize);
    }

    const Deadline deadline(timeout);
    for (;;) {
        switch (WaitFor(files, fd_, POLLIN, deadline)) {
            case Ready::kYes: break;
            case Ready::kTimedOut: return kReadTimeout;
            case Ready::kFailed: return kDataIn;
        }
        // hidraw hands out one whole report per read, without the id byte
        // when the device numbers none, and drops what doesn't fit: so it
        // always gets the full payload field, never the caller's count.
        const long n = files.Read(fd_, receiveBuffer_ + 1, kPayloadSize);
        if (n == -EINTR || n == -EAGAIN) continue;  // the wait decides again
        if (n < 0) return kDataIn;
        receiveBuffer_[0] = 0;
        return static_cast<int>(n);
    }
}

int UsbHidReader::Write(const std::uint8_t* buffer, int count, int timeout) {
    if (!IsOpen()) return kDataOut;
    if (count < 0 || (count > 0 && buffer == nullptr)) return kParam;

    int sent = 0;
    do {
        // A fresh report each time: id 0, the chunk, zeros after it.
        std::uint8_t report[kReportSize] = {};
        const int chunk = std::clamp(count - sent, 0, kPayloadSize);
        if (chunk > 0) std::memcpy(report + 1, buffer + sent, static_cast<std::size_t>(chunk));
        const int credited = SendReport(report, chunk, timeout);
        if (credited < 0) return credited;
        sent += credited;
    } while (sent < count);
    return sent;
}

int UsbHidReader::Read(std::uint8_t* buffer, int count, int timeout) {
    if (!IsOpen()) return kDataIn;
    if (count < 0 || buffer == nullptr) return kParam;

    int total = 0;
    do {
        const int payload = FetchReport(timeout);
        if (payload < 0) return payload;
        // A report with no payload ends the read: what came so far stands.
        if (payload == 0) return total;
        // The whole payload goes to the caller, whatever count asked for.
        std::memcpy(buffer + total, receiveBuffer_ + 1, static_cast<std::size_t>(payload));
        total += payload;
    } while (total < count);
    return total;
}

void UsbHidReader::Close() {
    if (fd_ >= 0) hid_device::Current().Close(fd_);
    // Forget the number, so a second Close can't close a descriptor that has
    // been handed out again since.
    fd_ = -1;
}

}  // namespace ulx
