#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/hostile_disk.h"
#include "monitor/journal.h"
#include "monitor/recording_session.h"
#include "record/recorder.h"
#include "tests/fake_process_query.h"

namespace {

using hostile::readAll;
using record::Recorder;
using testing_support::FakeQuery;

// A stream the test reads back.
class Captured {
  public:
    Captured() : file_(std::tmpfile()) {}
    ~Captured() {
        if (file_) std::fclose(file_);
    }
    std::FILE* get() const { return file_; }
    std::string text() const {
        std::fflush(file_);
        std::rewind(file_);
        std::string out;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            out.append(buffer, n);
        return out;
    }

  private:
    std::FILE* file_;
};

std::size_t count(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class RecorderTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        query.add("a.exe", 300, 7);
        query.add("b.exe", 20, 3);
        query.add("a.exe", 45, 5);
    }
    record::Options options(std::vector<std::string> arguments) {
        record::ParseResult parsed = record::parseArguments(arguments, dir.path());
        EXPECT_TRUE(parsed.ok()) << parsed.error;
        return parsed.options;
    }
    std::string journals() const { return dir / "state"; }
    std::vector<std::string> journalNames() const { return hostile::namesIn(journals()); }

    hostile::TempFolder dir;
    FakeQuery query;
    Captured messages;
    Captured results;
};

TEST_F(RecorderTest, StopsAfterTheRowsAskedForAndHoldsFilesOnlyWhileRecording) {
    Recorder recorder(options({"-n", "3", "-i", "2", "-m", "threads", "a.exe", "b.exe"}), query,
                      journals(), "UTF-8");
    EXPECT_FALSE(query.keepFilesOpen);
    ASSERT_TRUE(recorder.start().started());
    EXPECT_TRUE(query.keepFilesOpen);
    EXPECT_EQ(recorder.period().count(), 2000);
    int ticks = 0;
    while (!recorder.done()) {
        ASSERT_TRUE(recorder.tick());
        ++ticks;
    }
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(journalNames().size(), 1u);
    ASSERT_TRUE(recorder.save().ok);
    EXPECT_FALSE(query.keepFilesOpen);
    EXPECT_EQ(readAll(dir / "test.csv"),
              "时间,a.exe(线程计数),b.exe(线程计数),\r2,7,5,3,\r4,7,5,3,\r6,7,5,3,\r");
    EXPECT_TRUE(journalNames().empty());
}

struct DurationCase {
    const char* name;
    std::vector<std::string> arguments;
    int ticks;                     // the timer's ticks until it is done
    std::vector<int> rowsElapsed;  // the elapsed seconds of the rows
};

class DurationTest : public RecorderTest, public testing::WithParamInterface<DurationCase> {};

// In minute mode the timer ticks every 5 s and a row falls due at N minutes, 2N, ...: the
// window's rule, applied by the same Recording.
TEST_P(DurationTest, EndsAtTheLastRowWithinTheDuration) {
    Recorder recorder(options(GetParam().arguments), query, {}, "UTF-8");
    ASSERT_TRUE(recorder.start().started());
    int ticks = 0;
    std::vector<int> rows;
    while (!recorder.done() && ticks < 10000) {
        ++ticks;
        if (recorder.tick())
            rows.push_back(recorder.session().recording().lastRow().elapsedSeconds);
    }
    EXPECT_EQ(ticks, GetParam().ticks);
    EXPECT_EQ(rows, GetParam().rowsElapsed);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DurationTest,
    testing::Values(
        DurationCase{"Seconds", {"-i", "1s", "-d", "5s", "a.exe"}, 5, {1, 2, 3, 4, 5}},
        DurationCase{"SecondsNotAMultiple", {"-i", "2", "-d", "5", "a.exe"}, 2, {2, 4}},
        DurationCase{"OneMinute", {"-i", "1m", "-d", "3m", "a.exe"}, 36, {60, 120, 180}},
        DurationCase{"TwoMinutes", {"-i", "2m", "-d", "5m", "a.exe"}, 60, {120, 240}},
        DurationCase{"SamplesFirst", {"-i", "1m", "-n", "2", "-d", "1h", "a.exe"}, 24, {60, 120}},
        DurationCase{"DurationFirst", {"-i", "3", "-n", "50", "-d", "10s", "a.exe"}, 3, {3, 6, 9}}),
    [](const testing::TestParamInfo<DurationCase>& info) { return std::string(info.param.name); });

