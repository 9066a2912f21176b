// Counting the system calls of an operation: strace -c -f attached to this
// process while it runs the operation n times. The process must have no
// other threads doing work meanwhile (run helpers as child processes started
// before the count). A few calls of the attach and detach themselves are
// counted too; over a thousand operations they are below 0.01 per operation.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace ulx::bench {

struct SyscallCount {
    std::string error;  // empty when counted
    double perOperation = 0;
    std::vector<std::pair<std::string, double>> byName;  // calls per operation
};

inline bool Traced() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
    }
    return false;
}

inline SyscallCount CountSyscalls(const std::function<bool()>& operation, int n) {
    SyscallCount result;
    char out[] = "/tmp/ulx-strace-XXXXXX";
    const int outFd = ::mkstemp(out);
    if (outFd < 0) {
        result.error = "no temporary file";
        return result;
    }
    ::close(outFd);
    // Where the Yama module restricts tracing, let the child attach to us.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string self = std::to_string(::getpid());
    const char* argv[] = {"strace", "-f", "-c", "-qq", "-o", out, "-p", self.c_str(), nullptr};
    pid_t strace = -1;
    if (::posix_spawnp(&strace, "strace", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        ::unlink(out);
        result.error = "strace could not be started (is it installed?)";
        return result;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Traced() && std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(strace, &status, WNOHANG) == strace) {
            ::unlink(out);
            result.error = "strace exited without attaching (tracing not permitted here?)";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool ok = Traced();
    for (int i = 0; ok && i < n; ++i) ok = operation();
    ::kill(strace, SIGINT);
    int status = 0;
    ::waitpid(strace, &status, 0);
    if (!ok) {
        ::unlink(out);
        result.error = "strace did not attach, or an operation failed under it";
        return result;
    }

    // strace -c's table: "% time seconds usecs/call calls [errors] syscall".
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.size() < 5 || w[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        const double calls = std::atof(w[3].c_str()) / n;
        if (w.back() == "total") {
            result.perOperation = calls;
        } else {
            result.byName.emplace_back(w.back(), calls);
        }
    }
    ::unlink(out);
    if (result.byName.empty()) result.error = "strace printed no table";
    return result;
}

inline void PrintSyscalls(const char* name, const SyscallCount& c) {
    if (!c.error.empty()) {
        std::printf("  %-22s not counted: %s\n", name, c.error.c_str());
        return;
    }
    std::printf("  %-22s %5.2f per exchange:", name, c.perOperation);
    for (const auto& [call, perOp] : c.byName) {
        if (perOp >= 0.005) std::printf(" %s %.2f", call.c_str(), perOp);
    }
    std::printf("\n");
}

}  // namespace ulx::bench
