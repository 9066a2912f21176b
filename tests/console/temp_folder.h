// A fresh folder under the system's temporary folder for one test, removed
// with everything in it at the end of the scope.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ulxapp::testing {

class TempFolder {
public:
    // The name joins a steady-clock tick count with a per-process atomic counter, so two folders
    // made in the same tick, even on different threads, still get different names;
    // create_directories throws if the folder cannot be made.
    TempFolder() {
        static std::atomic<int> serial{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::temp_directory_path() /
                ("ulxconsole-" + std::to_string(stamp) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        // Errors are swallowed so the destructor never throws; a folder that cannot be removed is
        // left behind.
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Paths come back as UTF-8 in a std::string; Read and Write turn them back with u8path, so
    // non-ASCII names survive the round trip.
    std::string Path() const { return Utf8(path_); }
    std::string File(const std::string& name) const { return Utf8(path_ / name); }

    // Reads the whole file byte for byte in binary mode; a file that cannot be opened gives an
    // empty string.
    static std::string Read(const std::string& path) {
        std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Truncates any earlier content; a failure to open or write is not reported.
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
        out << text;
    }

private:
    static std::string Utf8(const std::filesystem::path& p) {
        const std::u8string text = p.u8string();
        return std::string(text.begin(), text.end());
    }

    std::filesystem::path path_;
};

}  // namespace ulxapp::testing
