// The hidraw system calls themselves.
#include "hid_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace ulx::hid_device {

namespace {

// Passes each call straight to its system call and turns a failure into -errno, reading errno
// right after that call before anything else can change it.
class SystemFiles final : public Files {
public:
    int Open(const char* path, int flags) override {
        const int fd = ::open(path, flags);
        return fd >= 0 ? fd : -errno;
    }
    long Read(int fd, void* buffer, std::size_t count) override {
        const ssize_t n = ::read(fd, buffer, count);
        return n >= 0 ? static_cast<long>(n) : -errno;
    }
    long Write(int fd, const void* buffer, std::size_t count) override {
        const ssize_t n = ::write(fd, buffer, count);
        return n >= 0 ? static_cast<long>(n) : -errno;
    }
    int Poll(int fd, short events, short* revents, int timeout) override {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, timeout);
        // On failure *revents is left as it was; on a timeout poll returns 0 and revents stays 0.
        if (n < 0) return -errno;
        *revents = p.revents;
        return n;
    }
    int Ioctl(int fd, unsigned long request, void* argument) override {
        const int r = ::ioctl(fd, request, argument);
        return r >= 0 ? r : -errno;
    }
    int Close(int fd) override { return ::close(fd) == 0 ? 0 : -errno; }
};

// A function-local static is built on its first call, so Current() has a layer even before other
// statics are initialised.
SystemFiles& System() {
    static SystemFiles files;
    return files;
}

// Null means the system layer is in use; a plain pointer with no locking.
Files* installed = nullptr;

}  // namespace

Files& Current() { return installed != nullptr ? *installed : System(); }

// Handing back the replaced layer lets a test put it back when it is done.
Files* Install(Files* files) {
    Files* previous = installed;
    installed = files;
    return previous;
}

}  // namespace ulx::hid_device
