// The Win32 console window with the real library, in this test's own
// process: the dialog runs its own modal loop on a thread of its own, as in
// the program, and the test drives it from outside with window messages,
// against simulated readers on pseudo-terminals that Wine offers as COM
// ports. run_window_wine.sh starts them and names each one's port number in
// ULX_TEST_COM_<BEHAVIOUR>.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "dialog_view_win32.h"
#include "library_binding.h"
#include "main_window_win32.h"
#include "operation_runner.h"
#include "resource.h"
#include "wide_text_win32.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSettleLimit = std::chrono::seconds(60);  // generous: Wine on a loaded machine

int PortFor(const char* behaviour) {
    const char* value = std::getenv((std::string("ULX_TEST_COM_") + behaviour).c_str());
    return value != nullptr ? std::atoi(value) : -1;
}

// Bound once for the process, as the program binds it; the library keeps
// ports open across windows.
ulxapp::LibraryApi& Library() {
    static ulxapp::LibraryApi api;
    static const bool bound = ulxapp::LoadAndBind(api).ok;
    EXPECT_TRUE(bound) << "ULXReader.dll beside the test program";
    return api;
}

bool WaitFor(const std::function<bool()>& condition, Clock::duration limit = kSettleLimit) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) return false;
        Sleep(10);
    }
    return true;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int CountLines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// The window of the test, on its own thread; ended (Esc) and waited for at
// the end of the test if the test has not ended it.
class Window {
public:
    explicit Window(const fs::path& state) {
        folders_ = {(state / "data").string(), (state / "config").string()};
        thread_ = std::thread([this] {
            threadId_ = GetCurrentThreadId();
            RunConsoleWindow(GetModuleHandleW(nullptr), Library(), folders_);
            ended_ = true;
        });
        const bool up = WaitFor([this] {
            if (threadId_ != 0) EnumThreadWindows(threadId_, FindMain, reinterpret_cast<LPARAM>(&dialog_));
            return dialog_ != nullptr || ended_;
        });
        EXPECT_TRUE(up && dialog_ != nullptr) << "the window never came up";
    }

    ~Window() {
        if (!ended_ && dialog_ != nullptr) PostMessageW(dialog_, WM_COMMAND, IDCANCEL, 0);
        if (WaitFor([this] { return ended_.load(); })) {
            thread_.join();
        } else {
            ADD_FAILURE() << "the window did not end";
            thread_.detach();
        }
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND Dialog() const { return dialog_; }
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }
    bool Ended() const { return ended_; }
    // Not ended and not on its way out (ending hides the window first).
    bool Alive() const { return !ended_ && IsWindowVisible(dialog_); }
    DWORD ThreadId() const { return threadId_; }
    fs::path HistoryFile() const { return fs::path(folders_.data) / "history.jsonl"; }
    fs::path PresetsFile() const { return fs::path(folders_.config) / "presets.json"; }

