// The HID transport through the HID class driver: the device interface opened
// overlapped with read and write sharing; plain mode writes and reads whole
// reports with WriteFile and ReadFile, report mode sends each report as
// IOCTL_HID_SET_OUTPUT_REPORT and fetches each with IOCTL_HID_GET_INPUT_REPORT.
#include <windows.h>
// After windows.h:
// MinGW's HID header declares its functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <cstring>
#include <string>

#include "../result_codes.h"
#include "../wide_text_win32.h"
#include "hid_list.h"
#include "usb_hid_reader.h"

namespace ulx {

struct UsbHidReader::State {
    HANDLE device = INVALID_HANDLE_VALUE;
    OVERLAPPED ov{};
    bool reportMode = false;
    // Each input report is fetched here. A request still running when its
    // wait gives up is cancelled and its end awaited before Read returns, so
    // none can write here behind a later Read.
    std::uint8_t receiveBuffer[UsbHidReader::kReportSize] = {};
};

namespace {

// The HID class driver's report requests (METHOD_OUT_DIRECT, METHOD_IN_DIRECT
// on FILE_DEVICE_KEYBOARD, functions 101 and 104), as the DDK defines them.
constexpr DWORD kSetOutputReport = 0x000B0195;
constexpr DWORD kGetInputReport = 0x000B01A2;

enum class Outcome { kDone, kTimedOut, kFailed };

// Waits for the request that the call started; a request still running when
// the wait gives up is cancelled and its end awaited.
Outcome Finish(HANDLE device, OVERLAPPED* ov, BOOL started, int timeout, DWORD* done) {
    if (started) return Outcome::kDone;
    if (::GetLastError() != ERROR_IO_PENDING) return Outcome::kFailed;
    const DWORD waited = ::WaitForSingleObject(ov->hEvent, static_cast<DWORD>(timeout));
    if (waited == WAIT_OBJECT_0) {
        return ::GetOverlappedResult(device, ov, done, TRUE) ? Outcome::kDone : Outcome::kFailed;
    }
    ::CancelIoEx(device, ov);
    DWORD ignored = 0;
    ::GetOverlappedResult(device, ov, &ignored, TRUE);
    return waited == WAIT_TIMEOUT ? Outcome::kTimedOut : Outcome::kFailed;
}

// Whether the device at the handle is a HID collection whose capabilities
// can be read.
bool HasCapabilities(HANDLE device) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!::HidD_GetPreparsedData(device, &preparsed)) return false;
    HIDP_CAPS caps{};
    const NTSTATUS status = ::HidP_GetCaps(preparsed, &caps);
    ::HidD_FreePreparsedData(preparsed);
    return status == HIDP_STATUS_SUCCESS;
}

}  // namespace

UsbHidReader::UsbHidReader() : state_(std::make_unique<State>()) {}

UsbHidReader::~UsbHidReader() = default;

bool UsbHidReader::IsOpen() const { return state_->device != INVALID_HANDLE_VALUE; }

bool UsbHidReader::ReportMode() const { return state_->reportMode; }

const std::uint8_t* UsbHidReader::ReceivedPayload() const { return state_->receiveBuffer + 1; }

int UsbHidReader::Open(int port, int setting) {
    state_->reportMode = false;
    if (port < 100) return kParam;
    if (IsOpen()) return kOpenReader;
    // One look at the list: the count and the entry are not asked apart.
    const std::string path = hid_list::Path(port - 100);
    if (path.empty()) return kParam;

    const HANDLE device =
        ::CreateFileW(ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) return kOpenReader;
    if (!HasCapabilities(device)) {
        ::CloseHandle(device);
        return kOpenReader;
    }
    const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
        ::CloseHandle(device);
        return kOpenReader;
    }
    state_->reportMode = setting == kReportModeSetting;
    state_->ov = OVERLAPPED{};
    state_->ov.hEvent = event;
    state_->device = device;
    return kSucceed;
}

int UsbHidReader::SendReport(const std::uint8_t* report, int chunk, int timeout) {
    // The system may read the report after the call returns, so it lives
    // here until the request has ended.
    std::uint8_t out[kReportSize];
    std::memcpy(out, report, sizeof out);
    DWORD done = 0;
    BOOL started;
    if (state_->reportMode) {
        started = ::DeviceIoControl(state_->device, kSetOutputReport, out, kReportSize, nullptr,
                                    0, nullptr, &state_->ov);
        // Done at once: the request carried the chunk.
        if (started) done = static_cast<DWORD>(chunk);
    } else {
        started = ::WriteFile(state_->device, out, kReportSize, &done, &state_->ov);
    }
    switch (Finish(state_->device, &state_->ov, started, timeout, &done)) {
        case Outcome::kDone: break;
        case Outcome::kTimedOut: return kWriteTimeout;
        case Outcome::kFailed: return kDataOut;
    }
    if (state_->reportMode) return static_cast<int>(done);
    // A report counts its bytes less the id byte. One that carried no payload
    // has not been sent: crediting it nothing would send it again for ever.
    if (done <= 1) return kDataOut;
    return static_cast<int>(done - 1);
}

int UsbHidReader::FetchReport(int timeout) {
    std::memset(state_->receiveBuffer, 0, sizeof state_->receiveBuffer);
    DWORD done = 0;
    BOOL started;
    if (state_->reportMode) {
        started = ::DeviceIoControl(state_->device, kGetInputReport, nullptr, 0, state_->receiveBuffer,
                                    kReportSize, &done, &state_->ov);
    } else {
        started = ::ReadFile(state_->device, state_->receiveBuffer, kReportSize, &done, &state_->ov);
    }
    switch (Finish(state_->device, &state_->ov, started, timeout, &done)) {
        case Outcome::kDone: break;
        case Outcome::kTimedOut: return kReadTimeout;
        case Outcome::kFailed: return kDataIn;
    }
    // Plain mode counts the id byte; report mode hands back the payload count
    // (and 0 ends the read). Neither can exceed the payload field.
    const int payload = state_->reportMode ? static_cast<int>(done) : static_cast<int>(done) - 1;
    if (payload < 0) return 0;
    return payload > kPayloadSize ? kPayloadSize : payload;
}

void UsbHidReader::Close() {
    if (!IsOpen()) return;
    if (state_->ov.hEvent != nullptr) ::CloseHandle(state_->ov.hEvent);
    ::CloseHandle(state_->device);
    state_->ov = OVERLAPPED{};
    state_->device = INVALID_HANDLE_VALUE;
}

}  // namespace ulx