class RequestPipe {
  public:
    RequestPipe() {
        if (::pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
    }
    ~RequestPipe() {
        for (int fd : ends_)
            if (fd >= 0) ::close(fd);
    }
    bool request(int signal) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        return ::write(ends_[1], &byte, 1) == 1;
    }
    int readEnd() const { return ends_[0]; }

  private:
    int ends_[2];
};

// A request that is waiting when the first tick falls due ends the recording before it: the
// record is saved with its header alone, and the status is 0.
TEST_F(RecorderTest, ATerminationRequestSavesAndEndsWithStatusZero) {
    RequestPipe requests;
    ASSERT_TRUE(requests.request(SIGINT));
    ASSERT_TRUE(requests.request(SIGINT));
    Recorder recorder(options({"-i", "65", "a.exe"}), query, journals(), "UTF-8");
    record::Console console(messages.get(), results.get(), "UTF-8", std::nullopt);
    EXPECT_EQ(record::runRecording(recorder, console, requests.readEnd()), 0);
    EXPECT_EQ(readAll(dir / "test.csv"), "时间,a.exe(内存使用),\r");
    EXPECT_TRUE(journalNames().empty());
    EXPECT_NE(messages.text().find("已保存 0 行到“" + dir / "test.csv" + "”"), std::string::npos)
        << messages.text();
    EXPECT_FALSE(query.keepFilesOpen);
}

// The folder goes away during the recording: the save fails, the status is 1, and the message
// says where the record is kept; the journal holds it for --recover.
TEST_F(RecorderTest, AFailedSaveEndsWithStatusOneAndKeepsTheJournal) {
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0700), 0);
    Recorder recorder(options({"-o", "out/r.csv", "a.exe"}), query, journals(), "UTF-8");
    ASSERT_EQ(::rmdir((dir / "out").c_str()), 0);
    RequestPipe requests;
    ASSERT_TRUE(requests.request(SIGTERM));
    record::Console console(messages.get(), results.get(), "UTF-8", std::nullopt);
    EXPECT_EQ(record::runRecording(recorder, console, requests.readEnd()), 1);
    const std::string said = messages.text();
    EXPECT_NE(said.find("无法保存记录文件“" + dir / "out/r.csv" + "”"), std::string::npos) << said;
    ASSERT_EQ(journalNames().size(), 1u);
    EXPECT_NE(said.find("记录还没有数据行"), std::string::npos) << said;
    EXPECT_EQ(said.find("已保存"), std::string::npos) << said;
}

// A failed save says how many of the record's rows the journal keeps, and where.
TEST(SaveFailureMessage, SaysHowManyRowsTheJournalKeeps) {
    struct Case {
        std::string journal;
        std::size_t journaled, rows;
        std::vector<std::string> said, notSaid;
    };
    const Case cases[] = {
        {"", 0, 5, {"恢复文件也无法写入"}, {"--recover"}},
        {"/s/j.journal", 0, 0, {"还没有数据行"}, {"--recover"}},
        {"/s/j.journal",
         60,
         60,
         {"全部 60 行保留在恢复文件“/s/j.journal”中", "--recover --save"},
         {"丢失"}},
        {"/s/j.journal",
         32,
         60,
         {"“/s/j.journal”只保留了前 32 行（共 60 行）", "丢失", "--recover --save"},
         {"全部"}},
    };
    for (const Case& c : cases) {
        const std::string text =
            record::saveFailureMessage("/r.csv", "磁盘空间不足", c.journal, c.journaled, c.rows);
        EXPECT_NE(text.find("无法保存记录文件“/r.csv”：磁盘空间不足"), std::string::npos) << text;
        for (const std::string& part : c.said)
            EXPECT_NE(text.find(part), std::string::npos) << text;
        for (const std::string& part : c.notSaid)
            EXPECT_EQ(text.find(part), std::string::npos) << text;
    }
}

struct ConsoleCase {
    const char* name;
    std::optional<int> columns;
};

class ConsoleTest : public RecorderTest, public testing::WithParamInterface<ConsoleCase> {};

