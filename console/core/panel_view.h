// What the console's added panel needs from its window, beside ConsoleView:
// history table, presets, repeat runs, notices, and a way to reach the window
// thread. The Qt window implements it; the tests implement it with plain
// members.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console_view.h"
#include "history.h"
#include "repeat_run.h"

namespace ulxapp {

class PanelView {
public:
    virtual ~PanelView() = default;

    // Runs task on the window thread later, in the order posted. Called from
    // the console's worker thread.
    virtual void PostToWindow(std::function<void()> task) = 0;

    // While busy, Open, Close, Refresh, ExecuteCmd and the repeat Start are
    // disabled; while a repeat run is under way its Stop is enabled.
    virtual void SetBusy(bool busy, bool repeating) = 0;

    // Ticks or clears a check box (the "VKT04" box, when a request is recalled).
    virtual void SetChecked(ControlId id, bool checked) = 0;

    // The history table, newest first: ShowHistory replaces the rows,
    // AddHistory puts records (newest first) above them; the table keeps at
    // most kHistoryShown rows.
    virtual void ShowHistory(const std::vector<HistoryRecord>& newestFirst) = 0;
    virtual void AddHistory(const std::vector<HistoryRecord>& newestFirst) = 0;

    // The preset names, in the order kept.
    virtual void ShowPresets(const std::vector<std::string>& names) = 0;

    // Progress of a repeat run: done exchanges of count (0: until stopped).
    virtual void ShowRepeatProgress(int done, int count) = 0;
    // Statistics during and at the end of a run.
    virtual void ShowRepeatStats(const RepeatStats& stats, bool finished) = 0;

    // A line for the panel's own messages (files that can't be read or
    // written, what was saved where). The status line is left alone.
    virtual void ShowNotice(const std::string& text) = 0;
};

}  // namespace ulxapp
