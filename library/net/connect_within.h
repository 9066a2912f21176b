// Connecting within a time bound, for both socket back ends. The system
// resolvers block for as long as their own retries take; a name lookup runs
// on a thread of its own, and a caller whose bound passes goes on without it
// (the thread finishes later and frees what it found).
#pragma once

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "socket_device.h"

namespace ulx::net_socket {

using Clock = std::chrono::steady_clock;

// Milliseconds until deadline, rounded up, for poll: 0 once it has passed.
inline int MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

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

// What a lookup found: status 0 and the system's address chain (freed with
// the last copy), or the resolver's error status.
template <typename AddressInfo>
struct AddressList {
    int status = 0;
    std::shared_ptr<AddressInfo> list;
};

// Resolves host and connects to the first of its addresses that takes the
// connection, all within timeoutMs. lookup(name, service, numericOnly)
// returns an AddressList;
// an address literal is looked up at once, only a name on its own thread.
// connectOne(address, deadline, handle) tries one address: 0 or an Error.
template <typename Lookup, typename ConnectOne>
int ConnectWithin(const char* host, std::uint16_t port, int timeoutMs, Lookup lookup,
                  ConnectOne connectOne, Handle* handle) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string name(host), service = std::to_string(port);
    using List = decltype(lookup(name, service, true));
    auto found = std::make_optional(lookup(name, service, true));
    if (found->status != 0) {
        found = RunBounded<List>([lookup, name, service] { return lookup(name, service, false); },
                                 MillisLeft(deadline));
        if (!found) return kTimedOut;
        if (found->status != 0) return kUnresolved;
    }
    int result = kUnresolved;
    for (auto* address = found->list.get(); address != nullptr; address = address->ai_next) {
        result = connectOne(address, deadline, handle);
        if (result == 0 || result == kTimedOut) break;
    }
    return result;
}

}  // namespace ulx::net_socket
