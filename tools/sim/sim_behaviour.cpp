/*
 * Shapes the simulated reader's answers and reads its command line. ParseSimArgs, with
 * ParseReplyEntry and ParseReplyScript, fills a SimConfig and rejects option combinations that
 * don't fit together. Responder::Answer then turns each decoded request into a ReplyPlan, a
 * hang-up flag plus bursts of bytes each with a delay, from that configuration's reply table and
 * faults. The request count kept by the Responder is the only state carried from one Answer call
 * to the next, and it drives both --hangup-after and --fault-every. CharTimeNs gives the wire time
 * of one byte at a baud rate.
 */
#include "sim_behaviour.h"

#include <algorithm>

#include "tool_text.h"

namespace ulxsim {

// Every request is counted, including ones that end in a hang-up or silence, before any fault is
// considered.
ReplyPlan Responder::Answer(const Frame& request) {
    ++requests_;
    ReplyPlan plan;
    // With hangUpAfter 2, requests 1 and 2 are answered and request 3 gets a hang-up with no
    // bytes; a negative value turns this off, and it applies whatever --fault-every and
    // --fault-cmd say.
    if (config_.faults.hangUpAfter >= 0 && requests_ > config_.faults.hangUpAfter) {
        plan.hangUp = true;
        return plan;
    }
    static const Faults kNone;
    // A request is struck when it matches the command filter (negative: any command) and its count
    // is a multiple of every (0 or less: each request). The count includes requests for other
    // commands, so with every 3 and a command filter, a matching request that is the 3rd or 6th
    // overall is struck but one that is the 4th is not.
    const bool struck = (config_.faults.command < 0 || config_.faults.command == request.command) &&
                        (config_.faults.every <= 0 || requests_ % config_.faults.every == 0);
    // Requests the faults don't strike use a default-constructed Faults in place of the configured
    // one.
    const Faults& f = struck ? config_.faults : kNone;
    // Silent gives a plan with no bursts and no hang-up.
    if (f.silent) return plan;

    Frame reply;
    reply.command = request.command;
    // A short-form request gets address 0 in the reply.
    reply.address = request.addressed ? request.address : 0;
    const auto fixed = config_.replies.find(request.command);
    // A fixed reply for this command replaces the data; without one the request's data are echoed.
    reply.data = fixed != config_.replies.end() ? fixed->second : request.data;
    // Data longer than kMaxShortData force the addressed form even for a short-form request.
    reply.addressed = request.addressed || reply.data.size() > kMaxShortData;
    // The command byte wraps, so 0xFF becomes 0x00.
    if (f.badCommand) reply.command = static_cast<std::uint8_t>(reply.command + 1);

    std::vector<std::uint8_t> frame = EncodeFrame(reply);
    // Inverts every bit of the encoded frame's last byte.
    if (f.badCheck) frame.back() ^= 0xFF;
    // A cut at or beyond the frame length leaves it whole; cut 0 with no garbage leaves nothing to
    // send, giving the same plan as --silent.
    if (f.cut >= 0 && static_cast<std::size_t>(f.cut) < frame.size()) {
        frame.resize(static_cast<std::size_t>(f.cut));
    }

    // Garbage goes in front of the possibly damaged or cut frame and is not itself shortened by
    // --cut.
    std::vector<std::uint8_t> bytes = f.garbage;
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    if (f.hangUpDuring) {
        // Enough for the reader to have started on the reply, never all of it.
        bytes.resize(bytes.size() / 2);
        plan.hangUp = true;
        if (!bytes.empty()) plan.bursts.push_back({0, std::move(bytes)});
        return plan;
    }
    if (bytes.empty()) return plan;

    // A negative gap means no split: everything goes in one burst at delay 0.
    if (f.splitGapMs < 0) {
        plan.bursts.push_back({0, std::move(bytes)});
        return plan;
    }
    // Nine bytes with no --split-at send 4 at once and 5 after the gap; split-at 0 sends
    // everything after the gap, and split-at 9 or more sends everything at once.
    const std::size_t at = f.splitAt < 0 ? bytes.size() / 2
                                         : std::min(bytes.size(), static_cast<std::size_t>(f.splitAt));
    if (at > 0) plan.bursts.push_back({0, {bytes.begin(), bytes.begin() + static_cast<long>(at)}});
    if (at < bytes.size()) {
        plan.bursts.push_back({f.splitGapMs, {bytes.begin() + static_cast<long>(at), bytes.end()}});
    }
    return plan;
}

// Ten bit times per byte at 8N1 (start, eight data, stop), rounded to the nearest nanosecond: 9600
// baud gives (10000000000 + 4800) / 9600 = 1041667 ns. Zero or negative baud gives 0.
std::int64_t CharTimeNs(int baud) {
    if (baud <= 0) return 0;
    return (10LL * 1000000000LL + baud / 2) / baud;
}

// Parses one command byte and its reply data, prefixing any error with the part it concerns; a
// later entry for the same command replaces an earlier one.
bool ParseReplyEntry(std::string_view command, std::string_view hex, ReplyTable& replies,
                     std::string& error) {
    std::uint8_t cmd = 0;
    if (!ulxtools::ParseHexByte(command, cmd, error)) {
        error = "command: " + error;
        return false;
    }
    std::vector<std::uint8_t> data;
    if (!ulxtools::ParseHexBytes(hex, data, error)) {
        error = "reply data: " + error;
        return false;
    }
    if (data.size() > kMaxAddressedData) {
        error = "reply data: " + std::to_string(data.size()) + " bytes, at most " +
                std::to_string(kMaxAddressedData) + " fit a reply";
        return false;
    }
    replies[cmd] = std::move(data);
    return true;
}

bool ParseReplyScript(std::string_view text, ReplyTable& replies, std::string& error) {
    // Entries go into a copy, so a bad line leaves replies exactly as they were.
    ReplyTable parsed = replies;
    int lineNumber = 0;
    while (!text.empty()) {
        // Line numbers count from 1 and include blank and comment lines, so an error's number
        // matches the file.
        ++lineNumber;
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // A last line without a newline is still read.
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);

        // '#' starts a comment anywhere in a line.
        const std::size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        // CR counts as blank, so CRLF line endings are trimmed away.
        const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
        if (line.empty()) continue;

        std::size_t split = 0;
        while (split < line.size() && !isBlank(line[split])) ++split;
        // The command ends at the first blank; the rest, leading blanks included, is the hex, and
        // ParseHexBytes takes those blanks as separators. A line holding only a command sets an
        // empty reply for it.
        if (!ParseReplyEntry(line.substr(0, split), line.substr(split), parsed, error)) {
            error = "line " + std::to_string(lineNumber) + ": " + error;
            return false;
        }
    }
    replies = std::move(parsed);
    return true;
}

