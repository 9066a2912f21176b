// Running code that might hang or grow without bound (discovery over a
// hostile fixture tree, say) in a forked child: what it returns comes back
// through a pipe, and a child that doesn't finish in time is killed and
// reaped, so a regression fails the test instead of hanging or exhausting
// the machine.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ulx::testing {

// body's result, or nothing when the child did not end within timeoutMs
// (or died). Outside sanitizer builds the child's address space is capped at
// 1 GiB, so unbounded reading ends in a failed allocation, not the machine's
// memory.
inline std::optional<std::string> RunInChild(const std::function<std::string()>& body, int timeoutMs) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        const rlimit cap{1UL << 30, 1UL << 30};
        ::setrlimit(RLIMIT_AS, &cap);
#endif
        std::string out;
        try {
            out = body();
        } catch (...) {
            ::_exit(3);
        }
        std::size_t sent = 0;
        while (sent < out.size()) {
            const ssize_t n = ::write(fds[1], out.data() + sent, out.size() - sent);
            if (n <= 0) ::_exit(2);
            sent += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else {
            ended = true;  // the child closed its end: it has finished or died
        }
    }
    ::close(fds[0]);
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace ulx::testing
