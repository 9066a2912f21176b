#include "port_registry.h"

#include <new>
#include <utility>

#include "hid/usb_hid_reader.h"
#include "net/net_reader.h"
#include "result_codes.h"
#include "serial/com_map_source.h"
#include "serial/com_reader.h"

namespace ulx {

PortRegistry::PortRegistry(Factory factory) : factory_(std::move(factory)) {}

PortRegistry::~PortRegistry() {
    // Reader destructors release no transport, so open handles stay open.
    std::lock_guard lock(mutex_);
    slots_.clear();
}

int PortRegistry::WithSlot(int port, bool create, const std::function<int(Slot&)>& action) {
    for (;;) {
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard lock(mutex_);
            auto it = slots_.find(port);
            if (it != slots_.end()) {
                slot = it->second;
            } else if (create) {
                slot = std::make_shared<Slot>();
                slots_.emplace(port, slot);
            } else {
                return kParam;
            }
        }

        std::lock_guard use(slot->use);
        // Closed and forgotten while this thread waited: the number may have
        // a new slot by now, or none.
        if (slot->retired) continue;

        const int result = action(*slot);
        if (!slot->reader) {
            // Only a retired slot leaves the map, and retiring takes its lock,
            // so the entry for the number is still this slot.
            slot->retired = true;
            std::lock_guard lock(mutex_);
            slots_.erase(port);
        }
        return result;
    }
}

int PortRegistry::Open(int port, int setting) {
    return WithSlot(port, true, [&](Slot& slot) -> int {
        if (slot.reader) return kSucceed;

        std::unique_ptr<Reader> reader;
        try {
            reader = factory_(port);
        } catch (const std::bad_alloc&) {
            return kOpenReader;
        }
        if (!reader) return kOpenReader;

        const int result = reader->Open(port, setting);
        if (result != kSucceed) return result;  // Open released what it took
        slot.reader = std::move(reader);
        return kSucceed;
    });
}

int PortRegistry::Close(int port) {
    return WithSlot(port, false, [](Slot& slot) -> int {
        if (!slot.reader) return kParam;
        slot.reader->Close();
        slot.reader.reset();
        return kSucceed;
    });
}

int PortRegistry::Execute(int port, std::uint16_t address, std::uint8_t command,
                          std::uint8_t* data, int* length, int timeout) {
    return WithSlot(port, false, [&](Slot& slot) -> int {
        if (!slot.reader) return kParam;
        return slot.reader->Exchange(address, command, data, length, timeout);
    });
}

bool PortRegistry::Contains(int port) {
    return WithSlot(port, false, [](Slot& slot) { return slot.reader ? kSucceed : kParam; }) ==
           kSucceed;
}

std::size_t PortRegistry::Size() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

std::unique_ptr<Reader> MakeReaderForPort(int port) {
    if (port >= 100) return std::make_unique<UsbHidReader>();
    // A number the map gives a URL is a network port; a malformed URL opens
    // nothing at all (never the band device the number would otherwise name).
    const serial_ports::ComMap map = serial_ports::CurrentComMap();
    if (const auto target = serial_ports::NetTargetForPort(port, map)) {
        const auto protocol = target->protocol == serial_ports::NetTarget::kRfc2217
                                  ? NetReader::Protocol::kRfc2217
                                  : NetReader::Protocol::kRawTcp;
        return std::make_unique<NetReader>(protocol, target->host, target->port);
    }
    for (const auto& e : map) {
        if (e.port == port && serial_ports::IsUrlTarget(e.path)) return nullptr;
    }
    return std::make_unique<ComReader>();
}

}  // namespace ulx