namespace {

// Wraps ParseInt with a message naming the option and its range.
bool Number(const std::string& name, const std::string& value, long long min, long long max,
            long long& out, std::string& error) {
    if (ulxtools::ParseInt(value, min, max, out)) return true;
    error = name + " takes a whole number from " + std::to_string(min) + " to " +
            std::to_string(max) + ", got \"" + value + "\"";
    return false;
}

}  // namespace

// Options are written into config as they are read, so after an error config may already hold some
// of them. Help and version return at once, before later arguments are read or the final checks
// run.
ParseOutcome ParseSimArgs(const std::vector<std::string>& args, const FileReader& readFile,
                          SimConfig& config) {
    ParseOutcome out;
    const auto fail = [&out](std::string message) {
        out.what = ParseOutcome::kError;
        out.error = std::move(message);
        return out;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name, value;
        // "--name=value" carries its value inline; otherwise takeValue consumes the next argument,
        // advancing i, and flag refuses any inline value, so "--silent=1" fails. Short options are
        // never split, so "-v=1" is an unknown option.
        const bool inlineValue = ulxtools::SplitLongOption(args[i], name, value);
        const auto takeValue = [&]() -> bool {
            if (inlineValue) return true;
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };
        const auto flag = [&](bool& field) -> bool {
            if (inlineValue) return false;
            field = true;
            return true;
        };
        long long n = 0;
        std::string error;

        if (name == "-h" || name == "--help") {
            out.what = ParseOutcome::kHelp;
            return out;
        }
        if (name == "--version") {
            out.what = ParseOutcome::kVersion;
            return out;
        }
        if (name == "-v" || name == "--verbose") {
            if (!flag(config.verbose)) return fail(name + " takes no value");
        } else if (name == "--bad-check") {
            if (!flag(config.faults.badCheck)) return fail(name + " takes no value");
        } else if (name == "--bad-cmd") {
            if (!flag(config.faults.badCommand)) return fail(name + " takes no value");
        } else if (name == "--silent") {
            if (!flag(config.faults.silent)) return fail(name + " takes no value");
        } else if (name == "--hangup-during") {
            if (!flag(config.faults.hangUpDuring)) return fail(name + " takes no value");
        } else if (name == "--fault-cmd") {
            if (!takeValue()) return fail(name + " needs a value");
            std::uint8_t cmd = 0;
            if (!ulxtools::ParseHexByte(value, cmd, error)) return fail(name + ": " + error);
            config.faults.command = cmd;
        } else if (name == "--fault-every") {
            if (!takeValue()) return fail(name + " needs a value");
            // --fault-every 0 is refused here even though Answer treats 0 or less as each request.
            if (!Number(name, value, 1, 1LL << 62, n, error)) return fail(error);
            config.faults.every = n;
        } else if (name == "--port" || name == "--baud" || name == "--cut" || name == "--split" ||
                   name == "--split-at" || name == "--hangup-after") {
            if (!takeValue()) return fail(name + " needs a value");
            if (name == "--port") {
                // 100 and above are HID port numbers, which a serial line can't take.
                if (!Number(name, value, -2147483647LL - 1, 99, n, error)) return fail(error);
                config.port = static_cast<int>(n);
            } else if (name == "--baud") {
                if (!Number(name, value, 1, 10000000, n, error)) return fail(error);
                config.baud = static_cast<int>(n);
            } else if (name == "--cut") {
                // --cut and --split-at take at most 1 << 20, that is 1048576 bytes.
                if (!Number(name, value, 0, 1 << 20, n, error)) return fail(error);
                config.faults.cut = static_cast<int>(n);
            } else if (name == "--split") {
                if (!Number(name, value, 0, 3600000, n, error)) return fail(error);
                config.faults.splitGapMs = static_cast<int>(n);
            } else if (name == "--split-at") {
                if (!Number(name, value, 0, 1 << 20, n, error)) return fail(error);
                config.faults.splitAt = static_cast<int>(n);
            } else {
                if (!Number(name, value, 0, 1LL << 62, n, error)) return fail(error);
                config.faults.hangUpAfter = n;
            }
        } else if (name == "--tcp" || name == "--rfc2217") {
            if (!takeValue()) return fail(name + " needs a value");
            if (!Number(name, value, 0, 65535, n, error)) return fail(error);
            // Checked after the number, so even a repeated --tcp is refused here.
            if (config.net.protocol != NetConfig::kNone) return fail("--tcp and --rfc2217 exclude each other");
            config.net.protocol = name == "--tcp" ? NetConfig::kRawTcp : NetConfig::kRfc2217;
            config.net.port = static_cast<int>(n);
        } else if (name == "--listen") {
            // An empty address, as in --listen=, is refused.
            if (!takeValue() || value.empty()) return fail(name + " needs a value");
            config.net.listen = value;
        } else if (name == "--refuse-com-port") {
            if (!flag(config.net.refuseComPort)) return fail(name + " takes no value");
        } else if (name == "--endless-sub") {
            if (!flag(config.net.endlessSubnegotiation)) return fail(name + " takes no value");
        } else if (name == "--command-flood") {
            if (!flag(config.net.commandFlood)) return fail(name + " takes no value");
        } else if (name == "--silent-accept") {
            if (!flag(config.net.silentAccept)) return fail(name + " takes no value");
        } else if (name == "--telnet-noise") {
            if (!flag(config.net.telnetNoise)) return fail(name + " takes no value");
        } else if (name == "--data-flood") {
            if (!takeValue()) return fail(name + " needs a value");
            if (value == "before") {
                config.net.dataFlood = NetConfig::kFloodBefore;
            } else if (value == "after") {
                config.net.dataFlood = NetConfig::kFloodAfter;
            } else {
                return fail("--data-flood takes before or after, got \"" + value + "\"");
            }
        } else if (name == "--garbage") {
            if (!takeValue()) return fail(name + " needs a value");
            // A repeated --garbage replaces the earlier bytes rather than adding to them.
            if (!ulxtools::ParseHexBytes(value, config.faults.garbage, error)) {
                return fail(name + ": " + error);
            }
        } else if (name == "--reply") {
            if (!takeValue()) return fail(name + " needs a value");
            // Split at the first '=', so "10=01=02" offers "01=02" as hex, which fails on '='.
            const std::size_t eq = value.find('=');
            if (eq == std::string::npos) return fail("--reply takes CMD=HEX, got \"" + value + "\"");
            if (!ParseReplyEntry(std::string_view(value).substr(0, eq),
                                 std::string_view(value).substr(eq + 1), config.replies, error)) {
                return fail("--reply " + value + ": " + error);
            }
        } else if (name == "--script") {
            if (!takeValue()) return fail(name + " needs a value");
            std::string text;
            // The file is read through the given readFile callback; --reply and --script entries
            // apply in argument order, later ones replacing earlier ones for the same command.
            if (!readFile(value, text, error)) return fail(value + ": " + error);
            if (!ParseReplyScript(text, config.replies, error)) return fail(value + ": " + error);
        } else {
            return fail("unknown option \"" + args[i] + "\"");
        }
    }
    // Checked only after every argument, so --split-at and --split may come in either order.
    if (config.faults.splitAt >= 0 && config.faults.splitGapMs < 0) {
        return fail("--split-at needs --split");
    }
    const NetConfig& net = config.net;
    const bool anyNetFault = net.refuseComPort || net.endlessSubnegotiation || net.commandFlood ||
                             net.dataFlood != NetConfig::kNoFlood || net.silentAccept || net.telnetNoise;
    if (net.protocol == NetConfig::kNone && (anyNetFault || net.listen != "127.0.0.1")) {
        return fail("the network options need --tcp or --rfc2217");
    }
    // --data-flood and --silent-accept work over raw TCP; the other network faults are Telnet
    // ones.
    if (net.protocol == NetConfig::kRawTcp &&
        (net.refuseComPort || net.endlessSubnegotiation || net.commandFlood || net.telnetNoise)) {
        return fail("the Telnet faults need --rfc2217");
    }
    // Any positive baud together with a network protocol is refused.
    if (net.protocol != NetConfig::kNone && config.baud > 0) {
        return fail("--baud paces a pseudo-terminal; a network line is not paced");
    }
    return out;
}

