// A value that is replaced whole while other threads read it: the port lists
// that discovery rebuilds and the exports hand out.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace ulx {

template <typename T>
class Published {
public:
    using Held = std::shared_ptr<const T>;

    // The value as it stands; null until the first Publish, or after one that
    // found no memory. The holder reads it at leisure: a Publish meanwhile
    // puts a new value in place and leaves this one alone.
    Held Get() const {
        std::lock_guard lock(lock_);
        return value_;
    }

    // Puts value in place. The lock covers the pointer swap only, so the
    // work of building the value, and of freeing the old one, is done
    // outside it. Without memory for the new value, the store becomes null.
    void Publish(T value) noexcept {
        Held fresh;
        try {
            fresh = std::make_shared<const T>(std::move(value));
        } catch (...) {
        }
        Held old;
        {
            std::lock_guard lock(lock_);
            old = std::exchange(value_, std::move(fresh));
        }
    }

private:
    mutable std::mutex lock_;
    Held value_;
};

}  // namespace ulx
