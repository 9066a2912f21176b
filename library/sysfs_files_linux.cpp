// sysfs files through the *at system calls.
#include "sysfs_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace ulx::sysfs {

bool ReadAttribute(int dirFd, const char* path, std::string* text) {
    text->clear();
    // Look before opening: opening a FIFO waits for a writer, and opening a
    // device can have effects of its own (a serial line raises its modem
    // lines), so only a regular file is opened at all.
    struct stat st {};
    if (::fstatat(dirFd, path, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
    // Non-blocking all the same, should the file have been swapped since.
    const int fd = ::openat(dirFd, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[kAttributeLimit];
    ssize_t got;
    do {
        got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got < 0) return false;
    text->assign(buffer, static_cast<std::size_t>(got));
    return true;
}

std::string ReadLine(int dirFd, const char* path) {
    std::string text;
    if (!ReadAttribute(dirFd, path, &text)) return "";
    return FirstLine(text);
}

bool Exists(int dirFd, const char* path) {
    return ::faccessat(dirFd, path, F_OK, 0) == 0;
}

bool ReadLink(int dirFd, const char* path, std::string* target) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlinkat(dirFd, path, buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
    target->assign(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace ulx::sysfs
