// The command line of ulxreader and its exit statuses. Plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ulxcli {

// The most request data one command carries.
inline constexpr std::size_t kMaxRequestData = 506;

// The number a network target given to --port is opened under: 99 names no
// device in any band, and the tool maps it to the target for its own run.
inline constexpr int kTargetPort = 99;

struct ExecOptions {
    int port = 0;
    std::string target;         // tcp://HOST:PORT or rfc2217://HOST:PORT given to --port
    std::uint8_t command = 0;
    std::uint16_t address = 0;  // 256 asks the library for a short frame
    std::vector<std::uint8_t> data;
    int timeout = 2000;         // the console's default
    int setting = 19200;        // baud rate (the console's default) or the report-mode value
    int repeat = 1;
    bool repeatGiven = false;  // --repeat given: the statistics follow the last exchange
    int intervalMs = 0;        // pause between repeated exchanges
    std::string preset;        // the request (address, command, data, timeout) comes from this preset
    bool timeoutGiven = false; // --timeout overrides the preset's
    bool history = true;       // append each exchange to the history file
};

struct Command {
    enum Verb { kHelp, kVersion, kLibraryVersion, kPorts, kExec } verb = kHelp;
    bool json = false;
    ExecOptions exec;
};

// Parses the arguments after the program name. False with a message for
// anything that is not a valid command line; the caller prints the usage and
// exits with kExitUsage.
bool ParseArgs(const std::vector<std::string>& args, Command& out, std::string& error);

// The port map the tool runs with when exec names a target: kTargetPort
// mapped to it ahead of the map in force (the first entry for a number wins).
std::string MapWithTarget(const char* currentMap, const std::string& target);

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoLibrary = 3;

// Exit status for a library result code: 0 for success, 10 + n for -n
// (11 ERR_PARAM ... 18 ERR_CMDFAIL), 19 for any other code.
int ExitStatusFor(int resultCode);

const char* Usage();

}  // namespace ulxcli
