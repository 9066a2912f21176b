// Reports and dismisses the thread's dialogs from a thread timer, which the
// modal loops of MessageBoxW and DialogBoxParamW dispatch like any message.
#include "auto_dismiss_win32.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "dialog_view_win32.h"
#include "resource.h"
#include "wide_text_win32.h"

namespace {

// The static control that holds a message box's text.
constexpr int kMessageBoxTextId = 0xFFFF;

std::set<HWND>& Handled() {
    static std::set<HWND> windows;
    return windows;
}

void Report(const char* kind, const std::wstring& text) {
    const std::string line = std::string("ULXReaderAPP ") + kind + ": " + ulxapp::Utf8FromWide(text) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

bool IsDialog(HWND window) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    return std::wcscmp(name, L"#32770") == 0;
}

void Dismiss(HWND window) {
    if (HWND text = GetDlgItem(window, kMessageBoxTextId)) {
        Report("message box", WindowTextW(text));
        PostMessageW(window, WM_COMMAND, IDOK, 0);
        return;
    }
    if (HWND version = GetDlgItem(window, IDC_VERSION)) {
        Report("window", WindowTextW(window) + L" | " + WindowTextW(version));
        HWND ports = GetDlgItem(window, IDC_PORT_LIST);
        const LRESULT count = SendMessageW(ports, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            const LRESULT length = SendMessageW(ports, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
            if (length < 0) continue;
            std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
            SendMessageW(ports, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
            item.resize(static_cast<std::size_t>(length));
            Report("port", item);
        }
    }
    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
}

BOOL CALLBACK DismissOne(HWND window, LPARAM) {
    if (IsWindowVisible(window) && IsDialog(window) && Handled().insert(window).second) Dismiss(window);
    return TRUE;
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), DismissOne, 0); }

}  // namespace

void InstallAutoDismissForTests() {
    const char* flag = std::getenv("ULXREADERAPP_AUTO_DISMISS");
    if (flag == nullptr || std::strcmp(flag, "1") != 0) return;
    SetTimer(nullptr, 0, 50, OnTimer);
}
