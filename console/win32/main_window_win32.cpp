/*
 * Runs the console's main dialog modally on the calling thread. RunConsoleWindow builds a
 * MainWindow on its stack and passes its address through WM_INITDIALOG. MainProc keeps that
 * address in DWLP_USER, so every later message reaches the same view, panel and session. Clicks,
 * list notifications, owner-draw and the panel's task message go to the session or panel. Enter
 * and Esc go through BeginClose, which ends at once when the session is idle. Otherwise it polls
 * on a timer until the session is no longer busy or its wait limit has passed.
 */
#include "main_window_win32.h"

#include <commctrl.h>
#include <commdlg.h>

#include <string>

#include "dialog_view_win32.h"
#include "panel_view_win32.h"
#include "resource.h"
#include "wide_text_win32.h"

using ulxapp::Utf8FromWide;

namespace {

// Added in this order, so item index 0 is 9600 and index 4 is 115200. Any index given to
// SelectBaudItem counts in this order.
const wchar_t* const kBaudRates[] = {L"9600", L"19200", L"38400", L"57600", L"115200"};

// While the window waits to close for an operation under way, it looks
// this often whether the operation has ended.
constexpr UINT_PTR kCloseTimer = 1;
// With a wait limit of 2000 ms, the close timer fires about 40 times before the window stops
// waiting.
constexpr UINT kCloseTimerMs = 50;

struct MainWindow {
    // The session is given references to view and panel, which are declared before it and so are
    // constructed first. It receives them before either is attached to a window.
    MainWindow(HINSTANCE instance, const ulxapp::LibraryApi& api, const ulxapp::ConsoleSession::Folders& folders)
        : instance(instance), session(api, view, panel, folders) {}

    HINSTANCE instance;
    DialogView view;
    DialogPanel panel;
    ulxapp::ConsoleSession session;  // after the view and panel: it goes first
    HICON icon = nullptr;
    bool closing = false;  // waiting for an operation before ending
    // Which of IDOK or IDCANCEL began the close; EndDialog hands it back as the dialog's result.
    int closeId = IDCANCEL;
    // GetTickCount64 value after which OnCloseTimer stops waiting for the session.
    ULONGLONG closeDeadline = 0;
};

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM w, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    // Either dismissing command ends the About box with its own id as the result.
    if (message == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(w));
        return TRUE;
    }
    return FALSE;
}

// Nothing is added when the system menu or the IDS_ABOUTBOX string can't be had. The separator
// goes first to set the entry apart from the system's own items.
void AddAboutToSystemMenu(HINSTANCE instance, HWND dialog) {
    HMENU menu = GetSystemMenu(dialog, FALSE);
    if (menu == nullptr) return;
    wchar_t text[128] = {};
    if (LoadStringW(instance, IDS_ABOUTBOX, text, 128) <= 0) return;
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
    // Centres the icon in the client area. For example, a 100-pixel-wide client and a 32-pixel
    // icon put its left edge at (100-32+1)/2 = 34.
    DrawIcon(dc, (client.right - client.left - cx + 1) / 2, (client.bottom - client.top - cy + 1) / 2, icon);
    EndPaint(dialog, &paint);
}

// Order matters here. The view and panel must know the dialog, and the baud items must exist,
// before the session's InitDialog reads or selects any control.
void InitMainWindow(HWND dialog, MainWindow& window) {
    window.view.Attach(dialog);
    window.panel.Attach(dialog);
    // A plain dialog template has no place for a list's items, so they are
    // added here before anything reads or selects them.
    for (const wchar_t* rate : kBaudRates) {
        SendDlgItemMessageW(dialog, IDC_BAUD_LIST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate));
    }
    AddAboutToSystemMenu(window.instance, dialog);
    window.session.InitDialog();
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window.icon));
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window.icon));
}

