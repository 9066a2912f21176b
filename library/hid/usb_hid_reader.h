// HID reader object for port numbers of 100 and above: command frames travel
// in 65-byte reports (report id 0 and 64 payload bytes), either as the
// device's data stream (plain mode) or as set-report and get-report requests
// (report mode).
#pragma once

#include <memory>

#include "../reader.h"

namespace ulx {

class UsbHidReader : public Reader {
public:
    // The Open setting that selects report mode; any other value, plain mode.
    static constexpr int kReportModeSetting = 0x20220529;
    // One report at the interface: the report id byte and the payload.
    static constexpr int kReportSize = 65;
    static constexpr int kPayloadSize = 64;

    UsbHidReader();
    // Releases nothing: an opened reader is closed by its owner first.
    ~UsbHidReader() override;

    // Opens entry (port - 100) of the current HID reader list. -1 for a port
    // number that names no entry, -4 when the node can't be opened or is no
    // HID device.
    int Open(int port, int setting) override;
    // Delivers whole 64-byte payloads (so up to 63 bytes more than count, 64
    // for a count of 0); each report waits at most timeout ms. -3 on a
    // timeout, -6 when receiving fails or the device is gone.
    int Read(std::uint8_t* buffer, int count, int timeout) override;
    // Sends count bytes in reports of 64 (at least one report). Plain mode
    // counts 64 per report sent, report mode the bytes it carried. -2 on a
    // timeout, -5 when sending fails or the device is gone.
    int Write(const std::uint8_t* buffer, int count, int timeout) override;
    void Close() override;
    bool IsOpen() const override;
    // Reports already queued stay queued: a reader has nothing to discard.
    int Purge() override { return 0; }

    bool ReportMode() const;

private:
    // One output report: the count to credit, or a negative result code.
    int SendReport(const std::uint8_t* report, int chunk, int timeout);
    // One input report into the receive buffer: its payload count (0 to 64),
    // or a negative result code.
    int FetchReport(int timeout);
    // The payload of the report FetchReport fetched last, in this reader's
    // receive buffer.
    const std::uint8_t* ReceivedPayload() const;

    // The platform's handles, the mode and the reader's own receive buffer
    // (so readers on other threads never share one), defined by its back end
    // alone, so that no system header reaches the files that include this one.
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ulx
