// An in-process stand-in for the kernel's hidraw nodes, installed in place of
// the library's device-file layer. It behaves as hidraw does where the
// transport depends on it:
//  - read() hands out one whole queued input report per call, without the id
//    byte (the devices number no reports), cut to the count asked for (the
//    rest of that report is lost, as in the kernel); queued reports are still
//    handed out after the device has gone, then EIO; EAGAIN when nothing is
//    queued on a non-blocking file;
//  - poll() always shows POLLOUT, POLLIN while reports are queued, and
//    POLLERR | POLLHUP once the device has gone;
//  - write() and HIDIOCSOUTPUT take a whole report (2 to 4096 bytes, id byte
//    first); HIDIOCGINPUT returns the device's answer with the id byte first,
//    cut to the request's size; after unplugging, write and every ioctl fail
//    with ENODEV; a kernel older than 5.11 refuses the report requests;
//  - open() of a node that isn't there gives ENOENT.
// Faults are scripted per call ("the next read fails with EINTR"), and a hook
// runs before every call so a test can unplug the device at any step.
#pragma once

#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hid/hid_device.h"

namespace ulx::testing {

using Bytes = std::vector<std::uint8_t>;

struct FakeHidDevice {
    // Identity, as HIDIOCGRAWINFO gives it (the kernel's ids are signed).
    std::uint32_t bus = 3;
    std::uint16_t vendor = 0x10C4;
    std::uint16_t product = 0x0007;
    Bytes descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0};

    bool hidraw = true;          // false: some other file, every ioctl ENOTTY
    int openError = 0;           // e.g. EACCES: open() fails so
    bool gone = false;           // unplugged
    int reportRequestsError = 0; // ENOTTY or EINVAL: a kernel before 5.11
    int descriptorError = 0;     // the report descriptor can't be read

    // Input reports the kernel has queued for each open file (payload only).
    std::deque<Bytes> queued;
    // Reports that come in while the transport waits with a timeout other
    // than 0: one per wait, as long as the device is there.
    std::deque<Bytes> arriving;
    // Answers to HIDIOCGINPUT: bytes with the id byte first, or an errno.
    struct Answer {
        Bytes bytes;
        int error = 0;
    };
    std::deque<Answer> inputAnswers;

    // What reached the device: every output report, id byte first.
    std::vector<Bytes> writes;    // through write()
    std::vector<Bytes> requests;  // through HIDIOCSOUTPUT

    // Called with each output report (either way) after it was taken in.
    std::function<void(const Bytes& report, bool viaRequest)> onOutput;

    void Unplug() { gone = true; }
};

class FakeHidraw : public hid_device::Files {
public:
    FakeHidraw() { previous_ = hid_device::Install(this); }
    ~FakeHidraw() override { hid_device::Install(previous_); }
    FakeHidraw(const FakeHidraw&) = delete;
    FakeHidraw& operator=(const FakeHidraw&) = delete;

    FakeHidDevice& Add(const std::string& path) {
        auto& d = devices_[path];
        d = std::make_unique<FakeHidDevice>();
        return *d;
    }
    void Remove(const std::string& path) { devices_.erase(path); }
    FakeHidDevice& Device(const std::string& path) { return *devices_.at(path); }

    // The next call of op ("open", "poll", "read", "write", "ioctl") fails
    // with err instead of doing anything.
    void FailNext(const std::string& op, int err) { faults_.push_back({op, err}); }

    // Runs before every call with the op's name.
    std::function<void(const std::string& op)> beforeCall;

    // What happened, in order: "open <path>", "poll in 150", "poll out -1",
    // "read 64", "write 65", "ioctl SOUTPUT 65", "ioctl GINPUT 65",
    // "ioctl RAWINFO", "ioctl RDESCSIZE", "ioctl RDESC", "close".
    std::vector<std::string> log;
    std::vector<int> pollTimeouts;

    int OpenFiles() const { return static_cast<int>(files_.size()); }
    int OpensOf(const std::string& path) const {
        return static_cast<int>(std::count(log.begin(), log.end(), "open " + path));
    }

    // --- the layer ---

    int Open(const char* path, int flags) override {
        log.push_back(std::string("open ") + path);
        if (int e = Enter("open")) return -e;
        auto it = devices_.find(path);
        if (it == devices_.end()) return -ENOENT;
        FakeHidDevice& d = *it->second;
        if (d.openError != 0) return -d.openError;
        if (d.gone) return -ENODEV;
        EXPECT_EQ(flags & O_ACCMODE, O_RDWR) << "readers are opened for reading and writing";
        const int fd = nextFd_++;
        files_[fd] = File{&d, (flags & O_NONBLOCK) != 0};
        return fd;
    }

