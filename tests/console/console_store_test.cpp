// What the console keeps between runs: the history line format and file
// (rotation, reading back, a line cut by a crash), presets, and the
// statistics of repeat runs.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "file_io.h"
#include "history.h"
#include "json_text.h"
#include "presets.h"
#include "repeat_run.h"
#include "temp_folder.h"
#include "user_paths.h"

namespace ulxapp {
namespace {

using testing::TempFolder;

// 2026-12-14T19:37:44.123Z
constexpr std::int64_t kSomeTime = 1797277064123;

// Builds a record whose fields vary with n: the time is kSomeTime plus n milliseconds, the address
// is 0 for even n and -1 for odd n, and the last request byte is n's low eight bits. For example,
// Record(1) has address -1 and request 01 02 01, and its time is one millisecond after
// Record(0)'s.
HistoryRecord Record(int n) {
    HistoryRecord r;
    r.unixMs = kSomeTime + n;
    r.port = 3;
    // The tests expect -1 to be written as null in a history line and as an empty field in CSV.
    r.address = n % 2 == 0 ? 0 : -1;
    r.command = 0x16;
    r.request = {0x01, 0x02, static_cast<std::uint8_t>(n & 0xFF)};
    r.code = 0;
    r.result = "ERR_SUCCEED";
    r.reply = {0xAA, 0xBB};
    r.ms = 12.5;
    return r;
}

TEST(JsonText, ReadsValuesAndRefusesWhatIsNotJson) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {R"({"a":[1,-2.5e3,true,false,null,"x\u00e9\ud83d\ude00"]})", true},
        {"  7  ", true},
        {"", false},
        {"01", false},
        {"1.", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"\"tab\tinside\"", false},
        {"\"\\q\"", false},
        {"[1] [2]", false},
        {"1e999", false},
        {"\"\xFF\"", false},           // not UTF-8
        {"\"\xC3\xA9\"", true},
        {std::string(33, '[') + std::string(33, ']'), false},  // deeper than 32
        {std::string(32, '[') + std::string(32, ']'), true},
        {std::string(100000, '['), false},                     // refused, not a stack overflow
    };
    // Each case checks only whether a value came back. The message shows at most 40 characters, so
    // the 100000-bracket case stays readable.
    for (const Case& c : cases) EXPECT_EQ(ParseJson(c.text).has_value(), c.ok) << c.text.substr(0, 40);

    // The key "a" appears twice in this object. The checks below expect Find to return the first
    // value, the array, and not the later 2.
    const auto v = ParseJson(R"({"a":[1,-2.5e3,true,false,null,"x\u00e9\ud83d\ude00"],"a":2})");
    ASSERT_TRUE(v);
    const JsonValue* a = v->Find("a");  // the first of two
    ASSERT_TRUE(a && a->type == JsonValue::kArray && a->array.size() == 6u);
    EXPECT_EQ(a->array[1].number, -2500);
    EXPECT_TRUE(a->array[2].boolean);
    EXPECT_FALSE(a->array[3].boolean);
    EXPECT_EQ(a->array[4].type, JsonValue::kNull);
    EXPECT_EQ(a->array[5].string, "x\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(JsonQuote("a\"b\\\n\x01\xFF"), "\"a\\\"b\\\\\\n\\u0001\xEF\xBF\xBD\"");
}

// Key order is fixed. The command is written in decimal (0x16 is 22), request and reply are
// uppercase hex without spaces, and ms has three decimals, so 12.3456 is written as 12.346.
TEST(HistoryLine, HoldsTheKeysInTheirForm) {
    HistoryRecord ok = Record(0);
    ok.ms = 12.3456;
    EXPECT_EQ(HistoryLine(ok),
              "{\"time\":\"2026-12-14T19:37:44.123Z\",\"port\":3,\"address\":0,\"command\":22,"
              "\"request\":\"010200\",\"code\":0,\"result\":\"ERR_SUCCEED\",\"reply\":\"AABB\",\"ms\":12.346}");

    // Record(1) has address -1, which must come out as null. The cleared request and reply must
    // come out as empty strings, and 2000 ms as 2000.000.
    HistoryRecord failedShort = Record(1);
    failedShort.code = -3;
    failedShort.result = "ERR_RTIMEOUT";
    failedShort.reply.clear();
    failedShort.request.clear();
    failedShort.ms = 2000;
    EXPECT_EQ(HistoryLine(failedShort),
              "{\"time\":\"2026-12-14T19:37:44.124Z\",\"port\":3,\"address\":null,\"command\":22,"
              "\"request\":\"\",\"code\":-3,\"result\":\"ERR_RTIMEOUT\",\"reply\":\"\",\"ms\":2000.000}");
}

