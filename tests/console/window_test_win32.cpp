// The Win32 console window with the real library, in this test's own
// process: the dialog runs its own modal loop on a thread of its own, as in
// the program, and the test drives it from outside with window messages,
// against simulated readers on pseudo-terminals that Wine offers as COM
// ports. run_window_wine.sh starts them and names each one's port number in
// ULX_TEST_COM_<BEHAVIOUR>.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "operation_runner.h"
#include "resource.h"
#include "window_driver_win32.h"

namespace fs = std::filesystem;
using ulxtest::ReadWholeFile;
using ulxtest::WaitFor;

namespace {

int PortFor(const char* behaviour) {
    const char* value = std::getenv((std::string("ULX_TEST_COM_") + behaviour).c_str());
    return value != nullptr ? std::atoi(value) : -1;
}

int CountLines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// The window of one test; ended (Esc) and waited for at the end.
class Window : public ulxtest::ConsoleWindow {
public:
    explicit Window(const fs::path& state) : ConsoleWindow(*ulxtest::Library(), state) {
        EXPECT_TRUE(Up()) << "the window never came up";
    }
    ~Window() { EXPECT_TRUE(End()) << "the window did not end"; }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
};

constexpr int kRunButtons[] = {IDC_OPEN, IDC_CLOSE, IDC_REFRESH, IDC_EXECUTE_CMD, IDC_REPEAT_START};

class ConsoleWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ulxtest::Library(), nullptr) << "ULXReader.dll beside the test program";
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
        ulxtest::Library()->ClosePort(silent_);
        ulxtest::Library()->ClosePort(faulty_);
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
    w.Focus(IDC_EXECUTE_CMD);  // as a click leaves it
    ASSERT_TRUE(w.Click(IDC_EXECUTE_CMD));

    for (int id : kRunButtons) EXPECT_FALSE(w.Enabled(id)) << "button " << id;
    EXPECT_FALSE(w.Enabled(IDC_REPEAT_STOP));
    // The keyboard focus leaves the disabled button for a place where keys
    // are harmless, and comes back at the end.
    EXPECT_EQ(w.FocusedControl(), w.Item(IDC_HISTORY_LIST));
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
    EXPECT_EQ(w.FocusedControl(), w.Item(IDC_EXECUTE_CMD));
    // Long enough for a replayed click to have started.
    Sleep(1500);
    EXPECT_TRUE(w.Enabled(IDC_EXECUTE_CMD));
    EXPECT_EQ(w.Text(IDC_STATUS), "ExecuteCmd:ERR_RTIMEOUT");
    EXPECT_EQ(w.HistoryRows(), 1);
    ASSERT_TRUE(WaitFor([&] { return CountLines(ReadWholeFile(w.HistoryFile())) >= 1; }));
    const std::string history = ReadWholeFile(w.HistoryFile());
    EXPECT_EQ(CountLines(history), 1) << history;
    EXPECT_NE(history.find("\"port\":" + std::to_string(silent_) + ","), std::string::npos) << history;
    EXPECT_NE(history.find("\"result\":\"ERR_RTIMEOUT\""), std::string::npos) << history;
}

TEST_F(ConsoleWindowTest, ClosingDuringAnExchangeWaitsForItThenEnds) {
    Window w(state_);
    ASSERT_TRUE(w.Open(silent_));
    w.SetText(IDC_TIMEOUT, "1500");
    ASSERT_TRUE(w.Click(IDC_EXECUTE_CMD));
    ASSERT_FALSE(w.Enabled(IDC_EXECUTE_CMD));
    PostMessageW(w.Dialog(), WM_COMMAND, IDCANCEL, 0);  // Esc
    ASSERT_TRUE(WaitFor([&] { return w.Ended(); }));
    EXPECT_EQ(ulxapp::OperationRunner::Abandoned(), 0) << "the window ended before the exchange";
    // The exchange ended inside the wait and went into the history.
    const std::string history = ReadWholeFile(w.HistoryFile());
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
    w.Focus(IDC_REPEAT_START);
    ASSERT_TRUE(w.Click(IDC_REPEAT_START));
    for (int id : kRunButtons) EXPECT_FALSE(w.Enabled(id)) << "button " << id;
    EXPECT_TRUE(w.Enabled(IDC_REPEAT_STOP));
    EXPECT_EQ(w.FocusedControl(), w.Item(IDC_REPEAT_STOP));  // Space or Enter stops the run
    ASSERT_TRUE(w.Settled());
    EXPECT_EQ(w.FocusedControl(), w.Item(IDC_REPEAT_START));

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

    ASSERT_TRUE(WaitFor([&] { return CountLines(ReadWholeFile(w.HistoryFile())) >= 100; }));
    const std::string history = ReadWholeFile(w.HistoryFile());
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
    ASSERT_TRUE(w.Click(IDC_EXECUTE_CMD));
    ASSERT_TRUE(w.Settled());
    ASSERT_EQ(w.Text(IDC_STATUS), "ExecuteCmd:ERR_SUCCEED");
    ASSERT_EQ(w.HistoryRows(), 1);

    const auto scribble = [&] {
        w.SetText(IDC_ADDR, "77");
        w.SetText(IDC_CMD, "99");
        w.SetText(IDC_DATA, "FF");
        w.SetChecked(IDC_VKT04, true);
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
    w.Focus(IDC_HISTORY_LIST);
    w.Enter();
    expectRequest("Enter in the list");
    ASSERT_TRUE(w.Alive());

    // A preset saved with Enter in its name, recalled, deleted.
    w.SetText(IDC_PRESET_NAME, "read id");
    w.Focus(IDC_PRESET_NAME);
    w.Enter();
    ASSERT_TRUE(w.Alive());
    EXPECT_EQ(SendMessageW(w.Item(IDC_PRESET_NAME), CB_GETCOUNT, 0, 0), 1);
    const std::string presets = ReadWholeFile(w.PresetsFile());
    EXPECT_NE(presets.find("\"name\":\"read id\""), std::string::npos) << presets;
    scribble();
    ASSERT_TRUE(w.Click(IDC_PRESET_RECALL));
    expectRequest("preset");
    ASSERT_TRUE(w.Click(IDC_PRESET_DELETE));
    EXPECT_EQ(SendMessageW(w.Item(IDC_PRESET_NAME), CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(ReadWholeFile(w.PresetsFile()).find("read id"), std::string::npos);
    EXPECT_NE(w.Text(IDC_NOTICE).find("deleted"), std::string::npos) << w.Text(IDC_NOTICE);

    // The Close button still ends the program.
    w.Focus(IDOK);
    ASSERT_TRUE(w.Click(IDOK));
    EXPECT_TRUE(WaitFor([&] { return w.Ended(); }));
}

}  // namespace
