// Reading the small files and links of a sysfs tree (the kernel's, or a
// made-up one a test or a host points the library at), without ever blocking
// or reading without bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ulx::sysfs {

// The kernel hands out at most a page per attribute; anything longer put
// where an attribute belongs is cut here.
inline constexpr std::size_t kAttributeLimit = 4096;

// The contents of the attribute file at path (relative to the open folder
// dirFd, or AT_FDCWD), at most kAttributeLimit bytes. False, with text empty,
// when it is missing, unreadable or not a regular file: a FIFO or a device
// node where an attribute belongs is never opened.
bool ReadAttribute(int dirFd, const char* path, std::string* text);

// The first line of such a file (up to a line end or a NUL) without
// trailing blanks; "" when unreadable.
std::string ReadLine(int dirFd, const char* path);

// The first line of an attribute's contents (up to a line end or a NUL)
// without trailing blanks. Free of system calls.
std::string FirstLine(std::string_view contents);

// Whether anything exists at path (links followed).
bool Exists(int dirFd, const char* path);

// The target of the symbolic link at path, as written; false when there is
// no link there.
bool ReadLink(int dirFd, const char* path, std::string* target);

}  // namespace ulx::sysfs
