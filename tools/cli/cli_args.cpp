/*
 * Turns the words after the program name into a Command, refuses bad option combinations before
 * any port is opened, maps library result codes to exit statuses, builds the port map for a
 * network target and holds the usage text. ParseArgs reads leading global flags, then the verb,
 * and hands the words after "exec" to ParseExec, which fills out.exec word by word. ParseExec
 * checks how the options combine only after the last word, so their order on the line does not
 * matter, and it sets the short-frame address and the report-mode setting only once those checks
 * pass. On any error the message goes to error and false comes back, with out possibly filled in
 * part.
 */
#include "cli_args.h"

#include <climits>

#include "tool_text.h"
#include "ulxreader.h"

namespace ulxcli {

// Codes -1 to -8 become 10 minus the code: -4 gives 14, -1 gives 11. Zero gives kExitOk, and
// anything else, positive or below -8, falls through to 19.
int ExitStatusFor(int resultCode) {
    if (resultCode == 0) return kExitOk;
    if (resultCode >= -8 && resultCode <= -1) return 10 - resultCode;
    return 19;
}

namespace {

// i is the index of the first word after "exec". An option's value comes either in the same word
// (SplitLongOption reports that by returning true) or in the next word. A repeated option
// overwrites what the earlier one set.
bool ParseExec(const std::vector<std::string>& args, std::size_t i, Command& out,
               std::string& error) {
    ExecOptions& x = out.exec;
    bool havePort = false, haveCmd = false, haveAddr = false, shortFrame = false;
    bool haveBaud = false, reportMode = false;
    for (; i < args.size(); ++i) {
        std::string name, value;
        const bool inlineValue = ulxtools::SplitLongOption(args[i], name, value);
        const bool takesValue = name == "--port" || name == "--cmd" || name == "--addr" ||
                                name == "--data" || name == "--timeout" || name == "--baud" ||
                                name == "--repeat" || name == "--interval" || name == "--preset";
        const bool isFlag = name == "--short" || name == "--report-mode" || name == "--json" ||
                            name == "--no-history";
        // A word that is not a known option, including a bare word without leading dashes, ends
        // parsing here.
        if (!takesValue && !isFlag) {
            error = "unknown option \"" + args[i] + "\" for exec";
            return false;
        }
        if (isFlag && inlineValue) {
            error = name + " takes no value";
            return false;
        }
        // The next word is taken as the value whatever it looks like, so "--cmd --short" hands
        // "--short" to the hex parser, which then reports the error.
        if (takesValue && !inlineValue) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }

        // n and why are shared by the numeric and hex parsers of every branch below.
        long long n = 0;
        std::string why;
        if (name == "--port") {
            // rfind with position 0 is a prefix test. A network target is opened under kTargetPort
            // (99), so a later --report-mode fails its check against 100.
            if (value.rfind("tcp://", 0) == 0 || value.rfind("rfc2217://", 0) == 0) {
                // The library checks the rest when it opens the port.
                if (value.find(';') != std::string::npos) {
                    error = "--port: a network target holds no ';', got \"" + value + "\"";
                    return false;
                }
                x.target = value;
                x.port = kTargetPort;
            } else if (!ulxtools::ParseInt(value, INT_MIN, INT_MAX, n)) {
                error = "--port takes a port number or tcp://HOST:PORT or rfc2217://HOST:PORT, got \"" +
                        value + "\"";
                return false;
            } else {
                // Any int is kept, negative ones included; a numeric --port clears a target set
                // earlier, so the last --port wins.
                x.port = static_cast<int>(n);
                x.target.clear();
            }
            havePort = true;
        } else if (name == "--cmd") {
            if (!ulxtools::ParseHexByte(value, x.command, why)) {
                error = "--cmd: " + why;
                return false;
            }
            haveCmd = true;
        } else if (name == "--addr") {
            std::uint8_t a = 0;
            if (!ulxtools::ParseHexByte(value, a, why)) {
                error = "--addr: " + why;
                return false;
            }
            x.address = a;
            haveAddr = true;
        } else if (name == "--data") {
            if (!ulxtools::ParseHexBytes(value, x.data, why)) {
                error = "--data: " + why;
                return false;
            }
            // Refused here, before any port is opened for a request the
            // library would refuse anyway.
            if (x.data.size() > kMaxRequestData) {
                error = "--data: " + std::to_string(x.data.size()) + " bytes, at most " +
                        std::to_string(kMaxRequestData) + " fit a request";
                return false;
            }
        } else if (name == "--timeout") {
            // -1 is the lowest value accepted; it stands for waiting forever.
            if (!ulxtools::ParseInt(value, -1, INT_MAX, n)) {
                error = "--timeout takes milliseconds (-1 waits forever), got \"" + value + "\"";
                return false;
            }
            x.timeout = static_cast<int>(n);
            x.timeoutGiven = true;
        } else if (name == "--baud") {
            // Any int passes here. The rates are not compared with the list in the usage text, so
            // an unsupported rate is refused only when the port is opened.
            if (!ulxtools::ParseInt(value, INT_MIN, INT_MAX, n)) {
                error = "--baud takes a number, got \"" + value + "\"";
                return false;
            }
            x.setting = static_cast<int>(n);
            haveBaud = true;
        } else if (name == "--repeat") {
            if (!ulxtools::ParseInt(value, 1, INT_MAX, n)) {
                error = "--repeat takes a count of 1 or more, got \"" + value + "\"";
                return false;
            }
            x.repeat = static_cast<int>(n);
            // Set only when --repeat is given, so "--repeat 1" still counts as given even though
            // it leaves repeat unchanged.
            x.repeatGiven = true;
        } else if (name == "--interval") {
            if (!ulxtools::ParseInt(value, 0, INT_MAX, n)) {
                error = "--interval takes milliseconds of 0 or more, got \"" + value + "\"";
                return false;
            }
            x.intervalMs = static_cast<int>(n);
        } else if (name == "--preset") {
            if (value.empty()) {
                error = "--preset needs a name";
                return false;
            }
            x.preset = value;
        } else if (name == "--no-history") {
            x.history = false;
        } else if (name == "--short") {
            shortFrame = true;
        } else if (name == "--report-mode") {
            reportMode = true;
        } else {
            out.json = true;
        }
    }
    const bool fromPreset = !x.preset.empty();
    // A preset supplies the command, so --cmd is required only without one; --port is required
    // either way.
    if (!havePort || (!haveCmd && !fromPreset)) {
        error = "exec needs --port and --cmd (or --preset)";
        return false;
    }
    // x.data is empty unless --data produced bytes, so a --data that yields none does not trip
    // this check.
    if (fromPreset && (haveCmd || haveAddr || shortFrame || !x.data.empty())) {
        error = "--preset gives the request: leave out --cmd, --addr, --short and --data";
        return false;
    }
    // Tested after the loop, so "--short --addr 01" and "--addr 01 --short" are both refused.
    if (haveAddr && shortFrame) {
        error = "--addr and --short exclude each other (a short frame carries no address)";
        return false;
    }
    if (haveBaud && reportMode) {
        error = "--baud and --report-mode exclude each other";
        return false;
    }
    // x.port holds its final value here, so --report-mode may come before --port on the line.
    if (reportMode && x.port < 100) {
        error = "--report-mode is for HID ports (port numbers 100 and above)";
        return false;
    }
    // Applied last, after the --addr conflict has been refused, so the address never holds a value
    // given by both options.
    if (shortFrame) x.address = ULX_SHORT_FRAME;
    if (reportMode) x.setting = ULX_HID_REPORT_MODE;
    return true;
}

}  // namespace

