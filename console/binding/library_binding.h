// Run-time binding to the reader access library: the seven entry holders that
// the console and the command-line tool call the library through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ulxapp {

struct LibraryApi {
    std::function<int(unsigned char* text)> GetVersion;
    std::function<int(int* serialCount, int* hidCount)> GetPortList;
    std::function<int(int entry, int* port, char* text)> GetPortAttributes;
    std::function<int(int port, int setting)> OpenPort;
    std::function<int(int port)> ClosePort;
    std::function<int(int port, std::uint16_t address, std::uint8_t command, unsigned char* data,
                      int* length, int timeout)>
        ExecuteCmd;
    std::function<void(int code, char* name)> ErrorString;
};

// The exported names, in the order they are bound.
extern const char* const kExportNames[7];

// File name of the library on this platform.
extern const char* const kLibraryFileName;

// The message shown when an export can't be bound, with the name filled in.
std::string BindingFailureMessage(const std::string& exportName);

struct BindOutcome {
    bool ok = false;
    std::string missing;  // the first export, in binding order, that could not be bound
    std::string loadedFrom;  // path or name the library was loaded by, empty if not loaded
};

// Looks a name up in a loaded library; null when absent.
using SymbolLookup = std::function<void*(const char* name)>;

// Binds the seven holders in order through lookup; stops at the first missing one.
BindOutcome BindExports(const SymbolLookup& lookup, LibraryApi& api);

// Loads the library from the program's own folder first, then from the
// system's own library folders (never from the current directory, nor on
// Windows from PATH), and binds the seven holders. The handle is kept for the
// life of the process.
BindOutcome LoadAndBind(LibraryApi& api);

// Loads the library from exactly this path and binds the seven holders; used
// where a particular copy of the library is wanted (tests, tools).
BindOutcome LoadAndBindFrom(const std::string& path, LibraryApi& api);

// Folder of the running program, with no trailing slash; empty if unknown.
std::string ProgramFolder();

}  // namespace ulxapp
