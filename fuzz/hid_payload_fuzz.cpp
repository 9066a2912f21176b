// HID payload handling: the HID reader over a device layer whose every answer
// comes from the input. Plain mode gets reads of 0 to 64 payload bytes, waits
// that time out, fail or hang up, and writes that fail or come back short;
// report mode gets get-input-report answers of every count from 0 to 65 and
// failing requests. Either a whole exchange runs (a 507-byte caller buffer
// with guards around it) or one Read with a buffer of count + 64 bytes. The
// reader may deliver whole payloads past the count, but never more than 63
// bytes past it (64 for a count of 0), since the exchange's frame buffer
// counts on that.
//
// Input: mode, then the exchange's or the read's arguments, then one control
// byte (and the bytes it delivers) per system call.
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "hid/hid_device.h"
#include "hid/hid_list.h"
#include "hid/usb_hid_reader.h"
#include "result_codes.h"

namespace {

using ulxfuzz::Check;
using Bytes = std::vector<std::uint8_t>;

constexpr int kFd = 7;
constexpr char kNode[] = "/fuzz/hidraw0";

class FuzzedDevice : public ulx::hid_device::Files {
public:
    explicit FuzzedDevice(ulxfuzz::Input& in) : in_(in) {}

    int Open(const char* path, int) override {
        if (std::strcmp(path, kNode) != 0) return -ENOENT;
        return in_.Byte() == 0xFF ? -EACCES : kFd;
    }

    int Poll(int fd, short events, short* revents, int) override {
        Check(fd == kFd, "poll on the open node");
        if (in_.Empty()) return 0;  // silence: the wait runs out
        switch (in_.Byte() % 8) {
            case 0: return 0;
            case 1: return -EINTR;
            case 2: *revents = POLLERR | POLLHUP; return 1;
            case 3: *revents = POLLIN | POLLERR | POLLHUP; return 1;
            case 4: *revents = POLLPRI; return 1;
            default: *revents = events; return 1;
        }
    }

    long Read(int fd, void* buffer, std::size_t count) override {
        Check(fd == kFd, "read from the open node");
        if (in_.Empty()) return -EAGAIN;
        const std::uint8_t control = in_.Byte();
        if (control >= 0xF0) {
            static const int errors[] = {EINTR, EAGAIN, EIO, ENODEV};
            return -errors[control % 4];
        }
        // hidraw hands out one report, cut to the count asked for.
        const Bytes report = in_.Take(control % 65);
        const std::size_t n = std::min(report.size(), count);
        if (n > 0) std::memcpy(buffer, report.data(), n);
        return static_cast<long>(n);
    }

    long Write(int fd, const void*, std::size_t count) override {
        Check(fd == kFd, "write to the open node");
        Check(count == ulx::UsbHidReader::kReportSize, "whole reports are written");
        if (in_.Empty()) return -ETIMEDOUT;
        const std::uint8_t control = in_.Byte();
        switch (control % 8) {
            case 0: return -EIO;
            case 1: return -EAGAIN;
            case 2: return -ETIMEDOUT;
            case 3: return control % 2;  // nothing of the payload went
            case 4: return 2 + control % 63;
            default: return static_cast<long>(count);
        }
    }

    int Ioctl(int fd, unsigned long request, void* argument) override {
        Check(fd == kFd, "ioctl on the open node");
        if (request == HIDIOCGRDESCSIZE) {
            *static_cast<int*>(argument) = 8;
            return 0;
        }
        if (request == HIDIOCGRDESC) return 0;
        const unsigned nr = _IOC_NR(request);
        if (_IOC_TYPE(request) == 'H' && nr == _IOC_NR(HIDIOCSOUTPUT(0))) {
            Check(_IOC_SIZE(request) == ulx::UsbHidReader::kReportSize, "whole reports are sent");
            if (in_.Empty()) return -ETIMEDOUT;
            switch (in_.Byte() % 4) {
                case 0: return -ETIMEDOUT;
                case 1: return -EPIPE;
                default: return static_cast<int>(_IOC_SIZE(request));
            }
        }
        if (_IOC_TYPE(request) == 'H' && nr == _IOC_NR(HIDIOCGINPUT(0))) {
            const unsigned room = _IOC_SIZE(request);
            if (in_.Empty()) return -ETIMEDOUT;
            const std::uint8_t control = in_.Byte();
            if (control >= 0xF0) {
                static const int errors[] = {ETIMEDOUT, EPIPE, EINTR, ENODEV};
                return -errors[control % 4];
            }
            // Every count from 0 to a whole 65-byte report, id byte first.
            const Bytes answer = in_.Take(std::min<unsigned>(control % 66, room));
            if (!answer.empty()) std::memcpy(argument, answer.data(), answer.size());
            return static_cast<int>(answer.size());
        }
        return -ENOTTY;
    }

