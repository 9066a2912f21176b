// Drives the Win32 console window inside the calling program: the dialog runs
// its own modal loop on a thread of its own, as in ULXReaderAPP.exe, and the
// caller works it from outside with window messages, as a user's clicks and
// keys would. Shared by the window's tests and the panel's picture.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "dialog_view_win32.h"
#include "library_binding.h"
#include "main_window_win32.h"
#include "resource.h"
#include "wide_text_win32.h"

namespace ulxtest {

using Clock = std::chrono::steady_clock;
inline constexpr auto kSettleLimit = std::chrono::seconds(60);  // generous: Wine on a loaded machine

inline bool WaitFor(const std::function<bool()>& condition, Clock::duration limit = kSettleLimit) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) return false;
        Sleep(10);
    }
    return true;
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Bound once for the process from the program's own folder, as
// ULXReaderAPP.exe binds it; the library keeps ports open across windows.
inline ulxapp::LibraryApi* Library() {
    static ulxapp::LibraryApi api;
    static const bool bound = ulxapp::LoadAndBind(api).ok;
    return bound ? &api : nullptr;
}

class ConsoleWindow {
public:
    // History and presets go under state (data/ and config/).
    ConsoleWindow(const ulxapp::LibraryApi& api, const std::filesystem::path& state)
        : folders_{(state / "data").string(), (state / "config").string()} {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
        thread_ = std::thread([this, &api] {
            threadId_ = GetCurrentThreadId();
            RunConsoleWindow(GetModuleHandleW(nullptr), api, folders_);
            ended_ = true;
        });
        WaitFor([this] {
            if (threadId_ != 0) EnumThreadWindows(threadId_, FindMain, reinterpret_cast<LPARAM>(&dialog_));
            return dialog_ != nullptr || ended_;
        });
    }

    // Ends the window (Esc) unless it has ended, and waits for it.
    ~ConsoleWindow() { End(); }
    ConsoleWindow(const ConsoleWindow&) = delete;
    ConsoleWindow& operator=(const ConsoleWindow&) = delete;

    // false when the window did not end in time (its thread is then left).
    bool End() {
        if (!thread_.joinable()) return true;
        if (!ended_ && dialog_ != nullptr) PostMessageW(dialog_, WM_COMMAND, IDCANCEL, 0);
        if (!WaitFor([this] { return ended_.load(); })) {
            thread_.detach();
            return false;
        }
        thread_.join();
        return true;
    }

    bool Up() const { return dialog_ != nullptr; }
    HWND Dialog() const { return dialog_; }
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }
    bool Ended() const { return ended_; }
    // Not ended and not on its way out (ending hides the window first).
    bool Alive() const { return !ended_ && IsWindowVisible(dialog_); }
    std::filesystem::path HistoryFile() const { return std::filesystem::path(folders_.data) / "history.jsonl"; }
    std::filesystem::path PresetsFile() const { return std::filesystem::path(folders_.config) / "presets.json"; }

    std::string Text(int id) const { return ulxapp::Utf8FromWide(WindowTextW(Item(id))); }
    // As if typed: a multi-line edit box reports no change for text set
    // from outside, so the Data box's change is sent as typing sends it.
    void SetText(int id, const std::string& utf8) const {
        SetWindowTextW(Item(id), ulxapp::WideFromUtf8(utf8).c_str());
        if (id == IDC_DATA) Command(id, EN_CHANGE);
    }
    void SetChecked(int id, bool checked) const {
        SendMessageW(Item(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
    bool Checked(int id) const { return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    void Focus(int id) const { SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(id)), TRUE); }

    // The control with the keyboard focus on the window's thread.
    HWND FocusedControl() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return GetGUIThreadInfo(threadId_, &info) ? info.hwndFocus : nullptr;
    }

    // What a click on a button sends its dialog; false (and nothing sent)
    // when the button is disabled.
    bool Click(int id) const {
        if (!Enabled(id)) return false;
        Command(id, BN_CLICKED);
        return true;
    }
    // The same, whatever the button's state: a click that slips through.
    void Command(int id, int code) const {
        SendMessageW(dialog_, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(Item(id)));
    }
    // Enter, which the dialog turns into its default button's command.
    void Enter() const { Command(IDOK, BN_CLICKED); }

    // Idle again: the four buttons are enabled once an operation has ended,
    // and the window has shown its result. The buttons come back first, in
    // the same task on the window's thread as the result; a message sent
    // from here is taken only once that task has returned.
    bool Settled(Clock::duration limit = kSettleLimit) const {
        if (!WaitFor([this] { return Enabled(IDC_EXECUTE_CMD); }, limit)) return false;
        DWORD_PTR ignored = 0;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
        return SendMessageTimeoutW(dialog_, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(ms), &ignored) != 0;
    }

    // Selects the port list item of that port number and opens it.
    bool Open(int port) const {
        HWND list = Item(IDC_PORT_LIST);
        const auto count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            if (SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) >= 599) continue;
            wchar_t text[600] = {};
            SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            if (_wtoi(text) != port) continue;
            SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            return Click(IDC_OPEN) && Settled() && Text(IDC_STATUS) == "OpenReader:ERR_SUCCEED";
        }
        return false;
    }

    int HistoryRows() const {
        return static_cast<int>(SendMessageW(Item(IDC_HISTORY_LIST), LVM_GETITEMCOUNT, 0, 0));
    }

    // A visible window of the dialog's thread with this title.
    HWND FindBox(const wchar_t* title) const {
        Search search{title, nullptr};
        EnumThreadWindows(threadId_, FindTitled, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

private:
    struct Search {
        const wchar_t* title;
        HWND found;
    };
    static BOOL CALLBACK FindTitled(HWND w, LPARAM l) {
        auto* s = reinterpret_cast<Search*>(l);
        if (IsWindowVisible(w) && WindowTextW(w) == s->title) s->found = w;
        return s->found == nullptr;
    }

    static BOOL CALLBACK FindMain(HWND w, LPARAM l) {
        if (GetDlgItem(w, IDC_VERSION) == nullptr) return TRUE;
        *reinterpret_cast<HWND*>(l) = w;
        return FALSE;
    }

    ulxapp::ConsoleSession::Folders folders_;
    std::thread thread_;
    std::atomic<DWORD> threadId_{0};
    std::atomic<bool> ended_{false};
    HWND dialog_ = nullptr;
};

}  // namespace ulxtest