// Two rows at 1 s through the real loop. A terminal gets one status line per row, rewritten in
// place and never wider than the terminal; anything else gets nothing per row. The journal
// cannot be made (its folder would lie under a file): one warning, and the recording goes on.
TEST_P(ConsoleTest, ShowsAStatusLineOnlyOnATerminal) {
    ASSERT_TRUE(hostile::writeFile(dir / "plain", "x"));
    Recorder recorder(options({"-n", "2", "-i", "1s", "-m", "rss,threads", "a.exe", "b.exe"}),
                      query, dir / "plain/state", "UTF-8");
    record::Console console(messages.get(), results.get(), "UTF-8", GetParam().columns);
    EXPECT_EQ(record::runRecording(recorder, console, -1), 0);
    const std::string said = messages.text();
    EXPECT_EQ(count(said, "警告：无法写入记录的恢复文件"), 1u) << said;
    EXPECT_NE(said.find("已保存 2 行到"), std::string::npos) << said;
    // One line per instance and metric: two instances of a.exe and one of b.exe.
    EXPECT_EQ(count(said, " pid "), 6u) << said;
    EXPECT_EQ(count(readAll(dir / "test.csv"), "\r"), 3u);
    if (!GetParam().columns) {
        EXPECT_EQ(said.find('\r'), std::string::npos) << said;
        EXPECT_EQ(said.find(" 行 · "), std::string::npos) << said;
        return;
    }
    EXPECT_EQ(count(said, "\r00:00:0"), 2u) << said;
    std::size_t at = 0;
    while ((at = said.find("\r00:", at)) != std::string::npos) {
        const std::size_t end = said.find("\033[K", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(record::displayWidth(said.substr(at + 1, end - at - 1)), *GetParam().columns - 1);
        at = end;
    }
    const std::string last = "00:00:02 · 2 行 · a.exe 2 个（内存使用 0.3/0.0 MiB，线程计数 7/5）";
    EXPECT_NE(said.find(record::fitToWidth(last, *GetParam().columns - 1)), std::string::npos)
        << said;
}

INSTANTIATE_TEST_SUITE_P(Streams, ConsoleTest,
                         testing::Values(ConsoleCase{"NotATerminal", std::nullopt},
                                         ConsoleCase{"WideTerminal", 200},
                                         ConsoleCase{"NarrowTerminal", 30}),
                         [](const testing::TestParamInfo<ConsoleCase>& info) {
                             return std::string(info.param.name);
                         });

struct GrowthCase {
    const char* name;
    std::vector<std::string> arguments;  // before the names
    int status;
};

class GrowthTest : public RecorderTest, public testing::WithParamInterface<GrowthCase> {
  protected:
    // Twelve rows 30 s apart (long enough to tell a leak from a warm-up): a.exe's first
    // instance climbs 1 MiB a row, b.exe holds.
    int record(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"-i", "30s", "-n", "12", "a.exe", "b.exe"});
        Recorder recorder(options(arguments), query, journals(), "UTF-8");
        EXPECT_TRUE(recorder.start().started());
        while (!recorder.done()) {
            query.table[0].figures[monitor::Metric::Memory] += 1024 * 1024;
            EXPECT_TRUE(recorder.tick());
        }
        record::Console console(messages.get(), results.get(), "UTF-8", std::nullopt);
        return record::finishRecording(recorder, console, [](std::uint64_t) { return ""; });
    }
};

