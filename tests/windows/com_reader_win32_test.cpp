// ComReader on Windows over a scripted port: what reaches the driver at
// Open, how each failure path of Open gives back what it took, and what a
// transfer that outlives its wait leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "result_codes.h"
#include "serial/com_calls_win32.h"
#include "serial/com_reader.h"

namespace {

using ulx::ComReader;

HANDLE const kPort = reinterpret_cast<HANDLE>(0x100);
HANDLE const kEvent = reinterpret_cast<HANDLE>(0x200);

// Records every call; each can be made to fail. Transfers go pending and
// end as the script says.
class FakePort : public ulx::com_calls::Calls {
public:
    FakePort() { previous_ = ulx::com_calls::Install(this); }
    ~FakePort() override { ulx::com_calls::Install(previous_); }

    std::string failAt;           // the call that fails
    DWORD waitResult = WAIT_OBJECT_0;
    int transferred = -1;         // bytes a finished transfer moved (-1: all asked)
    DCB dcb{};                    // what the port reports
    DCB applied{};
    COMMTIMEOUTS timeouts{};
    std::vector<std::string> calls;
    std::vector<HANDLE> closed;
    std::vector<DWORD> asked;     // byte counts of the transfers

    HANDLE Open(const wchar_t* path) override {
        calls.push_back("Open");
        path_ = path;
        return failAt == "Open" ? INVALID_HANDLE_VALUE : kPort;
    }
    DWORD GetState(HANDLE, DCB* d) override {
        calls.push_back("GetState");
        *d = dcb;
        return Status("GetState");
    }
    DWORD SetState(HANDLE, DCB* d) override {
        calls.push_back("SetState");
        applied = *d;
        return Status("SetState");
    }
    DWORD GetTimeouts(HANDLE, COMMTIMEOUTS*) override {
        calls.push_back("GetTimeouts");
        return Status("GetTimeouts");
    }
    DWORD SetTimeouts(HANDLE, COMMTIMEOUTS* t) override {
        calls.push_back("SetTimeouts");
        timeouts = *t;
        return Status("SetTimeouts");
    }
    DWORD SetQueues(HANDLE, DWORD, DWORD) override {
        calls.push_back("SetQueues");
        return Status("SetQueues");
    }
    HANDLE NewEvent() override {
        calls.push_back("NewEvent");
        return failAt == "NewEvent" ? nullptr : kEvent;
    }
    DWORD Read(HANDLE, void*, DWORD count, DWORD*, OVERLAPPED*) override {
        calls.push_back("Read");
        asked.push_back(count);
        return Status("Read", ERROR_IO_PENDING);
    }
    DWORD Write(HANDLE, const void*, DWORD count, DWORD*, OVERLAPPED*) override {
        calls.push_back("Write");
        asked.push_back(count);
        return Status("Write", ERROR_IO_PENDING);
    }
    DWORD Wait(HANDLE event, DWORD) override {
        calls.push_back(event == kEvent ? "Wait" : "Wait(wrong event)");
        return waitResult;
    }
    DWORD Result(HANDLE, OVERLAPPED*, DWORD* done, bool wait) override {
        calls.push_back(wait ? "Result(wait)" : "Result");
        *done = transferred >= 0 ? static_cast<DWORD>(transferred) : asked.back();
        return Status("Result");
    }
    DWORD Cancel(HANDLE, OVERLAPPED*) override {
        calls.push_back("Cancel");
        return ERROR_SUCCESS;
    }
    DWORD Purge(HANDLE, DWORD flags) override {
        calls.push_back("Purge " + std::to_string(flags));
        return ERROR_ACCESS_DENIED;
    }
    void Close(HANDLE h) override {
        calls.push_back("Close");
        closed.push_back(h);
    }

