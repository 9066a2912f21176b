// Serial reader object for port numbers below 100.
#pragma once

#include "../reader.h"

namespace ulx {

class ComReader : public Reader {
public:
    ComReader() = default;
    ~ComReader() override = default;

    int Open(int port, int setting) override;
    int Read(std::uint8_t* buffer, int count, int timeout) override;
    int Write(const std::uint8_t* buffer, int count, int timeout) override;
    void Close() override;
    bool IsOpen() const override { return fd_ >= 0; }
    int Purge() override;

private:
    int fd_ = -1;
};

}  // namespace ulx
