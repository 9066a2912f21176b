// The reader interface: what every transport implements, and the command
// framing and exchange that run over any of them.
#pragma once

#include <cstdint>

namespace ulx {

// Largest request data block in either frame form.
inline constexpr int kMaxRequestData = 506;
// Largest data block a short frame can carry.
inline constexpr int kMaxShortData = 253;
// Largest reply frame (an addressed length field of 511 plus the check byte).
inline constexpr int kMaxFrame = 512;
// Largest reply data block (addressed reply with length field 511).
inline constexpr int kMaxReplyData = 507;

class Reader {
public:
    virtual ~Reader() = default;

    // Opens the transport; the setting is a baud rate or a HID mode value.
    // Returns 0 or a negative result code; on failure nothing stays acquired.
    virtual int Open(int port, int setting) = 0;
    // Places at least count bytes at buffer (a HID transport may deliver up to
    // 63 more, as whole 64-byte payloads). Returns the bytes placed, 0 when
    // nothing arrived, or a negative result code. Each single wait is bounded
    // by timeout milliseconds; -1 waits forever.
    virtual int Read(std::uint8_t* buffer, int count, int timeout) = 0;
    // Sends count bytes; returns the bytes counted as sent or a negative code.
    virtual int Write(const std::uint8_t* buffer, int count, int timeout) = 0;
    // Releases the transport. The destructor does not: an opened reader is
    // closed by its owner before it is destroyed.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Discards pending input and output before a command. Result ignored.
    virtual int Purge() = 0;

    // Writes a request frame: addressed for address < 256, short otherwise.
    // Returns the frame size, or -1 for a null frame or a data length outside
    // 0..506 (nothing written then). A short frame carries at most 253 data
    // bytes; longer data are cut there and the frame still counts as built.
    int BuildFrame(std::uint8_t* frame, std::uint16_t address, std::uint8_t command,
                   const std::uint8_t* data, int length);

    // One command and its checked reply. data holds *length request bytes on
    // entry and the reply data on return (room for 507 bytes); *length is the
    // reply data length on return. Returns a result code.
    int Exchange(std::uint16_t address, std::uint8_t command, std::uint8_t* data,
                 int* length, int timeout);

    // 1 when the last frame built or parsed was addressed, 0 for a short one.
    int FrameForm() const { return addressed_; }

private:
    int addressed_ = 0;
};

}  // namespace ulx
