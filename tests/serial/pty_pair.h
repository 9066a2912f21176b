// A pseudo-terminal standing in for a serial device: the library opens the
// slave by its path, the test plays the device on the master. Ptys have no
// UART: speed and flow control settings are kept but do nothing, and the
// slave's line discipline still applies its input and output processing.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scoped_env.h"

namespace ulx::testing {

// One thing the device does, afterMs after the step before it.
struct Step {
    int afterMs = 0;
    std::vector<std::uint8_t> bytes;
    bool hangUp = false;
};

inline std::vector<std::uint8_t> Pattern(int n, int seed = 0) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 3 + seed);
    return v;
}

inline std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

class PtyPair {
public:
    PtyPair() {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        path_ = name;
        // The test's own slave descriptor keeps the line up between opens and
        // lets the test look at the slave's settings and input queue.
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    }
    ~PtyPair() {
        Join();
        HangUp();
        if (slave_ >= 0) ::close(slave_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& SlavePath() const { return path_; }
    int Slave() const { return slave_; }
    int Master() const { return master_; }

    void Send(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size() && master_ >= 0) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                return;
            }
        }
    }

    void HangUp() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    // Waits until the slave has at least n bytes waiting; false after timeoutMs.
    bool WaitInput(int n, int timeoutMs = 3000) const {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            int waiting = 0;
            if (::ioctl(slave_, FIONREAD, &waiting) == 0 && waiting >= n) return true;
            if (ElapsedMs(start) > timeoutMs) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    int InputWaiting() const {
        int waiting = -1;
        ::ioctl(slave_, FIONREAD, &waiting);
        return waiting;
    }

    // Up to n bytes from the master (what the library wrote), within timeoutMs.
    std::vector<std::uint8_t> Receive(std::size_t n, int timeoutMs = 3000) {
        std::vector<std::uint8_t> got;
        const auto start = std::chrono::steady_clock::now();
        while (got.size() < n) {
            const int left = timeoutMs - static_cast<int>(ElapsedMs(start));
            if (left <= 0 || master_ < 0) break;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) break;
            std::uint8_t buf[4096];
            const std::size_t want = std::min(sizeof buf, n - got.size());
            const ssize_t r = ::read(master_, buf, want);
            if (r <= 0) break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

    // One request frame from the master, its length told by its first bytes.
    std::vector<std::uint8_t> ReceiveFrame(int timeoutMs = 3000) {
        std::vector<std::uint8_t> frame = Receive(1, timeoutMs);
        if (frame.empty()) return frame;
        std::size_t total = frame[0] + 1u;
        if (frame[0] < 2) {
            const auto second = Receive(1, timeoutMs);
            if (second.empty()) return frame;
            frame.push_back(second[0]);
            total = frame[0] * 256u + frame[1] + 1u;
        }
        const auto rest = Receive(total - frame.size(), timeoutMs);
        frame.insert(frame.end(), rest.begin(), rest.end());
        return frame;
    }

    // Plays the steps on a thread, timed from now (each step's time is kept
    // against the start, so a late step doesn't push the ones after it).
    void Play(std::vector<Step> steps) { Start(std::move(steps), false); }
    // Waits for one request frame first, keeps it, then plays the steps.
    void Answer(std::vector<Step> steps) { Start(std::move(steps), true); }

    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    // The request Answer took in (after Join).
    const std::vector<std::uint8_t>& Request() const { return request_; }

private:
    void Start(std::vector<Step> steps, bool answer) {
        Join();
        thread_ = std::thread([this, steps = std::move(steps), answer] {
            if (answer) request_ = ReceiveFrame();
            auto at = std::chrono::steady_clock::now();
            for (const Step& s : steps) {
                at += std::chrono::milliseconds(s.afterMs);
                std::this_thread::sleep_until(at);
                if (s.hangUp) {
                    HangUp();
                } else {
                    Send(s.bytes);
                }
            }
        });
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::thread thread_;
    std::vector<std::uint8_t> request_;
};

}  // namespace ulx::testing
