// The serial transport through the Win32 communications API: COMn opened
// exclusively and overlapped, one OVERLAPPED record and its auto-reset event
// for every transfer, each wait bounded by the caller's timeout.
#include <windows.h>

#include <algorithm>
#include <string>

#include "../result_codes.h"
#include "com_calls_win32.h"
#include "com_reader.h"

namespace ulx {

struct ComReader::State {
    HANDLE port = INVALID_HANDLE_VALUE;
    OVERLAPPED ov{};
};

namespace {

constexpr DWORD kQueueBytes = 1024;
constexpr DWORD kReadPiece = 64;
// Once a byte is in, a silence this long ends a read request with what came.
constexpr DWORD kIntervalMs = 50;

bool IsBaudRate(int setting) {
    switch (setting) {
        case 9600:
        case 19200:
        case 38400:
        case 57600:
        case 115200:
            return true;
        default:
            return false;
    }
}

// 8N1 at the speed; everything else as the port reports it, except what
// would alter a binary frame on its way.
bool SetUpLine(com_calls::Calls& calls, HANDLE port, int baud) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (calls.GetState(port, &dcb) != ERROR_SUCCESS) return false;
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.fParity = FALSE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Frames are binary: with XON/XOFF on, the port would swallow every 0x11
    // and 0x13 byte (a check byte can be either) and stall output on a
    // received 0x13. Nulls are data too, and an error must not replace a byte
    // or abort every later transfer until someone clears it. Hardware flow
    // control stays as the port has it.
    dcb.fBinary = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    if (calls.SetState(port, &dcb) != ERROR_SUCCESS) return false;

    COMMTIMEOUTS t{};
    if (calls.GetTimeouts(port, &t) != ERROR_SUCCESS) return false;
    // A read request never ends for want of a first byte (our own wait
    // bounds that); after a byte, 50 ms of silence ends it. Writes have no
    // driver limit: the caller's timeout bounds their wait.
    t.ReadIntervalTimeout = kIntervalMs;
    t.ReadTotalTimeoutMultiplier = kIntervalMs;
    t.ReadTotalTimeoutConstant = MAXDWORD;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 0;
    if (calls.SetTimeouts(port, &t) != ERROR_SUCCESS) return false;
    return calls.SetQueues(port, kQueueBytes, kQueueBytes) == ERROR_SUCCESS;
}

enum class Outcome { kDone, kTimedOut, kFailed };

// Waits for the transfer that the request call started (or finished) and
// stores its byte count. A transfer that is still running when this gives up
// is cancelled, and its end awaited, before this returns: the buffer it
// writes into or reads from belongs to the caller again once we return, and
// a late completion would otherwise also signal the event of the next one.
Outcome Finish(com_calls::Calls& calls, HANDLE port, OVERLAPPED* ov, DWORD started,
               DWORD timeout, DWORD* done) {
    if (started == ERROR_SUCCESS) return Outcome::kDone;
    if (started != ERROR_IO_PENDING) return Outcome::kFailed;
    const DWORD waited = calls.Wait(ov->hEvent, timeout);
    if (waited == WAIT_OBJECT_0) {
        return calls.Result(port, ov, done, true) == ERROR_SUCCESS ? Outcome::kDone
                                                                   : Outcome::kFailed;
    }
    calls.Cancel(port, ov);
    DWORD ignored = 0;
    // The transfer may have finished meanwhile; either way it has ended now.
    calls.Result(port, ov, &ignored, true);
    return waited == WAIT_TIMEOUT ? Outcome::kTimedOut : Outcome::kFailed;
}

// Moves count bytes in requests of at most maxPiece, each waited for on its
// own with the full timeout; start issues one request for the bytes from
// offset at. Returns count, or timedOut or failed.
template <typename Start>
int Transfer(com_calls::Calls& calls, HANDLE port, OVERLAPPED* ov, int count, DWORD maxPiece,
             int timeout, int timedOut, int failed, Start start) {
    if (count <= 0) return 0;
    int total = 0;
    // Requests that ended without a byte: the driver ends none that way while
    // the line is there, so a run of them means the other end has gone.
    int emptyInARow = 0;
    while (total < count) {
        const DWORD piece = std::min(static_cast<DWORD>(count - total), maxPiece);
        DWORD done = 0;
        const DWORD started = start(total, piece, &done);
        switch (Finish(calls, port, ov, started, static_cast<DWORD>(timeout), &done)) {
            case Outcome::kDone: break;
            case Outcome::kTimedOut: return timedOut;
            case Outcome::kFailed: return failed;
        }
        if (done == 0) {
            if (++emptyInARow >= 3) return failed;
            continue;
        }
        emptyInARow = 0;
        total += static_cast<int>(std::min(done, piece));
    }
    return total;
}

}  // namespace

ComReader::ComReader() : state_(std::make_unique<State>()) {}

ComReader::~ComReader() = default;

bool ComReader::IsOpen() const { return state_->port != INVALID_HANDLE_VALUE; }

int ComReader::Open(int port, int setting) {
    if (!IsBaudRate(setting)) return kParam;  // refused before anything is opened
    if (IsOpen()) return kOpenReader;

    com_calls::Calls& calls = com_calls::Current();
    const std::wstring path = L"\\\\.\\COM" + std::to_wstring(port);
    const HANDLE handle = calls.Open(path.c_str());
    if (handle == INVALID_HANDLE_VALUE) return kOpenReader;
    if (!SetUpLine(calls, handle, setting)) {
        calls.Close(handle);
        return kOpenReader;
    }
    const HANDLE event = calls.NewEvent();
    if (event == nullptr) {
        // Without its event no transfer could be waited for.
        calls.Close(handle);
        return kOpenReader;
    }
    state_->ov = OVERLAPPED{};
    state_->ov.hEvent = event;
    state_->port = handle;
    return kSucceed;
}

int ComReader::Read(std::uint8_t* buffer, int count, int timeout) {
    if (!IsOpen()) return kDataIn;
    com_calls::Calls& calls = com_calls::Current();
    return Transfer(calls, state_->port, &state_->ov, count, kReadPiece, timeout, kReadTimeout,
                    kDataIn, [&](int at, DWORD piece, DWORD* done) {
                        return calls.Read(state_->port, buffer + at, piece, done, &state_->ov);
                    });
}

int ComReader::Write(const std::uint8_t* buffer, int count, int timeout) {
    if (!IsOpen()) return kDataOut;
    com_calls::Calls& calls = com_calls::Current();
    // Writes go out whole: the driver queues what it can't send at once.
    return Transfer(calls, state_->port, &state_->ov, count, MAXDWORD, timeout, kWriteTimeout,
                    kDataOut, [&](int at, DWORD rest, DWORD* done) {
                        return calls.Write(state_->port, buffer + at, rest, done, &state_->ov);
                    });
}

void ComReader::Close() {
    if (!IsOpen()) return;
    com_calls::Calls& calls = com_calls::Current();
    if (state_->ov.hEvent != nullptr) calls.Close(state_->ov.hEvent);
    calls.Close(state_->port);
    state_->ov = OVERLAPPED{};
    state_->port = INVALID_HANDLE_VALUE;
}

int ComReader::Purge() {
    if (IsOpen()) {
        com_calls::Current().Purge(state_->port,
                                   PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    }
    return kSucceed;
}

}  // namespace ulx
