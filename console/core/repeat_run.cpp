/*
 * Collects the statistics of a repeat run and drives the run. RunRepeat calls exchange for n = 1,
 * 2, ..., passes each outcome to RepeatStats::Add and reports progress. Its pauses go through
 * StopSignal::WaitFor, so a Stop from another thread ends the run during a pause or before the
 * next exchange. RepeatStats keeps exact counts and extremes plus a bounded sample, and Latency,
 * Histogram, Text and SummaryJson read from these. StopSignal guards one flag with a mutex and
 * wakes any waiter on Stop.
 */
#include "repeat_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "history.h"
#include "json_text.h"

namespace ulxapp {

void RepeatStats::Add(int code, const std::string& resultName, double ms) {
    // A negative or NaN time counts as 0.
    if (!(ms >= 0)) ms = 0;
    min_ = sent_ == 0 ? ms : std::min(min_, ms);
    max_ = sent_ == 0 ? ms : std::max(max_, ms);
    ++sent_;
    if (samples_.size() < kMaxSamples) {
        samples_.push_back(ms);
    } else {
        // Reservoir sampling: every exchange so far is in the sample with
        // the same chance.
        random_ = random_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The slot is drawn from all sent_ exchanges so far, so the n-th exchange enters the
        // sample with a chance of kMaxSamples/n and replaces a random earlier one.
        const std::uint64_t slot = (random_ >> 11) % static_cast<std::uint64_t>(sent_);
        if (slot < kMaxSamples) samples_[static_cast<std::size_t>(slot)] = ms;
    }
    if (code == 0) {
        ++succeeded_;
    } else {
        ++failures_[resultName];
    }
}

// min and max come from the exact fields, not the sample. For the samples 1, 2, 3, 4 the median is
// 2.5. For p95, n = 10 gives rank (950 + 99) / 100 = 10, the largest value, and n = 1 gives rank
// 1.
std::optional<LatencySummary> RepeatStats::Latency() const {
    if (samples_.empty()) return std::nullopt;
    std::vector<double> sorted = samples_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    LatencySummary s;
    s.min = min_;
    s.max = max_;
    s.median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    // Nearest rank, computed in integers so 95% of 100 is exactly rank 95.
    const std::size_t rank = (95 * n + 99) / 100;
    s.p95 = sorted[std::max<std::size_t>(rank, 1) - 1];
    return s;
}

// The bin edges use the exact minimum and maximum, while the counts come from the sample. With min
// 1, max 3 and 2 bins, width is 1 and the bins are [1,2) and [2,3]. The value 3 computes index 2
// and is clamped into the last bin.
std::vector<HistogramBin> RepeatStats::Histogram(int bins) const {
    std::vector<HistogramBin> out;
    if (samples_.empty() || bins < 1) return out;
    const double from = min_, to = max_;
    if (to <= from) {
        out.push_back({from, to, static_cast<int>(samples_.size())});
        return out;
    }
    const double width = (to - from) / bins;
    for (int b = 0; b < bins; ++b) out.push_back({from + b * width, b + 1 == bins ? to : from + (b + 1) * width, 0});
    for (double v : samples_) {
        auto b = static_cast<int>((v - from) / width);
        ++out[static_cast<std::size_t>(std::clamp(b, 0, bins - 1))].count;
    }
    return out;
}

std::string RepeatStats::Text() const {
    // Failure names come out sorted, because failures_ is a std::map.
    const int failed = Sent() - Succeeded();
    std::string text = "sent " + std::to_string(Sent()) + ", succeeded " + std::to_string(Succeeded()) + ", failed " +
                       std::to_string(failed);
    if (!failures_.empty()) {
        text += " (";
        bool first = true;
        for (const auto& [name, count] : failures_) {
            if (!first) text += ", ";
            text += name + " " + std::to_string(count);
            first = false;
        }
        text += ")";
    }
    if (const auto l = Latency()) {
        text += "\nms: min " + MsText(l->min) + ", median " + MsText(l->median) + ", p95 " + MsText(l->p95) +
                ", max " + MsText(l->max);
    }
    return text;
}

std::string RepeatStats::SummaryJson() const {
    std::string json = "{\"summary\":{\"count\":" + std::to_string(Sent()) + ",\"ok\":" + std::to_string(Succeeded()) +
                       ",\"failures\":{";
    bool first = true;
    for (const auto& [name, count] : failures_) {
        if (!first) json += ',';
        json += JsonQuote(name) + ":" + std::to_string(count);
        first = false;
    }
    json += "},\"ms\":";
    if (const auto l = Latency()) {
        json += "{\"min\":" + MsText(l->min) + ",\"median\":" + MsText(l->median) + ",\"p95\":" + MsText(l->p95) +
                ",\"max\":" + MsText(l->max) + "}";
    } else {
        // Before the first exchange there is no latency, so ms is written as null.
        json += "null";
    }
    return json + "}}";
}

void StopSignal::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool StopSignal::Stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

// A zero or negative ms returns the flag without waiting. The predicate covers spurious wake-ups,
// and the result is true when stopped within the time.
bool StopSignal::WaitFor(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ms <= 0) return stopped_;
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
}

void StopSignal::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = false;
}

RepeatStats RunRepeat(const RepeatSettings& settings, const std::function<ExchangeOutcome(int n)>& exchange,
                      StopSignal& stop, const std::function<void(int n, const RepeatStats& soFar)>& progress) {
    RepeatStats stats;
    // A count of 0 or less runs until stopped. Stop is checked before each exchange, so an
    // exchange already under way finishes and is counted. There is no pause after the last
    // exchange.
    for (int n = 1; settings.count <= 0 || n <= settings.count; ++n) {
        if (stop.Stopped()) break;
        const ExchangeOutcome outcome = exchange(n);
        stats.Add(outcome.code, outcome.result, outcome.ms);
        if (progress) progress(n, stats);
        const bool last = settings.count > 0 && n == settings.count;
        if (!last && stop.WaitFor(settings.intervalMs)) break;
        // Ending here at the largest int keeps ++n from overflowing.
        if (n == 2147483647) break;  // until stopped, but not past int
    }
    return stats;
}

}  // namespace ulxapp