// The verdict changes the exit status only when asked to; the JSON summary is the lines' data.
TEST_P(GrowthTest, TheSummaryFlagsTheClimbingInstance) {
    const std::string json = dir / "summary.json";
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.end(), {"--summary-json", "summary.json"});
    EXPECT_EQ(record(arguments), GetParam().status);
    const std::string said = messages.text();
    EXPECT_NE(said.find("a.exe pid 100 内存使用：首 1.3 MiB，最小 1.3 MiB，最大 12.3 MiB，末 12.3 "
                        "MiB，斜率 +120.0 MiB/h（95% 区间 +120.0 … +120.0）持续增长\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("a.exe pid 102 内存使用：首 0.0 MiB，最小 0.0 MiB，最大 0.0 MiB，末 0.0 "
                        "MiB，斜率 +0.0 MiB/h（95% 区间 +0.0 … +0.0）平稳\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("b.exe pid 101 内存使用："), std::string::npos) << said;
    EXPECT_EQ(count(said, "持续增长"), GetParam().status == record::kExitGrowing ? 2u : 1u) << said;
    EXPECT_NE(said.find("已保存 12 行到"), std::string::npos) << said;
    EXPECT_EQ(count(readAll(dir / "test.csv"), "\r"), 13u);
    const std::string written = readAll(json);
    EXPECT_EQ(count(written, "\n  {"), 3u) << written;
    EXPECT_EQ(count(written, R"("code": "growing")"), 1u) << written;
    EXPECT_EQ(count(written, R"("code": "steady")"), 2u) << written;
    EXPECT_NE(written.find(R"({"name": "a.exe", "pid": 100, )"), std::string::npos) << written;
}

INSTANTIATE_TEST_SUITE_P(
    ExitStatus, GrowthTest,
    testing::Values(GrowthCase{"TheVerdictAloneChangesNothing", {}, record::kExitSaved},
                    GrowthCase{"FailOnGrowth", {"--fail-on-growth"}, record::kExitGrowing}),
    [](const testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });

// A summary that cannot be written is told and fails the run, but the record is saved all the
// same, and the verdict does not hide the failure.
TEST_F(GrowthTest, AnUnwritableSummaryEndsWithStatusOneAndTheRecordSaved) {
    EXPECT_EQ(record({"--fail-on-growth", "--summary-json", "missing/summary.json"}),
              record::kExitSaveFailed);
    const std::string said = messages.text();
    EXPECT_NE(said.find("无法写入摘要文件“" + dir / "missing/summary.json" + "”："),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("已保存 12 行到"), std::string::npos) << said;
    EXPECT_EQ(count(readAll(dir / "test.csv"), "\r"), 13u);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_TRUE(journalNames().empty());
}

struct LinkedMeanwhileCase {
    const char* name;
    std::string target;  // what s.json is made a link to once the rows are in
    std::string reason;  // after "无法写入摘要文件“<dir>/s.json”："; "<dir>" is the test's folder
    std::string start;    // how the file the link leads to begins, still
    std::size_t returns;  // the carriage returns it holds: one a line
};

class LinkedMeanwhileTest : public RecorderTest,
                            public testing::WithParamInterface<LinkedMeanwhileCase> {};

// The line was checked at the start; a link made while it recorded must not lead the summary
// onto the record or the table just saved.
TEST_P(LinkedMeanwhileTest, ASummaryLinkedToAnotherOutputLeavesThatOutputWhole) {
    const LinkedMeanwhileCase& c = GetParam();
    Recorder recorder(options({"-n", "2", "-i", "1s", "--summary-json", "s.json", "a.exe"}), query,
                      journals(), "UTF-8");
    ASSERT_TRUE(recorder.start().started());
    while (!recorder.done()) ASSERT_TRUE(recorder.tick());
    ASSERT_EQ(::symlink(c.target.c_str(), (dir / "s.json").c_str()), 0);
    record::Console console(messages.get(), results.get(), "UTF-8", std::nullopt);
    EXPECT_EQ(record::finishRecording(recorder, console, [](std::uint64_t) { return ""; }),
              record::kExitSaveFailed);
    std::string reason = c.reason;
    if (const std::size_t at = reason.find("<dir>"); at != std::string::npos)
        reason.replace(at, 5, dir.path());
    const std::string said = messages.text();
    EXPECT_NE(said.find("无法写入摘要文件“" + dir / "s.json" + "”：" + reason), std::string::npos)
        << said;
    const std::string written = readAll(dir / c.target);
    EXPECT_EQ(written.rfind(c.start, 0), 0u) << written;
    EXPECT_EQ(written.find("\"verdict\""), std::string::npos) << written;
    EXPECT_EQ(count(written, "\r"), c.returns) << written;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, LinkedMeanwhileTest,
    testing::Values(LinkedMeanwhileCase{"TheRecord", "test.csv", "它就是记录文件\n",
                                        "时间,a.exe(内存使用),\r", 3},
                    LinkedMeanwhileCase{"TheTable", "test.instances.csv",
                                        "它就是各实例分列的表格文件“<dir>/test.instances.csv”\n",
                                        "\xEF\xBB\xBF经过秒数,时刻,", 3}),
    [](const testing::TestParamInfo<LinkedMeanwhileCase>& info) {
        return std::string(info.param.name);
    });

// More results than a stream's buffer fail in the write itself, fewer only when flushed; either
// way the run fails, and a status that is already a failure stays as it is.
TEST(ConsoleResults, AResultLostOnAFullDiskFailsTheRun) {
    for (const std::size_t size : {std::size_t{10}, std::size_t{1} << 20}) {
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        Captured messages;
        record::Console console(messages.get(), full, "UTF-8", std::nullopt);
        console.resultBytes(std::string(size, 'x'));
        console.result("一行");
        EXPECT_EQ(console.finish(0), 1) << size;
        EXPECT_EQ(console.finish(record::kExitBadArguments), record::kExitBadArguments);
        EXPECT_EQ(count(messages.text(), "无法写入标准输出：磁盘空间不足\n"), 2u)
            << messages.text();
        std::fclose(full);
    }
    Captured messages;
    Captured results;
    record::Console console(messages.get(), results.get(), "UTF-8", std::nullopt);
    console.result("一行");
    EXPECT_EQ(console.finish(0), 0);
    EXPECT_EQ(results.text(), "一行\n");
    EXPECT_EQ(messages.text(), "");
}

TEST_F(RecorderTest, ListsTheNamesInTheQuerysOrder) {
    record::Console console(messages.get(), results.get(), "UTF-8", std::nullopt);
    EXPECT_EQ(record::listProcesses(query, console), 0);
    EXPECT_EQ(results.text(), "a.exe\nb.exe\na.exe\n");
    query.failure = "Permission denied";
    EXPECT_EQ(record::listProcesses(query, console), 1);
    EXPECT_NE(messages.text().find("无法读取正在运行的进程：Permission denied"), std::string::npos);
}

// A saved recording is analysed as the end of a recording tells it: from its table, with pids,
// and from a record alone of one name, by place; a record whose rows cannot be split among its
// names is refused with the reason.
TEST_F(RecorderTest, AnalyzeTellsTheSummaryOfASavedRecordingOrWhyNot) {
    const auto analyze = [&](const std::string& file, const std::string& json, bool failOnGrowth) {
        record::Options options;
        options.mode = record::Mode::Analyze;
        options.analyzePath = file;
        options.summaryJsonPath = json;
        options.failOnGrowth = failOnGrowth;
        record::Console console(messages.get(), results.get(), "UTF-8", std::nullopt);
        return record::analyzeRecord(options, console, "UTF-8");
    };
    // Twelve rows of a growing a.exe and a steady b.exe with two instances, saved with its table.
    {
        monitor::RecordingSession session("");
        ASSERT_TRUE(session
                        .start({{"a.exe", "b.exe"},
                                {monitor::Metric::Memory},
                                30,
                                monitor::IntervalUnit::Seconds,
                                {}},
                               "UTF-8", dir / "r.csv")
                        .started());
        query.table = {{7, "a.exe", 1 << 20, 1 << 20, 1, 1},
                       {8, "b.exe", 1 << 20, 1 << 20, 1, 2},
                       {9, "b.exe", 2 << 20, 2 << 20, 1, 3}};
        for (int i = 0; i < 12; ++i) {
            query.table[0].figures[monitor::Metric::Memory] += 8 << 20;
            session.tick(monitor::IntervalUnit::Seconds, query);
        }
        ASSERT_TRUE(session.save(dir / "r.csv").whole());
    }
    EXPECT_EQ(analyze(dir / "r.csv", dir / "s.json", true), record::kExitGrowing);
    EXPECT_NE(messages.text().find("各实例分列的表格“r.instances.csv”"), std::string::npos)
        << messages.text();
    EXPECT_NE(messages.text().find("a.exe pid 7 内存使用：首 9.0 MiB"), std::string::npos)
        << messages.text();
    EXPECT_NE(messages.text().find("持续增长"), std::string::npos);
    EXPECT_NE(messages.text().find("b.exe pid 9 内存使用：首 2.0 MiB，最小 2.0 MiB"),
              std::string::npos)
        << messages.text();
    const std::string json = readAll(dir / "s.json");
    EXPECT_NE(json.find("\"name\": \"b.exe\", \"pid\": 8, \"start_time\": null"), std::string::npos)
        << json;
    EXPECT_EQ(analyze(dir / "r.instances.csv", "", false), record::kExitSaved);

    // The record alone: two names, three instances, which the rows do not split.
    std::filesystem::remove(dir / "r.instances.csv");
    EXPECT_EQ(analyze(dir / "r.csv", "", false), record::kExitSaveFailed);
    EXPECT_NE(messages.text().find("记录了 2 个进程名，而第 2 行有 3 组数值"), std::string::npos)
        << messages.text();
    // One name alone is split by place.
    ASSERT_TRUE(testing_support::writeFile(dir / "one.csv", "时间,w(线程计数),\r5,3,\r10,3,\r"));
    EXPECT_EQ(analyze(dir / "one.csv", "", false), record::kExitSaved);
    EXPECT_NE(messages.text().find("w #1 线程计数：首 3"), std::string::npos) << messages.text();
    EXPECT_EQ(analyze(dir / "missing.csv", "", false), record::kExitSaveFailed);
    EXPECT_NE(messages.text().find("文件不存在"), std::string::npos) << messages.text();
}

// A recording that ended without a save, as a killed program leaves it.
void leaveDeadJournal(const std::string& folder, const std::string& recordPath, FakeQuery& query,
                      int ticks) {
    monitor::RecordingSession session(folder);
    session.start({{"a.exe"}, {monitor::Metric::Threads}, 5, monitor::IntervalUnit::Seconds, {}},
                  "UTF-8", recordPath);
    for (int i = 0; i < ticks; ++i) session.tick(monitor::IntervalUnit::Seconds, query);
}

TEST_F(RecorderTest, RecoverListsDeadRecordingsAndSaveWritesThemBack) {
    leaveDeadJournal(journals(), dir / "r.csv", query, 2);
    record::Console console(messages.get(), results.get(), "UTF-8", std::nullopt);
    EXPECT_EQ(record::recoverRecords(journals(), false, console), 0);
    EXPECT_NE(results.text().find("  2 行  " + dir / "r.csv" + "\n"), std::string::npos)
        << results.text();
    EXPECT_FALSE(std::filesystem::exists(dir / "r.csv"));
    EXPECT_EQ(journalNames().size(), 1u);

    EXPECT_EQ(record::recoverRecords(journals(), true, console), 0);
    EXPECT_EQ(readAll(dir / "r.csv"), "时间,a.exe(线程计数),\r5,7,5,\r10,7,5,\r");
    EXPECT_TRUE(journalNames().empty());
    EXPECT_EQ(record::recoverRecords(journals(), true, console), 0);
    EXPECT_NE(messages.text().find("没有未保存的记录"), std::string::npos) << messages.text();
}

// Killed after 3 rows, then a new recording saved 6 rows to the same file: --recover --save
// keeps the 6, writes the 3 beside them and says where. One killed before its first row offers
// nothing and goes with a word.
TEST_F(RecorderTest, RecoverSaveNeverWritesOverANewerRecord) {
    leaveDeadJournal(journals(), dir / "r.csv", query, 3);
    leaveDeadJournal(journals(), dir / "r.csv", query, 0);
    {
        monitor::RecordingSession newer(journals());
        newer.start({{"a.exe"}, {monitor::Metric::Threads}, 5, monitor::IntervalUnit::Seconds, {}},
                    "UTF-8", dir / "r.csv");
        for (int i = 0; i < 6; ++i) newer.tick(monitor::IntervalUnit::Seconds, query);
        ASSERT_TRUE(newer.save(dir / "r.csv").ok);
    }
    const std::string six = readAll(dir / "r.csv");
    record::Console console(messages.get(), results.get(), "UTF-8", std::nullopt);
    EXPECT_EQ(record::recoverRecords(journals(), false, console), 0);
    EXPECT_NE(messages.text().find("不会被覆盖；将另存为“" + dir.path() + "/r-recovered-"),
              std::string::npos)
        << messages.text();
    EXPECT_EQ(journalNames().size(), 2u) << "listing removes nothing";

    EXPECT_EQ(record::recoverRecords(journals(), true, console), 0);
    EXPECT_EQ(readAll(dir / "r.csv"), six);
    std::vector<std::string> recovered;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("r-recovered-") &&
            !e.path().filename().string().ends_with(".instances.csv"))
            recovered.push_back(e.path().string());
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(count(readAll(recovered[0]), "\r"), 4u);
    EXPECT_NE(messages.text().find("已保存 3 行到“" + recovered[0] + "”"), std::string::npos)
        << messages.text();
    EXPECT_NE(messages.text().find("没有数据行，没有可保存的内容；它的恢复文件已删除"),
              std::string::npos)
        << messages.text();
    EXPECT_TRUE(journalNames().empty());
}

TEST_F(RecorderTest, ARecoveryThatCannotBeSavedKeepsItsJournal) {
    leaveDeadJournal(journals(), dir / "gone/r.csv", query, 1);
    leaveDeadJournal(journals(), dir / "r.csv", query, 1);
    record::Console console(messages.get(), results.get(), "UTF-8", std::nullopt);
    EXPECT_EQ(record::recoverRecords(journals(), true, console), 1);
    EXPECT_NE(messages.text().find("无法保存记录文件“" + dir / "gone/r.csv" + "”"),
              std::string::npos)
        << messages.text();
    EXPECT_EQ(readAll(dir / "r.csv"), "时间,a.exe(线程计数),\r5,7,5,\r");
    EXPECT_EQ(journalNames().size(), 1u);
}

}  // namespace
