// The console's file operations through the Win32 file calls, with wide names.
#include "file_io.h"

#include <windows.h>

#include <algorithm>

#include "wide_text_win32.h"

namespace ulxapp::files {

namespace {

// Builds "path: message" from a Win32 error code. FormatMessageW allocates the text itself when
// asked with FORMAT_MESSAGE_ALLOCATE_BUFFER, so it is released with LocalFree. When the system has
// no text for the code, the message falls back to "error " and the number.
std::string Why(const std::string& path, DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // n is the length in wide characters without the terminator, so the copy never includes it.
    std::wstring message = n != 0 && text != nullptr ? std::wstring(text, n) : L"error " + std::to_wstring(error);
    if (text != nullptr) LocalFree(text);
    // System messages end in a period and a line break; trimming them lets the text follow "path:
    // " as one clause.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
        message.pop_back();
    }
    return path + ": " + Utf8FromWide(message);
}

// WriteFile may write fewer bytes than asked, so the loop drops what was written and goes on until
// the view is empty. Each call asks for at most 1 MiB, which keeps the count within a DWORD even
// for a view larger than 4 GiB.
bool WriteAll(HANDLE file, std::string_view text) {
    while (!text.empty()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, text.data(), want, &written, nullptr)) return false;
        text.remove_prefix(written);
    }
    return true;
}

// Appends to out until out.size() reaches limit or a read returns zero bytes at the end of the
// file. limit counts the whole of out, including anything already in it. For limit 100000 and an
// empty out: one read of 65536, then one of 34464.
bool ReadRest(HANDLE file, std::size_t limit, std::string& out) {
    char buffer[65536];
    while (out.size() < limit) {
        const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, limit - out.size()));
        DWORD got = 0;
        if (!ReadFile(file, buffer, want, &got, nullptr)) return false;
        if (got == 0) break;
        out.append(buffer, got);
    }
    return true;
}

// On success the handle refers to a disk file opened for reading. Sharing read, write and delete
// lets another process keep appending to the file, or rename it, while it is read. When the file
// or its folder does not exist, missing is set and error is left as it was.
HANDLE OpenForReading(const std::string& path, std::string& error, bool& missing) {
    missing = false;
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
        if (!missing) error = Why(path, e);
        return file;
    }
    // Pipes, consoles and other non-disk handles are refused and closed here, so callers only ever
    // seek and size real files.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        error = path + ": not a regular file";
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

}  // namespace

// Creates each prefix of folder that ends at a slash or backslash, in turn. Already-existing
// prefixes are accepted. For "C:\a\b" the prefixes are "C:" (skipped), "C:\a", then "C:\a\b".
bool MakeFolders(const std::string& folder, std::string& error) {
    if (folder.empty()) {
        error = "no folder given";
        return false;
    }
    std::size_t from = 0;
    while (from <= folder.size()) {
        std::size_t sep = folder.find_first_of("/\\", from);
        if (sep == std::string::npos) sep = folder.size();
        const std::string path = folder.substr(0, sep);
        from = sep + 1;
        // "", "C:" and the "\\server\share" head of a UNC path are not made.
        const bool uncHead = path.rfind("\\\\", 0) == 0 && std::count(path.begin(), path.end(), '\\') < 4;
        if (path.empty() || path.back() == ':' || uncHead) continue;
        if (!CreateDirectoryW(WideFromUtf8(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = Why(path, GetLastError());
            return false;
        }
    }
    // CreateDirectoryW also reports ERROR_ALREADY_EXISTS when a plain file has that name. This
    // check turns that case into an error.
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = folder + ": not a folder";
        return false;
    }
    return true;
}

bool Append(const std::string& path, std::string_view text, std::string& error) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end,
    // also with another process appending to the same file.
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // OPEN_ALWAYS has already created a missing file, so a failure here is a real error and not
    // absence.
    if (file == INVALID_HANDLE_VALUE) {
        error = Why(path, GetLastError());
        return false;
    }
    const bool ok = WriteAll(file, text);
    // Read before CloseHandle, which may change the last error.
    const DWORD failure = GetLastError();
    CloseHandle(file);
    if (!ok) error = Why(path, failure);
    return ok;
}

// Returns -1 when the attributes cannot be read, for example for a missing path. Otherwise the
// size is the high and low halves joined into 64 bits.
long long Size(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    return static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// Any readable attributes count, so a folder exists here just as a file does.
bool Exists(const std::string& path) {
    return GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// An existing target is replaced. The error message names the source path.
bool Rename(const std::string& from, const std::string& to, std::string& error) {
    if (MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    error = Why(from, GetLastError());
    return false;
}

// The text goes to "<path>.tmp<pid>", is flushed to disk, and only then is renamed over path with
// write-through. A reader therefore sees either the old content or the complete new content. The
// process id keeps two processes from writing the same temporary file.
bool WriteWhole(const std::string& path, std::string_view text, std::string& error) {
    const std::string temp = path + ".tmp" + std::to_string(GetCurrentProcessId());
    const std::wstring wideTemp = WideFromUtf8(temp);
    HANDLE file = CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = Why(temp, GetLastError());
        return false;
    }
    bool ok = WriteAll(file, text) && FlushFileBuffers(file);
    DWORD failure = GetLastError();
    CloseHandle(file);
    if (ok && !MoveFileExW(wideTemp.c_str(), WideFromUtf8(path).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        failure = GetLastError();
    }
    // On any failure after the temporary file exists, it is deleted, and the message names the
    // final path.
    if (!ok) {
        DeleteFileW(wideTemp.c_str());
        error = Why(path, failure);
    }
    return ok;
}

// When the file is larger than limit, reading starts limit bytes before its end. For a 1000-byte
// file and limit 1, the seek goes to offset 999 and out receives only the last byte.
bool ReadTail(const std::string& path, std::size_t limit, std::string& out, std::string& error) {
    out.clear();
    bool missing = false;
    HANDLE file = OpenForReading(path, error, missing);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size);
    if (ok && static_cast<unsigned long long>(size.QuadPart) > limit) {
        LARGE_INTEGER at{};
        at.QuadPart = size.QuadPart - static_cast<LONGLONG>(limit);
        ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    }
    if (ok) ok = ReadRest(file, limit, out);
    if (!ok) error = Why(path, GetLastError());
    CloseHandle(file);
    return ok;
}

bool ReadWhole(const std::string& path, std::size_t limit, std::string& out, std::string& error) {
    out.clear();
    bool missing = false;
    HANDLE file = OpenForReading(path, error, missing);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Asking for one byte past limit shows that the file is too large without trusting its
    // reported size. In that case out holds limit + 1 bytes when false is returned.
    bool ok = ReadRest(file, limit + 1, out);
    if (!ok) error = Why(path, GetLastError());
    if (ok && out.size() > limit) {
        ok = false;
        error = path + ": larger than " + std::to_string(limit) + " bytes";
    }
    CloseHandle(file);
    return ok;
}

}  // namespace ulxapp::files
