// The simulated reader over TCP, raw or with Telnet and the COM port control
// option, one client at a time.
#pragma once

#include <functional>
#include <string>

#include "sim_behaviour.h"

namespace ulxsim {

using LogLine = std::function<void(const std::string&)>;

// Listens as config.net says, prints "URL" and "ULXREADER_COM_MAP=N=URL" on
// stdout, and answers until signalFd is readable or a planned hang-up.
// Returns the exit status: 0 when stopped or after a hang-up, 1 when the
// socket can't be made.
int RunNetwork(const SimConfig& config, int signalFd, const LogLine& log);

}  // namespace ulxsim
