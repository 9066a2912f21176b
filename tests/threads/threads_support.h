// Shared by the thread tests: simulated readers on pseudo-terminals under
// port numbers of their own, and a count of the process's open descriptors.
#pragma once

#include <dirent.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pty_pair.h"
#include "scoped_env.h"
#include "sim_process.h"
#include "ulxreader.h"

namespace ulx::testing {

// Open descriptors of this process.
inline int OpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
    return n - 1;  // the folder's own descriptor
}

// Simulated readers, one per port number from firstPort on, all named in
// ULXREADER_COM_MAP for as long as this lives. The simulators are stopped
// (killed if need be) when it goes, also when a test fails half way.
class SimBank {
public:
    SimBank(int firstPort, int count, const std::vector<std::string>& extraArgs = {}) {
        std::string map;
        for (int i = 0; i < count; ++i) {
            std::vector<std::string> args{"--port", std::to_string(firstPort + i)};
            args.insert(args.end(), extraArgs.begin(), extraArgs.end());
            sims_.push_back(StartSim(args));
            if (!sims_.back().up()) return;
            if (!map.empty()) map += ";";
            map += std::to_string(firstPort + i) + "=" + sims_.back().path;
            ports_.push_back(firstPort + i);
        }
        map_.emplace("ULXREADER_COM_MAP", map);
    }

    bool up() const { return !sims_.empty() && sims_.back().up(); }
    const std::vector<int>& ports() const { return ports_; }
    SimProcess& sim(std::size_t i) { return sims_[i]; }

private:
    std::vector<SimProcess> sims_;
    std::vector<int> ports_;
    std::optional<ScopedEnv> map_;
};

// One echo exchange: request data of n bytes made from seed, checked to come
// back unchanged. The result code, or kEchoMismatch when the data differ.
inline constexpr int kEchoMismatch = 1000;
inline int EchoExchange(int port, int n, int seed, int timeout = 2000) {
    unsigned char data[512];
    const auto sent = Pattern(n, seed);
    std::memcpy(data, sent.data(), sent.size());
    int length = n;
    const int r = ULX_ExecuteCmd(port, 0x01, 0x30, data, &length, timeout);
    if (r != ERR_SUCCEED) return r;
    if (length != n || std::memcmp(data, sent.data(), sent.size()) != 0) return kEchoMismatch;
    return r;
}

}  // namespace ulx::testing
