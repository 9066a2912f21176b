// Result names and exactly how many bytes each one writes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "result_codes.h"
#include "ulxreader.h"

namespace {

struct NameCase {
    int code;
    const char* name;
};

// Codes outside -8..0, even INT_MIN and INT_MAX, all give ERR_UNKNOWN.
const NameCase kNames[] = {
    {0, "ERR_SUCCEED"},    {-1, "ERR_PARAM"},       {-2, "ERR_WTIMEOUT"},
    {-3, "ERR_RTIMEOUT"},  {-4, "ERR_OPENREADER"},  {-5, "ERR_DATAOUT"},
    {-6, "ERR_DATAIN"},    {-7, "ERR_CRCERR"},      {-8, "ERR_CMDFAIL"},
    {1, "ERR_UNKNOWN"},    {-9, "ERR_UNKNOWN"},     {INT_MIN, "ERR_UNKNOWN"},
    {INT_MAX, "ERR_UNKNOWN"},
};

TEST(ResultNames, EveryCodeWritesItsNameAndNothingMore) {
    for (int round = 0; round < 2; ++round) {  // later calls give the same texts
        for (const NameCase& c : kNames) {
            SCOPED_TRACE(c.code);
            char buf[32];
            // 0x7A filler shows exactly how many bytes the call wrote.
            std::memset(buf, 0x7A, sizeof buf);
            ULX_ErrorString(c.code, buf);
            const std::size_t n = std::strlen(c.name);
            EXPECT_EQ(std::string(buf), c.name);
            EXPECT_EQ(buf[n], '\0');
            // Only the name and its terminator are written.
            EXPECT_EQ(buf[n + 1], 0x7A) << "nothing past the terminator";
        }
    }
}

TEST(ResultNames, HeaderConstantsMatchTheCodes) {
    // Each ERR_ constant in the public header equals its internal code, so callers that compare
    // against the header see the values the library returns.
    EXPECT_EQ(ERR_SUCCEED, ulx::kSucceed);
    EXPECT_EQ(ERR_PARAM, ulx::kParam);
    EXPECT_EQ(ERR_WTIMEOUT, ulx::kWriteTimeout);
    EXPECT_EQ(ERR_RTIMEOUT, ulx::kReadTimeout);
    EXPECT_EQ(ERR_OPENREADER, ulx::kOpenReader);
    EXPECT_EQ(ERR_DATAOUT, ulx::kDataOut);
    EXPECT_EQ(ERR_DATAIN, ulx::kDataIn);
    EXPECT_EQ(ERR_CRCERR, ulx::kCheckError);
    EXPECT_EQ(ERR_CMDFAIL, ulx::kCommandFail);
    // The longest name fits the documented 15 bytes.
    EXPECT_EQ(std::strlen(ulx::ResultName(-4)) + 1, 15u);
}

}  // namespace