    std::wstring path_;

private:
    DWORD Status(const char* call, DWORD ok = ERROR_SUCCESS) const {
        return failAt == call ? ERROR_GEN_FAILURE : ok;
    }
    Calls* previous_ = nullptr;
};

TEST(ComReaderWin32, OpenSetsUpTheLineForBinaryFrames) {
    FakePort port;
    // A port as Wine reports a pseudo-terminal: XON/XOFF both ways, and
    // hardware flow control that must stay as it is.
    port.dcb.fOutX = TRUE;
    port.dcb.fInX = TRUE;
    port.dcb.fNull = TRUE;
    port.dcb.fOutxCtsFlow = TRUE;
    port.dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    port.dcb.Parity = ODDPARITY;
    port.dcb.StopBits = TWOSTOPBITS;
    ComReader reader;
    ASSERT_EQ(reader.Open(12, 57600), ulx::kSucceed);
    EXPECT_EQ(port.path_, L"\\\\.\\COM12");
    EXPECT_EQ(port.calls, (std::vector<std::string>{"Open", "GetState", "SetState", "GetTimeouts",
                                                    "SetTimeouts", "SetQueues", "NewEvent"}));
    const DCB& d = port.applied;
    EXPECT_EQ(d.BaudRate, 57600u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);
    EXPECT_EQ(d.StopBits, ONESTOPBIT);
    EXPECT_FALSE(d.fParity);
    EXPECT_FALSE(d.fOutX);
    EXPECT_FALSE(d.fInX);
    EXPECT_FALSE(d.fNull);
    EXPECT_TRUE(d.fBinary);
    EXPECT_TRUE(d.fOutxCtsFlow);
    EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
    EXPECT_EQ(port.timeouts.ReadIntervalTimeout, 50u);
    EXPECT_EQ(port.timeouts.ReadTotalTimeoutMultiplier, 50u);
    EXPECT_EQ(port.timeouts.ReadTotalTimeoutConstant, MAXDWORD);
    EXPECT_EQ(port.timeouts.WriteTotalTimeoutConstant, 0u);
    EXPECT_TRUE(reader.IsOpen());

    reader.Close();
    EXPECT_EQ(port.closed, (std::vector<HANDLE>{kEvent, kPort}));
    EXPECT_FALSE(reader.IsOpen());
}

TEST(ComReaderWin32, EveryFailedOpenGivesBackWhatItTook) {
    const struct {
        const char* failAt;
        std::vector<HANDLE> closed;
    } cases[] = {
        {"Open", {}},
        {"GetState", {kPort}},
        {"SetState", {kPort}},
        {"GetTimeouts", {kPort}},
        {"SetTimeouts", {kPort}},
        {"SetQueues", {kPort}},
        {"NewEvent", {kPort}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failAt);
        FakePort port;
        port.failAt = c.failAt;
        ComReader reader;
        EXPECT_EQ(reader.Open(3, 9600), ulx::kOpenReader);
        EXPECT_EQ(port.closed, c.closed);
        EXPECT_FALSE(reader.IsOpen());
    }
}

TEST(ComReaderWin32, RefusedBaudRateOpensNothing) {
    FakePort port;
    ComReader reader;
    for (int baud : {0, 4800, 230400, -9600}) EXPECT_EQ(reader.Open(3, baud), ulx::kParam);
    EXPECT_TRUE(port.calls.empty());
}

// A transfer still running when its wait gives up is cancelled, and its end
// awaited, before the code comes back: after that the system no longer
// writes into (or reads from) the caller's buffer.
TEST(ComReaderWin32, TransferThatOutlivesItsWaitIsCancelledAndAwaited) {
    const struct {
        const char* name;
        DWORD waitResult;
        bool read;
        int expected;
    } cases[] = {
        {"read timeout", WAIT_TIMEOUT, true, ulx::kReadTimeout},
        {"read wait failed", WAIT_FAILED, true, ulx::kDataIn},
        {"write timeout", WAIT_TIMEOUT, false, ulx::kWriteTimeout},
        {"write wait failed", WAIT_FAILED, false, ulx::kDataOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePort port;
        ComReader reader;
        ASSERT_EQ(reader.Open(3, 9600), ulx::kSucceed);
        port.calls.clear();
        port.waitResult = c.waitResult;
        std::uint8_t buffer[8] = {};
        const int r = c.read ? reader.Read(buffer, 8, 100) : reader.Write(buffer, 8, 100);
        EXPECT_EQ(r, c.expected);
        const std::string transfer = c.read ? "Read" : "Write";
        EXPECT_EQ(port.calls,
                  (std::vector<std::string>{transfer, "Wait", "Cancel", "Result(wait)"}));
        reader.Close();
    }
}

TEST(ComReaderWin32, ReadsInPiecesOf64AndWritesWhole) {
    FakePort port;
    ComReader reader;
    ASSERT_EQ(reader.Open(3, 9600), ulx::kSucceed);
    std::uint8_t buffer[200] = {};
    EXPECT_EQ(reader.Read(buffer, 100, 100), 100);
    EXPECT_EQ(port.asked, (std::vector<DWORD>{64, 36}));
    port.asked.clear();
    EXPECT_EQ(reader.Write(buffer, 150, 100), 150);
    EXPECT_EQ(port.asked, (std::vector<DWORD>{150}));

    // A request that ends short asks again for the rest.
    port.asked.clear();
    port.transferred = 10;
    EXPECT_EQ(reader.Read(buffer, 30, 100), 30);
    EXPECT_EQ(port.asked, (std::vector<DWORD>{30, 20, 10}));

    // Requests that keep ending with nothing: the line is gone, and asking
    // again would never end.
    port.asked.clear();
    port.transferred = 0;
    EXPECT_EQ(reader.Read(buffer, 30, 100), ulx::kDataIn);
    EXPECT_EQ(port.asked.size(), 3u);
    EXPECT_EQ(reader.Write(buffer, 30, 100), ulx::kDataOut);
}

TEST(ComReaderWin32, PurgeAbortsAndClearsBothWaysAndAlwaysSucceeds) {
    FakePort port;
    ComReader reader;
    EXPECT_EQ(reader.Purge(), ulx::kSucceed);  // not open: nothing to do
    ASSERT_EQ(reader.Open(3, 9600), ulx::kSucceed);
    port.calls.clear();
    EXPECT_EQ(reader.Purge(), ulx::kSucceed);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"Purge 15"}));
}

}  // namespace
