// The part of reading sysfs files that needs no system call.
#include "sysfs_files.h"

namespace ulx::sysfs {

std::string FirstLine(std::string_view contents) {
    // Attribute text has no NUL; a file that does (a sparse one) ends there.
    std::string_view line = contents.substr(0, contents.find_first_of(std::string_view("\n\0", 2)));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

}  // namespace ulx::sysfs