    int Close(int fd) override {
        Check(fd == kFd, "close of the open node");
        return 0;
    }

private:
    ulxfuzz::Input& in_;
};

void Exchange(ulx::UsbHidReader& reader, ulxfuzz::Input& in) {
    constexpr std::size_t kGuard = 32;
    const std::uint16_t address = in.Byte() & 1 ? 0x100 : 0x01;
    const std::uint8_t command = in.Byte();
    const int requestLength = in.U16() % (ulx::kMaxRequestData + 1);
    const int timeout = in.Byte() % 2 ? -1 : 10;

    Bytes memory(kGuard + ulx::kMaxReplyData + kGuard, 0xA5);
    std::uint8_t* buffer = memory.data() + kGuard;
    const Bytes before = memory;
    int length = requestLength;
    const int result = reader.Exchange(address, command, buffer, &length, timeout);

    Check(result <= ulx::kSucceed && result >= ulx::kCommandFail, "one of the nine result codes");
    Check(std::equal(memory.begin(), memory.begin() + kGuard, before.begin()) &&
              std::equal(memory.end() - kGuard, memory.end(), before.end() - kGuard),
          "nothing written outside the 507-byte buffer");
    if (result == ulx::kWriteTimeout || result == ulx::kDataOut) {
        Check(length == requestLength, "a failed send leaves the length");
    } else if (result == ulx::kSucceed) {
        Check(length >= 0 && length <= ulx::kMaxReplyData, "reply length within 0..507");
    } else {
        Check(length == 0, "a failed reply leaves length 0");
    }
}

void ReadOnce(ulx::UsbHidReader& reader, ulxfuzz::Input& in) {
    constexpr int kGuard = 32;
    const int count = in.U16() % (ulx::kMaxFrame + 1);
    const int room = count + ulx::UsbHidReader::kPayloadSize;
    Bytes memory(static_cast<std::size_t>(room + kGuard), 0xA5);
    const int got = reader.Read(memory.data(), count, in.Byte() % 2 ? -1 : 10);
    Check(got == ulx::kReadTimeout || got == ulx::kDataIn || got >= 0, "a count or a receive code");
    Check(got <= std::max(count, 1) + 63, "whole payloads overshoot the count by 63 at most");
    Check(std::all_of(memory.begin() + room, memory.end(), [](std::uint8_t b) { return b == 0xA5; }),
          "nothing written past count + 64");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ulxfuzz::Input in(data, size);
    const std::uint8_t mode = in.Byte();
    FuzzedDevice device(in);
    ulx::hid_device::Files* previous = ulx::hid_device::Install(&device);
    ulx::hid_list::Replace({kNode});

    ulx::UsbHidReader reader;
    const int setting = mode & 1 ? ulx::UsbHidReader::kReportModeSetting : 19200;
    const int opened = reader.Open(100, setting);
    Check(opened == ulx::kSucceed || opened == ulx::kOpenReader, "open succeeds or can't open");
    if (opened == ulx::kSucceed) {
        Check(reader.ReportMode() == ((mode & 1) != 0), "the setting picks the mode");
        if (mode & 2) {
            ReadOnce(reader, in);
        } else {
            Exchange(reader, in);
        }
        reader.Close();
    }
    ulx::hid_list::Replace({});
    ulx::hid_device::Install(previous);
    return 0;
}
