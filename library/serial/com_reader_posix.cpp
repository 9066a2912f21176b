// Placeholder until the termios back end lands: nothing can be opened.
#include "com_reader.h"

#include "../result_codes.h"

namespace ulx {

int ComReader::Open(int, int setting) {
    switch (setting) {
        case 9600: case 19200: case 38400: case 57600: case 115200: return kOpenReader;
        default: return kParam;
    }
}
int ComReader::Read(std::uint8_t*, int, int) { return kDataIn; }
int ComReader::Write(const std::uint8_t*, int, int) { return kDataOut; }
void ComReader::Close() { fd_ = -1; }
int ComReader::Purge() { return 0; }

}  // namespace ulx