TEST(HistoryLine, ReadsBackWhatItWroteAndRefusesWhatItWouldNot) {
    for (int n : {0, 1}) {
        const HistoryRecord r = Record(n);
        const auto back = ParseHistoryLine(HistoryLine(r));
        ASSERT_TRUE(back.has_value());
        // Exact equality works because 12.5 survives the three-decimal text unchanged; a value
        // such as 12.3456 would not read back equal.
        EXPECT_EQ(*back, r);
    }
    // A library may write anything as a result name; it still reads back.
    HistoryRecord odd = Record(0);
    // The quote, backslash and tab must be escaped on writing and unescaped on reading for the
    // name to round-trip.
    odd.result = "quote\" backslash\\ tab\t";
    EXPECT_EQ(ParseHistoryLine(HistoryLine(odd))->result, odd.result);

    const std::string good =
        R"({"time":"2026-12-14T19:37:44.123Z","port":3,"address":0,"command":22,"request":"0102","code":0,"result":"ERR_SUCCEED","reply":"","ms":1.5})";
    EXPECT_TRUE(ParseHistoryLine(good));
    // A trailing CR, as left by a file with CR LF line ends, must not make the line unreadable.
    EXPECT_TRUE(ParseHistoryLine(good + "\r"));
    struct Case {
        const char* what;
        std::string from, to;
    } bad[] = {
        {"address out of range", "\"address\":0", "\"address\":256"},
        {"address missing", "\"address\":0,", ""},
        {"command out of range", "\"command\":22", "\"command\":-1"},
        {"fractional port", "\"port\":3", "\"port\":3.5"},
        {"odd hex", "\"request\":\"0102\"", "\"request\":\"010\""},
        {"not hex", "\"request\":\"0102\"", "\"request\":\"01G2\""},
        {"local time", "44.123Z", "44.123"},
        {"no time", "\"time\":\"2026-12-14T19:37:44.123Z\",", ""},
        {"negative ms", "\"ms\":1.5", "\"ms\":-1"},
        {"code as text", "\"code\":0", "\"code\":\"0\""},
        {"cut short", "\"ms\":1.5}", "\"ms\":1."},
    };
    for (const Case& c : bad) {
        std::string line = good;
        // Each case edits one piece of the good line. The assert makes sure the piece is really
        // there; otherwise the case would test the unchanged good line and fail for the wrong
        // reason.
        const auto at = line.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        line.replace(at, c.from.size(), c.to);
        EXPECT_FALSE(ParseHistoryLine(line)) << c.what << ": " << line;
    }
}