    long Read(int fd, void* buffer, std::size_t count) override {
        log.push_back("read " + std::to_string(count));
        if (int e = Enter("read")) return -e;
        File* f = Find(fd);
        if (f == nullptr) return -EBADF;
        FakeHidDevice& d = *f->device;
        if (d.queued.empty()) {
            if (d.gone) return -EIO;
            if (!f->nonBlocking) ADD_FAILURE() << "a blocking read with nothing queued would hang";
            return -EAGAIN;
        }
        Bytes report = std::move(d.queued.front());
        d.queued.pop_front();
        const std::size_t n = std::min(report.size(), count);
        if (n > 0) std::memcpy(buffer, report.data(), n);
        return static_cast<long>(n);
    }

    long Write(int fd, const void* buffer, std::size_t count) override {
        log.push_back("write " + std::to_string(count));
        if (int e = Enter("write")) return -e;
        File* f = Find(fd);
        if (f == nullptr) return -EBADF;
        FakeHidDevice& d = *f->device;
        if (d.gone) return -ENODEV;
        if (count < 2 || count > 4096) return -EINVAL;
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        d.writes.emplace_back(p, p + count);
        if (d.onOutput) d.onOutput(d.writes.back(), false);
        return static_cast<long>(count);
    }

    int Poll(int fd, short events, short* revents, int timeout) override {
        log.push_back(std::string("poll ") + ((events & POLLIN) ? "in " : "out ") +
                      std::to_string(timeout));
        pollTimeouts.push_back(timeout);
        if (int e = Enter("poll")) return -e;
        File* f = Find(fd);
        if (f == nullptr) {
            *revents = POLLNVAL;
            return 1;
        }
        FakeHidDevice& d = *f->device;
        if (d.queued.empty() && !d.arriving.empty() && timeout != 0 && !d.gone) {
            d.queued.push_back(std::move(d.arriving.front()));
            d.arriving.pop_front();
        }
        short mask = POLLOUT;
        if (!d.queued.empty()) mask |= POLLIN;
        if (d.gone) mask |= POLLERR | POLLHUP;
        const short ready = mask & (events | POLLERR | POLLHUP);
        if (ready != 0) {
            *revents = ready;
            return 1;
        }
        if (timeout < 0) ADD_FAILURE() << "a wait without limit for nothing would hang";
        *revents = 0;
        return 0;  // the time ran out
    }

    int Ioctl(int fd, unsigned long request, void* argument) override {
        const unsigned nr = _IOC_NR(request);
        const unsigned size = _IOC_SIZE(request);
        const bool sendOutput = _IOC_TYPE(request) == 'H' && nr == _IOC_NR(HIDIOCSOUTPUT(0));
        const bool getInput = _IOC_TYPE(request) == 'H' && nr == _IOC_NR(HIDIOCGINPUT(0));
        log.push_back("ioctl " + Name(request, sendOutput, getInput) +
                      (sendOutput || getInput ? " " + std::to_string(size) : ""));
        if (int e = Enter("ioctl")) return -e;
        File* f = Find(fd);
        if (f == nullptr) return -EBADF;
        FakeHidDevice& d = *f->device;
        if (!d.hidraw) return -ENOTTY;
        if (d.gone) return -ENODEV;

        if (request == HIDIOCGRAWINFO) {
            auto* info = static_cast<hidraw_devinfo*>(argument);
            info->bustype = d.bus;
            info->vendor = static_cast<__s16>(d.vendor);
            info->product = static_cast<__s16>(d.product);
            return 0;
        }
        if (request == HIDIOCGRDESCSIZE) {
            if (d.descriptorError != 0) return -d.descriptorError;
            *static_cast<int*>(argument) = static_cast<int>(d.descriptor.size());
            return 0;
        }
        if (request == HIDIOCGRDESC) {
            auto* desc = static_cast<hidraw_report_descriptor*>(argument);
            if (desc->size > HID_MAX_DESCRIPTOR_SIZE - 1) return -EINVAL;
            const std::size_t n = std::min<std::size_t>(desc->size, d.descriptor.size());
            std::memcpy(desc->value, d.descriptor.data(), n);
            return 0;
        }
        if (sendOutput || getInput) {
            if (d.reportRequestsError != 0) return -d.reportRequestsError;
            if (size < 2 || size > 4096) return -EINVAL;
            auto* p = static_cast<std::uint8_t*>(argument);
            if (sendOutput) {
                d.requests.emplace_back(p, p + size);
                if (d.onOutput) d.onOutput(d.requests.back(), true);
                return static_cast<int>(size);
            }
            if (d.inputAnswers.empty()) return -EPIPE;  // the device stalls the request
            FakeHidDevice::Answer a = std::move(d.inputAnswers.front());
            d.inputAnswers.pop_front();
            if (a.error != 0) return -a.error;
            const std::size_t n = std::min<std::size_t>(a.bytes.size(), size);
            if (n > 0) std::memcpy(p, a.bytes.data(), n);
            return static_cast<int>(n);
        }
        return -ENOTTY;
    }

