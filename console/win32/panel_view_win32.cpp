#include "panel_view_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>

#include "command_text.h"
#include "dialog_view_win32.h"
#include "history.h"
#include "presets.h"
#include "resource.h"
#include "wide_text_win32.h"

using ulxapp::HistoryRecord;
using ulxapp::WideFromUtf8;

namespace {

// The four buttons of the design's window and the repeat Start, all idle
// only while nothing runs.
constexpr int kRunButtons[] = {IDC_OPEN, IDC_CLOSE, IDC_REFRESH, IDC_EXECUTE_CMD, IDC_REPEAT_START};

struct Column {
    const wchar_t* title;
    int width;  // dialog units
    int format;
};
constexpr Column kColumns[DialogPanel::kHistoryColumns] = {
    {L"Time", 88, LVCFMT_LEFT}, {L"Port", 20, LVCFMT_RIGHT},   {L"Addr", 22, LVCFMT_LEFT},
    {L"Cmd", 22, LVCFMT_LEFT},        {L"Request", 70, LVCFMT_LEFT}, {L"Result", 62, LVCFMT_LEFT},
    {L"Reply", 70, LVCFMT_LEFT},      {L"ms", 34, LVCFMT_RIGHT},
};

std::wstring Hex2(int value) {
    wchar_t text[4];
    std::swprintf(text, 4, L"%02X", value & 0xFF);
    return text;
}

// "2026-12-14 20:37:44.123" in the machine's time zone, as the Qt window
// shows it (the file keeps UTC).
std::wstring LocalTimeText(std::int64_t unixMs) {
    constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000LL;
    const std::int64_t ticks = kUnixEpochIn100ns + unixMs * 10000;
    FILETIME utc{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME u{}, local{};
    if (unixMs < 0 || !FileTimeToSystemTime(&utc, &u) || !SystemTimeToTzSpecificLocalTime(nullptr, &u, &local)) {
        return WideFromUtf8(ulxapp::IsoUtcMs(unixMs));
    }
    wchar_t text[32];
    std::swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02u.%03u", local.wYear, local.wMonth, local.wDay, local.wHour,
                  local.wMinute, local.wSecond, local.wMilliseconds);
    return text;
}

// Edit controls break lines at CR LF only.
std::wstring WithCrLf(const std::string& utf8) {
    std::wstring out;
    for (wchar_t c : WideFromUtf8(utf8)) {
        if (c == L'\n') out += L'\r';
        out += c;
    }
    return out;
}

}  // namespace

// Shared with the threads that post, so a post racing the window's end finds
// the queue closed rather than gone.
struct DialogPanel::Tasks {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    HWND window = nullptr;  // none: tasks are dropped
    bool woken = false;     // a kRunTasksMessage is on its way
};

DialogPanel::DialogPanel() : tasks_(std::make_shared<Tasks>()) {}

DialogPanel::~DialogPanel() { Detach(); }

void DialogPanel::Attach(HWND dialog) {
    dialog_ = dialog;
    {
        std::lock_guard<std::mutex> lock(tasks_->mutex);
        tasks_->window = dialog;
    }
    HWND list = Item(IDC_HISTORY_LIST);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
    for (int i = 0; i < kHistoryColumns; ++i) {
        RECT width{0, 0, kColumns[i].width, 0};
        MapDialogRect(dialog, &width);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        column.fmt = kColumns[i].format;
        column.cx = width.right;
        column.pszText = const_cast<wchar_t*>(kColumns[i].title);
        column.iSubItem = i;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
    }
    SendDlgItemMessageW(dialog, IDC_REPEAT_COUNT, EM_LIMITTEXT, 9, 0);
    SendDlgItemMessageW(dialog, IDC_REPEAT_INTERVAL, EM_LIMITTEXT, 7, 0);
    SetDlgItemTextW(dialog, IDC_REPEAT_COUNT, L"100");
    SetDlgItemTextW(dialog, IDC_REPEAT_INTERVAL, L"0");
    SendDlgItemMessageW(dialog, IDC_PRESET_NAME, CB_LIMITTEXT, ulxapp::kMaxPresetNameBytes, 0);
}

void DialogPanel::Detach() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(tasks_->mutex);
        tasks_->window = nullptr;
        dropped.swap(tasks_->queue);
    }
    // The tasks go here, outside the lock: their captures may post again.
}

void DialogPanel::PostToWindow(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(tasks_->mutex);
    if (tasks_->window == nullptr) return;
    tasks_->queue.push_back(std::move(task));
    // One message wakes the window for any number of tasks; a message the
    // system would not take is tried again with the next task.
    if (!tasks_->woken) tasks_->woken = PostMessageW(tasks_->window, kRunTasksMessage, 0, 0) != FALSE;
}