// The file name the user picks in the system's Save As box; empty when the
// box is cancelled.
std::wstring AskSavePath(HWND owner, const wchar_t* title, const wchar_t* filter, const wchar_t* extension,
                         const wchar_t* suggested) {
    // 32768 wide chars is the longest extended-length path, so nMaxFile never cuts a picked name.
    // The suggested name overwrites the leading nulls and so stays null-terminated.
    std::wstring path(32768, L'\0');
    path.replace(0, std::wcslen(suggested), suggested);
    OPENFILENAMEW ask{};
    ask.lStructSize = sizeof ask;
    ask.hwndOwner = owner;
    ask.lpstrFilter = filter;
    ask.lpstrFile = path.data();
    ask.nMaxFile = static_cast<DWORD>(path.size());
    ask.lpstrTitle = title;
    ask.lpstrDefExt = extension;
    // The box itself asks before overwriting, and OFN_NOCHANGEDIR leaves the process's working
    // directory as it was.
    ask.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
    if (!GetSaveFileNameW(&ask)) return {};
    // The box writes a null-terminated name into the buffer, so the string is cut at its first
    // null.
    path.resize(std::wcslen(path.c_str()));
    return path;
}

void SaveLog(HWND dialog, MainWindow& window) {
    // Filter entries are separated by nulls; the double null that ends the list comes from the
    // literal's own terminator.
    const std::wstring path = AskSavePath(dialog, L"Save log", L"Text files (*.txt)\0*.txt\0All files (*.*)\0*.*\0",
                                          L"txt", L"ulxreader-log.txt");
    if (path.empty()) return;
    // The log saved is the log box's whole text as it stands at the moment of saving.
    window.session.SaveLog(Utf8FromWide(path), window.view.Text(ulxapp::ControlId::LogBox));
}

void ExportHistory(HWND dialog, MainWindow& window) {
    const std::wstring path = AskSavePath(dialog, L"Export history",
                                          L"CSV files (*.csv)\0*.csv\0All files (*.*)\0*.*\0", L"csv",
                                          L"ulxreader-history.csv");
    if (path.empty()) return;
    window.session.ExportHistory(Utf8FromWide(path));
}

// The preset name box is a combo box, so its window text is whatever the user typed or picked.
std::string PresetName(HWND dialog) { return Utf8FromWide(WindowTextW(GetDlgItem(dialog, IDC_PRESET_NAME))); }

void StartRepeat(HWND dialog, MainWindow& window) {
    const bool endless = IsDlgButtonChecked(dialog, IDC_REPEAT_ENDLESS) == BST_CHECKED;
    BOOL countRead = FALSE, intervalRead = FALSE;
    const UINT count = GetDlgItemInt(dialog, IDC_REPEAT_COUNT, &countRead, FALSE);
    const UINT interval = GetDlgItemInt(dialog, IDC_REPEAT_INTERVAL, &intervalRead, FALSE);
    // A count is needed only without "Until stopped". GetDlgItemInt fails on empty or non-numeric
    // text, and a count of 0 is refused too.
    if (!endless && (!countRead || count == 0)) {
        window.panel.ShowNotice("repeat: give a count of at least 1, or tick \"Until stopped\"");
        return;
    }
    if (!intervalRead) {
        window.panel.ShowNotice("repeat: give the interval in milliseconds (0 for none)");
        return;
    }
    // Endless is passed as count 0. The panel limits the count box to 9 digits and the interval
    // box to 7, so neither cast to int can overflow.
    window.session.StartRepeat(endless ? 0 : static_cast<int>(count), static_cast<int>(interval));
}

void EndNow(HWND dialog, MainWindow& window) {
    // Killing a timer that was never set is harmless. The session finishes before the dialog ends
    // with the id that began the close.
    KillTimer(dialog, kCloseTimer);
    window.session.FinishForClose();
    EndDialog(dialog, window.closeId);
}

