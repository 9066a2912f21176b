// A fake window and a fake library for driving ConsoleLogic with no Qt and no
// reader: the window keeps its texts in maps, the library keeps an open-port
// set like the real one and records every call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console_view.h"
#include "library_binding.h"
#include "panel_view.h"

namespace ulxapp::testing {

// A ConsoleView that keeps every control's text, the port list, the baud selection and the ticked
// boxes in public members, so a test can set them directly and read back whatever ConsoleLogic
// wrote.
class FakeView : public ConsoleView {
public:
    // These seeded texts are what Text returns for those controls until SetText replaces them; a
    // control never seeded and never set reads as an empty string.
    std::map<ControlId, std::string> texts{{ControlId::StatusLine, "StaticERROR"},
                                           {ControlId::VersionLine, "ULXReader.DLL Version"},
                                           {ControlId::DataLenLabel, "DataLen: 1012"}};
    std::set<ControlId> ticked;
    std::vector<std::string> ports;
    int selectedPort = -1;
    std::vector<std::string> bauds{"9600", "19200", "38400", "57600", "115200"};
    int selectedBaud = -1;
    int textChanges = 0;  // SetText calls, to show that nothing was touched

    std::string Text(ControlId id) const override {
        // The baud box is read from the selected index rather than from texts. With selectedBaud
        // at 2 it reads "38400", and with -1 it reads "".
        if (id == ControlId::BaudList) return selectedBaud < 0 ? "" : bauds[static_cast<std::size_t>(selectedBaud)];
        auto it = texts.find(id);
        return it == texts.end() ? "" : it->second;
    }
    void SetText(ControlId id, const std::string& utf8) override {
        texts[id] = utf8;
        ++textChanges;
    }
    bool IsChecked(ControlId id) const override { return ticked.count(id) != 0; }
    int PortItemCount() const override { return static_cast<int>(ports.size()); }
    std::string PortItemText(int index) const override { return ports.at(static_cast<std::size_t>(index)); }
    int SelectedPortItem() const override { return selectedPort; }
    void SelectPortItem(int index) override {
        // An index outside the list clears the selection. With two ports, SelectPortItem(5) leaves
        // selectedPort at -1, just like SelectPortItem(-1).
        selectedPort = index >= 0 && index < PortItemCount() ? index : -1;
    }
    void AddPortItem(const std::string& utf8) override { ports.push_back(utf8); }
    void ClearPortItems() override {
        ports.clear();
        // The selection is reset together with the list so that SelectedPortItem never names an
        // item that no longer exists.
        selectedPort = -1;
    }
    void SelectBaudItem(int index) override { selectedBaud = index; }
};

// A LibraryApi whose entries are lambdas capturing this. The object must stay alive and in place
// while api is in use, because a copy's api would still act on the original's members.
struct FakeLibrary {
    struct Entry {
        int port;
        std::string text;  // 8-bit, as the library writes it
    };
    struct Command {
        int port;
        std::uint16_t address;
        std::uint8_t command;
        std::vector<std::uint8_t> data;
        int timeout;
    };

    std::vector<Entry> serial{{3, "COM3 name"}};
    int hidCount = 1;
    std::set<int> open;
    // Only a port that is not already open can fail; see OpenPort below.
    int openFailure = 0;  // nonzero: OpenPort fails with it
    std::vector<std::pair<int, int>> opens;
    std::vector<int> closes;
    std::vector<Command> commands;
    int commandResult = 0;
    std::vector<std::uint8_t> reply{0xAA, 0xBB, 0xCC};
    // When set, this lets a test report a reply length that differs from the bytes actually
    // copied. For example, with a three-byte reply and replyLength set to 5, the caller is told 5.
    std::optional<int> replyLength;  // the length reported instead of reply.size()
    std::vector<std::string> calls;
    LibraryApi api;

