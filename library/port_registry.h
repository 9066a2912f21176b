// The port registry: which port numbers are open, and their reader objects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "reader.h"

namespace ulx {

class PortRegistry {
public:
    // Makes the (not yet opened) reader object for a port number.
    using Factory = std::function<std::unique_ptr<Reader>(int port)>;

    explicit PortRegistry(Factory factory);
    // Discards the entries without closing their transports: a host closes
    // every port it opened before it lets the library go.
    ~PortRegistry();

    PortRegistry(const PortRegistry&) = delete;
    PortRegistry& operator=(const PortRegistry&) = delete;

    // 0 at once for a registered port (its first setting stands); otherwise
    // makes a reader, opens it and registers it only when Open returned 0.
    int Open(int port, int setting);
    // -1 for a port that isn't registered; otherwise Close, destroy, forget.
    int Close(int port);
    // -1 for a port that isn't registered; otherwise the reader's Exchange.
    int Execute(int port, std::uint16_t address, std::uint8_t command, std::uint8_t* data,
                int* length, int timeout);

    bool Contains(int port) const { return readers_.count(port) != 0; }
    std::size_t Size() const { return readers_.size(); }

private:
    Factory factory_;
    std::map<int, std::unique_ptr<Reader>> readers_;
};

// The factory the library uses: a serial reader below 100, a HID reader from 100.
std::unique_ptr<Reader> MakeReaderForPort(int port);

}  // namespace ulx
