// Runs a fuzz target without libFuzzer: every file named on the command line
// (a folder stands for the files in it), then a fixed number of pseudo-random
// inputs from a fixed seed, so the same inputs run under every compiler and in
// the sanitizer build. Half of the random inputs are the given files with a
// few bytes changed, cut or extended, which reaches deeper than pure noise.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// The files of a folder in name order (so every run is the same), or the one file.
std::vector<std::filesystem::path> FilesOf(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
            if (e.is_regular_file()) files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(path);
    }
    return files;
}

Bytes Mutate(Bytes input, std::mt19937& rng) {
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
        switch (rng() % 4) {
            case 0:
            case 1:
                if (!input.empty()) input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
                break;
            case 2:
                if (!input.empty()) input.resize(rng() % input.size());
                break;
            default:
                for (int n = static_cast<int>(rng() % 16); n > 0; --n) {
                    input.push_back(static_cast<std::uint8_t>(rng()));
                }
                break;
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    int iterations = 20000;
    std::vector<Bytes> given;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--iterations=", 0) == 0) {
            iterations = std::atoi(arg.c_str() + 13);
            continue;
        }
        const auto files = FilesOf(arg);
        if (files.empty() || !std::filesystem::exists(files.front())) {
            std::fprintf(stderr, "no input at %s\n", arg.c_str());
            return 2;
        }
        for (const auto& f : files) {
            given.push_back(ReadFile(f));
            LLVMFuzzerTestOneInput(given.back().data(), given.back().size());
        }
    }
    std::mt19937 rng(12345);
    for (int i = 0; i < iterations; ++i) {
        Bytes bytes;
        if (!given.empty() && (i & 1)) {
            bytes = Mutate(given[rng() % given.size()], rng);
        } else {
            bytes.resize(rng() % 600);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        }
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu given and %d generated inputs ran\n", given.size(), iterations);
    return 0;
}
