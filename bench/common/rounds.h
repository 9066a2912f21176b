// Interleaved rounds for the benchmarks: every variant runs one block per
// round, in an order that rotates from round to round, so whatever else the
// machine is doing lands on all of them alike. Results are medians over the
// rounds with their spread, and ratios are taken round by round, so one noisy
// pass can't flip the verdict.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ulx::bench {

inline double ProcessCpuNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The value at fraction p (0..1) of the sorted values, interpolated.
inline double Quantile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = p * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(at);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// A median with the quartiles around it.
struct Spread {
    double median = 0, low = 0, high = 0;
};
inline Spread SpreadOf(const std::vector<double>& v) {
    return {Quantile(v, 0.5), Quantile(v, 0.25), Quantile(v, 0.75)};
}

struct Variant {
    Variant() = default;
    Variant(std::string n, std::function<bool()> f) : name(std::move(n)), once(std::move(f)) {}

    std::string name;
    std::function<bool()> once;  // one operation; false when it failed
    // Per round: the median wall time of one operation and the process CPU
    // time per operation, in nanoseconds.
    std::vector<double> roundMedianNs;
    std::vector<double> roundCpuNs;
    std::vector<double> allNs;
    int failures = 0;
};

// Runs rounds x block operations of every variant (after one block each to
// warm up). Stops early after a variant fails a whole block.
inline bool RunRounds(std::vector<Variant>& variants, int rounds, int block) {
    const auto runBlock = [block](Variant& v, bool keep) {
        std::vector<double> ns;
        ns.reserve(static_cast<std::size_t>(block));
        const double cpu0 = ProcessCpuNs();
        int failed = 0;
        for (int i = 0; i < block; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = v.once();
            const auto t1 = std::chrono::steady_clock::now();
            ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
            if (!ok) ++failed;
        }
        const double cpu = (ProcessCpuNs() - cpu0) / block;
        v.failures += failed;
        if (keep) {
            v.roundMedianNs.push_back(Quantile(ns, 0.5));
            v.roundCpuNs.push_back(cpu);
            v.allNs.insert(v.allNs.end(), ns.begin(), ns.end());
        }
        return failed < block;
    };
    for (auto& v : variants) {
        if (!runBlock(v, false)) return false;
    }
    const std::size_t n = variants.size();
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < n; ++k) {
            if (!runBlock(variants[(k + static_cast<std::size_t>(r)) % n], true)) return false;
        }
    }
    return true;
}

// Round-by-round ratios of a to b.
inline std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
    return r;
}

// One line per variant: median over rounds (quartiles), p99 of every
// operation, CPU per operation, failures.
inline void PrintTable(const std::vector<Variant>& variants, const char* unit, double scale) {
    std::printf("  %-22s %26s %10s %26s %7s\n", "", (std::string("median ") + unit + " [q1-q3]").c_str(),
                (std::string("p99 ") + unit).c_str(), (std::string("CPU ") + unit + " [q1-q3]").c_str(),
                "failed");
    for (const auto& v : variants) {
        const Spread wall = SpreadOf(v.roundMedianNs), cpu = SpreadOf(v.roundCpuNs);
        char wallText[64], cpuText[64];
        std::snprintf(wallText, sizeof wallText, "%.1f [%.1f-%.1f]", wall.median / scale, wall.low / scale,
                      wall.high / scale);
        std::snprintf(cpuText, sizeof cpuText, "%.2f [%.2f-%.2f]", cpu.median / scale, cpu.low / scale,
                      cpu.high / scale);
        std::printf("  %-22s %26s %10.1f %26s %7d\n", v.name.c_str(), wallText,
                    Quantile(v.allNs, 0.99) / scale, cpuText, v.failures);
    }
}

// "name: median 1.03x [1.01-1.05] over N rounds".
inline Spread PrintRatio(const char* what, const std::vector<double>& ratios) {
    const Spread s = SpreadOf(ratios);
    std::printf("  %-40s %.3fx [%.3f-%.3f] (min %.3f, max %.3f, %zu rounds)\n", what, s.median, s.low, s.high,
                Quantile(ratios, 0), Quantile(ratios, 1), ratios.size());
    return s;
}

}  // namespace ulx::bench