    std::string Text(int id) const { return ulxapp::Utf8FromWide(WindowTextW(Item(id))); }
    void SetText(int id, const std::string& utf8) const {
        SetWindowTextW(Item(id), ulxapp::WideFromUtf8(utf8).c_str());
    }
    bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
    bool Checked(int id) const { return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

    // What a click on an enabled button sends its dialog.
    void Click(int id) const {
        EXPECT_TRUE(Enabled(id)) << "button " << id << " is disabled";
        Command(id, BN_CLICKED);
    }
    // The same, whatever the button's state: a click that slips through.
    void Command(int id, int code) const {
        SendMessageW(dialog_, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(Item(id)));
    }

    // Idle again: the four buttons are enabled once an operation has ended.
    bool Settled(Clock::duration limit = kSettleLimit) const {
        return WaitFor([this] { return Enabled(IDC_EXECUTE_CMD); }, limit);
    }

    // Selects the port list item of that port number and opens it.
    bool Open(int com) const {
        HWND list = Item(IDC_PORT_LIST);
        const auto count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            wchar_t text[600] = {};
            if (SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) >= 599) continue;
            SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            if (_wtoi(text) != com) continue;
            SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            Click(IDC_OPEN);
            return Settled() && Text(IDC_STATUS) == "OpenReader:ERR_SUCCEED";
        }
        ADD_FAILURE() << "COM" << com << " is not in the port list";
        return false;
    }

    int HistoryRows() const {
        return static_cast<int>(SendMessageW(Item(IDC_HISTORY_LIST), LVM_GETITEMCOUNT, 0, 0));
    }

    // A visible dialog box of the window's thread with this title.
    HWND FindBox(const wchar_t* title) const {
        struct Search {
            const wchar_t* title;
            HWND found;
        } search{title, nullptr};
        EnumThreadWindows(
            threadId_,
            [](HWND w, LPARAM l) -> BOOL {
                auto* s = reinterpret_cast<Search*>(l);
                if (IsWindowVisible(w) && WindowTextW(w) == s->title) s->found = w;
                return s->found == nullptr;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

private:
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

constexpr int kRunButtons[] = {IDC_OPEN, IDC_CLOSE, IDC_REFRESH, IDC_EXECUTE_CMD, IDC_REPEAT_START};

class ConsoleWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
        wchar_t temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        state_ = fs::path(temp) / ("ulxapp-window-" + std::to_string(GetCurrentProcessId()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(state_);
        fs::create_directories(state_);
        silent_ = PortFor("SILENT");
        faulty_ = PortFor("FAULTY");
        ASSERT_GT(silent_, 0) << "run through run_window_wine.sh";
        ASSERT_GT(faulty_, 0) << "run through run_window_wine.sh";
    }
    void TearDown() override {
        Library().ClosePort(silent_);
        Library().ClosePort(faulty_);
        std::error_code ignored;
        fs::remove_all(state_, ignored);
    }

    fs::path state_;
    int silent_ = -1;
    int faulty_ = -1;
};

TEST_F(ConsoleWindowTest, DuringALongExchangeTheButtonsAreHeldAboutOpensAndNoClickIsReplayed) {
    Window w(state_);
    ASSERT_TRUE(w.Open(silent_));
    w.SetText(IDC_TIMEOUT, "3000");
    w.Click(IDC_EXECUTE_CMD);

    for (int id : kRunButtons) EXPECT_FALSE(w.Enabled(id)) << "button " << id;
    EXPECT_FALSE(w.Enabled(IDC_REPEAT_STOP));
    // Clicks that reach the window anyway start nothing, now or later.
    for (int id : {IDC_EXECUTE_CMD, IDC_REFRESH, IDC_CLOSE, IDC_OPEN, IDC_REPEAT_START}) w.Command(id, BN_CLICKED);

    // The window answers while the exchange waits out its timeout: About
    // comes up before the exchange ends.
    EXPECT_NE(SendMessageTimeoutW(w.Dialog(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, nullptr), 0);
    PostMessageW(w.Dialog(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND about = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        about = w.FindBox(L"About ULXReaderAPP");
        return about != nullptr || w.Enabled(IDC_EXECUTE_CMD);
    }));
    ASSERT_NE(about, nullptr) << "About never came up";
    EXPECT_FALSE(w.Enabled(IDC_EXECUTE_CMD)) << "About came up only after the exchange had ended";
    PostMessageW(about, WM_COMMAND, IDOK, 0);

    ASSERT_TRUE(w.Settled());
    EXPECT_EQ(w.Text(IDC_STATUS), "ExecuteCmd:ERR_RTIMEOUT");
    for (int id : kRunButtons) EXPECT_TRUE(w.Enabled(id)) << "button " << id;
    // Long enough for a replayed click to have started.
    Sleep(1500);
    EXPECT_TRUE(w.Enabled(IDC_EXECUTE_CMD));
    EXPECT_EQ(w.Text(IDC_STATUS), "ExecuteCmd:ERR_RTIMEOUT");
    EXPECT_EQ(w.HistoryRows(), 1);
    ASSERT_TRUE(WaitFor([&] { return CountLines(ReadFile(w.HistoryFile())) >= 1; }));
    const std::string history = ReadFile(w.HistoryFile());
    EXPECT_EQ(CountLines(history), 1) << history;
    EXPECT_NE(history.find("\"port\":" + std::to_string(silent_) + ","), std::string::npos) << history;
    EXPECT_NE(history.find("\"result\":\"ERR_RTIMEOUT\""), std::string::npos) << history;
}

TEST_F(ConsoleWindowTest, ClosingDuringAnExchangeWaitsForItThenEnds) {
    Window w(state_);
    ASSERT_TRUE(w.Open(silent_));
    w.SetText(IDC_TIMEOUT, "1500");
    w.Click(IDC_EXECUTE_CMD);
    ASSERT_FALSE(w.Enabled(IDC_EXECUTE_CMD));
    PostMessageW(w.Dialog(), WM_COMMAND, IDCANCEL, 0);  // Esc
    ASSERT_TRUE(WaitFor([&] { return w.Ended(); }));
    EXPECT_EQ(ulxapp::OperationRunner::Abandoned(), 0) << "the window ended before the exchange";
    // The exchange ended inside the wait and went into the history.
    const std::string history = ReadFile(w.HistoryFile());
    EXPECT_EQ(CountLines(history), 1) << history;
    EXPECT_NE(history.find("\"result\":\"ERR_RTIMEOUT\""), std::string::npos) << history;
}

// The simulator strikes every tenth request it sees: any hundred in a row
// hold ten, whatever the other tests sent it before.
TEST_F(ConsoleWindowTest, ARepeatRunOf100WithAFaultEveryTenth) {
    Window w(state_);
    ASSERT_TRUE(w.Open(faulty_));
    w.SetText(IDC_REPEAT_COUNT, "100");
    w.SetText(IDC_REPEAT_INTERVAL, "0");
    w.Click(IDC_REPEAT_START);
    for (int id : kRunButtons) EXPECT_FALSE(w.Enabled(id)) << "button " << id;
    EXPECT_TRUE(w.Enabled(IDC_REPEAT_STOP));
    ASSERT_TRUE(w.Settled());

    const std::string stats = w.Text(IDC_REPEAT_STATS);
    EXPECT_EQ(stats.rfind("sent 100, succeeded 90, failed 10 (ERR_CRCERR 10)\r\nms: min ", 0), 0u) << stats;
    EXPECT_EQ(stats.find("running"), std::string::npos) << stats;
    EXPECT_EQ(w.Text(IDC_REPEAT_DONE), "100 / 100");
    EXPECT_EQ(SendMessageW(w.Item(IDC_REPEAT_PROGRESS), PBM_GETPOS, 0, 0), 100);
    // The histogram's bars, as its text gives them, hold every exchange.
    std::istringstream bars(w.Text(IDC_REPEAT_HISTOGRAM));
    int binned = 0;
    for (std::string bar; std::getline(bars, bar, ';');) {
        const auto colon = bar.rfind(": ");
        ASSERT_NE(colon, std::string::npos) << w.Text(IDC_REPEAT_HISTOGRAM);
        binned += std::atoi(bar.c_str() + colon + 2);
    }
    EXPECT_EQ(binned, 100) << w.Text(IDC_REPEAT_HISTOGRAM);
    EXPECT_EQ(w.HistoryRows(), 100);
    EXPECT_FALSE(w.Enabled(IDC_REPEAT_STOP));

    ASSERT_TRUE(WaitFor([&] { return CountLines(ReadFile(w.HistoryFile())) >= 100; }));
    const std::string history = ReadFile(w.HistoryFile());
    EXPECT_EQ(CountLines(history), 100);
    // The status line shows the last exchange, as ExecuteCmd would have.
    const std::string last = history.substr(history.rfind('\n', history.size() - 2) + 1);
    const bool lastFailed = last.find("\"result\":\"ERR_CRCERR\"") != std::string::npos;
    EXPECT_EQ(w.Text(IDC_STATUS), lastFailed ? "ExecuteCmd:ERR_CRCERR" : "ExecuteCmd:ERR_SUCCEED") << last;
    int faults = 0;
    for (auto at = history.find("\"result\":\"ERR_CRCERR\""); at != std::string::npos;
         at = history.find("\"result\":\"ERR_CRCERR\"", at + 1)) {
        ++faults;
    }
    EXPECT_EQ(faults, 10);
}

// The panel's own controls reach the session: a history row and a preset
// fill the fields back in, and Enter in the panel acts there rather than
// ending the program.
TEST_F(ConsoleWindowTest, HistoryRowsAndPresetsFillTheFieldsBackIn) {
    Window w(state_);
    ASSERT_TRUE(w.Open(faulty_));
    w.SetText(IDC_ADDR, "05");
    w.SetText(IDC_CMD, "16");
    w.SetText(IDC_DATA, "01 02 03");
    w.Click(IDC_EXECUTE_CMD);
    ASSERT_TRUE(w.Settled());
    ASSERT_EQ(w.Text(IDC_STATUS), "ExecuteCmd:ERR_SUCCEED");
    ASSERT_EQ(w.HistoryRows(), 1);

    const auto scribble = [&] {
        w.SetText(IDC_ADDR, "77");
        w.SetText(IDC_CMD, "99");
        w.SetText(IDC_DATA, "FF");
        SendMessageW(w.Item(IDC_VKT04), BM_SETCHECK, BST_CHECKED, 0);
    };
    const auto expectRequest = [&](const char* what) {
        EXPECT_EQ(w.Text(IDC_ADDR), "05") << what;
        EXPECT_EQ(w.Text(IDC_CMD), "16") << what;
        EXPECT_EQ(w.Text(IDC_DATA), "010203") << what;
        EXPECT_FALSE(w.Checked(IDC_VKT04)) << what;
        EXPECT_EQ(w.Text(IDC_DATA_LEN), "DataLen: 6") << what;
    };

    // A double-click on the row.
    scribble();
    HWND list = w.Item(IDC_HISTORY_LIST);
    RECT row{LVIR_BOUNDS, 0, 0, 0};
    ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)));
    const LPARAM at = MAKELPARAM(row.left + 5, (row.top + row.bottom) / 2);
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
    expectRequest("double-click");

    // Enter on the selected row.
    scribble();
    SendMessageW(w.Dialog(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list), TRUE);
    w.Command(IDOK, BN_CLICKED);
    expectRequest("Enter in the list");
    ASSERT_TRUE(w.Alive());

    // A preset saved with Enter in its name, recalled, deleted.
    w.SetText(IDC_PRESET_NAME, "read id");
    SendMessageW(w.Dialog(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(w.Item(IDC_PRESET_NAME)), TRUE);
    w.Command(IDOK, BN_CLICKED);
    ASSERT_TRUE(w.Alive());
    EXPECT_EQ(SendMessageW(w.Item(IDC_PRESET_NAME), CB_GETCOUNT, 0, 0), 1);
    const std::string presets = ReadFile(w.PresetsFile());
    EXPECT_NE(presets.find("\"name\":\"read id\""), std::string::npos) << presets;
    scribble();
    w.Click(IDC_PRESET_RECALL);
    expectRequest("preset");
    w.Click(IDC_PRESET_DELETE);
    EXPECT_EQ(SendMessageW(w.Item(IDC_PRESET_NAME), CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(ReadFile(w.PresetsFile()).find("read id"), std::string::npos);
    EXPECT_NE(w.Text(IDC_NOTICE).find("deleted"), std::string::npos) << w.Text(IDC_NOTICE);

    // The Close button still ends the program.
    SendMessageW(w.Dialog(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(w.Item(IDOK)), TRUE);
    w.Click(IDOK);
    EXPECT_TRUE(WaitFor([&] { return w.Ended(); }));
}

}  // namespace