// Closing waits for an operation under way, bounded by how long it may
// still take; the window stays live meanwhile and shows its result.
void BeginClose(HWND dialog, MainWindow& window, int id) {
    // A second Enter or Esc while waiting is ignored, so the first id and deadline stand.
    if (window.closing) return;
    window.closeId = id;
    if (!window.session.Busy()) {
        EndNow(dialog, window);
        return;
    }
    window.closing = true;
    // Any repeat run is stopped so the wait covers only what is already under way.
    window.session.StopRepeat();
    window.panel.ShowNotice("closing once the operation under way has ended");
    // The limit's count is added unchanged to a millisecond tick count. For example, a limit of
    // 3000 at tick 10000 gives a deadline of 13000.
    window.closeDeadline = GetTickCount64() + static_cast<ULONGLONG>(window.session.CloseWaitLimit().count());
    SetTimer(dialog, kCloseTimer, kCloseTimerMs, nullptr);
}

void OnCloseTimer(HWND dialog, MainWindow& window) {
    // Keeps waiting while busy and before the deadline. Once the session is idle, or the deadline
    // has passed while still busy, the window ends.
    if (window.session.Busy() && GetTickCount64() < window.closeDeadline) return;
    if (window.session.Busy()) ShowWindow(dialog, SW_HIDE);  // past its bound: no frozen window meanwhile
    EndNow(dialog, window);
}

// Enter goes to the default button (Close, which ends the program) from
// everywhere but the panel's list, preset name and repeat fields, where it
// acts on them.
bool EnterInPanel(HWND dialog, MainWindow& window) {
    // Called only for IDOK. Returning true means the focused control took Enter and the dialog
    // stays open.
    HWND focus = GetFocus();
    if (focus == GetDlgItem(dialog, IDC_HISTORY_LIST)) {
        const int row = ListView_GetNextItem(focus, -1, LVNI_SELECTED);
        if (row >= 0) window.session.RecallHistory(static_cast<std::size_t>(row));
        return true;
    }
    HWND presets = GetDlgItem(dialog, IDC_PRESET_NAME);
    // The focus may be the combo box's own edit child, hence the check of its parent as well.
    if (focus != nullptr && (focus == presets || GetParent(focus) == presets)) {
        window.session.SavePreset(PresetName(dialog));
        return true;
    }
    if (focus == GetDlgItem(dialog, IDC_REPEAT_COUNT) || focus == GetDlgItem(dialog, IDC_REPEAT_INTERVAL)) {
        // While busy, Enter in the repeat fields does nothing, yet the window still does not
        // close.
        if (!window.session.Busy()) StartRepeat(dialog, window);
        return true;
    }
    return false;
}

bool OnCommand(HWND dialog, MainWindow& window, int id, int code) {
    if (id == IDOK || id == IDCANCEL) {
        // Esc always begins closing. Enter closes only when no panel control took it.
        if (id == IDOK && EnterInPanel(dialog, window)) return true;
        BeginClose(dialog, window, id);
        return true;
    }
    // Handled before the closing check, so the data length stays current even while the window
    // waits to close.
    if (id == IDC_DATA && code == EN_CHANGE) {
        window.session.UpdateDataLength();
        return true;
    }
    // While closing, clicks are not acted on, so no new operation starts during the wait.
    if (code != BN_CLICKED || window.closing) return false;
    switch (id) {
        case IDC_OPEN: window.session.Open(); return true;
        case IDC_CLOSE: window.session.Close(); return true;
        case IDC_EXECUTE_CMD: window.session.ExecuteCmd(); return true;
        case IDC_REFRESH: window.session.Refresh(); return true;
        case IDC_SAVE_LOG: SaveLog(dialog, window); return true;
        case IDC_EXPORT_HISTORY: ExportHistory(dialog, window); return true;
        case IDC_PRESET_SAVE: window.session.SavePreset(PresetName(dialog)); return true;
        case IDC_PRESET_RECALL: window.session.RecallPreset(PresetName(dialog)); return true;
        case IDC_PRESET_DELETE: window.session.DeletePreset(PresetName(dialog)); return true;
        case IDC_REPEAT_START: StartRepeat(dialog, window); return true;
        case IDC_REPEAT_STOP: window.session.StopRepeat(); return true;
        case IDC_REPEAT_ENDLESS:
            // The count box is disabled while "Until stopped" is ticked, since StartRepeat ignores
            // the count then.
            EnableWindow(GetDlgItem(dialog, IDC_REPEAT_COUNT),
                         IsDlgButtonChecked(dialog, IDC_REPEAT_ENDLESS) == BST_CHECKED ? FALSE : TRUE);
            return true;
        default: return false;
    }
}