// out is reset first, so nothing from an earlier call carries over. Among the leading words, -h,
// --help or --version returns at once, even if later words would be errors. --json is remembered,
// and the first other word is taken as the verb.
bool ParseArgs(const std::vector<std::string>& args, Command& out, std::string& error) {
    out = Command{};
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            out.verb = Command::kHelp;
            return true;
        }
        if (a == "--version") {
            out.verb = Command::kVersion;
            return true;
        }
        if (a == "--json") {
            out.json = true;
            continue;
        }
        break;
    }
    // This covers an empty argument list and one made only of --json.
    if (i == args.size()) {
        error = "no command given";
        return false;
    }
    const std::string& verb = args[i++];
    if (verb == "exec") {
        out.verb = Command::kExec;
        // i now indexes the first word after the verb; the options given to exec are parsed there.
        return ParseExec(args, i, out, error);
    }
    // These verbs take only --json. A help flag anywhere after them replaces the verb with kHelp
    // and ends parsing.
    if (verb == "ports" || verb == "version") {
        out.verb = verb == "ports" ? Command::kPorts : Command::kLibraryVersion;
        for (; i < args.size(); ++i) {
            if (args[i] == "--json") {
                out.json = true;
            } else if (args[i] == "-h" || args[i] == "--help") {
                out.verb = Command::kHelp;
                return true;
            } else {
                error = "unexpected argument \"" + args[i] + "\" for " + verb;
                return false;
            }
        }
        return true;
    }
    // Only "exec", "ports" and "version" are verbs; "help" is not, so it lands here.
    error = "unknown command \"" + verb + "\"";
    return false;
}

