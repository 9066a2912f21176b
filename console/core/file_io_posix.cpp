// The console's file operations through POSIX calls.
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ulxapp::files {

namespace {

// Callers pass errno saved right after the failing call, because later calls such as close may
// change it.
std::string Why(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// Short writes are continued and EINTR is retried. On false, errno still holds the write's error.
bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads from the current offset until the end or until out holds limit bytes.
bool ReadRest(int fd, std::size_t limit, std::string& out) {
    // Each read asks for no more than fits both the 64 KiB buffer and the bytes left below limit,
    // so out never grows past limit.
    char buffer[65536];
    while (out.size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - out.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A read of zero bytes is the end of the file.
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool MakeFolders(const std::string& folder, std::string& error) {
    if (folder.empty()) {
        error = "no folder given";
        return false;
    }
    std::string path;
    std::size_t from = 0;
    // Every prefix ending at a '/' is created in turn, and then the whole path: "/a/b" tries "/a"
    // and then "/a/b". The empty prefix before a leading or doubled slash is skipped.
    while (from <= folder.size()) {
        std::size_t slash = folder.find('/', from);
        if (slash == std::string::npos) slash = folder.size();
        path = folder.substr(0, slash);
        from = slash + 1;
        if (path.empty()) continue;  // the root
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            error = Why(path, errno);
            return false;
        }
    }
    struct stat st {};
    // EEXIST was accepted for every prefix, so this checks that the result is a folder and not a
    // file.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = folder + ": not a folder";
        return false;
    }
    return true;
}

bool Append(const std::string& path, std::string_view text, std::string& error) {
    // With O_APPEND each write lands at the current end of the file, even while others append to
    // it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = Why(path, errno);
        return false;
    }
    const bool ok = WriteAll(fd, text);
    const int writeError = errno;
    ::close(fd);
    if (!ok) error = Why(path, writeError);
    return ok;
}

long long Size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool Rename(const std::string& from, const std::string& to, std::string& error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = Why(from, errno);
    return false;
}

bool WriteWhole(const std::string& path, std::string_view text, std::string& error) {
    // The process id in the temporary name keeps two processes saving the same path from sharing
    // one temporary file.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = Why(temp, errno);
        return false;
    }
    // fsync runs before the rename, so the new name never points at data that has not reached the
    // disk.
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    int failure = errno;
    // A failing close also fails the call, but only the first failure's errno is reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        error = Why(path, failure);
    }
    return ok;
}

namespace {

// A regular file opened for reading, or -1: with an empty error when it does
// not exist. A FIFO or device where a file belongs is refused, not read.
int OpenRegular(const std::string& path, long long& size, std::string& error) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. OpenRegular then refuses it
    // as not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) error = Why(path, errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + ": not a regular file";
        return -1;
    }
    size = static_cast<long long>(st.st_size);
    return fd;
}

}  // namespace

bool ReadTail(const std::string& path, std::size_t limit, std::string& out, std::string& error) {
    out.clear();
    long long size = 0;
    const int fd = OpenRegular(path, size, error);
    if (fd < 0) return false;
    bool ok = true;
    // Only a file longer than limit is seeked into: size 1000 with limit 300 starts reading at
    // offset 700.
    if (static_cast<unsigned long long>(size) > limit) {
        ok = ::lseek(fd, static_cast<off_t>(static_cast<unsigned long long>(size) - limit), SEEK_SET) >= 0;
    }
    // ReadRest stops at limit, so growth after fstat cannot make out longer than limit.
    if (ok) ok = ReadRest(fd, limit, out);
    if (!ok) error = Why(path, errno);
    ::close(fd);
    return ok;
}

bool ReadWhole(const std::string& path, std::size_t limit, std::string& out, std::string& error) {
    out.clear();
    long long size = 0;
    const int fd = OpenRegular(path, size, error);
    if (fd < 0) return false;
    // Read one byte past the limit: the size may have grown since fstat.
    bool ok = ReadRest(fd, limit + 1, out);
    if (!ok) error = Why(path, errno);
    // An extra byte means the file is longer than limit, so nothing is returned as content.
    if (ok && out.size() > limit) {
        ok = false;
        error = path + ": larger than " + std::to_string(limit) + " bytes";
    }
    ::close(fd);
    return ok;
}

}  // namespace ulxapp::files
