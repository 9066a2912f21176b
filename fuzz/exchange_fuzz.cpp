// The exchange against a reader that sends whatever the input says: any
// address, command and request length, any reply bytes, cut into any
// deliveries (short ones, exact ones, whole 64-byte payloads past the count
// asked for, none at all, failures). Whatever comes, the exchange returns one
// of the nine result codes, writes nothing outside the caller's 507-byte
// buffer, leaves the length as the failure tables say, and on success hands
// over exactly the reply's data bytes.
//
// Input: flags, address (2), command, length selector and value (3), the
// request data, then one plan byte per Read, then the reply stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "reader.h"
#include "result_codes.h"

namespace {

using ulxfuzz::Check;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kGuard = 32;
constexpr std::uint8_t kGuardByte = 0xA5;

class FuzzedReader : public ulx::Reader {
public:
    bool open = true;
    std::uint8_t writeMode = 0;
    Bytes plans;        // one per Read call, in order
    Bytes stream;       // the bytes the device sends, in order
    Bytes delivered;    // what Read placed, in order
    Bytes request;      // what Write was given
    int reads = 0;
    std::size_t firstRead = 0;  // bytes the first Read placed

    int Open(int, int) override { return 0; }
    bool IsOpen() const override { return open; }
    int Purge() override { return 0; }
    void Close() override {}

    int Write(const std::uint8_t* buffer, int count, int) override {
        request.assign(buffer, buffer + count);
        switch (writeMode % 8) {
            case 0: return ulx::kWriteTimeout;
            case 1: return ulx::kDataOut;
            case 2: return count / 2;  // a short count is no failure
            case 3: return (count + 63) / 64 * 64;  // whole reports
            default: return count;
        }
    }

    int Read(std::uint8_t* buffer, int count, int) override {
        const std::uint8_t plan = reads < static_cast<int>(plans.size()) ? plans[reads] : 0;
        ++reads;
        int n;
        switch (plan % 8) {
            case 0: return ulx::kReadTimeout;
            case 1: return ulx::kDataIn;
            case 2: n = 0; break;
            case 3: n = count > 0 ? (plan / 8) % count : 0; break;  // fewer than asked
            case 4:
            case 5: n = (count + 63) / 64 * 64; break;  // whole payloads, maybe more than asked
            case 6: n = count == 0 ? 64 : count; break;
            default: n = count; break;
        }
        // Bytes after the stream's end read as zeros, as a payload's padding does.
        for (int i = 0; i < n; ++i) {
            const std::size_t at = delivered.size();
            buffer[i] = at < stream.size() ? stream[at] : 0;
            delivered.push_back(buffer[i]);
        }
        if (reads == 1) firstRead = delivered.size();
        return n;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ulxfuzz::Input in(data, size);
    FuzzedReader reader;
    const std::uint8_t flags = in.Byte();
    reader.open = flags != 0xFF;
    reader.writeMode = static_cast<std::uint8_t>(flags >> 1);
    const std::uint16_t address = in.U16();
    const std::uint8_t command = in.Byte();
    const std::uint8_t selector = in.Byte();
    const std::uint16_t raw = in.U16();
    // Mostly lengths around the limits; now and then any int16, negatives too.
    const int requestLength = (selector & 0x80) != 0 ? static_cast<std::int16_t>(raw) : raw % 512;

    // Exactly 507 bytes for the caller, with guards on both sides.
    Bytes memory(kGuard + ulx::kMaxReplyData + kGuard, kGuardByte);
    std::uint8_t* buffer = memory.data() + kGuard;
    const Bytes requestData = in.Take(std::clamp(requestLength, 0, ulx::kMaxReplyData));
    std::copy(requestData.begin(), requestData.end(), buffer);
    const Bytes before = memory;

    reader.plans = in.Take(2);
    const auto rest = in.Rest();
    reader.stream.assign(rest.begin(), rest.end());

    int length = requestLength;
    const int result = reader.Exchange(address, command, buffer, &length, 10);

    Check(result <= ulx::kSucceed && result >= ulx::kCommandFail, "one of the nine result codes");
    Check(std::equal(memory.begin(), memory.begin() + kGuard, before.begin()) &&
              std::equal(memory.end() - kGuard, memory.end(), before.end() - kGuard),
          "nothing written outside the 507-byte buffer");
    Check(reader.reads <= 2, "at most two reads");

    const bool refused = !reader.open || requestLength < 0 || requestLength > ulx::kMaxRequestData;
    if (refused) {
        Check(result == (reader.open ? ulx::kParam : ulx::kOpenReader), "a refused request's code");
        Check(reader.request.empty(), "a refused request sends nothing");
    } else {
        // The request frame: its size follows from the form, its check byte
        // makes the XOR of the whole frame zero.
        const int dataSent = address < 0x100 ? requestLength : std::min(requestLength, ulx::kMaxShortData);
        const std::size_t frameSize = static_cast<std::size_t>(dataSent) + (address < 0x100 ? 5 : 3);
        Check(reader.request.size() == frameSize, "request frame size");
        std::uint8_t x = 0;
        for (std::uint8_t b : reader.request) x ^= b;
        Check(x == 0, "request check byte");
    }
    const bool writeFailed = !refused && reader.request.size() > 0 && reader.writeMode % 8 < 2;
    if (refused || writeFailed) {
        Check(length == requestLength, "length unchanged before anything was read");
        Check(memory == before, "data unchanged before anything was read");
        return 0;
    }

    if (result != ulx::kSucceed) {
        Check(length == 0, "a failed reply leaves length 0");
        Check(memory == before, "a failed reply leaves the data unchanged");
        return 0;
    }

    // Success: the data are the reply frame's data bytes, nothing more. The
    // frame's size is decided by what the first Read brought: a length byte
    // that only the second one delivered counted as 0 then.
    Bytes head(reader.delivered.begin(), reader.delivered.begin() + static_cast<long>(reader.firstRead));
    head.resize(std::max<std::size_t>(head.size(), 2));
    const bool addressed = head[0] < 2;
    const int total = addressed ? head[0] * 256 + head[1] + 1 : head[0] + 1;
    Bytes frame = reader.delivered;
    const int offset = addressed ? 4 : 2;
    Check(length == total - 1 - offset, "reply length from the length field");
    Check(length >= 0 && length <= ulx::kMaxReplyData, "reply length within 0..507");
    frame.resize(std::max<std::size_t>(frame.size(), static_cast<std::size_t>(total)));
    Check(std::equal(buffer, buffer + length, frame.begin() + offset), "reply data copied");
    Check(std::equal(memory.begin() + kGuard + length, memory.end(), before.begin() + kGuard + length),
          "nothing written past the reply data");
    Check(frame[static_cast<std::size_t>(addressed ? 3 : 1)] == command, "command echoed");
    return 0;
}
