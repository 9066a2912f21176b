// The system's side of the serial transport's Win32 layer.
#include "com_calls_win32.h"

namespace ulx::com_calls {

namespace {

// Converts a BOOL-returning call into the layer's form: ERROR_SUCCESS, or the thread's last error,
// read right after the call before anything else can replace it.
DWORD Status(BOOL ok) { return ok ? ERROR_SUCCESS : ::GetLastError(); }

class SystemCalls final : public Calls {
public:
    HANDLE Open(const wchar_t* path) override {
        // Share mode 0 makes the handle exclusive; FILE_FLAG_OVERLAPPED lets Read and Write return
        // ERROR_IO_PENDING and be waited on through an event.
        return ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    DWORD GetState(HANDLE port, DCB* dcb) override { return Status(::GetCommState(port, dcb)); }
    DWORD SetState(HANDLE port, DCB* dcb) override { return Status(::SetCommState(port, dcb)); }
    DWORD GetTimeouts(HANDLE port, COMMTIMEOUTS* t) override {
        return Status(::GetCommTimeouts(port, t));
    }
    DWORD SetTimeouts(HANDLE port, COMMTIMEOUTS* t) override {
        return Status(::SetCommTimeouts(port, t));
    }
    DWORD SetQueues(HANDLE port, DWORD in, DWORD out) override {
        return Status(::SetupComm(port, in, out));
    }
    // Auto-reset, so a finished wait clears the event again for the next transfer.
    HANDLE NewEvent() override { return ::CreateEventW(nullptr, FALSE, FALSE, nullptr); }
    DWORD Read(HANDLE port, void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) override {
        return Status(::ReadFile(port, buffer, count, done, ov));
    }
    DWORD Write(HANDLE port, const void* buffer, DWORD count, DWORD* done,
                OVERLAPPED* ov) override {
        return Status(::WriteFile(port, buffer, count, done, ov));
    }
    // The wait result is returned as it is, not through Status, since WAIT_TIMEOUT is an outcome
    // rather than a failure.
    DWORD Wait(HANDLE event, DWORD ms) override { return ::WaitForSingleObject(event, ms); }
    DWORD Result(HANDLE port, OVERLAPPED* ov, DWORD* done, bool wait) override {
        return Status(::GetOverlappedResult(port, ov, done, wait ? TRUE : FALSE));
    }
    DWORD Cancel(HANDLE port, OVERLAPPED* ov) override { return Status(::CancelIoEx(port, ov)); }
    DWORD Purge(HANDLE port, DWORD flags) override { return Status(::PurgeComm(port, flags)); }
    void Close(HANDLE handle) override { ::CloseHandle(handle); }
};

SystemCalls systemCalls;
Calls* current = &systemCalls;

}  // namespace

Calls& Current() { return *current; }

Calls* Install(Calls* calls) {
    // nullptr stands for the system layer, so handing back what this returns to Install restores
    // whichever layer was there before.
    Calls* previous = current == &systemCalls ? nullptr : current;
    current = calls != nullptr ? calls : &systemCalls;
    return previous;
}

}  // namespace ulx::com_calls