// Formatting and parsing must be inverses. The -1 case shows that times before the epoch round
// down to the previous millisecond rather than toward zero.
TEST(HistoryLine, TimesAreUtcWithMilliseconds) {
    struct Case {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {951782400000, "2000-02-29T00:00:00.000Z"},
        {1709251199999, "2024-02-29T23:59:59.999Z"},
        {kSomeTime, "2026-12-14T19:37:44.123Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsoUtcMs(c.ms), c.text);
        std::int64_t back = 0;
        ASSERT_TRUE(ParseIsoUtcMs(c.text, back)) << c.text;
        EXPECT_EQ(back, c.ms) << c.text;
    }
    std::int64_t t = 0;
    // An explicit +00:00 offset without a fraction is also accepted; the missing fraction reads as
    // zero milliseconds, hence kSomeTime - 123.
    EXPECT_TRUE(ParseIsoUtcMs("2026-12-14T19:37:44+00:00", t));
    EXPECT_EQ(t, kSomeTime - 123);
    // A month of 13 is refused, and so is a space in place of the T separator.
    EXPECT_FALSE(ParseIsoUtcMs("2026-13-14T19:37:44.123Z", t));
    EXPECT_FALSE(ParseIsoUtcMs("2026-12-14 19:37:44.123Z", t));
}

// Fields are quoted only when they contain a comma or a quote, and an inner quote is doubled. The
// odd record's address -1 becomes an empty field, and every row, header included, ends with CR LF.
TEST(HistoryCsv, QuotesOnlyWhatNeedsIt) {
    HistoryRecord odd = Record(1);
    odd.result = "A,\"B\"";
    EXPECT_EQ(HistoryCsv({Record(0), odd}),
              "time,port,address,command,request,code,result,reply,ms\r\n"
              "2026-12-14T19:37:44.123Z,3,0,22,010200,0,ERR_SUCCEED,AABB,12.500\r\n"
              "2026-12-14T19:37:44.124Z,3,,22,010201,0,\"A,\"\"B\"\"\",AABB,12.500\r\n");
}

TEST(HistoryFile, AppendsLinesAndReadsTheNewestFirst) {
    TempFolder dir;
    // The folders in this path do not exist yet; the first Append is expected to create them.
    HistoryFile file(dir.File("made/on/demand"));
    std::string error;
    ASSERT_TRUE(file.Append({Record(0), Record(1)}, error)) << error;
    ASSERT_TRUE(file.Append({Record(2)}, error)) << error;
    EXPECT_EQ(TempFolder::Read(file.Path()),
              HistoryLine(Record(0)) + "\n" + HistoryLine(Record(1)) + "\n" + HistoryLine(Record(2)) + "\n");

    // ReadNewest returns records newest first. Asking for more records than the file holds, as
    // ReadNewest(10) does below, returns all three without an error.
    const auto newest = file.ReadNewest(2, error);
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0], Record(2));
    EXPECT_EQ(newest[1], Record(1));
    EXPECT_EQ(file.ReadNewest(10, error).size(), 3u);
}

TEST(HistoryFile, RotatesKeepingOneOlderFileAndReadsAcrossBoth) {
    TempFolder dir;
    // Records with address -1 are written as null, which is longer than 0. Forcing address 0 makes
    // every line the same length, so the size limit below counts whole lines.
    auto uniform = [](int n) {  // lines of one length
        HistoryRecord r = Record(n);
        r.address = 0;
        return r;
    };
    const std::size_t lineBytes = HistoryLine(uniform(0)).size() + 1;
    // lineBytes includes the newline, so the byte limit equals exactly ten lines per file.
    HistoryFile file(dir.Path(), static_cast<long long>(lineBytes * 10));  // ten lines a file
    std::string error;
    for (int n = 0; n < 25; ++n) ASSERT_TRUE(file.Append({uniform(n)}, error)) << error;

    // 0-9 went to the first file, 10-19 to the second, which is now the older one.
    EXPECT_FALSE(files::Exists(file.Path() + ".2"));
    EXPECT_EQ(files::Size(file.OlderPath()), static_cast<long long>(lineBytes * 10));
    EXPECT_EQ(files::Size(file.Path()), static_cast<long long>(lineBytes * 5));

    // Only the current file and one older file are read. Records 0 to 9 are gone, so asking for
    // 1000 yields 15 records, from 24 down to 10.
    const auto newest = file.ReadNewest(1000, error);
    ASSERT_EQ(newest.size(), 15u);
    for (std::size_t i = 0; i < newest.size(); ++i) EXPECT_EQ(newest[i], uniform(24 - static_cast<int>(i)));
}

TEST(HistoryFile, ALineCutByACrashSpoilsNoOther) {
    TempFolder dir;
    HistoryFile file(dir.Path());
    std::string error;
    ASSERT_TRUE(file.Append({Record(0)}, error));
    const std::string line = HistoryLine(Record(1));
    // Half a line with no newline is written straight to the file, leaving it as a crash would.
    ASSERT_TRUE(files::Append(file.Path(), line.substr(0, line.size() / 2), error));  // the crash
    // A fresh HistoryFile on the same folder stands for the restarted program. Record(2) must read
    // back, so its line must not be glued onto the cut piece, and the cut piece itself must be
    // skipped when reading.
    HistoryFile afterRestart(dir.Path());
    ASSERT_TRUE(afterRestart.Append({Record(2)}, error));

    // Both objects name the same file, so reading through the first one sees the line the second
    // one wrote.
    const auto newest = file.ReadNewest(10, error);
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0], Record(2));
    EXPECT_EQ(newest[1], Record(0));
}

