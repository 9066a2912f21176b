// The exchange history: one JSON object a line in history.jsonl under the
// user's data folder, shared by the console and the command-line tool.
//
//   {"time":"2026-12-14T19:37:44.123Z","port":3,"address":0,"command":22,
//    "request":"010203","code":0,"result":"ERR_SUCCEED","reply":"AABBCC","ms":12.345}
//
// time is the start of the exchange in UTC; address is null for a short
// frame; command is the command byte as a number; request and reply are hex
// (reply empty on failure); ms is the elapsed time in milliseconds.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ulxapp {

struct HistoryRecord {
    std::int64_t unixMs = 0;  // start of the exchange, milliseconds since 1970 UTC
    int port = 0;
    int address = -1;  // 0..255; -1 for a short frame, written as null
    int command = 0;   // 0..255
    std::vector<std::uint8_t> request;
    int code = 0;
    std::string result;  // the result's name, UTF-8
    std::vector<std::uint8_t> reply;  // empty on failure
    double ms = 0;

    bool operator==(const HistoryRecord&) const = default;
};

// The wall clock: milliseconds since 1970 UTC.
std::int64_t UnixMsNow();

// "2026-12-14T19:37:44.123Z".
std::string IsoUtcMs(std::int64_t unixMs);
// Reads that form back (the Z, or +00:00, is required); false for anything else.
bool ParseIsoUtcMs(std::string_view text, std::int64_t& unixMs);

// Milliseconds with three decimals, whatever the locale: "12.345".
std::string MsText(double ms);

// One line without its line break.
std::string HistoryLine(const HistoryRecord& record);
// A line as HistoryLine writes it (other keys are ignored, key order is free);
// nothing when a key is missing or out of range.
std::optional<HistoryRecord> ParseHistoryLine(std::string_view line);

// The records as CSV with a header line, in the order given:
// time,port,address,command,request,code,result,reply,ms (address empty for
// a short frame). Fields holding a comma, quote or line break are quoted.
std::string HistoryCsv(const std::vector<HistoryRecord>& records);

inline constexpr long long kHistoryRotateBytes = 10LL * 1024 * 1024;
inline constexpr std::size_t kHistoryShown = 1000;

// The history file itself, with no thread of its own. Rotation: before a
// write that would take the file past rotateAt bytes, history.jsonl becomes
// history.jsonl.1 (replacing the one older file) and a new file starts.
class HistoryFile {
public:
    explicit HistoryFile(std::string folder, long long rotateAt = kHistoryRotateBytes);

    const std::string& Folder() const { return folder_; }
    std::string Path() const;
    std::string OlderPath() const;

    // Appends the records' lines in one write, making the folder when needed.
    // A last line cut short by a crash is ended first, so it spoils no other
    // (checked at the first append, and again after a failure or rotation).
    bool Append(const std::vector<HistoryRecord>& records, std::string& error);

    // Up to count records, newest first: from the end of this file, then of
    // the older one. Lines that don't read back are skipped.
    std::vector<HistoryRecord> ReadNewest(std::size_t count, std::string& error) const;

private:
    std::string folder_;
    long long rotateAt_;
    bool ready_ = false;  // folder made and the file's end checked
};

// Writes history from a thread of its own, so an exchange never waits for
// the disk. Records queue up and go out in batches; a failure is reported
// through onError (from the writer's thread) and the records of that batch
// are dropped rather than retried for ever.
class HistoryWriter {
public:
    using ErrorSink = std::function<void(const std::string& message)>;

    explicit HistoryWriter(HistoryFile file, ErrorSink onError = {});
    // Writes whatever is still queued, then ends its thread.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // The file's name and reading; its appending belongs to the writer's thread.
    const HistoryFile& File() const { return file_; }

    // Queues a record; returns at once. Beyond kMaxQueued waiting records
    // (a disk that stalls) further records are counted as dropped.
    void Add(HistoryRecord record);
    // Waits until everything queued before the call is written (or failed).
    void Flush();
    long long Dropped() const;

    static constexpr std::size_t kMaxQueued = 100000;

private:
    void Run();

    HistoryFile file_;
    ErrorSink onError_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::deque<HistoryRecord> queue_;
    long long queued_ = 0;    // records ever queued
    long long finished_ = 0;  // records ever written or given up
    long long dropped_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace ulxapp
