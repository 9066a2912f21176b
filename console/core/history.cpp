/*
 * Keeps a log of exchange records as one JSON object per line. It converts times between Unix
 * milliseconds and UTC text with its own calendar arithmetic and can export the records as CSV.
 * HistoryLine and ParseHistoryLine are the writing and reading pair that everything else goes
 * through. HistoryFile appends batches of lines, renames the file to a single ".1" file once a
 * size limit would be passed, and reads the newest records back from the ends of both files.
 * HistoryWriter owns a HistoryFile and a thread: Add queues under a mutex, Run takes batches and
 * appends them with the mutex released, and Flush waits on the counts of records queued and
 * finished.
 */
#include "history.h"

#include <chrono>
#include <cmath>

#include "command_text.h"
#include "file_io.h"
#include "json_text.h"
#include "user_paths.h"

namespace ulxapp {

namespace {

// Days since 1970-01-01 to a civil date and back (proleptic Gregorian), so
// no time zone or C library time call is involved.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Shifts the epoch so eras of 400 years start on 0000-03-01. Traced for z = 0: era 4, doe
    // 135080, yoe 369, doy 306, mp 10. That gives d 1 and m 1, and y becomes 1969 + 1 = 1970, so
    // the result is 1970-01-01.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

// Inverse of CivilFromDays. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080,
// and the result is 4 * 146097 + 135080 - 719468 = 0.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Rounds toward negative infinity, unlike "/". FloorDiv(-1, 86400000) is -1, not 0, so a time just
// before 1970 falls on 1969-12-31.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Pads with zeros to width, with the sign placed before the padding. For -5 with width 4 the
// result is "-0005"; for 12345 with width 4 it is "12345", since width is a minimum.
void AppendDigits(std::string& out, std::int64_t value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out += '-';
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

// Reads exactly count decimal digits starting at at. It fails when the text is too short or any
// character is not a digit.
bool Digits(std::string_view text, std::size_t at, int count, int& out) {
    if (at + static_cast<std::size_t>(count) > text.size()) return false;
    out = 0;
    for (int k = 0; k < count; ++k) {
        const char c = text[at + static_cast<std::size_t>(k)];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// Even length only: "0aFF" gives the bytes 0x0A and 0xFF, while "0a1" or "0g" gives false. Either
// case of letter is accepted.
bool HexBytes(std::string_view hex, std::vector<std::uint8_t>& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    out.reserve(hex.size() / 2);
    const auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = value(hex[i]);
        const int lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return true;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    return BytesToHex(bytes.data(), static_cast<int>(bytes.size()));
}

// The number must lie in [min, max] and have no fraction, so 3.5 or 256 for a byte field fails.
// NaN fails the range test because every comparison with it is false.
bool IntMember(const JsonValue& object, const char* key, double min, double max, int& out) {
    const JsonValue* v = object.Find(key);
    if (v == nullptr || v->type != JsonValue::kNumber) return false;
    if (!(v->number >= min && v->number <= max) || v->number != std::floor(v->number)) return false;
    out = static_cast<int>(v->number);
    return true;
}

// Points into object, so the pointer is valid only while the parsed value lives.
const std::string* StringMember(const JsonValue& object, const char* key) {
    const JsonValue* v = object.Find(key);
    return v != nullptr && v->type == JsonValue::kString ? &v->string : nullptr;
}

// Quotes only when needed and doubles each inner quote. For example, a"b becomes "a""b".
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

// Every complete line of text, newest (last) first; a first line that may be
// the tail of a longer one is skipped unless the text is the whole file.
void CollectNewest(const std::string& text, bool whole, std::size_t count, std::vector<HistoryRecord>& out) {
    // Walks back from the end one line at a time. Empty lines and lines that fail to parse are
    // skipped without counting. For the whole text "A\nB\n": the empty piece after the last break
    // is skipped, then "B" is collected, then "A".
    std::size_t end = text.size();
    while (end > 0 && out.size() < count) {
        const std::size_t newline = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
        const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
        // In a tail read, the piece before the first line break may start in the middle of a line,
        // so the walk stops there.
        if (begin == 0 && !whole) break;
        if (begin < end) {
            if (auto record = ParseHistoryLine(std::string_view(text).substr(begin, end - begin))) {
                out.push_back(std::move(*record));
            }
        }
        if (newline == std::string::npos) break;
        end = newline;
    }
}

}  // namespace

// The clock's epoch is 1970-01-01 UTC, so the count needs no offset.
std::int64_t UnixMsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string IsoUtcMs(std::int64_t unixMs) {
    // msOfDay is always in 0..86399999 because days is floored. For unixMs -1 this gives
    // 1969-12-31T23:59:59.999Z.
    const std::int64_t days = FloorDiv(unixMs, 86400000);
    const std::int64_t msOfDay = unixMs - days * 86400000;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    std::string out;
    AppendDigits(out, year, 4);
    out += '-';
    AppendDigits(out, month, 2);
    out += '-';
    AppendDigits(out, day, 2);
    out += 'T';
    AppendDigits(out, msOfDay / 3600000, 2);
    out += ':';
    AppendDigits(out, msOfDay / 60000 % 60, 2);
    out += ':';
    AppendDigits(out, msOfDay / 1000 % 60, 2);
    out += '.';
    AppendDigits(out, msOfDay % 1000, 3);
    out += 'Z';
    return out;
}

bool ParseIsoUtcMs(std::string_view t, std::int64_t& unixMs) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    // The length check requires at least one character after the seconds for the zone.
    if (!Digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !Digits(t, 5, 2, month) || t[7] != '-' ||
        !Digits(t, 8, 2, day) || t[10] != 'T' || !Digits(t, 11, 2, hour) || t[13] != ':' ||
        !Digits(t, 14, 2, minute) || t[16] != ':' || !Digits(t, 17, 2, second)) {
        return false;
    }
    std::size_t at = 19;
    // One to any number of fraction digits are read. Only the first three count and the rest are
    // dropped, not rounded. ".5" is scaled to 500 ms, and ".12345" gives 123.
    if (at < t.size() && t[at] == '.') {
        std::size_t digits = 0;
        ++at;
        int fraction = 0;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
            if (digits < 3) fraction = fraction * 10 + (t[at] - '0');
            ++digits;
            ++at;
        }
        if (digits == 0) return false;
        for (std::size_t k = digits; k < 3; ++k) fraction *= 10;
        ms = fraction;
    }
    // Everything after the seconds or fraction must be exactly "Z" or "+00:00", so trailing text
    // fails.
    const std::string_view zone = t.substr(at);
    if (zone != "Z" && zone != "+00:00") return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // A second of 60 is accepted and simply adds 60000 ms, landing on the next minute.
    unixMs = ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL + ms;
    return true;
}

std::string MsText(double ms) {
    // Clamping before the multiply keeps ms * 1000 within long long for llround.
    if (!(ms >= 0)) ms = 0;  // NaN too
    if (ms > 1e12) ms = 1e12;
    // Rounds to whole microseconds. 12.3456 becomes 12346, which is written as "12.346".
    const auto micro = static_cast<long long>(std::llround(ms * 1000));
    std::string out = std::to_string(micro / 1000) + '.';
    AppendDigits(out, micro % 1000, 3);
    return out;
}

// The key order is fixed. result goes through JsonQuote, which replaces bytes that are not UTF-8,
// so every line written parses back as JSON. Hex output needs no quoting.
std::string HistoryLine(const HistoryRecord& r) {
    std::string line = "{\"time\":\"" + IsoUtcMs(r.unixMs) + "\",\"port\":" + std::to_string(r.port) +
                       ",\"address\":" + (r.address < 0 ? std::string("null") : std::to_string(r.address)) +
                       ",\"command\":" + std::to_string(r.command) + ",\"request\":\"" + Hex(r.request) +
                       "\",\"code\":" + std::to_string(r.code) + ",\"result\":" + JsonQuote(r.result) +
                       ",\"reply\":\"" + Hex(r.reply) + "\",\"ms\":" + MsText(r.ms) + "}";
    return line;
}

std::optional<HistoryRecord> ParseHistoryLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    const std::optional<JsonValue> json = ParseJson(line);
    if (!json || json->type != JsonValue::kObject) return std::nullopt;
    HistoryRecord r;
    const std::string* time = StringMember(*json, "time");
    if (time == nullptr || !ParseIsoUtcMs(*time, r.unixMs)) return std::nullopt;
    if (!IntMember(*json, "port", -2147483648.0, 2147483647.0, r.port)) return std::nullopt;
    const JsonValue* address = json->Find("address");
    if (address == nullptr) return std::nullopt;
    // A null address means a short frame and is stored as -1. Any other value must be a whole
    // number from 0 to 255.
    if (address->type == JsonValue::kNull) {
        r.address = -1;
    } else if (!IntMember(*json, "address", 0, 255, r.address)) {
        return std::nullopt;
    }
    if (!IntMember(*json, "command", 0, 255, r.command)) return std::nullopt;
    if (!IntMember(*json, "code", -2147483648.0, 2147483647.0, r.code)) return std::nullopt;
    const std::string* request = StringMember(*json, "request");
    const std::string* reply = StringMember(*json, "reply");
    const std::string* result = StringMember(*json, "result");
    // Each of the three strings is required, even when empty.
    if (request == nullptr || reply == nullptr || result == nullptr) return std::nullopt;
    if (!HexBytes(*request, r.request) || !HexBytes(*reply, r.reply)) return std::nullopt;
    r.result = *result;
    const JsonValue* ms = json->Find("ms");
    // JSON numbers are never NaN, so the only test here is that ms is not negative.
    if (ms == nullptr || ms->type != JsonValue::kNumber || !(ms->number >= 0)) return std::nullopt;
    r.ms = ms->number;
    return r;
}

// Lines end in CRLF. Only result can hold a comma, quote or line break; the other fields are
// digits, hex or time text.
std::string HistoryCsv(const std::vector<HistoryRecord>& records) {
    std::string out = "time,port,address,command,request,code,result,reply,ms\r\n";
    for (const HistoryRecord& r : records) {
        out += IsoUtcMs(r.unixMs) + ',' + std::to_string(r.port) + ',' +
               (r.address < 0 ? std::string() : std::to_string(r.address)) + ',' + std::to_string(r.command) + ',' +
               Hex(r.request) + ',' + std::to_string(r.code) + ',' + CsvField(r.result) + ',' + Hex(r.reply) + ',' +
               MsText(r.ms) + "\r\n";
    }
    return out;
}

HistoryFile::HistoryFile(std::string folder, long long rotateAt) : folder_(std::move(folder)), rotateAt_(rotateAt) {}

std::string HistoryFile::Path() const { return JoinPath(folder_, kHistoryFileName); }

// The single older file; each rotation replaces it.
std::string HistoryFile::OlderPath() const { return Path() + ".1"; }

bool HistoryFile::Append(const std::vector<HistoryRecord>& records, std::string& error) {
    // An empty batch touches neither the disk nor ready_.
    if (records.empty()) return true;
    if (folder_.empty()) {
        error = "no folder for the history (neither XDG_DATA_HOME nor HOME is set)";
        return false;
    }
    std::string text;
    for (const HistoryRecord& r : records) text += HistoryLine(r) + '\n';
    // The folder and the file's last byte are looked at once, not at every
    // append: a fast run of exchanges should cost the disk one write a batch.
    if (!ready_ && !files::MakeFolders(folder_, error)) return false;

    const std::string path = Path();
    const long long size = files::Size(path);
    // Rotation happens only when the file already has content. A new or empty file takes the whole
    // batch even if the batch alone passes rotateAt_. The rename leaves no file at path, so the
    // append below creates a fresh one.
    if (size > 0 && size + static_cast<long long>(text.size()) > rotateAt_) {
        if (!files::Rename(path, OlderPath(), error)) return false;
    } else if (size > 0 && !ready_) {
        std::string last, ignored;
        if (files::ReadTail(path, 1, last, ignored) && last != "\n") text.insert(text.begin(), '\n');
    }
    // A failure clears ready_, so the next batch makes the folder and checks the file's end again.
    ready_ = files::Append(path, text, error);
    return ready_;
}

// Records from the current file come before those from the older file, each group newest first. On
// a read failure error is set, and the records found so far are still returned.
std::vector<HistoryRecord> HistoryFile::ReadNewest(std::size_t count, std::string& error) const {
    std::vector<HistoryRecord> out;
    for (const std::string& path : {Path(), OlderPath()}) {
        const long long size = files::Size(path);
        // A size of 0 or -1 (empty or missing file) is skipped.
        if (size <= 0) continue;
        // Read more of the end until enough lines are in or the whole file is.
        std::vector<HistoryRecord> found;
        // The tail grows 256 KiB, 1 MiB, 4 MiB and so on. found is refilled from scratch each
        // time, because a longer tail starts again from the end. The loop stops once the read
        // covers the whole file or enough records are in.
        for (std::size_t chunk = 256 * 1024;; chunk *= 4) {
            std::string text;
            if (!files::ReadTail(path, chunk, text, error)) break;
            const bool whole = text.size() < chunk || static_cast<long long>(text.size()) >= size;
            found.clear();
            CollectNewest(text, whole, count - out.size(), found);
            if (whole || found.size() >= count - out.size()) break;
        }
        out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        if (out.size() >= count) break;
    }
    return out;
}

// thread_ is declared last, so every other member is built before Run starts on the new thread.
HistoryWriter::HistoryWriter(HistoryFile file, ErrorSink onError)
    : file_(std::move(file)), onError_(std::move(onError)), thread_([this] { Run(); }) {}

// Run returns only when stop_ is set and the queue is empty, so the join waits until all queued
// records have been written or given up.
HistoryWriter::~HistoryWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HistoryWriter::Add(HistoryRecord record) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // queued_ counts only accepted records, so Flush's target never waits for a dropped one.
        if (queue_.size() >= kMaxQueued) {
            ++dropped_;
            return;
        }
        queue_.push_back(std::move(record));
        ++queued_;
    }
    // Notifying after the lock is released lets the woken thread take the mutex without waiting.
    wake_.notify_one();
}

void HistoryWriter::Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Only records queued before this call are waited for. Records added later do not extend the
    // wait.
    const long long target = queued_;
    written_.wait(lock, [&] { return finished_ >= target; });
}

long long HistoryWriter::Dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void HistoryWriter::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // The wait ends with an empty queue only when stop_ is set.
        if (queue_.empty()) return;  // stopping with nothing left
        // At most a few thousand lines a write, so one batch stays small.
        std::vector<HistoryRecord> batch;
        while (!queue_.empty() && batch.size() < 4096) {
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        // The disk write runs with the mutex released, so Add and Dropped never wait for it.
        lock.unlock();
        std::string error;
        const bool ok = file_.Append(batch, error);
        if (!ok && onError_) onError_(error);
        lock.lock();
        // The count advances whether the append succeeded or not, so Flush also returns after a
        // failure.
        finished_ += static_cast<long long>(batch.size());
        written_.notify_all();
    }
}

}  // namespace ulxapp