void DialogPanel::RunPostedTasks() {
    {
        std::lock_guard<std::mutex> lock(tasks_->mutex);
        tasks_->woken = false;
    }
    // One at a time, so a task that posts (or pumps messages) finds the
    // queue in order.
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(tasks_->mutex);
            if (tasks_->queue.empty() || tasks_->window == nullptr) return;
            task = std::move(tasks_->queue.front());
            tasks_->queue.pop_front();
        }
        if (task) task();
    }
}

void DialogPanel::SetBusy(bool busy, bool repeating) {
    if (dialog_ == nullptr) return;
    // A disabled button keeps no keyboard focus. It waits on Stop during a
    // repeat run and on the history list otherwise, where no Space or Enter
    // types into the request or the log, and comes back afterwards.
    HWND park = Item(repeating ? IDC_REPEAT_STOP : IDC_HISTORY_LIST);
    if (busy) {
        EnableWindow(Item(IDC_REPEAT_STOP), repeating ? TRUE : FALSE);
        HWND focus = GetFocus();
        for (int id : kRunButtons) {
            if (focus == Item(id)) {
                focusBeforeBusy_ = id;
                SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(park), TRUE);
            }
        }
        for (int id : kRunButtons) EnableWindow(Item(id), FALSE);
        return;
    }
    for (int id : kRunButtons) EnableWindow(Item(id), TRUE);
    HWND focus = GetFocus();
    const bool parked = focus == nullptr || focus == Item(IDC_HISTORY_LIST) || focus == Item(IDC_REPEAT_STOP);
    if (focusBeforeBusy_ != 0 && parked) {
        SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(focusBeforeBusy_)), TRUE);
    }
    focusBeforeBusy_ = 0;
    EnableWindow(Item(IDC_REPEAT_STOP), FALSE);
    SetEndlessProgress(false);
}

void DialogPanel::SetChecked(ulxapp::ControlId id, bool checked) {
    CheckDlgButton(dialog_, static_cast<int>(id), checked ? BST_CHECKED : BST_UNCHECKED);
}

std::wstring DialogPanel::HistoryCellText(const HistoryRecord& r, int column) {
    switch (column) {
        case 0: return LocalTimeText(r.unixMs);
        case 1: return std::to_wstring(r.port);
        case 2: return r.address < 0 ? L"short" : Hex2(r.address);
        case 3: return Hex2(r.command);
        case 4: return WideFromUtf8(ulxapp::BytesToHex(r.request.data(), static_cast<int>(r.request.size())));
        case 5: return WideFromUtf8(r.result);
        case 6: return WideFromUtf8(ulxapp::BytesToHex(r.reply.data(), static_cast<int>(r.reply.size())));
        case 7: return WideFromUtf8(ulxapp::MsText(r.ms));
        default: return {};
    }
}

void DialogPanel::FillHistoryCell(NMLVDISPINFOW& info) {
    LVITEMW& item = info.item;
    if ((item.mask & LVIF_TEXT) == 0 || item.pszText == nullptr || item.cchTextMax <= 0) return;
    if (item.iItem < 0 || static_cast<std::size_t>(item.iItem) >= rows_.size()) {
        item.pszText[0] = L'\0';
        return;
    }
    cell_ = HistoryCellText(rows_[static_cast<std::size_t>(item.iItem)], item.iSubItem);
    // The list gives a buffer of its own size; a longer text is cut.
    const std::size_t n = std::min(cell_.size(), static_cast<std::size_t>(item.cchTextMax - 1));
    std::copy_n(cell_.data(), n, item.pszText);
    item.pszText[n] = L'\0';
}

void DialogPanel::RefreshHistoryList() {
    HWND list = Item(IDC_HISTORY_LIST);
    // The list asks for the texts of the rows it shows; none are copied here.
    SendMessageW(list, LVM_SETITEMCOUNT, rows_.size(), LVSICF_NOSCROLL);
    InvalidateRect(list, nullptr, FALSE);
}

void DialogPanel::ShowHistory(const std::vector<HistoryRecord>& newestFirst) {
    rows_.assign(newestFirst.begin(),
                 newestFirst.begin() + static_cast<std::ptrdiff_t>(std::min(newestFirst.size(), ulxapp::kHistoryShown)));
    RefreshHistoryList();
}

void DialogPanel::AddHistory(const std::vector<HistoryRecord>& newestFirst) {
    rows_.insert(rows_.begin(), newestFirst.begin(), newestFirst.end());
    if (rows_.size() > ulxapp::kHistoryShown) rows_.resize(ulxapp::kHistoryShown);
    // The rows under the selection moved down by as many as came in.
    HWND list = Item(IDC_HISTORY_LIST);
    const int selected = ListView_GetNextItem(list, -1, LVNI_SELECTED);
    RefreshHistoryList();
    if (selected >= 0) {
        ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        const auto moved = static_cast<std::size_t>(selected) + newestFirst.size();
        if (moved < rows_.size()) {
            ListView_SetItemState(list, static_cast<int>(moved), LVIS_SELECTED | LVIS_FOCUSED,
                                  LVIS_SELECTED | LVIS_FOCUSED);
        }
    }
}