    FakeLibrary() {
        api.GetVersion = [this](unsigned char* text) {
            calls.push_back("GetVersion");
            // The version text is 19 characters plus its terminator, so exactly 20 bytes are
            // written and the caller's buffer must hold at least that many.
            std::memcpy(text, "UlxReaderDLL(01.40)", 20);
            return 0;
        };
        api.GetPortList = [this](int* s, int* h) {
            calls.push_back("GetPortList");
            *s = static_cast<int>(serial.size());
            *h = hidCount;
            return 0;
        };
        // Entries from 0 to serial.size()-1 come from serial. Entries from 100 to 99+hidCount are
        // HID readers whose port number equals the entry, so entry 100 gives port 100 named
        // "ULXUsbHidReader0". Every other entry returns -1 and leaves *port and text untouched.
        api.GetPortAttributes = [this](int entry, int* port, char* text) {
            calls.push_back("GetPortAttributes " + std::to_string(entry));
            if (entry >= 0 && entry < static_cast<int>(serial.size())) {
                const Entry& e = serial[static_cast<std::size_t>(entry)];
                *port = e.port;
                std::memcpy(text, e.text.c_str(), e.text.size() + 1);
                return 0;
            }
            if (entry >= 100 && entry < 100 + hidCount) {
                *port = entry;
                std::strcpy(text, ("ULXUsbHidReader" + std::to_string(entry - 100)).c_str());
                return 0;
            }
            return -1;
        };
        api.OpenPort = [this](int port, int setting) {
            calls.push_back("OpenPort");
            opens.emplace_back(port, setting);
            // Reopening an open port succeeds even when openFailure is set. The attempt is still
            // recorded in opens and calls.
            if (open.count(port)) return 0;
            if (openFailure != 0) return openFailure;
            open.insert(port);
            return 0;
        };
        api.ClosePort = [this](int port) {
            calls.push_back("ClosePort");
            closes.push_back(port);
            // Closing a port that is not open is still recorded in closes but returns -1.
            return open.erase(port) ? 0 : -1;
        };
        api.ExecuteCmd = [this](int port, std::uint16_t address, std::uint8_t command, unsigned char* data,
                                int* length, int timeout) {
            calls.push_back("ExecuteCmd");
            // The command and its input bytes, counted by *length, are logged before the open
            // check, so commands sent to a closed port still appear in commands.
            commands.push_back({port, address, command, std::vector<std::uint8_t>(data, data + *length), timeout});
            if (!open.count(port)) return -1;
            if (commandResult != 0) {
                *length = 0;
                return commandResult;
            }
            std::memcpy(data, reply.data(), reply.size());
            *length = replyLength.value_or(static_cast<int>(reply.size()));
            return 0;
        };
        // Unlike the other entries, this one does not append to calls. Codes 0 through -8 have
        // names, and any other code gets "ERR_UNKNOWN".
        api.ErrorString = [](int code, char* name) {
            static const std::map<int, const char*> names = {
                {0, "ERR_SUCCEED"},     {-1, "ERR_PARAM"},   {-2, "ERR_WTIMEOUT"}, {-3, "ERR_RTIMEOUT"},
                {-4, "ERR_OPENREADER"}, {-5, "ERR_DATAOUT"}, {-6, "ERR_DATAIN"},   {-7, "ERR_CRCERR"},
                {-8, "ERR_CMDFAIL"}};
            auto it = names.find(code);
            std::strcpy(name, it == names.end() ? "ERR_UNKNOWN" : it->second);
        };
    }
};

// The added panel with plain members. Tasks posted to the window thread wait
// in a queue until the test runs them with Pump, on the test's thread, which
// plays the window thread.
class FakePanel : public PanelView {
public:
    std::vector<std::pair<bool, bool>> busyChanges;  // (busy, repeating) in order
    std::vector<HistoryRecord> history;  // newest first
    std::vector<std::string> presets;
    std::vector<std::string> notices;
    std::pair<int, int> progress{-1, -1};
    std::optional<RepeatStats> finalStats;
    int statsShown = 0;
    // SetChecked does nothing while this is null, so a test that checks ticked boxes must link the
    // view first.
    FakeView* view = nullptr;  // the window's boxes, which SetChecked ticks

    // Tasks only wait here. Nothing runs until the test thread calls PumpUntil. The notify happens
    // after the lock is released.
    void PostToWindow(std::function<void()> task) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        posted_.notify_all();
    }
    void SetBusy(bool busy, bool repeating) override { busyChanges.emplace_back(busy, repeating); }
    // This reflects only the latest SetBusy call, and it is false before any call is made.
    bool Busy() const { return !busyChanges.empty() && busyChanges.back().first; }
    void SetChecked(ControlId id, bool on) override {
        if (view == nullptr) return;
        if (on) {
            view->ticked.insert(id);
        } else {
            view->ticked.erase(id);
        }
    }
    void ShowHistory(const std::vector<HistoryRecord>& newestFirst) override { history = newestFirst; }
    void AddHistory(const std::vector<HistoryRecord>& newestFirst) override {
        history.insert(history.begin(), newestFirst.begin(), newestFirst.end());
        // New records go in front, so trimming to kHistoryShown drops the oldest rows.
        if (history.size() > kHistoryShown) history.resize(kHistoryShown);
    }
    void ShowPresets(const std::vector<std::string>& names) override { presets = names; }
    void ShowRepeatProgress(int done, int count) override { progress = {done, count}; }
    void ShowRepeatStats(const RepeatStats& stats, bool finished) override {
        ++statsShown;
        // statsShown counts every update, but finalStats keeps only the stats sent with finished
        // set.
        if (finished) finalStats = stats;
    }
    void ShowNotice(const std::string& text) override { notices.push_back(text); }

    // Runs posted tasks until done() holds or the time is up; true if it holds.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (done()) return true;
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // If the deadline passes with no task queued, done() is checked one final time and
                // its result is returned.
                if (!posted_.wait_until(lock, end, [this] { return !tasks_.empty(); })) return done();
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // The task runs outside the lock, so a task that posts further tasks does not
            // deadlock; those tasks are picked up on the next pass.
            task();
        }
    }
    std::size_t Queued() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

// Holds calls inside the library until the test lets them go.
class Gate {
public:
    // Each call counts itself as arrived, wakes WaitForArrivals, then blocks until Open. Because
    // open_ is never reset, every Pass after Open returns at once.
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool WaitForArrivals(int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // This returns false if fewer than n calls have arrived when the limit ends.
        return changed_.wait_for(lock, limit, [&] { return arrived_ >= n; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int Arrived() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrived_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

}  // namespace ulxapp::testing
