// ulxreader: the reader access library from the command line. It loads the
// library the way the console does and calls only its seven exports.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli_args.h"
#include "code_page.h"
#include "command_text.h"
#include "environment.h"
#include "history.h"
#include "library_binding.h"
#include "presets.h"
#include "repeat_run.h"
#include "tool_text.h"
#include "ulxreader.h"
#include "user_paths.h"

namespace {

using ulxtools::JsonString;

// Fetches the library's name for a result code into a zeroed 32-byte buffer; the last byte is
// forced to zero so the string built from it always ends inside the buffer.
std::string ResultName(const ulxapp::LibraryApi& api, int code) {
    char name[32] = {};
    api.ErrorString(code, name);
    name[sizeof name - 1] = '\0';
    return name;
}

// On failure the message built from the missing exports goes to stderr, and main then exits with
// kExitNoLibrary.
bool Bind(ulxapp::LibraryApi& api) {
    const ulxapp::BindOutcome bound = ulxapp::LoadAndBind(api);
    if (bound.ok) return true;
    std::fprintf(stderr, "%s\n", ulxapp::BindingFailureMessage(bound.missing).c_str());
    return false;
}

std::string LibraryVersion(const ulxapp::LibraryApi& api) {
    unsigned char text[64] = {};
    api.GetVersion(text);
    text[sizeof text - 1] = '\0';
    return reinterpret_cast<char*>(text);
}

// Lists every port the library reports, serial ones first, then HID ones; an entry whose
// attributes can't be read is skipped without a message, and the result is always kExitOk.
int Ports(const ulxapp::LibraryApi& api, bool json) {
    int serial = 0, hid = 0;
    api.GetPortList(&serial, &hid);
    for (int i = 0; i < serial + hid; ++i) {
        // Serial ports are entries 0 to serial-1 and HID ports are numbered from 100: with serial
        // 2 and hid 1 the entries are 0, 1 and 100.
        const int entry = i < serial ? i : 100 + (i - serial);
        int port = -1;
        // The library writes up to 512 bytes with no length given; the rest
        // is room to spare and a guaranteed terminator.
        char text[1024] = {};
        if (api.GetPortAttributes(entry, &port, text) != 0) continue;
        text[sizeof text - 1] = '\0';
        const std::string name = ulxapp::Cp936ToUtf8(text);
        if (json) {
            // JSON output is one object per line, carrying the entry number as well as the port
            // number the library returned.
            std::printf("{\"entry\":%d,\"port\":%d,\"text\":%s}\n", entry, port,
                        JsonString(name).c_str());
        } else {
            std::printf("%d %s\n", port, name.c_str());
        }
    }
    return ulxcli::kExitOk;
}

// The console's log box text, with the line breaks of this platform.
std::string LogLines(const std::uint8_t* data, int count, long long ms) {
    // Drops the CR of each CRLF pair and keeps every other byte, so "a\r\nb" becomes "a\nb" while
    // a lone CR stays.
    std::string text = ulxapp::LogText(data, count, ms);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// Fills the request in from the named preset; false with a message when
// there is no such preset or the presets can't be read.
bool ApplyPreset(ulxcli::ExecOptions& x, std::string& error) {
    ulxapp::PresetStore store(ulxapp::ConfigFolder());
    if (!store.Load(error)) return false;
    const std::optional<ulxapp::Preset> p = store.Find(x.preset);
    if (!p) {
        error = "no preset named \"" + x.preset + "\" in " + store.Path();
        return false;
    }
    // A negative preset address selects ULX_SHORT_FRAME in place of an address.
    x.address = p->address < 0 ? static_cast<std::uint16_t>(ULX_SHORT_FRAME) : static_cast<std::uint16_t>(p->address);
    x.command = static_cast<std::uint8_t>(p->command);
    x.data = p->data;
    // Address, command and data always come from the preset, but a timeout given on the command
    // line wins over the preset's.
    if (!x.timeoutGiven) x.timeout = p->timeout;
    return true;
}

int Exec(const ulxapp::LibraryApi& api, const ulxcli::ExecOptions& x, bool json) {
    // An open failure is reported with stage "open" and returns the status for that code;
    // ClosePort is not called since the port never opened.
    const int opened = api.OpenPort(x.port, x.setting);
    if (opened != 0) {
        if (json) {
            std::printf("{\"port\":%d,\"stage\":\"open\",\"setting\":%d,\"result\":%s,\"code\":%d}\n",
                        x.port, x.setting, JsonString(ResultName(api, opened)).c_str(), opened);
        } else {
            std::printf("OpenReader:%s\n", ResultName(api, opened).c_str());
        }
        return ulxcli::ExitStatusFor(opened);
    }

    // The console's history, written from a thread of its own; a failure is
    // said once on stderr and the exchanges go on.
    std::unique_ptr<ulxapp::HistoryWriter> history;
    if (x.history) {
        // The flag is shared with the callback so that, from whatever thread the writer calls it,
        // only the first failure is printed.
        auto said = std::make_shared<std::atomic<bool>>(false);
        history = std::make_unique<ulxapp::HistoryWriter>(
            ulxapp::HistoryFile(ulxapp::DataFolder()), [said](const std::string& why) {
                if (!said->exchange(true)) std::fprintf(stderr, "ulxreader: history not written: %s\n", why.c_str());
            });
    }

    const std::string request = ulxapp::BytesToHex(x.data.data(), static_cast<int>(x.data.size()));
    // The library writes up to 507 reply bytes whatever the request length.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(512, x.data.size()));
    // Holds the exit status of the first failed exchange; later failures don't change it, and it
    // stays kExitOk when every exchange succeeds.
    int status = ulxcli::kExitOk;
    auto exchange = [&](int k) {
        // Each exchange starts from a zeroed buffer holding the request again, because the
        // previous call left its reply there.
        std::fill(buffer.begin(), buffer.end(), 0);
        std::copy(x.data.begin(), x.data.end(), buffer.begin());
        // Passed by address: it goes in as the request length and is read back as the reply
        // length.
        int length = static_cast<int>(x.data.size());
        const std::int64_t startUnixMs = ulxapp::UnixMsNow();
        const auto start = std::chrono::steady_clock::now();
        const int result = api.ExecuteCmd(x.port, x.address, x.command, buffer.data(), &length, x.timeout);
        const auto end = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(end - start).count();
        const bool ok = result == 0;
        // A failed call has no reply; a successful one's length is clamped to 0..507, so 600 gives
        // 507 and -3 gives 0, keeping later reads inside the buffer.
        const int replyLength = ok ? std::clamp(length, 0, 507) : 0;
        if (!ok && status == ulxcli::kExitOk) status = ulxcli::ExitStatusFor(result);
        const std::string name = ResultName(api, result);
        if (json) {
            char address[8];
            // Address as a quoted two-digit hex string, used only when the address is below 256;
            // JSON null is printed otherwise.
            std::snprintf(address, sizeof address, "\"%02X\"", x.address);
            char command[8];
            std::snprintf(command, sizeof command, "%02X", x.command);
            const std::string reply =
                ok ? JsonString(ulxapp::BytesToHex(buffer.data(), replyLength)) : "null";
            std::printf("{\"port\":%d,\"stage\":\"exec\",\"n\":%d,\"address\":%s,\"command\":%s,"
                        "\"request\":%s,\"reply\":%s,\"result\":%s,\"code\":%d,\"elapsed_ms\":%.3f}\n",
                        x.port, k, x.address < 256 ? address : "null", JsonString(command).c_str(),
                        JsonString(request).c_str(), reply.c_str(), JsonString(name).c_str(), result,
                        ms);
        } else {
            if (ok) {
                // Only a successful exchange prints its reply, in the console's log format, with
                // the elapsed time cut to whole milliseconds.
                std::printf("%s\n", LogLines(buffer.data(), replyLength, static_cast<long long>(ms)).c_str());
            }
            std::printf("ExecuteCmd:%s\n", name.c_str());
        }
        std::fflush(stdout);  // a long run shows each exchange as it ends
        if (history) {
            ulxapp::HistoryRecord record;
            record.unixMs = startUnixMs;
            record.port = x.port;
            record.address = x.address < 256 ? x.address : -1;
            record.command = x.command;
            record.request = x.data;
            record.code = result;
            record.result = ulxapp::Cp936ToUtf8(name);
            // Only the clamped reply bytes go into the record, so a failed exchange records an
            // empty reply.
            record.reply.assign(buffer.begin(), buffer.begin() + replyLength);
            record.ms = ms;
            history->Add(std::move(record));
        }
        return ulxapp::ExchangeOutcome{result, ulxapp::Cp936ToUtf8(name), ms};
    };
    ulxapp::StopSignal never;
    const ulxapp::RepeatStats stats = ulxapp::RunRepeat({x.repeat, x.intervalMs}, exchange, never);
    // The summary is printed only when a repeat count was given on the command line.
    if (x.repeatGiven) {
        std::printf("%s\n", json ? stats.SummaryJson().c_str() : stats.Text().c_str());
    }
    // The port is closed once every exchange has run, and the returned status is that of the first
    // failure.
    api.ClosePort(x.port);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    ulxcli::Command command;
    std::string error;
    // A parse failure prints the error and the usage on stderr; help prints the usage on stdout,
    // both before any library is loaded.
    if (!ulxcli::ParseArgs(std::vector<std::string>(argv + 1, argv + argc), command, error)) {
        std::fprintf(stderr, "ulxreader: %s\n\n%s", error.c_str(), ulxcli::Usage());
        return ulxcli::kExitUsage;
    }
    if (command.verb == ulxcli::Command::kHelp) {
        std::fputs(ulxcli::Usage(), stdout);
        return ulxcli::kExitOk;
    }

    ulxapp::LibraryApi api;
    // The version verb loads the library only to report its version or why it could not be bound,
    // and exits kExitOk either way.
    if (command.verb == ulxcli::Command::kVersion) {
        std::printf("ulxreader %s\n", ULX_TOOLS_VERSION);
        const ulxapp::BindOutcome bound = ulxapp::LoadAndBind(api);
        if (bound.ok) {
            std::printf("library %s (%s)\n", LibraryVersion(api).c_str(), bound.loadedFrom.c_str());
        } else {
            std::printf("library: not loaded (%s)\n",
                        ulxapp::BindingFailureMessage(bound.missing).c_str());
        }
        return ulxcli::kExitOk;
    }

    // The preset is applied before the library loads; an unknown preset or an unreadable store is
    // a usage error.
    if (command.verb == ulxcli::Command::kExec && !command.exec.preset.empty()) {
        std::string why;
        if (!ApplyPreset(command.exec, why)) {
            std::fprintf(stderr, "ulxreader: %s\n", why.c_str());
            return ulxcli::kExitUsage;
        }
    }
    if (command.verb == ulxcli::Command::kExec && !command.exec.target.empty()) {
        // Read by the library at every open: set before it is loaded.
        const std::string map = ulxcli::MapWithTarget(std::getenv("ULXREADER_COM_MAP"), command.exec.target);
        if (!ulxcli::SetEnvironment("ULXREADER_COM_MAP", map)) {
            std::fprintf(stderr, "ulxreader: can't set ULXREADER_COM_MAP for %s\n", command.exec.target.c_str());
            return 1;
        }
    }
    if (!Bind(api)) return ulxcli::kExitNoLibrary;
    int status = ulxcli::kExitOk;
    switch (command.verb) {
        case ulxcli::Command::kLibraryVersion:
            if (command.json) {
                std::printf("{\"version\":%s}\n", JsonString(LibraryVersion(api)).c_str());
            } else {
                std::printf("%s\n", LibraryVersion(api).c_str());
            }
            break;
        case ulxcli::Command::kPorts: status = Ports(api, command.json); break;
        case ulxcli::Command::kExec: status = Exec(api, command.exec, command.json); break;
        default: break;
    }
    // A write error that shows at the final flush of stdout exits 1 in place of the command's
    // status.
    if (std::fflush(stdout) != 0) return 1;
    return status;
}
