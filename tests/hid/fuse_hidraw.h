// A FUSE file standing in for a hidraw node: open, poll, read, write and the
// hidraw ioctls all go through the kernel to a small in-process file system
// that answers as a reader would, its state a FakeHidDevice.
//
// Safety: the file system never blocks (an empty queue answers EAGAIN, the
// waiting is the client's poll), it runs on its own thread until told to
// stop, and it is mounted with auto_unmount, so even a crashed process leaves
// no mount behind; closing the session's device file ends every request.
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fake_hidraw.h"

namespace ulx::testing {

inline constexpr fuse_ino_t kNodeIno = 2;
inline constexpr char kNodeName[] = "hidraw0";

// One file, hidraw0, behaving as the hidraw node of a reader whose state is a
// FakeHidDevice (the same scripted device the unit tests use).
class FuseHidraw {
public:
    FuseHidraw() = default;
    ~FuseHidraw() { Stop(); }
    FuseHidraw(const FuseHidraw&) = delete;
    FuseHidraw& operator=(const FuseHidraw&) = delete;

    // Mounts at dir; false (with the reason) where FUSE is not available.
    bool Mount(const std::string& dir, std::string* why) {
        static const fuse_lowlevel_ops ops = MakeOps();
        const char* argv[] = {"ulx-hid-fuse-test", "-o", "auto_unmount"};
        fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
        session_ = fuse_session_new(&args, &ops, sizeof ops, this);
        fuse_opt_free_args(&args);
        if (session_ == nullptr) {
            *why = "no FUSE session";
            return false;
        }
        if (fuse_session_mount(session_, dir.c_str()) != 0) {
            fuse_session_destroy(session_);
            session_ = nullptr;
            *why = "FUSE can't mount here";
            return false;
        }
        mounted_ = true;
        stop_ = eventfd(0, EFD_CLOEXEC);
        loop_ = std::thread([this] { Loop(); });
        return true;
    }

    void Stop() {
        if (session_ == nullptr) return;
        if (loop_.joinable()) {
            const std::uint64_t one = 1;
            (void)!write(stop_, &one, sizeof one);
            loop_.join();
        }
        if (mounted_) fuse_session_unmount(session_);
        fuse_session_destroy(session_);
        session_ = nullptr;
        if (stop_ >= 0) close(stop_);
        stop_ = -1;
    }

    // The device; touch it only under the lock, the file system runs on its
    // own thread.
    std::mutex lock;
    FakeHidDevice device;

private:
    static FuseHidraw& Self(fuse_req_t req) { return *static_cast<FuseHidraw*>(fuse_req_userdata(req)); }

    static struct stat Attr(fuse_ino_t ino) {
        struct stat st {};
        st.st_ino = ino;
        st.st_uid = getuid();
        st.st_gid = getgid();
        if (ino == FUSE_ROOT_ID) {
            st.st_mode = S_IFDIR | 0755;
            st.st_nlink = 2;
        } else {
            st.st_mode = S_IFREG | 0666;
            st.st_nlink = 1;
        }
        return st;
    }

