// The console session against a fake window, panel and library: library
// calls off the window thread with the buttons held while they run, history
// recorded and recalled, presets, repeat runs, and closing during an exchange.
#include "console_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_console.h"
#include "file_io.h"
#include "temp_folder.h"

namespace ulxapp {
namespace {

using testing::FakeLibrary;
using testing::FakePanel;
using testing::FakeView;
using testing::Gate;
using testing::TempFolder;

// The session sits in an optional so a test can destroy it and start a new one over the same
// folders, to see what was kept on disk.
class ConsoleSessionTest : public ::testing::Test {
protected:
    TempFolder dir;
    FakeLibrary lib;
    FakeView view;
    FakePanel panel;
    std::optional<ConsoleSession> session;

    // The panel writes through the view given here, which is set before any session starts.
    ConsoleSessionTest() { panel.view = &view; }

    // Every ExecuteCmd waits at the gate before the fake library answers.
    void HoldExchanges(Gate& gate) {
        // The current hook is copied so the gate runs in front of whatever the fake does; a hook
        // installed later wraps this one and runs first. The gate is captured by reference, so it
        // must outlive every exchange.
        auto inner = lib.api.ExecuteCmd;
        lib.api.ExecuteCmd = [&gate, inner](int port, std::uint16_t address, std::uint8_t command,
                                            unsigned char* data, int* length, int timeout) {
            gate.Pass();
            return inner(port, address, command, data, length, timeout);
        };
    }
    // Data and config live under the test's temporary folder. The wall clock is fixed, so every
    // history record carries unixMs 1797277064123.
    void Start() {
        session.emplace(lib.api, view, panel, ConsoleSession::Folders{dir.File("data"), dir.File("config")},
                        MonotonicTicks, [] { return std::int64_t{1797277064123}; });
        session->InitDialog();
    }
    // Pumps the panel's queued work until the session is idle; returns false when the pump gives
    // up first.
    bool Settle() {
        return panel.PumpUntil([&] { return !session->Busy(); });
    }
    // Open runs through the session's runner too, so its result is only shown after settling.
    void OpenPort() {
        session->Open();
        ASSERT_TRUE(Settle());
        ASSERT_EQ(view.Text(ControlId::StatusLine), "OpenReader:ERR_SUCCEED");
    }
    std::string Status() const { return view.Text(ControlId::StatusLine); }
};

TEST_F(ConsoleSessionTest, AnExchangeRunsOffTheWindowThreadAndClicksMeanwhileAreNotKept) {
    Gate gate;
    HoldExchanges(gate);
    // Recorded so the hook can tell whether the library is called from the window thread.
    const std::thread::id window = std::this_thread::get_id();
    std::atomic<bool> offWindowThread{false};
    auto inner = lib.api.ExecuteCmd;
    lib.api.ExecuteCmd = [&, inner](int port, std::uint16_t address, std::uint8_t command, unsigned char* data,
                                    int* length, int timeout) {
        offWindowThread = std::this_thread::get_id() != window;
        return inner(port, address, command, data, length, timeout);
    };
    Start();
    OpenPort();
    view.texts[ControlId::DataField] = "01 02 03";

    session->ExecuteCmd();
    // From here the exchange waits inside the library until the gate opens.
    ASSERT_TRUE(gate.WaitForArrivals(1));
    // The call is in the library; the window thread is free and the buttons are held.
    EXPECT_TRUE(session->Busy());
    EXPECT_TRUE(panel.Busy());
    EXPECT_EQ(Status(), "OpenReader:ERR_SUCCEED");
    const std::size_t callsBefore = lib.calls.size();
    // While the session is busy each of these is dropped, not queued, so the library sees no new
    // call.
    session->ExecuteCmd();
    session->Open();
    session->Close();
    session->Refresh();
    session->StartRepeat(5, 0);
    EXPECT_EQ(lib.calls.size(), callsBefore);

    gate.Open();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(offWindowThread);
    EXPECT_FALSE(panel.Busy());
    // When the exchange ends, the last busy change sets both of the panel's flags to false.
    EXPECT_EQ(panel.busyChanges.back(), std::make_pair(false, false));
    EXPECT_EQ(Status(), "ExecuteCmd:ERR_SUCCEED");
    EXPECT_EQ(view.Text(ControlId::LogBox).substr(0, 11), "DataLen:3  ");
    // Nothing clicked during the exchange comes back to life later.
    EXPECT_FALSE(panel.PumpUntil([] { return false; }, std::chrono::milliseconds(200)));
    EXPECT_EQ(lib.commands.size(), 1u);
    EXPECT_EQ(gate.Arrived(), 1);
}

// Close and Refresh also go through the runner, so each one is settled before its status is read.
TEST_F(ConsoleSessionTest, ButtonsShowTheirResultsAsBefore) {
    Start();
    session->Close();  // never opened
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Status(), "CloseReader:ERR_PARAM");
    lib.serial.push_back({4, "COM4"});
    session->Refresh();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(view.ports, (std::vector<std::string>{"3 COM3 name", "4 COM4", "100 ULXUsbHidReader0"}));
    EXPECT_EQ(view.selectedPort, 0);
    // Only the exchange fails; Open still succeeds, and with no earlier reply the log stays empty.
    lib.commandResult = -3;
    OpenPort();
    session->ExecuteCmd();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Status(), "ExecuteCmd:ERR_RTIMEOUT");
    EXPECT_EQ(view.Text(ControlId::LogBox), "");

