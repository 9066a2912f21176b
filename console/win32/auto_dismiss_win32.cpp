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

HWND& MainWindow() {
    static HWND main = nullptr;
    return main;
}

// The last two entries of the window's system menu: a separator, then the
// text of the last one.
std::wstring SystemMenuEnd(HWND window) {
    HMENU menu = GetSystemMenu(window, FALSE);
    const int count = menu ? GetMenuItemCount(menu) : 0;
    if (count < 2) return L"(none)";
    const bool separator = (GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR) != 0;
    wchar_t text[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(count - 1), text, 128, MF_BYPOSITION);
    const UINT id = GetMenuItemID(menu, count - 1);
    return std::wstring(separator ? L"separator, " : L"") + text + L" (" + std::to_wstring(id) + L")";
}

void ReportMainWindow(HWND window, HWND version) {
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
    Report("system menu", SystemMenuEnd(window));
}

BOOL CALLBACK CollectText(HWND child, LPARAM texts) {
    const std::wstring text = WindowTextW(child);
    if (!text.empty()) *reinterpret_cast<std::wstring*>(texts) += L" | " + text;
    return TRUE;
}

// A message box is answered OK. The main window is reported, then its About
// box is opened the way the system menu entry opens it; the About box is
// reported and closed with OK, and the main window is then ended with Esc.
void Dismiss(HWND window) {
    if (HWND text = GetDlgItem(window, kMessageBoxTextId)) {
        Report("message box", WindowTextW(text));
        PostMessageW(window, WM_COMMAND, IDOK, 0);
        return;
    }
    if (HWND version = GetDlgItem(window, IDC_VERSION)) {
        ReportMainWindow(window, version);
        MainWindow() = window;
        PostMessageW(window, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        return;
    }
    std::wstring texts = WindowTextW(window);
    EnumChildWindows(window, CollectText, reinterpret_cast<LPARAM>(&texts));
    Report("dialog", texts);
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    if (MainWindow() != nullptr) PostMessageW(MainWindow(), WM_COMMAND, IDCANCEL, 0);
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