TEST(HistoryFile, ReadsTheLastThousandOfALongFile) {
    TempFolder dir;
    HistoryFile file(dir.Path());
    std::vector<HistoryRecord> batch;
    for (int n = 0; n < 3000; ++n) {
        HistoryRecord r = Record(n);
        // The cast wraps n every 256. The records still differ in time and in the last byte of the
        // request.
        r.request.assign(100, static_cast<std::uint8_t>(n));  // lines of ~450 bytes: 1.3 MB
        batch.push_back(r);
    }
    std::string error;
    ASSERT_TRUE(file.Append(batch, error)) << error;
    // Exactly kHistoryShown records come back, newest first. With a count of 1000, the last one
    // returned would be batch[2000].
    const auto newest = file.ReadNewest(kHistoryShown, error);
    ASSERT_EQ(newest.size(), kHistoryShown);
    EXPECT_EQ(newest.front(), batch.back());
    EXPECT_EQ(newest.back(), batch[3000 - kHistoryShown]);
}

TEST(HistoryWriter, WritesEverythingQueuedFromAnyThread) {
    TempFolder dir;
    {
        // The writer is given the HistoryFile by value and exposes it again through File().
        HistoryWriter writer(HistoryFile(dir.Path()));
        // The even records are added from a second thread while this thread adds the odd ones, so
        // Add must accept calls from both threads at once.
        std::thread other([&] {
            for (int n = 0; n < 500; n += 2) writer.Add(Record(n));
        });
        for (int n = 1; n < 500; n += 2) writer.Add(Record(n));
        other.join();
        // Flush has to finish writing everything queued so far; without it, the count of 500 could
        // see only part of the records.
        writer.Flush();
        std::string error;
        EXPECT_EQ(writer.File().ReadNewest(1000, error).size(), 500u);
        for (int n = 500; n < 600; ++n) writer.Add(Record(n));
    }  // the destructor writes what is still queued
    std::string error;
    EXPECT_EQ(HistoryFile(dir.Path()).ReadNewest(1000, error).size(), 600u);
}

TEST(HistoryWriter, ReportsAFolderItCannotWrite) {
    TempFolder dir;
    // A plain file stands where the history folder should be, so every write must fail.
    TempFolder::Write(dir.File("plain-file"), "x");
    std::vector<std::string> errors;
    std::mutex mutex;
    // The callback may run on the writer's own thread, so the list it fills is guarded by the same
    // mutex that is held while the test reads it.
    HistoryWriter writer(HistoryFile(dir.File("plain-file")), [&](const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(why);
    });
    writer.Add(Record(0));
    writer.Flush();
    std::lock_guard<std::mutex> lock(mutex);
    // Exactly one report is expected for the one failed write, and it must name the path.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("plain-file"), std::string::npos) << errors[0];
}