std::string MapWithTarget(const char* currentMap, const std::string& target) {
    std::string map = std::to_string(kTargetPort) + "=" + target;
    if (currentMap != nullptr && currentMap[0] != '\0') map += std::string(";") + currentMap;
    return map;
}

// The text repeats kMaxRequestData (506), the ExecOptions defaults (timeout 2000, baud 19200) and
// the mapping in ExitStatusFor, so a change to any of them needs the text changed as well.
const char* Usage() {
    return "usage: ulxreader [--json] ports\n"
           "       ulxreader [--json] exec --port N|URL --cmd HH [--addr HH | --short] [--data HEX]\n"
           "                 [--timeout MS] [--baud B | --report-mode] [--repeat K]\n"
           "       ulxreader version | --version | --help\n"
           "       ulxreader [--json] exec --port N --preset NAME [--repeat K [--interval MS]]\n"
           "                 [--no-history] [other options of exec but --cmd, --addr, --short, --data]\n"
           "\n"
           "  ports           the port list as the console shows it: \"<number> <name>\"\n"
           "  exec            open port N, send command HH (K times), print each reply's log\n"
           "                  text and the status line \"ExecuteCmd:<result>\", close the port\n"
           "    --addr HH     address of an addressed frame (default 00)\n"
           "    --short       send a short frame (no address)\n"
           "    --data HEX    request data, at most 506 bytes; spaces, tabs and line breaks\n"
           "                  between digits are allowed, anything else is an error\n"
           "                  (default none)\n"
           "    --timeout MS  each single wait, -1 for none (default 2000)\n"
           "    --preset NAME the request saved in the console under NAME (address or\n"
           "                  short frame, command, data and timeout; --timeout overrides)\n"
           "    --repeat K    send it K times, then print the statistics: sent, succeeded,\n"
           "                  failures by result, elapsed ms min/median/p95/max (with\n"
           "                  --json a last line {\"summary\":{...}})\n"
           "    --interval MS pause between repeated exchanges (default 0)\n"
           "    --no-history  don't append the exchanges to the history the console shows\n"
           "                  ($XDG_DATA_HOME/ulxreader/history.jsonl, by default under\n"
           "                  ~/.local/share); presets live in $XDG_CONFIG_HOME/ulxreader/\n"
           "                  presets.json (by default under ~/.config)\n"
           "    --baud B      serial line speed: 9600, 19200, 38400, 57600, 115200\n"
           "                  (default 19200)\n"
           "    --report-mode open a HID port (100 and above) in report mode\n"
           "    --port URL    a network serial port directly: tcp://HOST:PORT (raw) or\n"
           "                  rfc2217://HOST:PORT (Telnet COM port control); HOST a name,\n"
           "                  an IPv4 address or [IPv6]\n"
           "  --json          one JSON object per line: per port, or per exchange with port,\n"
           "                  request and reply data in hex, result name and code, elapsed ms\n"
           "  version         the library's version text\n"
           "\n"
           "On Windows serial port number N is COMN. On Linux serial port numbers name\n"
           "devices through ULXREADER_COM_MAP=\"N=PATH;...\" or the fixed bands\n"
           "(1-32 /dev/ttyS*, 33-64 /dev/ttyUSB*, 65-96 /dev/ttyACM*). A map entry (in the\n"
           "variable or in ~/.config/ulxreader/ports) may also name tcp:// or rfc2217://.\n"
           "\n"
           "Exit status: 0 success; 2 bad arguments; 3 the library can't be loaded;\n"
           "10+n when a call returned -n: 11 ERR_PARAM, 12 ERR_WTIMEOUT, 13 ERR_RTIMEOUT,\n"
           "14 ERR_OPENREADER, 15 ERR_DATAOUT, 16 ERR_DATAIN, 17 ERR_CRCERR, 18 ERR_CMDFAIL;\n"
           "19 any other result. With --repeat every exchange runs; the first failure sets\n"
           "the status.\n";
}

}  // namespace ulxcli