    int Close(int fd) override {
        log.push_back("close");
        if (files_.erase(fd) == 0) {
            ADD_FAILURE() << "close of a descriptor that isn't open: " << fd;
            return -EBADF;
        }
        return 0;
    }

private:
    struct File {
        FakeHidDevice* device;
        bool nonBlocking;
    };
    struct Fault {
        std::string op;
        int error;
    };

    // Runs the hook, then a scripted fault for op if one is due.
    int Enter(const std::string& op) {
        if (beforeCall) beforeCall(op);
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if (it->op == op) {
                const int e = it->error;
                faults_.erase(it);
                return e;
            }
        }
        return 0;
    }

    File* Find(int fd) {
        auto it = files_.find(fd);
        return it == files_.end() ? nullptr : &it->second;
    }

    static std::string Name(unsigned long request, bool sendOutput, bool getInput) {
        if (sendOutput) return "SOUTPUT";
        if (getInput) return "GINPUT";
        if (request == HIDIOCGRAWINFO) return "RAWINFO";
        if (request == HIDIOCGRDESCSIZE) return "RDESCSIZE";
        if (request == HIDIOCGRDESC) return "RDESC";
        return "other";
    }

    hid_device::Files* previous_ = nullptr;
    std::map<std::string, std::unique_ptr<FakeHidDevice>> devices_;
    std::map<int, File> files_;
    std::deque<Fault> faults_;
    int nextFd_ = 1000;
};

// A reply frame in the addressed form (address 01) to command, carrying n
// data bytes 00 01 02 ... (counting on past FF).
inline Bytes AddressedReply(std::uint8_t command, int n) {
    const int length = n + 4;
    Bytes frame{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF), 0x01,
                command};
    for (int i = 0; i < n; ++i) frame.push_back(static_cast<std::uint8_t>(i));
    std::uint8_t check = 0;
    for (std::uint8_t b : frame) check ^= b;
    frame.push_back(check);
    return frame;
}

// A reader behind a fake device: collects the request frame from the output
// reports and answers it with reply(request) as input reports: in plain mode
// queued at once, or (later) one coming in during each wait; in report mode
// as the answers to get-input-report requests.
class FrameResponder {
public:
    using Reply = std::function<Bytes(const Bytes& request)>;
    enum class Timing { kAtOnce, kLater };

    FrameResponder(FakeHidDevice& device, Reply reply, Timing timing = Timing::kAtOnce)
        : device_(device), reply_(std::move(reply)), timing_(timing) {
        device_.onOutput = [this](const Bytes& report, bool viaRequest) {
            Take(report, viaRequest);
        };
    }
    ~FrameResponder() { device_.onOutput = nullptr; }

    std::vector<Bytes> requests;  // every whole request frame seen

private:
    void Take(const Bytes& report, bool viaRequest) {
        pending_.insert(pending_.end(), report.begin() + 1, report.end());
        if (pending_.size() < 2) return;
        const std::size_t total = pending_[0] >= 2 ? pending_[0] + 1u
                                                   : pending_[0] * 256u + pending_[1] + 1u;
        if (pending_.size() < total) return;
        Bytes request(pending_.begin(), pending_.begin() + static_cast<long>(total));
        pending_.clear();
        requests.push_back(request);
        const Bytes reply = reply_(request);
        for (std::size_t at = 0; at < reply.size(); at += 64) {
            Bytes payload(64, 0);
            std::copy(reply.begin() + static_cast<long>(at),
                      reply.begin() + static_cast<long>(std::min(reply.size(), at + 64)),
                      payload.begin());
            if (viaRequest) {
                Bytes answer{0x00};
                answer.insert(answer.end(), payload.begin(), payload.end());
                device_.inputAnswers.push_back({answer, 0});
            } else if (timing_ == Timing::kLater) {
                device_.arriving.push_back(payload);
            } else {
                device_.queued.push_back(payload);
            }
        }
    }

    FakeHidDevice& device_;
    Reply reply_;
    Timing timing_;
    Bytes pending_;
};

}  // namespace ulx::testing
