// Result codes and their display names.
#pragma once

#include <cstddef>

namespace ulx {

enum Result : int {
    kSucceed = 0,
    kParam = -1,
    kWriteTimeout = -2,
    kReadTimeout = -3,
    kOpenReader = -4,
    kDataOut = -5,
    kDataIn = -6,
    kCheckError = -7,
    kCommandFail = -8,
};

// Name of a result code, or "ERR_UNKNOWN" for any other value. Never null.
const char* ResultName(int code);

// Copies ResultName(code) with its zero byte to out and returns the bytes written.
std::size_t WriteResultName(int code, char* out);

}  // namespace ulx