    static fuse_lowlevel_ops MakeOps() {
        fuse_lowlevel_ops ops{};
        ops.lookup = [](fuse_req_t req, fuse_ino_t parent, const char* name) {
            if (parent != FUSE_ROOT_ID || std::strcmp(name, kNodeName) != 0) {
                fuse_reply_err(req, ENOENT);
                return;
            }
            fuse_entry_param e{};
            e.ino = kNodeIno;
            e.attr = Attr(kNodeIno);
            fuse_reply_entry(req, &e);
        };
        ops.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
            if (ino != FUSE_ROOT_ID && ino != kNodeIno) {
                fuse_reply_err(req, ENOENT);
                return;
            }
            const struct stat st = Attr(ino);
            fuse_reply_attr(req, &st, 0);
        };
        ops.open = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
            if (ino != kNodeIno) {
                fuse_reply_err(req, EISDIR);
                return;
            }
            // Every read and write reaches us as it was made: one report each.
            fi->direct_io = 1;
            fi->nonseekable = 1;
            fuse_reply_open(req, fi);
        };
        ops.read = [](fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info*) {
            FuseHidraw& self = Self(req);
            std::lock_guard<std::mutex> guard(self.lock);
            FakeHidDevice& d = self.device;
            if (d.queued.empty()) {
                fuse_reply_err(req, d.gone ? EIO : EAGAIN);
                return;
            }
            const Bytes report = std::move(d.queued.front());
            d.queued.pop_front();
            fuse_reply_buf(req, reinterpret_cast<const char*>(report.data()), std::min(size, report.size()));
        };
        ops.write = [](fuse_req_t req, fuse_ino_t, const char* buf, size_t size, off_t, fuse_file_info*) {
            FuseHidraw& self = Self(req);
            std::lock_guard<std::mutex> guard(self.lock);
            FakeHidDevice& d = self.device;
            if (size < 2) {
                fuse_reply_err(req, EINVAL);
                return;
            }
            d.writes.emplace_back(buf, buf + size);
            if (d.onOutput) d.onOutput(d.writes.back(), false);
            fuse_reply_write(req, size);
        };
        ops.poll = [](fuse_req_t req, fuse_ino_t, fuse_file_info*, fuse_pollhandle* ph) {
            FuseHidraw& self = Self(req);
            std::lock_guard<std::mutex> guard(self.lock);
            // Replies are queued while the request is written, before anyone
            // waits, so no waiter ever needs waking: the handle goes at once.
            if (ph != nullptr) fuse_pollhandle_destroy(ph);
            unsigned revents = POLLOUT | POLLWRNORM;
            if (!self.device.queued.empty()) revents |= POLLIN | POLLRDNORM;
            fuse_reply_poll(req, revents);
        };
        ops.ioctl = [](fuse_req_t req, fuse_ino_t, unsigned int cmd, void*, fuse_file_info*,
                       unsigned flags, const void* in, size_t inSize, size_t outSize) {
            FuseHidraw& self = Self(req);
            std::lock_guard<std::mutex> guard(self.lock);
            FakeHidDevice& d = self.device;
            if ((flags & FUSE_IOCTL_COMPAT) != 0) {
                fuse_reply_err(req, ENOSYS);
                return;
            }
            if (cmd == HIDIOCGRAWINFO) {
                hidraw_devinfo info{};
                info.bustype = d.bus;
                info.vendor = static_cast<__s16>(d.vendor);
                info.product = static_cast<__s16>(d.product);
                fuse_reply_ioctl(req, 0, &info, sizeof info);
            } else if (cmd == HIDIOCGRDESCSIZE) {
                const int size = static_cast<int>(d.descriptor.size());
                fuse_reply_ioctl(req, 0, &size, sizeof size);
            } else if (cmd == HIDIOCGRDESC) {
                hidraw_report_descriptor desc{};
                desc.size = static_cast<__u32>(d.descriptor.size());
                std::memcpy(desc.value, d.descriptor.data(), d.descriptor.size());
                fuse_reply_ioctl(req, 0, &desc, std::min(outSize, sizeof desc));
            } else if (cmd == HIDIOCSOUTPUT(65) && inSize == 65) {
                const auto* p = static_cast<const std::uint8_t*>(in);
                d.requests.emplace_back(p, p + inSize);
                if (d.onOutput) d.onOutput(d.requests.back(), true);
                fuse_reply_ioctl(req, 65, nullptr, 0);
            } else if (cmd == HIDIOCGINPUT(65) && outSize == 65) {
                if (d.inputAnswers.empty()) {
                    fuse_reply_err(req, ETIMEDOUT);  // the device didn't answer in time
                    return;
                }
                const Bytes answer = std::move(d.inputAnswers.front().bytes);
                d.inputAnswers.pop_front();
                fuse_reply_ioctl(req, static_cast<int>(answer.size()), answer.data(), answer.size());
            } else {
                fuse_reply_err(req, ENOTTY);
            }
        };
        ops.flush = [](fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); };
        ops.release = [](fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); };
        return ops;
    }

    void Loop() {
        const int fd = fuse_session_fd(session_);
        fuse_buf buf{};
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (p[1].revents != 0) break;
            if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
            const int r = fuse_session_receive_buf(session_, &buf);
            if (r == -EINTR || r == -EAGAIN) continue;
            if (r <= 0) break;
            fuse_session_process_buf(session_, &buf);
        }
        std::free(buf.mem);
    }

    fuse_session* session_ = nullptr;
    bool mounted_ = false;
    int stop_ = -1;
    std::thread loop_;
};

}  // namespace ulx::testing
