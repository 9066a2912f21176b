#include "port_registry.h"

#include <new>
#include <utility>

#include "hid/usb_hid_reader.h"
#include "result_codes.h"
#include "serial/com_reader.h"

namespace ulx {

PortRegistry::PortRegistry(Factory factory) : factory_(std::move(factory)) {}

PortRegistry::~PortRegistry() {
    // Reader destructors release no transport, so open handles stay open.
    readers_.clear();
}

int PortRegistry::Open(int port, int setting) {
    if (Contains(port)) return kSucceed;

    std::unique_ptr<Reader> reader;
    try {
        reader = factory_(port);
    } catch (const std::bad_alloc&) {
        return kOpenReader;
    }
    if (!reader) return kOpenReader;

    const int result = reader->Open(port, setting);
    if (result != kSucceed) return result;  // Open released what it took

    try {
        readers_.emplace(port, std::move(reader));
    } catch (...) {
        // No room for the entry: give the port back rather than leak it open.
        if (reader) reader->Close();
        return kOpenReader;
    }
    return kSucceed;
}

int PortRegistry::Close(int port) {
    auto it = readers_.find(port);
    if (it == readers_.end()) return kParam;
    it->second->Close();
    readers_.erase(it);
    return kSucceed;
}

int PortRegistry::Execute(int port, std::uint16_t address, std::uint8_t command,
                          std::uint8_t* data, int* length, int timeout) {
    auto it = readers_.find(port);
    if (it == readers_.end()) return kParam;
    return it->second->Exchange(address, command, data, length, timeout);
}

std::unique_ptr<Reader> MakeReaderForPort(int port) {
    if (port >= 100) return std::make_unique<UsbHidReader>();
    return std::make_unique<ComReader>();
}

}  // namespace ulx
