// The device files of HID readers: every system call that the HID back end
// makes on a hidraw node goes through this one small layer, so that tests can
// stand a scripted device in for the kernel.
#pragma once

#include <cstddef>

namespace ulx::hid_device {

// Each call returns what the system call returns on success, or -errno on
// failure (never -1 with errno), so callers and fakes need no global state.
class Files {
public:
    virtual ~Files() = default;

    // open(2): a file descriptor.
    virtual int Open(const char* path, int flags) = 0;
    // read(2) and write(2): a byte count.
    virtual long Read(int fd, void* buffer, std::size_t count) = 0;
    virtual long Write(int fd, const void* buffer, std::size_t count) = 0;
    // poll(2) on one descriptor: 0 when the timeout ran out, 1 with the
    // returned events stored in *revents. timeout in milliseconds, -1 forever.
    virtual int Poll(int fd, short events, short* revents, int timeout) = 0;
    // ioctl(2) with a pointer argument.
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    // close(2).
    virtual int Close(int fd) = 0;
};

// The layer in use: the system's, unless a test installed its own.
Files& Current();

// Puts files in place of the system's layer (nullptr restores the system's)
// and returns the layer it replaced. Not for use while a call is under way.
Files* Install(Files* files);

}  // namespace ulx::hid_device
