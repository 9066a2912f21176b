// The console's added panel in the Win32 dialog: history list, presets,
// repeat run progress and statistics with their histogram, the notice line,
// and the way the console's worker thread reaches the window thread (a
// posted message that runs the queued tasks).
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "panel_view.h"

class DialogPanel : public ulxapp::PanelView {
public:
    // Posted to the dialog when tasks are waiting; the dialog answers it with
    // RunPostedTasks.
    static constexpr UINT kRunTasksMessage = WM_APP + 1;

    DialogPanel();
    ~DialogPanel() override;
    DialogPanel(const DialogPanel&) = delete;
    DialogPanel& operator=(const DialogPanel&) = delete;

    // WM_INITDIALOG: the list's columns, the repeat fields' starting values.
    // Tasks posted before are dropped.
    void Attach(HWND dialog);
    // WM_DESTROY: tasks posted from now on, and any still queued, are dropped.
    void Detach();
    // Window thread: runs the tasks queued so far, in the order posted.
    void RunPostedTasks();

    // LVN_GETDISPINFOW of the history list (it holds no texts of its own).
    void FillHistoryCell(NMLVDISPINFOW& info);
    // WM_DRAWITEM of the histogram.
    void DrawHistogram(const DRAWITEMSTRUCT& item) const;

    void PostToWindow(std::function<void()> task) override;
    void SetBusy(bool busy, bool repeating) override;
    void SetChecked(ulxapp::ControlId id, bool checked) override;
    void ShowHistory(const std::vector<ulxapp::HistoryRecord>& newestFirst) override;
    void AddHistory(const std::vector<ulxapp::HistoryRecord>& newestFirst) override;
    void ShowPresets(const std::vector<std::string>& names) override;
    void ShowRepeatProgress(int done, int count) override;
    void ShowRepeatStats(const ulxapp::RepeatStats& stats, bool finished) override;
    void ShowNotice(const std::string& text) override;

    // The cell texts as the list shows them (also for the tests).
    static std::wstring HistoryCellText(const ulxapp::HistoryRecord& record, int column);
    static constexpr int kHistoryColumns = 8;

private:
    struct Tasks;

    HWND Item(int id) const { return GetDlgItem(dialog_, id); }
    void RefreshHistoryList();
    void SetEndlessProgress(bool endless);

    std::shared_ptr<Tasks> tasks_;
    HWND dialog_ = nullptr;
    std::vector<ulxapp::HistoryRecord> rows_;
    std::vector<ulxapp::HistogramBin> bins_;
    std::wstring cell_;     // the text handed to the list for its last cell
    int focusBeforeBusy_ = 0;  // the disabled button that had the focus
    bool endless_ = false;  // the progress bar is a marquee
};
