// The built shared library as a host sees it: loaded at run time, the seven
// functions bound by name and called through plain function pointers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ulxreader.h"

namespace {

// Each pointer's type is taken from the header's own declaration, so the bound symbols are called
// with exactly the signatures ulxreader.h gives.
struct Library {
    void* handle = nullptr;
    decltype(&ULX_GetVersion) getVersion = nullptr;
    decltype(&ULX_GetPortList) getPortList = nullptr;
    decltype(&ULX_GetPortAttributes) getPortAttributes = nullptr;
    decltype(&ULX_OpenPort) openPort = nullptr;
    decltype(&ULX_ClosePort) closePort = nullptr;
    decltype(&ULX_ExecuteCmd) executeCmd = nullptr;
    decltype(&ULX_ErrorString) errorString = nullptr;
};

// ASSERT_NE here returns only from this helper, not from SetUpTestSuite, so binding goes on to the
// next name and the failure is still recorded.
template <typename F>
void Bind(void* handle, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    ASSERT_NE(out, nullptr) << name;
}

class SharedLibrary : public ::testing::Test {
protected:
    // Runs once for the whole suite; lib_ is static and shared by every test, and the handle is
    // never closed. RTLD_NOW makes dlopen fail at once if any symbol the library needs is
    // unresolved.
    static void SetUpTestSuite() {
        // Nothing in the test environment may reroute serial numbers.
        unsetenv("ULXREADER_COM_MAP");
        lib_.handle = dlopen(ULX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_.handle, nullptr) << dlerror();
        Bind(lib_.handle, "ULX_GetVersion", lib_.getVersion);
        Bind(lib_.handle, "ULX_GetPortList", lib_.getPortList);
        Bind(lib_.handle, "ULX_GetPortAttributes", lib_.getPortAttributes);
        Bind(lib_.handle, "ULX_OpenPort", lib_.openPort);
        Bind(lib_.handle, "ULX_ClosePort", lib_.closePort);
        Bind(lib_.handle, "ULX_ExecuteCmd", lib_.executeCmd);
        Bind(lib_.handle, "ULX_ErrorString", lib_.errorString);
    }
    static Library lib_;
};
Library SharedLibrary::lib_;

// dlsym matches names case-sensitively; these lookups show that no lowercase or wide-character
// variant is exported beside the real name.
TEST_F(SharedLibrary, NamesAreMatchedExactly) {
    EXPECT_EQ(dlsym(lib_.handle, "ulx_getversion"), nullptr);
    EXPECT_EQ(dlsym(lib_.handle, "ULX_GetVersionW"), nullptr);
}

TEST_F(SharedLibrary, ErrorStringWorksBeforeAnythingElse) {
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    // "ERR_OPENREADER" is 14 characters, so its terminator lands in buf[14]; buf[15] still holding
    // 'x' shows nothing is written past the terminator.
    lib_.errorString(-4, buf);
    EXPECT_STREQ(buf, "ERR_OPENREADER");
    EXPECT_EQ(buf[15], 'x');
}

TEST_F(SharedLibrary, VersionIsExactlyTwentyBytes) {
    unsigned char buf[64];
    std::memset(buf, 0xAB, sizeof buf);
    EXPECT_EQ(lib_.getVersion(buf), 0);
    // "UlxReaderDLL(01.40)" is 19 characters, so with the terminator the version fills buf[0] to
    // buf[19]; buf[20] keeping 0xAB shows exactly twenty bytes are written.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "UlxReaderDLL(01.40)");
    EXPECT_EQ(buf[19], 0);
    EXPECT_EQ(buf[20], 0xAB);
    EXPECT_EQ(lib_.getVersion(nullptr), -1);
}

TEST_F(SharedLibrary, PortsThatNameNothing) {
    int serial = -7, hid = -7;
    EXPECT_EQ(lib_.getPortList(&serial, &hid), 0);
    EXPECT_GE(serial, 0);
    EXPECT_GE(hid, 0);

    // Entries past either list, and negative ones, are refused untouched.
    for (int entry : {-1, 99, 100 + hid, 1000}) {
        // Indexes inside the serial list are skipped because they may name a real port; every
        // other entry must return -1 and leave port and text as they were.
        if (entry >= 0 && entry < serial) continue;
        int port = 4242;
        char text[512];
        std::memset(text, 'q', sizeof text);
        EXPECT_EQ(lib_.getPortAttributes(entry, &port, text), -1) << entry;
        EXPECT_EQ(port, 4242);
        EXPECT_EQ(text[0], 'q');
    }

    // 0 names no serial device; 100 + hid count names no HID entry.
    EXPECT_EQ(lib_.openPort(0, 9600), -4);
    EXPECT_EQ(lib_.openPort(100 + hid, 0), -1);
    EXPECT_EQ(lib_.openPort(5, 4800), -1) << "an unsupported baud rate";
    EXPECT_EQ(lib_.closePort(0), -1);

    unsigned char data[512] = {9};
    int length = 1;
    // Port 12345 is not open, so the call fails with -1 and must leave both the length and the
    // first data byte unchanged.
    EXPECT_EQ(lib_.executeCmd(12345, 0, 0x16, data, &length, 100), -1);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(data[0], 9);
}

}  // namespace
