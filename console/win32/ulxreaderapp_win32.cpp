// ULXReaderAPP on Windows: binds the library, then runs the console's dialog
// from its resource template. The behaviour behind the controls is the same
// ConsoleLogic as in the Qt console.
#include <windows.h>
#include <commctrl.h>

#include "auto_dismiss_win32.h"
#include "console_logic.h"
#include "dialog_view_win32.h"
#include "library_binding.h"
#include "resource.h"
#include "wide_text_win32.h"

namespace {

HINSTANCE g_instance = nullptr;

const wchar_t* const kBaudRates[] = {L"9600", L"19200", L"38400", L"57600", L"115200"};

struct MainWindow {
    explicit MainWindow(const ulxapp::LibraryApi& api) : logic(api, view) {}
    DialogView view;
    ulxapp::ConsoleLogic logic;
    HICON icon = nullptr;
};

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM w, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(w));
        return TRUE;
    }
    return FALSE;
}

void AddAboutToSystemMenu(HWND dialog) {
    HMENU menu = GetSystemMenu(dialog, FALSE);
    if (menu == nullptr) return;
    wchar_t text[128] = {};
    if (LoadStringW(g_instance, IDS_ABOUTBOX, text, 128) <= 0) return;
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, text);
}

void PaintMinimised(HWND dialog, HICON icon) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(dialog, &paint);
    SendMessageW(dialog, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int cx = GetSystemMetrics(SM_CXICON);
    const int cy = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(dialog, &client);
    DrawIcon(dc, (client.right - client.left - cx + 1) / 2, (client.bottom - client.top - cy + 1) / 2, icon);
    EndPaint(dialog, &paint);
}

void InitMainWindow(HWND dialog, MainWindow& window) {
    window.view.Attach(dialog);
    // A plain dialog template has no place for a list's items, so they are
    // added here before anything reads or selects them.
    for (const wchar_t* rate : kBaudRates) {
        SendDlgItemMessageW(dialog, IDC_BAUD_LIST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate));
    }
    AddAboutToSystemMenu(dialog);
    window.logic.InitDialog();
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window.icon));
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window.icon));
}

bool OnCommand(HWND dialog, MainWindow& window, int id, int code) {
    if (id == IDOK || id == IDCANCEL) {
        EndDialog(dialog, id);
        return true;
    }
    if (id == IDC_DATA && code == EN_CHANGE) {
        window.logic.UpdateDataLength();
        return true;
    }
    if (code != BN_CLICKED) return false;
    switch (id) {
        case IDC_OPEN: window.logic.Open(); return true;
        case IDC_CLOSE: window.logic.Close(); return true;
        case IDC_EXECUTE_CMD: window.logic.ExecuteCmd(); return true;
        case IDC_REFRESH: window.logic.Refresh(); return true;
        default: return false;
    }
}

INT_PTR CALLBACK MainProc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, l);
        InitMainWindow(dialog, *reinterpret_cast<MainWindow*>(l));
        return TRUE;  // the focus goes to the first control in tab order
    }
    auto* window = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (window == nullptr) return FALSE;  // messages before WM_INITDIALOG
    switch (message) {
        case WM_COMMAND:
            return OnCommand(dialog, *window, LOWORD(w), HIWORD(w)) ? TRUE : FALSE;
        case WM_SYSCOMMAND:
            if ((w & 0xFFF0) != IDM_ABOUTBOX) return FALSE;
            DialogBoxParamW(g_instance, MAKEINTRESOURCEW(IDD_ABOUTBOX), dialog, AboutProc, 0);
            return TRUE;
        case WM_PAINT:
            if (!IsIconic(dialog)) return FALSE;
            PaintMinimised(dialog, window->icon);
            return TRUE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(window->icon);
        default:
            return FALSE;
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    g_instance = instance;
    InstallAutoDismissForTests();

    // Bound once and never released: the entry holders stay valid for the
    // life of the process, and no port is closed on the way out.
    static ulxapp::LibraryApi api;
    const ulxapp::BindOutcome bound = ulxapp::LoadAndBind(api);
    if (!bound.ok) {
        const std::wstring text = ulxapp::WideFromUtf8(ulxapp::BindingFailureMessage(bound.missing));
        MessageBoxW(nullptr, text.c_str(), L"ULXReaderAPP", MB_OK | MB_ICONWARNING);
        return -1;
    }

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    MainWindow window(api);
    window.icon = LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ULXREADERAPP_DIALOG), nullptr, MainProc,
                    reinterpret_cast<LPARAM>(&window));
    return 0;  // how the dialog ended does not matter
}
