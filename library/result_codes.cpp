/*
 * Turns result codes into display names through a lookup table built once on first use; ResultName
 * returns a pointer into that table, or the fixed unknown name, and WriteResultName copies that
 * same name out.
 */
#include "result_codes.h"

#include <cstring>
#include <map>
#include <string>

namespace ulx {

namespace {

// Built on first use, never changed afterwards; freed at unload with the library.
const std::map<int, std::string>& NameTable() {
    static const std::map<int, std::string> table = {
        {kSucceed, "ERR_SUCCEED"},       {kParam, "ERR_PARAM"},
        {kWriteTimeout, "ERR_WTIMEOUT"}, {kReadTimeout, "ERR_RTIMEOUT"},
        {kOpenReader, "ERR_OPENREADER"}, {kDataOut, "ERR_DATAOUT"},
        {kDataIn, "ERR_DATAIN"},         {kCheckError, "ERR_CRCERR"},
        {kCommandFail, "ERR_CMDFAIL"},
    };
    return table;
}

}  // namespace

const char* ResultName(int code) {
    const auto& table = NameTable();
    auto it = table.find(code);
    return it == table.end() ? "ERR_UNKNOWN" : it->second.c_str();
}

std::size_t WriteResultName(int code, char* out) {
    const char* name = ResultName(code);
    const std::size_t bytes = std::strlen(name) + 1;
    // out must have room for the name and its zero byte: 15 bytes for the longest, ERR_OPENREADER.
    std::memcpy(out, name, bytes);
    return bytes;
}

}  // namespace ulx