const char* SimUsage() {
    return "usage: ulxreader-sim [options]\n"
           "\n"
           "A simulated reader on a pseudo-terminal. Prints the terminal's path and the\n"
           "line ULXREADER_COM_MAP=<port>=<path> on stdout, then answers request frames of\n"
           "either form until SIGINT or SIGTERM. A reply has the request's form, address and\n"
           "command; its data echo the request's unless --reply or --script fixes them.\n"
           "\n"
           "  --port N          port number for the map line (default 90, below 100)\n"
           "  --reply CMD=HEX   fixed reply data for command CMD (repeatable)\n"
           "  --script FILE     reply lines from a file: \"CMD HEX\" per line, # comments\n"
           "  --baud B          pace every byte, both ways, at the 8N1 wire time of B baud\n"
           "  -v, --verbose     log every frame in hex with a timestamp on stderr\n"
           "\n"
           "Faults (every reply):\n"
           "  --bad-check       wrong check byte               (ERR_CRCERR)\n"
           "  --bad-cmd         another command byte echoed    (ERR_CMDFAIL)\n"
           "  --silent          no reply                       (ERR_RTIMEOUT)\n"
           "  --cut N           only the first N reply bytes   (ERR_RTIMEOUT)\n"
           "  --split MS        reply in two bursts MS ms apart (ERR_RTIMEOUT when MS\n"
           "                    exceeds the caller's timeout); --split-at K puts K bytes\n"
           "                    in the first burst (default half)\n"
           "  --garbage HEX     these bytes before the reply\n"
           "  --hangup-during   half the reply, then hang up (ERR_DATAIN) and exit\n"
           "  --hangup-after N  answer N requests, then hang up at the next (ERR_DATAIN)\n"
           "                    and exit\n"
           "  --fault-every N   the faults strike only every Nth request (the Nth, 2Nth,\n"
           "                    ...); the others get a plain reply (--hangup-after aside)\n"
           "  --fault-cmd CMD   the faults strike only requests with command CMD (hex);\n"
           "                    the others get a plain reply (--hangup-after aside)\n"
           "\n"
           "Over the network instead (one client at a time; prints the URL and the map\n"
           "line URL in place of the terminal's path):\n"
           "  --tcp PORT        raw TCP on PORT (0: any free port)\n"
           "  --rfc2217 PORT    Telnet with the COM port control option on PORT\n"
           "  --listen ADDR     the address to listen on (default 127.0.0.1)\n"
           "  --data-flood before|after  data without end instead of the reply, or\n"
           "                    after it\n"
           "  --silent-accept   take the connection, then never read nor write\n"
           "RFC 2217 misbehaviour:\n"
           "  --refuse-com-port refuse COM-PORT-OPTION (data still carried)\n"
           "  --endless-sub     open a subnegotiation at once and never end it\n"
           "  --command-flood   answer a request with Telnet NOPs without end\n"
           "  --telnet-noise    commands and notifications between all reply bytes\n"
           "\n"
           "  -h, --help        this text\n"
           "  --version         the program's version\n"
           "\n"
           "Exit status: 0 when stopped or after a hang-up, 1 when the pseudo-terminal\n"
           "(or the listening socket) can't be made, 2 for a bad argument or script line.\n";
}

}  // namespace ulxsim