    // With no selection nothing runs, so the panel is never set busy.
    view.selectedPort = -1;  // nothing selected: nothing happens, and nothing is held
    const auto changes = panel.busyChanges.size();
    session->ExecuteCmd();
    session->Open();
    EXPECT_EQ(panel.busyChanges.size(), changes);
}

// History is newest first, both in memory and on the panel, while the file holds records oldest
// first. A VKT04 exchange is recorded with address -1, and a failed one with its code, its name
// and no reply.
TEST_F(ConsoleSessionTest, EveryExchangeGoesIntoTheHistoryAndARowRecallsItsRequest) {
    Start();
    OpenPort();
    view.texts[ControlId::CmdField] = "2A";
    view.texts[ControlId::DataField] = "0102";
    session->ExecuteCmd();
    ASSERT_TRUE(Settle());
    view.ticked.insert(ControlId::Vkt04Box);
    lib.commandResult = -7;
    view.texts[ControlId::DataField] = "";
    session->ExecuteCmd();
    ASSERT_TRUE(Settle());

    ASSERT_EQ(session->History().size(), 2u);
    EXPECT_EQ(panel.history, session->History());
    const HistoryRecord failed = session->History()[0];
    EXPECT_EQ(failed.address, -1);
    EXPECT_EQ(failed.result, "ERR_CRCERR");
    EXPECT_EQ(failed.code, -7);
    EXPECT_TRUE(failed.reply.empty());
    const HistoryRecord ok = session->History()[1];
    EXPECT_EQ(ok.port, 3);
    EXPECT_EQ(ok.address, 0);
    EXPECT_EQ(ok.command, 0x2A);
    EXPECT_EQ(ok.request, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(ok.reply, (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(ok.unixMs, 1797277064123);

    // On disk in the same order, and shown by the next session.
    session->FlushHistory();
    const std::string text = TempFolder::Read(dir.File("data/history.jsonl"));
    EXPECT_EQ(text, HistoryLine(ok) + "\n" + HistoryLine(failed) + "\n");
    // Starting a new session loads the history back from the data folder, newest first again.
    session.reset();
    Start();
    EXPECT_EQ(panel.history.size(), 2u);
    EXPECT_EQ(session->History()[0], failed);

    // Recall fills Addr, Cmd, Data and VKT04 (a short frame keeps the Addr field).
    view.texts[ControlId::AddrField] = "77";
    view.texts[ControlId::CmdField] = "00";
    session->RecallHistory(1);
    EXPECT_EQ(view.Text(ControlId::AddrField), "00");
    EXPECT_EQ(view.Text(ControlId::CmdField), "2A");
    EXPECT_EQ(view.Text(ControlId::DataField), "0102");
    EXPECT_EQ(view.Text(ControlId::DataLenLabel), "DataLen: 4");
    EXPECT_FALSE(view.IsChecked(ControlId::Vkt04Box));
    session->RecallHistory(0);
    EXPECT_TRUE(view.IsChecked(ControlId::Vkt04Box));
    EXPECT_EQ(view.Text(ControlId::DataField), "");
    // A row past the end leaves every field as it was.
    session->RecallHistory(99);  // no such row: nothing changes
    EXPECT_EQ(view.Text(ControlId::CmdField), "2A");

    // Export writes the shown rows.
    ASSERT_TRUE(session->ExportHistory(dir.File("out.csv")));
    EXPECT_EQ(TempFolder::Read(dir.File("out.csv")), HistoryCsv(session->History()));
    EXPECT_FALSE(session->ExportHistory(dir.File("no/such/folder/out.csv")));
    EXPECT_NE(panel.notices.back().find("not exported"), std::string::npos);
}

// A preset keeps Addr, Cmd, Data, the timeout and the VKT04 box under a name, and needs no port.
// Its data comes back without blanks or line ends ("A0 A1\r\nA2" becomes "A0A1A2").
TEST_F(ConsoleSessionTest, PresetsKeepTheRequestUnderAName) {
    Start();
    EXPECT_TRUE(panel.presets.empty());
    view.texts[ControlId::AddrField] = "7F";
    view.texts[ControlId::CmdField] = "31";
    view.texts[ControlId::DataField] = "A0 A1\r\nA2";
    view.texts[ControlId::TimeoutField] = "750";
    view.selectedPort = -1;  // no port needed to keep a request
    session->SavePreset("read block");
    view.ticked.insert(ControlId::Vkt04Box);
    session->SavePreset("short");
    EXPECT_EQ(panel.presets, (std::vector<std::string>{"read block", "short"}));

    view.texts[ControlId::AddrField] = "00";
    view.texts[ControlId::CmdField] = "00";
    view.texts[ControlId::DataField] = "";
    view.texts[ControlId::TimeoutField] = "1";
    session->RecallPreset("read block");
    EXPECT_EQ(view.Text(ControlId::AddrField), "7F");
    EXPECT_EQ(view.Text(ControlId::CmdField), "31");
    EXPECT_EQ(view.Text(ControlId::DataField), "A0A1A2");
    EXPECT_EQ(view.Text(ControlId::TimeoutField), "750");
    EXPECT_FALSE(view.IsChecked(ControlId::Vkt04Box));
    session->RecallPreset("short");
    EXPECT_TRUE(view.IsChecked(ControlId::Vkt04Box));

    session->DeletePreset("read block");
    EXPECT_EQ(panel.presets, (std::vector<std::string>{"short"}));
    session->RecallPreset("read block");
    EXPECT_NE(panel.notices.back().find("no preset"), std::string::npos);

    // A blank name is refused with a notice.
    session->SavePreset("  ");
    EXPECT_NE(panel.notices.back().find("not saved"), std::string::npos);

    // A corrupt file is named at start, and the window goes on without presets.
    TempFolder::Write(dir.File("config/presets.json"), "{oops");
    session.reset();
    Start();
    EXPECT_TRUE(panel.presets.empty());
    ASSERT_FALSE(panel.notices.empty());
    EXPECT_NE(panel.notices.back().find("presets.json"), std::string::npos) << panel.notices.back();
}

// Every tenth call fails with -7 (ERR_CRCERR), so 100 runs give 90 successes and 10 failures; the
// hundredth call fails and is the newest record.
TEST_F(ConsoleSessionTest, ARepeatRunCountsEveryResult) {
    int n = 0;
    auto inner = lib.api.ExecuteCmd;
    lib.api.ExecuteCmd = [&, inner](int port, std::uint16_t address, std::uint8_t command, unsigned char* data,
                                    int* length, int timeout) {
        // This hook runs on the worker thread; the test reads the fake only after settling.
        lib.commandResult = ++n % 10 == 0 ? -7 : 0;
        return inner(port, address, command, data, length, timeout);
    };
    Start();
    OpenPort();
    session->StartRepeat(100, 0);
    EXPECT_TRUE(session->Repeating());
    // While a run goes on, the busy change is (true, true), unlike the (false, false) that ends
    // one.
    EXPECT_EQ(panel.busyChanges.back(), std::make_pair(true, true));
    ASSERT_TRUE(Settle());

    ASSERT_TRUE(panel.finalStats);
    EXPECT_EQ(panel.finalStats->Sent(), 100);
    EXPECT_EQ(panel.finalStats->Succeeded(), 90);
    EXPECT_EQ(panel.finalStats->Failures(), (std::map<std::string, int>{{"ERR_CRCERR", 10}}));
    EXPECT_EQ(panel.progress, std::make_pair(100, 100));
    EXPECT_EQ(session->History().size(), 100u);
    EXPECT_EQ(panel.history.size(), 100u);
    EXPECT_EQ(session->History()[0].code, -7);  // the hundredth
    EXPECT_EQ(session->History()[1].code, 0);
    // The last exchange is shown as ExecuteCmd shows one; the log keeps the last reply.
    EXPECT_EQ(Status(), "ExecuteCmd:ERR_CRCERR");
    EXPECT_NE(view.Text(ControlId::LogBox).find("AABBCC"), std::string::npos);
    session->FlushHistory();
    std::string error;
    // Reading back with a limit of 1000 finds all 100 records, so every exchange of the run
    // reached the file.
    EXPECT_EQ(HistoryFile(dir.File("data")).ReadNewest(1000, error).size(), 100u);
}

// A count of 0 runs until StopRepeat, and its progress shows a total of 0. The counter is atomic
// because the hook runs on the worker thread.
TEST_F(ConsoleSessionTest, StopEndsARunThatWouldGoOnForEver) {
    std::atomic<int> sent{0};
    auto inner = lib.api.ExecuteCmd;
    lib.api.ExecuteCmd = [&, inner](int port, std::uint16_t address, std::uint8_t command, unsigned char* data,
                                    int* length, int timeout) {
        ++sent;
        return inner(port, address, command, data, length, timeout);
    };
    Start();
    OpenPort();
    session->StartRepeat(0, 1);
    ASSERT_TRUE(panel.PumpUntil([&] { return sent >= 20; }));
    EXPECT_EQ(panel.progress.second, 0);
    session->StopRepeat();
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(panel.finalStats);
    // The final statistics count every call made before the run stopped.
    EXPECT_EQ(panel.finalStats->Sent(), sent.load());
    EXPECT_FALSE(session->Repeating());
}

// FinishForClose waits for the held exchange, which another thread releases after 200 ms, and
// returns true. The result is then not shown (the status keeps the Open result), but it is still
// recorded in the history.
TEST_F(ConsoleSessionTest, ClosingWaitsForTheExchangeAndShowsNothingAfter) {
    Gate gate;
    HoldExchanges(gate);
    Start();
    OpenPort();
    session->ExecuteCmd();
    ASSERT_TRUE(gate.WaitForArrivals(1));
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate.Open();
    });
    EXPECT_TRUE(session->FinishForClose());
    later.join();
    panel.PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(Status(), "OpenReader:ERR_SUCCEED");
    EXPECT_EQ(lib.commands.size(), 1u);
    session->FlushHistory();
    EXPECT_NE(TempFolder::Read(dir.File("data/history.jsonl")).find("ERR_SUCCEED"), std::string::npos);
}

TEST_F(ConsoleSessionTest, CloseWaitFollowsTheExchangeTimeout) {
    Gate gate;
    HoldExchanges(gate);
    Start();
    OpenPort();
    // After Open, which has no timeout of its own, the close waits up to 10 s. After an exchange
    // the limit follows its timeout: 2000 gives 9000 ms, 0 gives 1000 ms, and -1 gives 10000 ms.
    EXPECT_EQ(session->CloseWaitLimit(), std::chrono::milliseconds(10000));  // Open: no timeout of its own
    struct Case {
        const char* timeout;
        int limitMs;
    } cases[] = {{"2000", 9000}, {"0", 1000}, {"-1", 10000}};
    for (const Case& c : cases) {
        view.texts[ControlId::TimeoutField] = c.timeout;
        session->ExecuteCmd();
        EXPECT_EQ(session->CloseWaitLimit(), std::chrono::milliseconds(c.limitMs)) << c.timeout;
        gate.Open();
        ASSERT_TRUE(Settle());
    }
}

// With a timeout of 0 the close waits about a second. The exchange is still held at the gate, so
// FinishForClose gives up, returns false and counts one more abandoned operation.
TEST_F(ConsoleSessionTest, AnExchangeThatOutlastsTheCloseIsLeftBehind) {
    Gate gate;
    HoldExchanges(gate);
    Start();
    OpenPort();
    view.texts[ControlId::TimeoutField] = "0";  // close waits about a second
    session->ExecuteCmd();
    ASSERT_TRUE(gate.WaitForArrivals(1));
    const int abandonedBefore = OperationRunner::Abandoned();
    EXPECT_FALSE(session->FinishForClose());
    EXPECT_EQ(OperationRunner::Abandoned(), abandonedBefore + 1);
    // The session is destroyed while the exchange is still held inside the library.
    session.reset();  // the window goes; the exchange still holds the library
    gate.Open();
    // The left thread owns its copies; let it finish before the fake library goes.
    for (int i = 0; i < 200 && lib.commands.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The extra 50 ms lets the left thread return from the fake before the fixture destroys it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(lib.commands.size(), 1u);
}

}  // namespace
}  // namespace ulxapp