void DialogPanel::ShowPresets(const std::vector<std::string>& names) {
    HWND box = Item(IDC_PRESET_NAME);
    // Emptying the list would empty the name being typed too.
    const std::wstring typed = WindowTextW(box);
    SendMessageW(box, CB_RESETCONTENT, 0, 0);
    for (const std::string& name : names) {
        const std::wstring wide = WideFromUtf8(name);
        SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    SetWindowTextW(box, typed.c_str());
}

void DialogPanel::SetEndlessProgress(bool endless) {
    if (endless == endless_) return;
    endless_ = endless;
    HWND bar = Item(IDC_REPEAT_PROGRESS);
    const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
    SetWindowLongPtrW(bar, GWL_STYLE, endless ? style | PBS_MARQUEE : style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
    SendMessageW(bar, PBM_SETMARQUEE, endless ? TRUE : FALSE, 50);
}

void DialogPanel::ShowRepeatProgress(int done, int count) {
    HWND bar = Item(IDC_REPEAT_PROGRESS);
    SetEndlessProgress(count <= 0);
    if (count > 0) {
        SendMessageW(bar, PBM_SETRANGE32, 0, count);
        SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(done), 0);
    }
    const std::wstring text = count > 0 ? std::to_wstring(done) + L" / " + std::to_wstring(count)
                                        : std::to_wstring(done);
    SetDlgItemTextW(dialog_, IDC_REPEAT_DONE, text.c_str());
}

void DialogPanel::ShowRepeatStats(const ulxapp::RepeatStats& stats, bool finished) {
    SetDlgItemTextW(dialog_, IDC_REPEAT_STATS, WithCrLf(stats.Text() + (finished ? "" : "\n(running)")).c_str());
    bins_ = stats.Histogram(12);  // as the Qt window draws it
    // The bars as words too, for screen readers: "ms 0.400-0.450: 12; ...".
    std::string words = bins_.empty() ? "latency histogram" : "ms";
    for (const auto& bin : bins_) {
        words += (&bin == &bins_.front() ? " " : "; ") + ulxapp::MsText(bin.from) + "-" + ulxapp::MsText(bin.to) +
                 ": " + std::to_string(bin.count);
    }
    SetDlgItemTextW(dialog_, IDC_REPEAT_HISTOGRAM, WideFromUtf8(words).c_str());
    InvalidateRect(Item(IDC_REPEAT_HISTOGRAM), nullptr, TRUE);
    if (finished) SetEndlessProgress(false);
}

void DialogPanel::ShowNotice(const std::string& text) {
    SetDlgItemTextW(dialog_, IDC_NOTICE, WideFromUtf8(text).c_str());
}

// Bars of exchanges per latency band, fastest on the left, scaled to the
// fullest band, over the fastest and the slowest time.
void DialogPanel::DrawHistogram(const DRAWITEMSTRUCT& item) const {
    HDC dc = item.hDC;
    RECT area = item.rcItem;
    FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &area, GetSysColorBrush(COLOR_BTNSHADOW));
    InflateRect(&area, -2, -2);
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog_, WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    if (bins_.empty()) {
        DrawTextW(dc, L"latency histogram", -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, oldFont);
        return;
    }
    RECT labels = area;
    labels.top = area.bottom - metrics.tmHeight;
    RECT bars = area;
    bars.bottom = labels.top - 1;
    const std::wstring from = WideFromUtf8(ulxapp::MsText(bins_.front().from)) + L" ms";
    const std::wstring to = WideFromUtf8(ulxapp::MsText(bins_.back().to)) + L" ms";
    DrawTextW(dc, from.c_str(), -1, &labels, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    DrawTextW(dc, to.c_str(), -1, &labels, DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX);

    int fullest = 0;
    for (const auto& bin : bins_) fullest = std::max(fullest, bin.count);
    const int width = bars.right - bars.left;
    const int height = bars.bottom - bars.top;
    const auto n = static_cast<int>(bins_.size());
    for (int i = 0; i < n && fullest > 0 && height > 0; ++i) {
        const int count = bins_[static_cast<std::size_t>(i)].count;
        if (count == 0) continue;
        RECT bar;
        bar.left = bars.left + width * i / n + 1;
        bar.right = bars.left + width * (i + 1) / n - 1;
        // Any band with an exchange in it shows at least a line.
        bar.top = bars.bottom - std::max(1, static_cast<int>(static_cast<long long>(height) * count / fullest));
        bar.bottom = bars.bottom;
        FillRect(dc, &bar, GetSysColorBrush(COLOR_HIGHLIGHT));
    }
    SelectObject(dc, oldFont);
}
