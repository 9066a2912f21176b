// The few file operations the console's own files need (history, presets,
// saved logs), one back end per platform. Paths are UTF-8. Every call returns
// false with a message naming the file on failure and never throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ulxapp::files {

// Creates the folder and any missing parents; true when it exists afterwards.
bool MakeFolders(const std::string& folder, std::string& error);

// Appends text to the end of the file in one write, creating the file when
// absent. Nothing is buffered in the process, so a crash afterwards loses
// nothing that this call wrote.
bool Append(const std::string& path, std::string_view text, std::string& error);

// Size in bytes; -1 when the file does not exist or can't be examined.
long long Size(const std::string& path);

bool Exists(const std::string& path);

// Renames from to to, replacing to if it exists.
bool Rename(const std::string& from, const std::string& to, std::string& error);

// Replaces the file's content as a whole: the text goes to a temporary file
// beside it, which is flushed to the disk and renamed over the file, so a
// reader (or a crash) sees the old content or the new, never a part.
bool WriteWhole(const std::string& path, std::string_view text, std::string& error);

// Reads at most limit bytes from the end of the file (the whole file when it
// is shorter). A missing file gives false with an empty error.
bool ReadTail(const std::string& path, std::size_t limit, std::string& out, std::string& error);

// Reads the whole file, refusing one longer than limit bytes. A missing file
// gives false with an empty error.
bool ReadWhole(const std::string& path, std::size_t limit, std::string& out, std::string& error);

}  // namespace ulxapp::files
