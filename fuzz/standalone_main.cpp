// Runs a fuzz target without libFuzzer: over the files named on the command
// line, then over a fixed number of pseudo-random inputs from a fixed seed,
// so the same inputs run under every compiler and in the sanitizer build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    int iterations = 20000;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--iterations=", 0) == 0) {
            iterations = std::atoi(arg.c_str() + 13);
            continue;
        }
        std::ifstream in(arg, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::mt19937 rng(12345);
    for (int i = 0; i < iterations; ++i) {
        std::vector<std::uint8_t> bytes(rng() % 600);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        // Steer half the inputs to plausible length fields so the deep paths run.
        if (bytes.size() > 4 && (i & 1)) {
            bytes[2] = static_cast<std::uint8_t>(rng() % 2);
        }
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%d random inputs ran\n", iterations);
    return 0;
}