TEST(UserFolders, FollowTheXdgVariablesThenThePlatformDefault) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::string data, config;
    };
    const std::vector<Case> posix = {
        {"XDG set", {{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c/"}, {"HOME", "/h"}}, "/d", "/c"},
        {"home only", {{"HOME", "/h"}}, "/h/.local/share", "/h/.config"},
        {"relative XDG ignored", {{"XDG_DATA_HOME", "d"}, {"HOME", "/h"}}, "/h/.local/share", "/h/.config"},
        {"nothing known", {}, "", ""},
    };
    const std::vector<Case> windows = {
        {"XDG set", {{"XDG_DATA_HOME", "D:\\d"}, {"XDG_CONFIG_HOME", "//server/c"}, {"LOCALAPPDATA", "C:\\l"}},
         "D:\\d", "//server/c"},
        {"application data folders", {{"LOCALAPPDATA", "C:\\l"}, {"APPDATA", "C:\\r"}, {"HOME", "/h"}}, "C:\\l",
         "C:\\r"},
        {"relative XDG ignored", {{"XDG_DATA_HOME", "d"}, {"LOCALAPPDATA", "C:\\l"}}, "C:\\l", ""},
    };
    // kPathSeparator picks which table runs, so each platform checks only its own rules.
    for (const Case& c : kPathSeparator == '/' ? posix : windows) {
        // A variable missing from the map reads as an empty string, the same as an unset variable.
        const EnvLookup env = [&](const char* name) {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::string() : it->second;
        };
        // An empty expectation means no folder can be found; otherwise the result is the base
        // folder joined with the application's folder name. The "/c/" case must give the same
        // result as "/c" joined, with no doubled separator.
        EXPECT_EQ(DataFolder(env), c.data.empty() ? "" : JoinPath(c.data, "ulxreader")) << c.what;
        EXPECT_EQ(ConfigFolder(env), c.config.empty() ? "" : JoinPath(c.config, "ulxreader")) << c.what;
    }
}

// Only the name, address and data change between the presets made here; command 0x16 and timeout
// 500 are fixed.
Preset MakePreset(const std::string& name, int address, std::vector<std::uint8_t> data) {
    Preset p;
    p.name = name;
    p.address = address;
    p.command = 0x16;
    p.data = std::move(data);
    p.timeout = 500;
    return p;
}

TEST(PresetStore, SavesRecallsReplacesAndRemoves) {
    TempFolder dir;
    PresetStore store(dir.File("config"));
    std::string error, notice;
    // A missing file is not an error; the store simply starts empty.
    ASSERT_TRUE(store.Load(error)) << error;  // no file yet
    EXPECT_TRUE(store.All().empty());

    // The name is trimmed, so "  read id " is saved as "read id". The third Save below therefore
    // replaces it rather than adding a preset, and it keeps the first place in the file.
    ASSERT_TRUE(store.Save(MakePreset("  read id ", 0, {1, 2, 3}), error, notice)) << error;
    ASSERT_TRUE(store.Save(MakePreset("short one", -1, {}), error, notice)) << error;
    ASSERT_TRUE(store.Save(MakePreset("read id", 7, {9}), error, notice)) << error;  // replaces
    EXPECT_TRUE(notice.empty());
    // The file holds one preset per line. Address -1 is written as null, and the data is written
    // as hex.
    EXPECT_EQ(TempFolder::Read(store.Path()),
              "{\"presets\":[\n"
              "  {\"name\":\"read id\",\"address\":7,\"command\":22,\"data\":\"09\",\"timeout\":500},\n"
              "  {\"name\":\"short one\",\"address\":null,\"command\":22,\"data\":\"\",\"timeout\":500}\n"
              "]}\n");

    PresetStore again(dir.File("config"));
    ASSERT_TRUE(again.Load(error)) << error;
    ASSERT_EQ(again.All().size(), 2u);
    EXPECT_EQ(*again.Find("read id"), MakePreset("read id", 7, {9}));
    EXPECT_EQ(again.Find("short one")->address, -1);
    EXPECT_FALSE(again.Find("nothing"));

    // Remove returns false when the name is not there. The removal is written to the file, which
    // is why a third store loads only one preset.
    ASSERT_TRUE(again.Remove("read id", error)) << error;
    EXPECT_FALSE(again.Remove("read id", error));
    PresetStore third(dir.File("config"));
    ASSERT_TRUE(third.Load(error));
    EXPECT_EQ(third.All().size(), 1u);

    // A name that is only spaces is refused because it trims to nothing; a name one byte over
    // kMaxPresetNameBytes is refused as well.
    EXPECT_FALSE(third.Save(MakePreset("   ", 0, {}), error, notice));
    EXPECT_FALSE(third.Save(MakePreset(std::string(kMaxPresetNameBytes + 1, 'x'), 0, {}), error, notice));
}

TEST(PresetStore, AnUnreadableFileIsReportedAndKeptAside) {
    struct Case {
        const char* what;
        const char* text;
        const char* why;
    } cases[] = {
        {"not JSON", "{\"presets\":[", "not valid JSON"},
        {"no list", "{\"presets\":{}}", "no \"presets\" list"},
        {"address too big", R"({"presets":[{"name":"a","address":300,"command":1,"data":""}]})", "\"address\""},
        {"odd data", R"({"presets":[{"name":"a","address":1,"command":1,"data":"123"}]})", "\"data\""},
        {"name twice",
         R"({"presets":[{"name":"a","address":1,"command":1,"data":""},{"name":"a","address":1,"command":1,"data":""}]})",
         "used twice"},
    };
    // Each case gets its own folder, so the .bad copy from one case cannot affect the next.
    for (const Case& c : cases) {
        TempFolder dir;
        PresetStore store(dir.Path());
        TempFolder::Write(store.Path(), c.text);
        std::string error, notice;
        // The error must name both the reason and the file's path, and the store must be left
        // empty rather than partly loaded.
        EXPECT_FALSE(store.Load(error)) << c.what;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(store.Path()), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(store.All().empty());

        // The first Save after a failed Load moves the unreadable file to path + ".bad" with its
        // text unchanged, says so in the notice, and then writes a new file that loads.
        ASSERT_TRUE(store.Save(MakePreset("new", 0, {}), error, notice)) << error;
        EXPECT_NE(notice.find(".bad"), std::string::npos) << notice;
        EXPECT_EQ(TempFolder::Read(store.Path() + ".bad"), c.text);
        ASSERT_TRUE(store.Load(error)) << error;
        EXPECT_EQ(store.All().size(), 1u);
    }
}

// The expected values fit these rules: the median of an even count averages the two middle values,
// and p95 is the value at rank ceil(0.95 × n). For example, 20 values give rank 19, so the p95 is
// 19, and 3 values give rank 3, so it is 5.
TEST(RepeatStats, SummarisesLatencyAndFailures) {
    struct Case {
        const char* what;
        std::vector<double> ms;
        LatencySummary expected;
    } cases[] = {
        {"one", {4}, {4, 4, 4, 4}},
        {"odd count", {5, 1, 3}, {1, 3, 5, 5}},
        {"even count", {1, 2, 3, 4}, {1, 2.5, 4, 4}},
        {"1 to 100", {}, {1, 50.5, 95, 100}},
        {"1 to 20", {}, {1, 10.5, 19, 20}},
    };
    // 100 down to 1 is added in descending order, so the summary must sort the values and not rely
    // on the order they came in.
    for (int v = 100; v >= 1; --v) cases[3].ms.push_back(v);
    for (int v = 1; v <= 20; ++v) cases[4].ms.push_back(v);
    for (const Case& c : cases) {
        RepeatStats stats;
        for (double ms : c.ms) stats.Add(0, "ERR_SUCCEED", ms);
        const auto l = stats.Latency();
        ASSERT_TRUE(l) << c.what;
        EXPECT_DOUBLE_EQ(l->min, c.expected.min) << c.what;
        EXPECT_DOUBLE_EQ(l->median, c.expected.median) << c.what;
        EXPECT_DOUBLE_EQ(l->p95, c.expected.p95) << c.what;
        EXPECT_DOUBLE_EQ(l->max, c.expected.max) << c.what;
    }
    // With nothing added there is no latency summary; the JSON gives zero counts and "ms":null.
    EXPECT_FALSE(RepeatStats().Latency());
    EXPECT_EQ(RepeatStats().SummaryJson(), "{\"summary\":{\"count\":0,\"ok\":0,\"failures\":{},\"ms\":null}}");

    // The latency includes the failed exchanges too. The four values 1.25, 2, 3 and 200 give a
    // median of (2 + 3) / 2 = 2.5 and a p95 at rank ceil(3.8) = 4, which is 200.
    RepeatStats mixed;
    mixed.Add(0, "ERR_SUCCEED", 1.25);
    mixed.Add(-7, "ERR_CRCERR", 2);
    mixed.Add(-3, "ERR_RTIMEOUT", 200);
    mixed.Add(-7, "ERR_CRCERR", 3);
    EXPECT_EQ(mixed.Sent(), 4);
    EXPECT_EQ(mixed.Succeeded(), 1);
    // Failures are counted by result name, only for nonzero codes, and std::map keeps the names
    // sorted.
    EXPECT_EQ(mixed.Failures(), (std::map<std::string, int>{{"ERR_CRCERR", 2}, {"ERR_RTIMEOUT", 1}}));
    EXPECT_EQ(mixed.Text(),
              "sent 4, succeeded 1, failed 3 (ERR_CRCERR 2, ERR_RTIMEOUT 1)\n"
              "ms: min 1.250, median 2.500, p95 200.000, max 200.000");
    const auto json = ParseJson(mixed.SummaryJson());
    ASSERT_TRUE(json);
    const JsonValue* summary = json->Find("summary");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->Find("count")->number, 4);
    EXPECT_EQ(summary->Find("ok")->number, 1);
    EXPECT_EQ(summary->Find("failures")->Find("ERR_CRCERR")->number, 2);
    EXPECT_EQ(summary->Find("ms")->Find("median")->number, 2.5);
}

TEST(RepeatStats, HistogramSpansFastestToSlowest) {
    RepeatStats stats;
    for (int v = 0; v < 90; ++v) stats.Add(0, "ERR_SUCCEED", 1.0 + v / 100.0);  // 1.00 .. 1.89
    for (int v = 0; v < 10; ++v) stats.Add(-3, "ERR_RTIMEOUT", 11.0);
    // The 10 bins split the range from 1.0 to 11.0 into widths of 1.0. All of 1.00 to 1.89 falls
    // in the first bin, and the maximum 11.0 must land in the last bin rather than past it.
    const auto bins = stats.Histogram(10);
    ASSERT_EQ(bins.size(), 10u);
    EXPECT_DOUBLE_EQ(bins.front().from, 1.0);
    EXPECT_DOUBLE_EQ(bins.back().to, 11.0);
    EXPECT_EQ(bins[0].count, 90);
    EXPECT_EQ(bins[9].count, 10);
    int total = 0;
    for (const auto& b : bins) total += b.count;
    EXPECT_EQ(total, 100);

    RepeatStats same;
    same.Add(0, "ERR_SUCCEED", 2);
    same.Add(0, "ERR_SUCCEED", 2);
    // When every value is the same the range is zero, so a single bin holds them all.
    ASSERT_EQ(same.Histogram(10).size(), 1u);
    EXPECT_EQ(same.Histogram(10)[0].count, 2);
}

TEST(RepeatStats, ALongRunKeepsABoundedSample) {
    RepeatStats stats;
    // The run goes 200000 past kMaxSamples, so only part of the values can be kept.
    const int n = static_cast<int>(RepeatStats::kMaxSamples) + 200000;
    for (int i = 0; i < n; ++i) stats.Add(0, "ERR_SUCCEED", i % 1000);
    // This value is added after the sample is already full, yet it must still show as the maximum.
    // The min and max are exact and Sent counts every call; only the median comes from the sample.
    stats.Add(0, "ERR_SUCCEED", 5000);
    EXPECT_EQ(stats.Sent(), n + 1);
    const auto l = stats.Latency();
    EXPECT_EQ(l->max, 5000);
    EXPECT_EQ(l->min, 0);
    EXPECT_NEAR(l->median, 500, 25);  // from the sample: near, not exact
}

TEST(RunRepeat, SendsTheCountOrUntilStopped) {
    StopSignal stop;
    std::vector<int> seen;
    // The exchange's argument is the 1-based number of the send: after stopping at 57, the last
    // number seen is 57 and Sent is also 57. Every tenth send fails.
    auto exchange = [&](int n) {
        seen.push_back(n);
        return ExchangeOutcome{n % 10 == 0 ? -7 : 0, n % 10 == 0 ? "ERR_CRCERR" : "ERR_SUCCEED", 1.0};
    };
    // The first field is the count to send; 30 sends produce 3 failures, at sends 10, 20 and 30.
    const RepeatStats counted = RunRepeat({30, 0}, exchange, stop);
    EXPECT_EQ(seen.size(), 30u);
    EXPECT_EQ(counted.Sent(), 30);
    EXPECT_EQ(counted.Failures().at("ERR_CRCERR"), 3);

    seen.clear();
    // A count of 0 runs until stopped. The progress callback runs after each send with n equal to
    // the sends so far, and a Stop made inside it ends the run before another send.
    const RepeatStats untilStopped = RunRepeat({0, 0}, exchange, stop, [&](int n, const RepeatStats& soFar) {
        EXPECT_EQ(soFar.Sent(), n);
        if (n == 57) stop.Stop();
    });
    EXPECT_EQ(untilStopped.Sent(), 57);
    EXPECT_EQ(seen.back(), 57);
}

TEST(RunRepeat, StopEndsAPauseAtOnce) {
    StopSignal stop;
    int sent = 0;
    // Stop is called from another thread after 100 ms, while the run is waiting between sends.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.Stop();
    });
    const auto start = std::chrono::steady_clock::now();
    // A pause of ten minutes: only Stop can end this run in time.
    RunRepeat({5, 600000}, [&](int) { ++sent;
        return ExchangeOutcome{0, "ERR_SUCCEED", 1.0};
    }, stop);
    stopper.join();
    // Exactly one send happens: the first send goes out without waiting, and Stop must end the
    // 600000 ms pause instead of letting it run out. The 60-second bound leaves plenty of slack
    // for slow machines.
    EXPECT_EQ(sent, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
}  // namespace ulxapp
