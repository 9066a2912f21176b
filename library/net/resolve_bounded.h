// Name resolution within a time bound. The system resolvers block for as long
// as their own retries take; the lookup runs on a thread of its own, and a
// caller whose bound passes goes on without it (the thread finishes later and
// frees what it found).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace ulx::net_socket {

// Runs lookup() and returns its result, or nothing when timeoutMs passed
// first. Result must be movable; a result left behind is destroyed by the
// lookup's own thread.
template <typename Result>
std::optional<Result> RunBounded(std::function<Result()> lookup, int timeoutMs) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, lookup = std::move(lookup)]() mutable {
            Result r = lookup();
            std::lock_guard lock(shared->mutex);
            shared->result.emplace(std::move(r));
            shared->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;  // no thread to be had: as if the bound had passed
    }
    std::unique_lock lock(shared->mutex);
    shared->done.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                          [&] { return shared->result.has_value(); });
    if (!shared->result) return std::nullopt;
    return std::move(shared->result);
}

}  // namespace ulx::net_socket
