// The seven exported functions. Nothing is thrown across this boundary: every
// failure, memory exhaustion included, comes back as a result code. Each may
// be called from any thread: the registry and both port lists guard
// themselves (see port_registry.h, serial_ports.h and hid_list.h).
#include <cstring>

#include "hid/hid_list.h"
#include "port_registry.h"
#include "result_codes.h"
#include "serial/serial_ports.h"
#include "ulxreader.h"

namespace {

constexpr char kVersion[] = "UlxReaderDLL(01.40)";
static_assert(sizeof kVersion == 20, "the version text is 20 bytes with its zero byte");

ulx::PortRegistry& Registry() {
    static ulx::PortRegistry registry(&ulx::MakeReaderForPort);
    return registry;
}

}  // namespace

extern "C" {

ULX_API int ULX_CALL ULX_GetVersion(unsigned char* text) {
    if (text == nullptr) return ERR_PARAM;
    std::memcpy(text, kVersion, sizeof kVersion);
    return ERR_SUCCEED;
}

ULX_API int ULX_CALL ULX_GetPortList(int* serialCount, int* hidCount) {
    int serial = 0;
    int hid = 0;
    try {
        serial = ulx::serial_ports::BuildList();
    } catch (...) {
        serial = 0;
    }
    try {
        hid = ulx::hid_list::BuildList();
    } catch (...) {
        hid = 0;
    }
    if (serialCount != nullptr) *serialCount = serial;
    if (hidCount != nullptr) *hidCount = hid;
    return ERR_SUCCEED;
}

ULX_API int ULX_CALL ULX_GetPortAttributes(int entry, int* portNumber, char* text) {
    if (portNumber == nullptr || text == nullptr) return ERR_PARAM;
    try {
        if (entry < 100) return ulx::serial_ports::Attributes(entry, portNumber, text);
        return ulx::hid_list::Attributes(entry - 100, portNumber, text);
    } catch (...) {
        return ERR_PARAM;
    }
}

ULX_API int ULX_CALL ULX_OpenPort(int portNumber, int setting) {
    try {
        return Registry().Open(portNumber, setting);
    } catch (...) {
        return ERR_OPENREADER;
    }
}

ULX_API int ULX_CALL ULX_ClosePort(int portNumber) {
    try {
        return Registry().Close(portNumber);
    } catch (...) {
        return ERR_PARAM;
    }
}

ULX_API int ULX_CALL ULX_ExecuteCmd(int portNumber, uint16_t address, uint8_t command,
                                    unsigned char* data, int* length, int timeout) {
    try {
        // The reply is copied into data, so a null buffer or length is refused;
        // that is the same -1 an unregistered port gets, and touches nothing.
        if (data == nullptr || length == nullptr) return ERR_PARAM;
        return Registry().Execute(portNumber, address, command, data, length, timeout);
    } catch (...) {
        return ERR_DATAIN;
    }
}

ULX_API void ULX_CALL ULX_ErrorString(int code, char* name) {
    if (name == nullptr) return;
    try {
        ulx::WriteResultName(code, name);
    } catch (...) {
        // Building the name table can only fail for want of memory; the
        // caller's buffer is then left as it was.
    }
}

}  // extern "C"
