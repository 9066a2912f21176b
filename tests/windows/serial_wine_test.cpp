// The serial transport through ULXReader.dll, as a Windows host sees it,
// against the simulated reader on pseudo-terminals that Wine offers as COM
// ports. run_serial_wine.sh starts one simulator per behaviour and names
// each one's port number in ULX_TEST_COM_<BEHAVIOUR>.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "ulxreader.h"

namespace {

int PortFor(const char* behaviour) {
    const std::string name = std::string("ULX_TEST_COM_") + behaviour;
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::atoi(value) : -1;
}

class SerialThroughDll : public ::testing::Test {
protected:
    void TearDown() override {
        for (int port : opened_) ULX_ClosePort(port);
    }

    int Open(const char* behaviour, int baud = 115200) {
        const int port = PortFor(behaviour);
        if (port < 0) {
            ADD_FAILURE() << "no port for " << behaviour;
            return -1;
        }
        const int r = ULX_OpenPort(port, baud);
        EXPECT_EQ(r, ERR_SUCCEED) << behaviour << " at " << baud;
        if (r == ERR_SUCCEED) opened_.push_back(port);
        return port;
    }

    void Close(int port) {
        EXPECT_EQ(ULX_ClosePort(port), ERR_SUCCEED);
        std::erase(opened_, port);
    }

    std::vector<int> opened_;
};

struct Reply {
    int result = 0;
    int length = 0;
    std::array<unsigned char, 512> data{};
};

// One command with data 01 02 03; the rest of the buffer holds 0xEE.
Reply Execute(int port, int address, int timeout) {
    Reply r;
    r.data.fill(0xEE);
    r.data[0] = 0x01;
    r.data[1] = 0x02;
    r.data[2] = 0x03;
    r.length = 3;
    r.result = ULX_ExecuteCmd(port, static_cast<uint16_t>(address), 0x16, r.data.data(),
                              &r.length, timeout);
    return r;
}

ULONGLONG Millis() { return GetTickCount64(); }

TEST_F(SerialThroughDll, PortListShowsTheMappedPortsAndNoHidReader) {
    int serial = -1;
    int hid = -1;
    ASSERT_EQ(ULX_GetPortList(&serial, &hid), ERR_SUCCEED);
    EXPECT_EQ(hid, 0);
    const int echo = PortFor("ECHO");
    bool listed = false;
    for (int entry = 0; entry < serial && entry < 100; ++entry) {
        int port = -1;
        char text[512] = {};
        ASSERT_EQ(ULX_GetPortAttributes(entry, &port, text), ERR_SUCCEED);
        if (port == echo) {
            listed = true;
            EXPECT_EQ(std::string(text), "COM" + std::to_string(echo));
        }
    }
    EXPECT_TRUE(listed) << "COM" << echo << " is not among " << serial << " serial entries";
    int port = -1;
    char text[512] = "untouched";
    EXPECT_EQ(ULX_GetPortAttributes(serial, &port, text), ERR_PARAM);
    EXPECT_EQ(ULX_GetPortAttributes(100, &port, text), ERR_PARAM);
    EXPECT_STREQ(text, "untouched");
}

// Both frame forms at every baud rate. The simulator logs the frames it
// received, and the driver script checks the worked examples among them;
// address 0 puts 0x11 (XON) as the check byte on the wire.
TEST_F(SerialThroughDll, BothFrameFormsAtEveryBaudRate) {
    for (int baud : {9600, 19200, 38400, 57600, 115200}) {
        SCOPED_TRACE(baud);
        const int port = Open("ECHO", baud);
        for (int address : {ULX_SHORT_FRAME, 0x01, 0x00}) {
            SCOPED_TRACE(address);
            const Reply r = Execute(port, address, 1000);
            ASSERT_EQ(r.result, ERR_SUCCEED);
            ASSERT_EQ(r.length, 3);
            EXPECT_EQ(r.data[0], 0x01);
            EXPECT_EQ(r.data[1], 0x02);
            EXPECT_EQ(r.data[2], 0x03);
        }
        Close(port);
    }
}

TEST_F(SerialThroughDll, RefusedSettingsAndMissingPorts) {
    EXPECT_EQ(ULX_OpenPort(PortFor("ECHO"), 4800), ERR_PARAM);
    EXPECT_EQ(ULX_OpenPort(PortFor("ECHO"), 230400), ERR_PARAM);
    EXPECT_EQ(ULX_OpenPort(98, 9600), ERR_OPENREADER);
    EXPECT_EQ(ULX_OpenPort(-1, 9600), ERR_OPENREADER);
    EXPECT_EQ(ULX_ClosePort(98), ERR_PARAM);
}

TEST_F(SerialThroughDll, WrongCheckByteAndWrongCommand) {
    const struct {
        const char* behaviour;
        int expected;
    } cases[] = {{"BADCHECK", ERR_CRCERR}, {"BADCMD", ERR_CMDFAIL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const int port = Open(c.behaviour);
        for (int address : {ULX_SHORT_FRAME, 0x01}) {
            const Reply r = Execute(port, address, 1000);
            EXPECT_EQ(r.result, c.expected);
            EXPECT_EQ(r.length, 0);
            EXPECT_EQ(r.data[0], 0x01);
        }
    }
}

// The simulator sends 3 reply bytes at once and the rest 800 ms later: the
// second read's wait runs out first. The call returns ERR_RTIMEOUT after
// about its timeout, and the late bytes, which reach the port after the call
// has returned, land nowhere near the caller's buffer or the next exchange.
TEST_F(SerialThroughDll, LateReplyTimesOutAndNeverReachesTheCaller) {
    const int port = Open("LATE");
    const ULONGLONG start = Millis();
    const Reply late = Execute(port, 0x01, 200);
    const ULONGLONG took = Millis() - start;
    EXPECT_EQ(late.result, ERR_RTIMEOUT);
    EXPECT_EQ(late.length, 0);
    EXPECT_GE(took, 150u);
    EXPECT_LT(took, 790u) << "the wait should end with its timeout, before the late bytes";

    Reply copy = late;
    Sleep(1200);  // the late bytes arrive meanwhile
    EXPECT_EQ(copy.data, late.data);
    EXPECT_EQ(copy.length, 0);

    // A wait long enough for the second burst: the exchange starts clean.
    const Reply next = Execute(port, 0x01, 3000);
    EXPECT_EQ(next.result, ERR_SUCCEED);
    EXPECT_EQ(next.length, 3);
    EXPECT_EQ(next.data[0], 0x01);
}

// The simulator answers one request and hangs up at the next: the exchange
// fails with a receive or send code well before its generous timeout.
TEST_F(SerialThroughDll, HangUpFailsPromptly) {
    const int port = Open("HANGUP");
    EXPECT_EQ(Execute(port, 0x01, 5000).result, ERR_SUCCEED);
    const ULONGLONG start = Millis();
    const Reply r = Execute(port, 0x01, 5000);
    const ULONGLONG took = Millis() - start;
    EXPECT_TRUE(r.result == ERR_DATAIN || r.result == ERR_DATAOUT) << r.result;
    EXPECT_LT(took, 4000u) << "a hung-up line must not wait out the timeout";
    // Further exchanges keep failing rather than hanging.
    EXPECT_LT(Execute(port, 0x01, 5000).result, 0);
}

}  // namespace
