// A stand-in for the reader access library with scripted answers, loaded by
// the dialog tests through the real binding. One serial port (port 3, its
// name in code page 936) and one HID reader are listed; ports open with 0;
// every command gets the scripted reply. The ScriptedUlx_ functions let the
// test set the reply and read back what the console sent.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Command {
    int port = 0, address = 0, command = 0, length = 0, timeout = 0;
    unsigned char data[512] = {};
};

std::set<int> g_open;
int g_serialCount = 1;
int g_lastOpenPort = 0, g_lastOpenSetting = 0, g_opens = 0;
int g_closes = 0;
int g_commands = 0;
Command g_last;
int g_replyResult = 0;
unsigned char g_reply[507] = {0xAA, 0xBB, 0xCC};
int g_replyLength = 3;

}  // namespace

EXPORT int ULX_GetVersion(unsigned char* text) {
    std::memcpy(text, "UlxReaderDLL(01.40)", 20);
    return 0;
}

EXPORT int ULX_GetPortList(int* serialCount, int* hidCount) {
    *serialCount = g_serialCount;
    *hidCount = 1;
    return 0;
}

EXPORT int ULX_GetPortAttributes(int entry, int* port, char* text) {
    if (entry >= 0 && entry < g_serialCount) {
        *port = 3 + entry;
        // "通信端口 (COMn)" in code page 936.
        std::snprintf(text, 512, "\xCD\xA8\xD0\xC5\xB6\xCB\xBF\xDA (COM%d)", *port);
        return 0;
    }
    if (entry == 100) {
        *port = 100;
        std::strcpy(text, "ULXUsbHidReader0");
        return 0;
    }
    return -1;
}

EXPORT int ULX_OpenPort(int port, int setting) {
    ++g_opens;
    g_lastOpenPort = port;
    g_lastOpenSetting = setting;
    g_open.insert(port);
    return 0;
}

EXPORT int ULX_ClosePort(int port) {
    ++g_closes;
    return g_open.erase(port) ? 0 : -1;
}

EXPORT int ULX_ExecuteCmd(int port, std::uint16_t address, std::uint8_t command, unsigned char* data, int* length,
                          int timeout) {
    if (!g_open.count(port)) return -1;
    ++g_commands;
    g_last.port = port;
    g_last.address = address;
    g_last.command = command;
    g_last.length = *length;
    g_last.timeout = timeout;
    std::memcpy(g_last.data, data, static_cast<std::size_t>(*length));
    if (g_replyResult != 0) {
        *length = 0;
        return g_replyResult;
    }
    std::memcpy(data, g_reply, static_cast<std::size_t>(g_replyLength));
    *length = g_replyLength;
    return 0;
}

EXPORT void ULX_ErrorString(int code, char* name) {
    static const char* const names[] = {"ERR_SUCCEED",    "ERR_PARAM",   "ERR_WTIMEOUT", "ERR_RTIMEOUT",
                                        "ERR_OPENREADER", "ERR_DATAOUT", "ERR_DATAIN",   "ERR_CRCERR",
                                        "ERR_CMDFAIL"};
    std::strcpy(name, code <= 0 && code >= -8 ? names[-code] : "ERR_UNKNOWN");
}

// Test controls.

EXPORT void ScriptedUlx_Reset() {
    g_open.clear();
    g_serialCount = 1;
    g_lastOpenPort = g_lastOpenSetting = g_opens = g_closes = g_commands = 0;
    g_last = Command();
    g_replyResult = 0;
    g_reply[0] = 0xAA;
    g_reply[1] = 0xBB;
    g_reply[2] = 0xCC;
    g_replyLength = 3;
}

EXPORT void ScriptedUlx_SetSerialCount(int count) { g_serialCount = count; }

EXPORT void ScriptedUlx_SetReply(int result, const unsigned char* data, int length) {
    g_replyResult = result;
    std::memcpy(g_reply, data, static_cast<std::size_t>(length));
    g_replyLength = length;
}

EXPORT int ScriptedUlx_Opens(int* port, int* setting) {
    *port = g_lastOpenPort;
    *setting = g_lastOpenSetting;
    return g_opens;
}

EXPORT int ScriptedUlx_Closes() { return g_closes; }

// Number of commands so far; the last one's fields and data.
EXPORT int ScriptedUlx_LastCommand(int* port, int* address, int* command, unsigned char* data, int* length,
                                   int* timeout) {
    *port = g_last.port;
    *address = g_last.address;
    *command = g_last.command;
    *length = g_last.length;
    *timeout = g_last.timeout;
    std::memcpy(data, g_last.data, static_cast<std::size_t>(g_last.length));
    return g_commands;
}
