// ser2net in front of simulated readers, for the tests and the benchmark:
// one simulator per accepter (ser2net opens a device afresh for each
// connection, and a second accepter on the same device would find it busy),
// a generated configuration on free loopback ports, and every process stopped
// by its id when the session ends, also when a test fails.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"
#include "subprocess.h"

namespace ulx::testing {

inline constexpr char kSer2net[] = "/usr/sbin/ser2net";

inline bool Ser2netInstalled() { return ::access(kSer2net, X_OK) == 0; }

// A loopback port that was free a moment ago.
inline int FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(s);
    return port;
}

// Whether something listens on 127.0.0.1:port, read from the kernel's table
// rather than by connecting (a connection would make ser2net open the device).
inline bool Listening(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char want[16];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == want && state == "0A") return true;
    }
    return false;
}

class Ser2netSession {
public:
    struct Accepter {
        std::string kind;  // "telnet(rfc2217),tcp" or "tcp"
        int port = 0;
        SimProcess sim;
    };

    // kinds: one accepter per entry; simArgs go to every simulator.
    Ser2netSession(const std::vector<std::string>& kinds, const std::vector<std::string>& simArgs,
                   const std::string& folder) {
        std::ostringstream yaml;
        int n = 0;
        for (const std::string& kind : kinds) {
            Accepter a;
            a.kind = kind;
            a.port = FreeLoopbackPort();
            a.sim = StartSim(simArgs);
            // Only a pseudo-terminal of our own simulator may ever be named.
            if (!a.sim.up() || a.sim.path.rfind("/dev/pts/", 0) != 0 || a.port == 0) {
                error_ = "simulator did not start: " + a.sim.path;
                return;
            }
            yaml << "connection: &c" << n++ << "\n"
                 << "  accepter: " << kind << ",127.0.0.1," << a.port << "\n"
                 << "  connector: serialdev," << a.sim.path << ",115200n81,local\n";
            accepters_.push_back(std::move(a));
        }
        config_ = folder + "/ser2net-" + std::to_string(::getpid()) + ".yaml";
        std::ofstream(config_) << yaml.str();
        // -n: stays in the foreground as our child; -u: no lock files, the
        // pseudo-terminals are ours alone.
        server_ = std::make_unique<Subprocess>(
            std::vector<std::string>{kSer2net, "-n", "-u", "-c", config_},
            Subprocess::Options{});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (const Accepter& a : accepters_) {
            while (!Listening(a.port)) {
                if (std::chrono::steady_clock::now() > until || !server_->running()) {
                    error_ = "ser2net did not listen on port " + std::to_string(a.port);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    ~Ser2netSession() {
        server_.reset();  // killed and reaped by its id
        ::unlink(config_.c_str());
    }

    bool up() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::string Url(std::size_t i) const {
        const Accepter& a = accepters_[i];
        return std::string(a.kind == "tcp" ? "tcp://" : "rfc2217://") + "127.0.0.1:" + std::to_string(a.port);
    }
    int Port(std::size_t i) const { return accepters_[i].port; }
    Subprocess& Sim(std::size_t i) { return *accepters_[i].sim.process; }

private:
    std::vector<Accepter> accepters_;
    std::string config_;
    std::unique_ptr<Subprocess> server_;
    std::string error_;
};

}  // namespace ulx::testing
