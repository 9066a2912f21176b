// The HID transport's report loops, the same on every platform: a frame goes
// out in 64-byte chunks, one report each, and comes in as whole payloads.
#include <algorithm>
#include <cstring>

#include "../result_codes.h"
#include "usb_hid_reader.h"

namespace ulx {

int UsbHidReader::Write(const std::uint8_t* buffer, int count, int timeout) {
    if (!IsOpen()) return kDataOut;
    if (count < 0 || (count > 0 && buffer == nullptr)) return kParam;

    int sent = 0;
    do {
        // A fresh report each time: id 0, the chunk, zeros after it.
        std::uint8_t report[kReportSize] = {};
        const int chunk = std::clamp(count - sent, 0, kPayloadSize);
        if (chunk > 0) std::memcpy(report + 1, buffer + sent, static_cast<std::size_t>(chunk));
        const int credited = SendReport(report, chunk, timeout);
        if (credited < 0) return credited;
        sent += credited;
    } while (sent < count);
    return sent;
}

int UsbHidReader::Read(std::uint8_t* buffer, int count, int timeout) {
    if (!IsOpen()) return kDataIn;
    if (count < 0 || buffer == nullptr) return kParam;

    int total = 0;
    do {
        const int payload = FetchReport(timeout);
        if (payload < 0) return payload;
        // A report with no payload ends the read: what came so far stands.
        if (payload == 0) return total;
        // The whole payload goes to the caller, whatever count asked for.
        std::memcpy(buffer + total, ReceivedPayload(), static_cast<std::size_t>(payload));
        total += payload;
    } while (total < count);
    return total;
}

}  // namespace ulx
