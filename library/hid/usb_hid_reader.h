// HID reader object for port numbers of 100 and above.
#pragma once

#include "../reader.h"

namespace ulx {

class UsbHidReader : public Reader {
public:
    UsbHidReader() = default;
    ~UsbHidReader() override = default;

    int Open(int port, int setting) override;
    int Read(std::uint8_t* buffer, int count, int timeout) override;
    int Write(const std::uint8_t* buffer, int count, int timeout) override;
    void Close() override;
    bool IsOpen() const override { return fd_ >= 0; }
    int Purge() override { return 0; }

private:
    int fd_ = -1;
    bool reportMode_ = false;
};

}  // namespace ulx
