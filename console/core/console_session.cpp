/*
 * Runs the console's buttons and repeat runs as operations on an OperationRunner, whose finishing
 * steps are posted back to the window through PanelView::PostToWindow. StartOperation lets only
 * one operation run at a time and marks the panel busy until its show step runs. Each finished
 * exchange becomes a HistoryRecord: the shared HistoryWriter stores it from the worker, and
 * AddShown puts it at the front of shown_, which stays newest first and at most kHistoryShown
 * long. A repeat run's worker and the window exchange progress only through a RepeatShared guarded
 * by its mutex. Presets go through PresetStore, and exports through files::WriteWhole.
 */
#include "console_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "code_page.h"
#include "command_text.h"
#include "file_io.h"
#include "user_paths.h"

namespace ulxapp {

namespace {

// CloseWaitLimit tests for this value before its test for a negative timeout, so it has to stay
// different from any timeout an exchange can carry.
constexpr int kNoTimeout = -2;  // the running operation is no exchange
constexpr std::chrono::milliseconds kOtherOperationWait{10000};
constexpr std::chrono::milliseconds kEndlessExchangeWait{10000};

// Only the low byte is printed, so the result is always two uppercase digits: 0x1AB gives "AB".
// Four bytes hold the two digits and the terminator.
std::string TwoHex(int value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

}  // namespace

HistoryRecord HistoryRecordOf(const Exchange& x) {
    HistoryRecord r;
    r.unixMs = x.startUnixMs;
    r.port = x.port;
    // A short frame (kShortFrameAddress, 0x100) is stored as -1. RecallHistory reads -1 as "tick
    // VKT04 and leave Addr alone".
    r.address = x.address < 256 ? x.address : -1;
    r.command = x.command;
    r.request = x.request;
    r.code = x.code;
    r.result = Cp936ToUtf8(x.resultName);
    r.reply = x.reply;
    // Whole microseconds, as the file keeps them, so a record reads back equal.
    r.ms = static_cast<double>(std::llround(static_cast<double>(x.elapsedTicks) / 10.0)) / 1000.0;
    // For example, 12345 ticks is 1234.5 µs, which llround turns into 1235, so ms is 1.235.
    return r;
}

// What a repeat run's worker and the window share while it runs.
struct ConsoleSession::RepeatShared {
    std::mutex mutex;
    // The worker appends to this and drops from the front, so it keeps the newest exchanges that
    // the window has not yet taken.
    std::vector<HistoryRecord> pending;  // oldest first, at most kHistoryShown
    RepeatStats stats;
    // The number of exchanges finished so far. It is updated on every progress call, even when
    // nothing is posted.
    int done = 0;
    std::optional<Exchange> last;
    std::optional<Exchange> lastSuccess;
    // Starts at the clock's epoch, so the first progress call always posts.
    std::chrono::steady_clock::time_point lastPost{};
};

ConsoleSession::ConsoleSession(const LibraryApi& api, ConsoleView& view, PanelView& panel, Folders folders,
                               TickClock clock, WallClock wall)
    : logic_(api, view, clock),
      view_(view),
      panel_(panel),
      clock_(std::move(clock)),
      wall_(std::move(wall)),
      historyFolder_(folders.data.empty() ? DataFolder() : folders.data),
      presets_(folders.config.empty() ? ConfigFolder() : folders.config),
      runner_([&panel](std::function<void()> task) { panel.PostToWindow(std::move(task)); }) {
    // The writer's error callback may run after the session is gone. It checks alive once on the
    // writer's thread and again when the posted task runs, because the session can end between the
    // two.
    std::weak_ptr<int> alive = alive_;
    PanelView* target = &panel_;
    writer_ = std::make_shared<HistoryWriter>(HistoryFile(historyFolder_), [alive, target](const std::string& why) {
        // From the writer's thread; shown only while the session lives.
        if (alive.expired()) return;
        target->PostToWindow([alive, target, why] {
            if (!alive.expired()) target->ShowNotice("history not written: " + why);
        });
    });
}

ConsoleSession::~ConsoleSession() {
    // The repeat is stopped first, so the runner's bounded wait is not spent on further exchanges.
    // alive_ is reset last, so notices still queued do nothing.
    stop_->Stop();
    runner_.Shutdown(OperationRunner::kDestructorWait);
    alive_.reset();
}

void ConsoleSession::InitDialog() {
    logic_.InitDialog();
    std::string error;
    // If both the presets and the history fail to load, only the preset error is shown.
    shown_ = HistoryFile(historyFolder_).ReadNewest(kHistoryShown, error);
    panel_.ShowHistory(shown_);
    std::string presetError;
    presets_.Load(presetError);
    ShowPresetNames();
    const std::string notice = !presetError.empty() ? presetError
                               : !error.empty()     ? "history not read: " + error
                                                    : std::string();
    if (!notice.empty()) panel_.ShowNotice(notice);
}

bool ConsoleSession::StartOperation(std::function<void()> work, std::function<void()> show, int timeout,
                                    bool repeating) {
    // A refused start leaves repeating_, runningTimeout_ and the busy state as they were.
    if (runner_.Busy()) return false;
    // Busy and repeating are cleared before show runs, so show sees the session idle.
    auto finish = [this, show = std::move(show)] {
        repeating_ = false;
        panel_.SetBusy(false, false);
        if (show) show();
    };
    if (!runner_.Start(std::move(work), std::move(finish))) return false;
    runningTimeout_ = timeout;
    repeating_ = repeating;
    panel_.SetBusy(true, repeating);
    return true;
}

void ConsoleSession::Open() {
    if (Busy()) return;
    // PrepareOpen returns nothing when no port is selected. The click then does nothing.
    if (auto op = logic_.PrepareOpen()) StartOperation(std::move(op->work), std::move(op->show), kNoTimeout, false);
}

void ConsoleSession::Close() {
    if (Busy()) return;
    if (auto op = logic_.PrepareClose()) StartOperation(std::move(op->work), std::move(op->show), kNoTimeout, false);
}

void ConsoleSession::Refresh() {
    if (Busy()) return;
    if (auto op = logic_.PrepareRefresh()) {
        StartOperation(std::move(op->work), std::move(op->show), kNoTimeout, false);
    }
}

void ConsoleSession::ExecuteCmd() {
    if (Busy()) return;
    std::optional<Exchange> request = logic_.ReadExchange();
    if (!request) return;
    // The worker fills this Exchange and show reads it, so both closures share one heap copy.
    auto x = std::make_shared<Exchange>(std::move(*request));
    const int timeout = x->timeout;
    // The init-captures copy the API entries, the clocks and the writer pointer, so the worker
    // uses nothing owned by the session.
    auto work = [api = logic_.Api(), clock = clock_, wall = wall_, writer = writer_, x] {
        RunExchange(api, clock, wall, *x);
        writer->Add(HistoryRecordOf(*x));
    };
    auto show = [this, x] {
        logic_.ShowExchange(*x);
        AddShown({HistoryRecordOf(*x)});
    };
    StartOperation(std::move(work), std::move(show), timeout, false);
}

void ConsoleSession::StartRepeat(int count, int intervalMs) {
    if (Busy()) return;
    std::optional<Exchange> request = logic_.ReadExchange();
    if (!request) {
        panel_.ShowNotice("select a port first");
        return;
    }
    // Negative counts and intervals are raised to 0. A count of 0 runs until stopped.
    const RepeatSettings settings{std::max(count, 0), std::max(intervalMs, 0)};
    // The signal is cleared before the run, so a Stop left over from an earlier run or close does
    // not end this run at once.
    stop_->Reset();
    auto shared = std::make_shared<RepeatShared>();
    OperationRunner::Post toWindow = runner_.WindowPoster();

    // Progress goes to the window now and then, not after every exchange:
    // a fast reader would otherwise flood the window with repaints.
    auto publish = [this, shared, count = settings.count] {
        // The pending records are swapped out under the lock and reversed outside it, so the
        // worker waits only for the swap.
        std::vector<HistoryRecord> records;
        RepeatStats stats;
        int done = 0;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            records.swap(shared->pending);
            stats = shared->stats;
            done = shared->done;
        }
        std::reverse(records.begin(), records.end());
        AddShown(std::move(records));
        panel_.ShowRepeatProgress(done, count);
        panel_.ShowRepeatStats(stats, false);
    };
    auto work = [api = logic_.Api(), clock = clock_, wall = wall_, writer = writer_, stop = stop_, shared, settings,
                 toWindow, publish, request = *request] {
        // Each exchange starts from a fresh copy of the request read at start, so earlier results
        // never carry over into later ones.
        auto exchange = [&](int) {
            Exchange x = request;
            RunExchange(api, clock, wall, x);
            HistoryRecord record = HistoryRecordOf(x);
            writer->Add(record);
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->pending.push_back(std::move(record));
            // The oldest record is dropped from the front, so pending keeps the newest
            // kHistoryShown exchanges if the window falls behind.
            if (shared->pending.size() > kHistoryShown) shared->pending.erase(shared->pending.begin());
            if (x.code == 0) shared->lastSuccess = x;
            shared->last = std::move(x);
            // Elapsed time is given in milliseconds here: 12345 ticks / 10000 is 1.2345 ms.
            return ExchangeOutcome{shared->last->code, Cp936ToUtf8(shared->last->resultName),
                                   static_cast<double>(shared->last->elapsedTicks) / 10000.0};
        };
        auto progress = [&](int n, const RepeatStats& soFar) {
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->done = n;
            // Progress is posted at most every 200 ms for the first 10000 exchanges, then every
            // 2000 ms. Only done is updated between posts.
            const auto every = std::chrono::milliseconds(n <= 10000 ? 200 : 2000);
            if (now - shared->lastPost < every) return;
            shared->lastPost = now;
            shared->stats = soFar;
            toWindow(publish);
        };
        RepeatStats stats = RunRepeat(settings, exchange, *stop, progress);
        std::lock_guard<std::mutex> lock(shared->mutex);
        // The final statistics are stored under the lock, so show reads a complete value.
        shared->stats = std::move(stats);
    };
    auto show = [this, shared, publish] {
        // publish also takes the records the last throttled post did not reach.
        publish();
        panel_.ShowRepeatStats(shared->stats, true);
        // As if ExecuteCmd had sent the last one: its result in the status
        // line, and the log showing the run's last successful reply.
        if (shared->lastSuccess) logic_.ShowExchange(*shared->lastSuccess);
        if (shared->last) logic_.ShowExchange(*shared->last);
    };
    StartOperation(std::move(work), std::move(show), request->timeout, true);
}

void ConsoleSession::StopRepeat() {
    // Outside a repeat run this does nothing, so it cannot cut short a single exchange.
    if (repeating_) stop_->Stop();
}

void ConsoleSession::AddShown(std::vector<HistoryRecord> newestFirst) {
    if (newestFirst.empty()) return;
    // New records go in front, and the list is cut back to kHistoryShown. With shown_ full and 3
    // new records, the oldest 3 are dropped.
    if (newestFirst.size() > kHistoryShown) newestFirst.resize(kHistoryShown);
    panel_.AddHistory(newestFirst);
    shown_.insert(shown_.begin(), std::make_move_iterator(newestFirst.begin()),
                  std::make_move_iterator(newestFirst.end()));
    if (shown_.size() > kHistoryShown) shown_.resize(kHistoryShown);
}

void ConsoleSession::RecallHistory(std::size_t row) {
    if (row >= shown_.size()) return;
    const HistoryRecord& r = shown_[row];
    // A short-frame record leaves Addr untouched and ticks VKT04 instead. The timeout field is not
    // restored here, unlike RecallPreset.
    if (r.address >= 0) view_.SetText(ControlId::AddrField, TwoHex(r.address));
    view_.SetText(ControlId::CmdField, TwoHex(r.command));
    view_.SetText(ControlId::DataField, BytesToHex(r.request.data(), static_cast<int>(r.request.size())));
    panel_.SetChecked(ControlId::Vkt04Box, r.address < 0);
    // This refreshes the data-length label for the data just put back.
    logic_.UpdateDataLength();
}

void ConsoleSession::ShowPresetNames() {
    std::vector<std::string> names;
    for (const Preset& p : presets_.All()) names.push_back(p.name);
    panel_.ShowPresets(names);
}

void ConsoleSession::SavePreset(const std::string& name) {
    // No port is needed to keep a request.
    const Exchange x = logic_.ReadRequest();
    Preset p;
    p.name = name;
    p.address = x.address < 256 ? x.address : -1;
    p.command = x.command;
    p.data = x.request;
    p.timeout = x.timeout;
    std::string error, notice;
    // The cleaned name is used only in the success notice. Any notice from the store is added to
    // it.
    const std::string clean = CleanPresetName(name);
    if (!presets_.Save(p, error, notice)) {
        panel_.ShowNotice("preset not saved: " + error);
        return;
    }
    ShowPresetNames();
    panel_.ShowNotice("preset \"" + clean + "\" saved" + (notice.empty() ? "" : "; " + notice));
}

void ConsoleSession::RecallPreset(const std::string& name) {
    const std::optional<Preset> p = presets_.Find(name);
    if (!p) {
        panel_.ShowNotice("no preset named \"" + name + "\"");
        return;
    }
    if (p->address >= 0) view_.SetText(ControlId::AddrField, TwoHex(p->address));
    view_.SetText(ControlId::CmdField, TwoHex(p->command));
    view_.SetText(ControlId::DataField, BytesToHex(p->data.data(), static_cast<int>(p->data.size())));
    // Unlike RecallHistory, the timeout is restored as well.
    view_.SetText(ControlId::TimeoutField, std::to_string(p->timeout));
    panel_.SetChecked(ControlId::Vkt04Box, p->address < 0);
    logic_.UpdateDataLength();
}

void ConsoleSession::DeletePreset(const std::string& name) {
    std::string error;
    if (!presets_.Remove(name, error)) {
        panel_.ShowNotice("preset not deleted: " + error);
        return;
    }
    ShowPresetNames();
    panel_.ShowNotice("preset \"" + name + "\" deleted");
}

bool ConsoleSession::ExportHistory(const std::string& path) {
    std::string error;
    // Only the records shown (at most kHistoryShown) are exported, not the whole history file.
    if (!files::WriteWhole(path, HistoryCsv(shown_), error)) {
        panel_.ShowNotice("history not exported: " + error);
        return false;
    }
    panel_.ShowNotice(std::to_string(shown_.size()) + " history rows written to " + path);
    return true;
}

bool ConsoleSession::SaveLog(const std::string& path, const std::string& text) {
    std::string error;
    if (!files::WriteWhole(path, text, error)) {
        panel_.ShowNotice("log not saved: " + error);
        return false;
    }
    panel_.ShowNotice("log saved to " + path);
    return true;
}

std::chrono::milliseconds ConsoleSession::CloseWaitLimit() const {
    if (runningTimeout_ == kNoTimeout) return kOtherOperationWait;
    if (runningTimeout_ < 0) return kEndlessExchangeWait;
    // The write, the reply's head and its rest each wait up to the timeout.
    return std::chrono::milliseconds(std::min<long long>(4LL * runningTimeout_ + 1000, 600000));
}

bool ConsoleSession::FinishForClose() {
    stop_->Stop();
    const bool idle = runner_.WaitIdle(CloseWaitLimit());
    // Shutdown is given zero wait because the bounded wait has just been spent. An operation still
    // running is left to finish on its own.
    runner_.Shutdown(std::chrono::milliseconds(0));
    return idle;
}

void ConsoleSession::FlushHistory() { writer_->Flush(); }

}  // namespace ulxapp
