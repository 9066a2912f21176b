// Feeds arbitrary reply bytes, cut into arbitrary deliveries, through the
// exchange. Whatever a device sends, the exchange must return a result code,
// never write past the caller's 507-byte reply buffer, and report a length
// that matches what it copied.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "reader.h"

namespace {

class ScriptedReader : public ulx::Reader {
public:
    std::deque<std::vector<std::uint8_t>> deliveries;
    int Open(int, int) override { return 0; }
    int Read(std::uint8_t* buffer, int count, int) override {
        if (deliveries.empty()) return 0;
        std::vector<std::uint8_t> d = std::move(deliveries.front());
        deliveries.pop_front();
        // A transport may overshoot the count only by whole 64-byte payloads.
        const std::size_t limit = static_cast<std::size_t>((count + 63) / 64 * 64);
        if (d.size() > limit) d.resize(limit);
        if (!d.empty()) std::memcpy(buffer, d.data(), d.size());
        return static_cast<int>(d.size());
    }
    int Write(const std::uint8_t*, int count, int) override { return count; }
    void Close() override {}
    bool IsOpen() const override { return true; }
    int Purge() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // Byte 0: request form and command; byte 1: where the reply is split.
    const std::uint16_t address = (data[0] & 1) ? 0x100 : 0x01;
    const std::uint8_t command = data[0];
    const std::size_t split = data[1];
    const std::uint8_t* reply = data + 2;
    const std::size_t replySize = size - 2;

    ScriptedReader reader;
    const std::size_t first = split < replySize ? split : replySize;
    reader.deliveries.emplace_back(reply, reply + first);
    reader.deliveries.emplace_back(reply + first, reply + replySize);

    // Exactly 507 bytes, heap-allocated, so a sanitizer sees any overrun.
    std::vector<std::uint8_t> buffer(ulx::kMaxReplyData, 0xA5);
    int length = 0;
    const int result = reader.Exchange(address, command, buffer.data(), &length, 10);
    if (result > 0 || result < -8) std::abort();
    if (result == 0 && (length < 0 || length > ulx::kMaxReplyData)) std::abort();
    if (result != 0 && length != 0) std::abort();
    return 0;
}
