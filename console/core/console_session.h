// The console window's behaviour with everything added around the buttons:
// library calls off the window thread (one at a time, buttons disabled while
// one runs), the exchange history, presets, repeat runs with statistics, and
// saving the log and the history. Drives the window through ConsoleView and
// PanelView only, so the Qt and the Win32 windows share all of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console_logic.h"
#include "history.h"
#include "operation_runner.h"
#include "panel_view.h"
#include "presets.h"
#include "repeat_run.h"

namespace ulxapp {

class ConsoleSession {
public:
    struct Folders {
        std::string data;    // history; empty: DataFolder()
        std::string config;  // presets; empty: ConfigFolder()
    };

    // api must stay bound, and view and panel must outlive the session.
    ConsoleSession(const LibraryApi& api, ConsoleView& view, PanelView& panel, Folders folders = {},
                   TickClock clock = MonotonicTicks, WallClock wall = UnixMsNow);
    // Stops a repeat run and waits (bounded) for a running operation; queued
    // history is written.
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // The window's start (port list, version, fields), then the last history
    // and the presets.
    void InitDialog();

    // The four buttons. Each runs its library calls on the worker thread and
    // shows the result when they end; a click while an operation runs does
    // nothing (the buttons are disabled then anyway).
    void Open();
    void Close();
    void Refresh();
    void ExecuteCmd();
    void UpdateDataLength() { logic_.UpdateDataLength(); }

    bool Busy() const { return runner_.Busy(); }
    bool Repeating() const { return repeating_; }

    // Sends the request in the fields count times (0: until stopped) with
    // intervalMs between exchanges. Each exchange goes into the history; at
    // the end the statistics, and the last exchange in the status line and
    // log as ExecuteCmd shows one.
    void StartRepeat(int count, int intervalMs);
    // Ends the run after the exchange under way.
    void StopRepeat();

    // Presets: the request in the fields (address, or short frame, command,
    // data, timeout) under a name; recall fills the fields back in.
    void SavePreset(const std::string& name);
    void RecallPreset(const std::string& name);
    void DeletePreset(const std::string& name);
    const std::vector<Preset>& Presets() const { return presets_.All(); }

    // The history as shown, newest first, at most kHistoryShown records.
    const std::vector<HistoryRecord>& History() const { return shown_; }
    // Puts a shown record's request back into Addr, Cmd, Data and VKT04.
    void RecallHistory(std::size_t row);
    // The shown history as CSV; the log box's text as it is. Both report in
    // the panel's notice line.
    bool ExportHistory(const std::string& path);
    bool SaveLog(const std::string& path, const std::string& text);

    // For closing the window: stops a repeat run and waits for the running
    // operation at most CloseWaitLimit(); false when it did not end in time
    // (it is then left to finish on its own). No result is shown afterwards.
    bool FinishForClose();
    // How long an operation may still take: for an exchange, from its
    // timeout (each of its waits is bounded by it); otherwise a fixed bound.
    std::chrono::milliseconds CloseWaitLimit() const;

    // Waits until every history record so far is on disk (tests, shutdown).
    void FlushHistory();

    const std::string& HistoryFolder() const { return historyFolder_; }
    std::string PresetsPath() const { return presets_.Path(); }

    ConsoleLogic& Logic() { return logic_; }

private:
    struct RepeatShared;

    bool StartOperation(std::function<void()> work, std::function<void()> show, int timeout, bool repeating);
    void AddShown(std::vector<HistoryRecord> newestFirst);
    void ShowPresetNames();

    ConsoleLogic logic_;
    ConsoleView& view_;
    PanelView& panel_;
    TickClock clock_;
    WallClock wall_;
    std::string historyFolder_;
    PresetStore presets_;
    std::vector<HistoryRecord> shown_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted tasks run only while this lives
    std::shared_ptr<HistoryWriter> writer_;  // shared with work that may outlive the session
    std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
    bool repeating_ = false;
    int runningTimeout_ = 0;  // timeout of the running exchange; kNoTimeout for other operations
    OperationRunner runner_;  // last: it ends first
};

// The history record for a finished exchange.
HistoryRecord HistoryRecordOf(const Exchange& x);

}  // namespace ulxapp
