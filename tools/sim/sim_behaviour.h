// What the simulated reader answers, its faults on demand, its command line
// and reply scripts. Plain C++, no system calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim_frame.h"

namespace ulxsim {

struct Faults {
    bool badCheck = false;         // the reply's check byte is wrong
    bool badCommand = false;       // the reply echoes another command
    bool silent = false;           // no reply at all
    int cut = -1;                  // only the first `cut` reply bytes are sent; -1: all
    int splitGapMs = -1;           // the reply goes in two bursts this far apart; -1: one burst
    int splitAt = -1;              // bytes in the first burst; -1: half of them
    std::vector<std::uint8_t> garbage;  // sent before every reply
    bool hangUpDuring = false;     // the first half of the reply goes out, then the line hangs up
    long long hangUpAfter = -1;    // requests answered before the line hangs up; -1: never
    // The faults above (but hangUpAfter) strike only requests with this
    // command; the others get a plain reply. -1: every request.
    int command = -1;
    // ... and only every this many requests (the Nth, 2Nth, ...); 0: each one.
    long long every = 0;
};

using ReplyTable = std::map<std::uint8_t, std::vector<std::uint8_t>>;

// Serving over TCP instead of a pseudo-terminal, and the ways a server there
// can misbehave.
struct NetConfig {
    enum Protocol { kNone, kRawTcp, kRfc2217 } protocol = kNone;
    int port = 0;                     // 0: a free port, printed at the start
    std::string listen = "127.0.0.1";
    bool refuseComPort = false;       // answers DONT COM-PORT-OPTION
    bool endlessSubnegotiation = false;  // opens a subnegotiation that never ends
    bool commandFlood = false;        // answers a request with Telnet NOPs without end
    enum Flood { kNoFlood, kFloodBefore, kFloodAfter } dataFlood = kNoFlood;
    bool silentAccept = false;        // accepts, then never reads nor writes
    bool telnetNoise = false;         // commands and notifications between reply bytes
};

struct SimConfig {
    int port = 90;        // number printed in the ULXREADER_COM_MAP line
    int baud = 0;         // pace bytes at this line speed; 0: as fast as they go
    bool verbose = false;
    ReplyTable replies;   // fixed reply data per command; others are echoed
    Faults faults;
    NetConfig net;
};

// Bytes to send after `gapMs` of silence following the previous burst (for
// the first burst: following the end of the request).
struct Burst {
    int gapMs = 0;
    std::vector<std::uint8_t> bytes;
};

struct ReplyPlan {
    bool hangUp = false;        // hang the line up once the bursts are out
    std::vector<Burst> bursts;  // empty: no reply
};

class Responder {
public:
    explicit Responder(const SimConfig& config) : config_(config) {}

    // The answer to one request frame. A reply has the request's form,
    // address and command, and carries the command's fixed reply data or else
    // the request's data. A short request whose reply data don't fit a short
    // frame gets an addressed reply (address 00).
    ReplyPlan Answer(const Frame& request);

    long long Requests() const { return requests_; }

private:
    const SimConfig& config_;
    long long requests_ = 0;
};

// Wire time of one character at 8N1 (start bit, 8 data bits, stop bit) in
// nanoseconds; 0 when baud is 0.
std::int64_t CharTimeNs(int baud);

// "CMD=HEX" of --reply, or the "CMD HEX" of a script line once split.
bool ParseReplyEntry(std::string_view command, std::string_view hex, ReplyTable& replies,
                     std::string& error);

// A reply script: one "CMD HEX" per line (the hex may hold spaces), '#'
// starts a comment, blank lines are ignored. On the first malformed line the
// error names its line number and false is returned.
bool ParseReplyScript(std::string_view text, ReplyTable& replies, std::string& error);

using FileReader =
    std::function<bool(const std::string& path, std::string& text, std::string& error)>;

struct ParseOutcome {
    enum What { kRun, kHelp, kVersion, kError } what = kRun;
    std::string error;
};

// The command line, program name excluded. --reply and --script are applied
// in the order given; a later entry for a command replaces an earlier one.
ParseOutcome ParseSimArgs(const std::vector<std::string>& args, const FileReader& readFile,
                          SimConfig& config);

const char* SimUsage();

}  // namespace ulxsim
