// Repeat runs: one request sent a given number of times (or until stopped)
// with a pause between exchanges, and the statistics of the run. Shared by
// the console's repeat panel and `ulxreader exec --repeat`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ulxapp {

struct LatencySummary {
    double min = 0;
    double median = 0;  // the mean of the two middle values for an even count
    double p95 = 0;     // nearest rank: the smallest value at or above 95% of them
    double max = 0;
};

struct HistogramBin {
    double from = 0;  // ms, inclusive
    double to = 0;    // ms, exclusive but for the last bin
    int count = 0;
};

// What a repeat run has seen so far. Latency covers every exchange sent,
// failures included (a timeout is a latency worth seeing). Counts, minimum and
// maximum are exact; beyond kMaxSamples exchanges the median, p95 and
// histogram come from a uniform sample of kMaxSamples of them, so a run left
// going for days holds bounded memory.
class RepeatStats {
public:
    static constexpr std::size_t kMaxSamples = 1000000;

    void Add(int code, const std::string& resultName, double ms);

    int Sent() const { return sent_; }
    int Succeeded() const { return succeeded_; }
    // Failed exchanges by result name.
    const std::map<std::string, int>& Failures() const { return failures_; }
    std::optional<LatencySummary> Latency() const;  // nothing before the first exchange
    // Equal-width bins from the fastest to the slowest exchange; one bin when
    // they are all alike, none before the first exchange.
    std::vector<HistogramBin> Histogram(int bins = 10) const;

    // "sent 100, succeeded 90, failed 10 (ERR_CRCERR 10)" and a line
    // "ms: min 0.412, median 0.503, p95 0.801, max 1.204".
    std::string Text() const;
    // {"summary":{"count":100,"ok":90,"failures":{"ERR_CRCERR":10},
    //  "ms":{"min":0.412,"median":0.503,"p95":0.801,"max":1.204}}}
    std::string SummaryJson() const;

private:
    std::vector<double> samples_;
    int sent_ = 0;
    double min_ = 0;
    double max_ = 0;
    std::uint64_t random_ = 0x9E3779B97F4A7C15ULL;  // for the sample beyond kMaxSamples
    int succeeded_ = 0;
    std::map<std::string, int> failures_;
};

// Lets another thread end a run, also in the middle of a pause.
class StopSignal {
public:
    void Stop();
    bool Stopped() const;
    // Waits up to ms milliseconds; true at once when stopped meanwhile.
    bool WaitFor(int ms);
    void Reset();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
};

struct RepeatSettings {
    int count = 1;       // exchanges to send; 0 runs until stopped
    int intervalMs = 0;  // pause after each exchange but the last
};

struct ExchangeOutcome {
    int code = 0;
    std::string result;  // the result's name
    double ms = 0;
};

// Sends exchange n = 1, 2, ... until the count is reached or stop is
// signalled (an exchange under way is finished first), adds each outcome to
// the statistics and calls progress after it. Runs on the caller's thread.
RepeatStats RunRepeat(const RepeatSettings& settings, const std::function<ExchangeOutcome(int n)>& exchange,
                      StopSignal& stop,
                      const std::function<void(int n, const RepeatStats& soFar)>& progress = {});

}  // namespace ulxapp
