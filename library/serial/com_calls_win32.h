// The Win32 calls of the serial transport: every system call that ComReader
// makes on a COM port goes through this one small layer, so that tests can
// stand a scripted port in for the driver.
#pragma once

#include <windows.h>

namespace ulx::com_calls {

// Each call that can fail returns ERROR_SUCCESS or the system's error code
// (never FALSE with GetLastError), so callers and fakes need no global state.
class Calls {
public:
    virtual ~Calls() = default;

    // CreateFileW for reading and writing, exclusive (share mode 0),
    // overlapped; INVALID_HANDLE_VALUE when the port can't be opened.
    virtual HANDLE Open(const wchar_t* path) = 0;
    virtual DWORD GetState(HANDLE port, DCB* dcb) = 0;
    virtual DWORD SetState(HANDLE port, DCB* dcb) = 0;
    virtual DWORD GetTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) = 0;
    virtual DWORD SetTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) = 0;
    virtual DWORD SetQueues(HANDLE port, DWORD in, DWORD out) = 0;
    // An unnamed auto-reset event, not signalled; nullptr on failure.
    virtual HANDLE NewEvent() = 0;
    // ReadFile and WriteFile with the overlapped record: ERROR_SUCCESS with
    // *done set when the transfer finished at once, ERROR_IO_PENDING while it
    // runs, any other code when it failed.
    virtual DWORD Read(HANDLE port, void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) = 0;
    virtual DWORD Write(HANDLE port, const void* buffer, DWORD count, DWORD* done,
                        OVERLAPPED* ov) = 0;
    // WaitForSingleObject: WAIT_OBJECT_0, WAIT_TIMEOUT or another value.
    virtual DWORD Wait(HANDLE event, DWORD milliseconds) = 0;
    // GetOverlappedResult, waiting for the end when wait is true.
    virtual DWORD Result(HANDLE port, OVERLAPPED* ov, DWORD* done, bool wait) = 0;
    // CancelIoEx of the transfer that uses ov.
    virtual DWORD Cancel(HANDLE port, OVERLAPPED* ov) = 0;
    virtual DWORD Purge(HANDLE port, DWORD flags) = 0;
    virtual void Close(HANDLE handle) = 0;
};

// The layer in use: the system's, unless a test installed its own.
Calls& Current();

// Puts calls in place of the system's layer (nullptr restores the system's)
// and returns the layer it replaced. Not for use while a call is under way.
Calls* Install(Calls* calls);

}  // namespace ulx::com_calls
