// The port registry: which port numbers are open, and their reader objects.
//
// Every member may be called from any thread. Each port number has a slot
// whose lock is held for the whole of an Open, an exchange or a Close on that
// number, so one port carries one exchange at a time and a Close waits for the
// exchange under way. The lock of the map itself is held only to find, add or
// drop a slot, never during I/O, so exchanges on different ports run in
// parallel and one slow port holds up nobody else.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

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
    // Two Opens of one number at once: the second waits and then finds the
    // port registered (or, if the first failed, tries for itself).
    int Open(int port, int setting);
    // -1 for a port that isn't registered; otherwise waits for an exchange
    // under way on it, then Close, destroy, forget.
    int Close(int port);
    // -1 for a port that isn't registered (or that a Close took away while
    // this call waited its turn); otherwise the reader's Exchange, after any
    // exchange under way on the same port has ended.
    int Execute(int port, std::uint16_t address, std::uint8_t command, std::uint8_t* data,
                int* length, int timeout);

    // Whether the port is registered. Waits while an Open, exchange or Close
    // on that number is under way.
    bool Contains(int port);
    // Port numbers with a slot: registered, or with an Open under way.
    std::size_t Size() const;

private:
    struct Slot {
        std::mutex use;                  // held through an Open, an exchange or a Close
        std::unique_ptr<Reader> reader;  // the open reader; null while none is
        bool retired = false;            // taken out of the map; look the number up again
    };

    // Runs action with the port's slot locked and returns its result. Without
    // create, -1 for a number that has no slot. A slot left with no reader
    // is dropped from the map before its lock is let go.
    int WithSlot(int port, bool create, const std::function<int(Slot&)>& action);

    Factory factory_;
    mutable std::mutex mutex_;  // guards slots_ only; never held while waiting for a slot
    // Shared, so a thread that found a slot still holds it when the map lets go.
    std::map<int, std::shared_ptr<Slot>> slots_;
};

// The factory the library uses: a HID reader from 100; below 100 a network
// reader for a number the port map gives a URL, nothing for a malformed URL,
// and a serial reader otherwise.
std::unique_ptr<Reader> MakeReaderForPort(int port);

}  // namespace ulx