bool OnNotify(MainWindow& window, const NMHDR& header) {
    if (header.idFrom != IDC_HISTORY_LIST) return false;
    if (header.code == LVN_GETDISPINFOW) {
        // Each visible cell's text is requested here, since RefreshHistoryList only sets a row
        // count. The const_cast is needed because the handler writes into the buffer the list
        // supplied.
        window.panel.FillHistoryCell(*reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(&header)));
        return true;
    }
    if (header.code == LVN_ITEMACTIVATE) {
        // An activated row is recalled; a negative index means no item.
        const int row = reinterpret_cast<const NMITEMACTIVATE&>(header).iItem;
        if (row >= 0) window.session.RecallHistory(static_cast<std::size_t>(row));
        return true;
    }
    return false;
}

INT_PTR CALLBACK MainProc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_INITDIALOG) {
        // The MainWindow pointer arrives as the init parameter and is kept in DWLP_USER for every
        // later message.
        SetWindowLongPtrW(dialog, DWLP_USER, l);
        InitMainWindow(dialog, *reinterpret_cast<MainWindow*>(l));
        return TRUE;  // the focus goes to the first control in tab order
    }
    auto* window = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (window == nullptr) return FALSE;  // messages before WM_INITDIALOG
    switch (message) {
        case DialogPanel::kRunTasksMessage:
            // Runs the tasks that other threads posted through the panel, here on the dialog's own
            // thread.
            window->panel.RunPostedTasks();
            return TRUE;
        case WM_COMMAND:
            return OnCommand(dialog, *window, LOWORD(w), HIWORD(w)) ? TRUE : FALSE;
        case WM_NOTIFY:
            return OnNotify(*window, *reinterpret_cast<const NMHDR*>(l)) ? TRUE : FALSE;
        case WM_DRAWITEM:
            if (w != IDC_REPEAT_HISTOGRAM) return FALSE;
            window->panel.DrawHistogram(*reinterpret_cast<const DRAWITEMSTRUCT*>(l));
            return TRUE;
        case WM_TIMER:
            if (w != kCloseTimer) return FALSE;
            OnCloseTimer(dialog, *window);
            return TRUE;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of WM_SYSCOMMAND's wParam, so they are masked off
            // before comparing.
            if ((w & 0xFFF0) != IDM_ABOUTBOX) return FALSE;
            DialogBoxParamW(window->instance, MAKEINTRESOURCEW(IDD_ABOUTBOX), dialog, AboutProc, 0);
            return TRUE;
        case WM_PAINT:
            if (!IsIconic(dialog)) return FALSE;
            PaintMinimised(dialog, window->icon);
            return TRUE;
        case WM_QUERYDRAGICON:
            // The icon shown when the user drags the minimised window.
            return reinterpret_cast<INT_PTR>(window->icon);
        case WM_DESTROY:
            // Closes the panel's task queue, so later posts from other threads are dropped rather
            // than aimed at a destroyed window.
            window->panel.Detach();
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

void RunConsoleWindow(HINSTANCE instance, const ulxapp::LibraryApi& api,
                      const ulxapp::ConsoleSession::Folders& folders) {
    // The window lives on this stack frame for the whole modal run, and DialogBoxParamW returns
    // only after the dialog has ended.
    MainWindow window(instance, api, folders);
    // If loading fails, the icon is null, and the later WM_SETICON and paint calls use a null
    // icon.
    window.icon = LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ULXREADERAPP_DIALOG), nullptr, MainProc,
                    reinterpret_cast<LPARAM>(&window));
}
