// A child process for tests and benchmarks: argv and environment in, stdout
// through a pipe (read line by line or to the end), stderr into a temporary
// file or into the same pipe. Every wait is bounded. The destructor kills and reaps a
// child that is still running, so a failing test leaves nothing behind.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ulx::testing {

class Subprocess {
public:
    // env: name -> value to set, or nullopt to remove the variable.
    using EnvChanges = std::map<std::string, std::optional<std::string>>;

    struct Options {
        EnvChanges env;  // changes to the test's own environment
        // When set, the child's whole environment instead (env is then unused).
        std::optional<std::vector<std::string>> environment;
        std::string workingFolder;  // empty: the test's own
        bool stderrToStdout = false;
    };

    explicit Subprocess(const std::vector<std::string>& argv, const EnvChanges& env = {})
        : Subprocess(argv, Options{env, std::nullopt, {}, false}) {}

    Subprocess(const std::vector<std::string>& argv, const Options& options) {
        char errPath[] = "/tmp/ulx-subprocess-XXXXXX";
        const int errFd = mkstemp(errPath);
        if (errFd < 0) return;
        errPath_ = errPath;
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(errFd);
            return;
        }

        std::vector<std::string> envText;
        if (options.environment) {
            envText = *options.environment;
        } else {
            for (char** e = environ; *e != nullptr; ++e) {
                const std::string entry = *e;
                const std::string name = entry.substr(0, entry.find('='));
                if (options.env.count(name) == 0) envText.push_back(entry);
            }
            for (const auto& [name, value] : options.env) {
                if (value) envText.push_back(name + "=" + *value);
            }
        }
        std::vector<char*> argp, envp;
        for (const auto& a : argv) argp.push_back(const_cast<char*>(a.c_str()));
        argp.push_back(nullptr);
        for (const auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(options.stderrToStdout ? out[1] : errFd, 2);
            if (!options.workingFolder.empty() && chdir(options.workingFolder.c_str()) != 0) _exit(126);
            // Leave the test's blocked signals behind.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(argp[0], argp.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        close(errFd);
        out_ = out[0];
        if (pid_ < 0) {
            close(out_);
            out_ = -1;
        }
    }

    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    ~Subprocess() {
        if (running()) {
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (out_ >= 0) close(out_);
        if (!errPath_.empty()) unlink(errPath_.c_str());
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !status_; }
    // After a successful wait: true when the child exited rather than being
    // ended by a signal.
    bool ExitedNormally() const { return exitedNormally_; }

    // The next line of stdout without its newline; false at end of file or
    // when none is complete within timeoutMs.
    bool ReadLine(std::string& line, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            const std::size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return true;
            }
            if (!Pump(deadline)) return false;
        }
    }

    // Reads stdout to its end and waits for the exit, both within timeoutMs.
    // The exit status (128 + signal number for a signal), or nullopt if the
    // child is still running at the deadline.
    std::optional<int> Finish(int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out_ >= 0 && Pump(deadline)) {
        }
        return WaitUntil(deadline);
    }

    // Waits for the exit without reading stdout.
    std::optional<int> Wait(int timeoutMs) {
        return WaitUntil(Clock::now() + std::chrono::milliseconds(timeoutMs));
    }

    void Signal(int sig) {
        if (running()) kill(pid_, sig);
    }

    // Stdout read so far and not yet returned by ReadLine.
    const std::string& Stdout() const { return pending_; }

    std::string Stderr() const {
        std::ifstream in(errPath_);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // CPU time (user + system) the child has used so far, in milliseconds.
    std::optional<double> CpuMs() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) return std::nullopt;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    using Clock = std::chrono::steady_clock;

    // Reads what stdout has until the deadline; false at end of file or deadline.
    bool Pump(Clock::time_point deadline) {
        if (out_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) return false;
        pollfd p{out_, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) return true;
        if (r <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) return true;
        close(out_);
        out_ = -1;
        return false;
    }

    std::optional<int> WaitUntil(Clock::time_point deadline) {
        if (status_) return status_;
        if (pid_ <= 0) return std::nullopt;
        while (true) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exitedNormally_ = WIFEXITED(status);
                status_ = exitedNormally_ ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            if (r < 0 && errno != EINTR) return std::nullopt;
            if (Clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string errPath_;
    std::string pending_;
    std::optional<int> status_;
    bool exitedNormally_ = false;
};

}  // namespace ulx::testing
