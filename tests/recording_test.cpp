/*
 * Drives a Recording through start, tick, stop and markSaved against a fake process query and
 * checks what it keeps. A successful start fixes names, metrics, interval and timer period and
 * begins a new record; a refused one leaves the running record as it was. Each tick moves the
 * elapsed time on by one period and, when a row is due, queries the processes, appends a line of
 * text and keeps the typed row. Alongside the text, a log notes which instances stood in the rows,
 * and forEachRow combines the two to rebuild them. No real timer runs, so the tests decide how
 * many periods pass.
 */
#include "monitor/recording.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/fake_process_query.h"
#include "tests/fixtures/window_request.h"

namespace {

using monitor::Recording;
using monitor::StartRefusal;
using monitor::StartRequest;

using testing_support::FakeQuery;

StartRequest request(std::string interval, std::string unit,
                     std::vector<std::string> metrics = {"线程计数"}) {
    return testing_support::windowRequest({"a.exe"}, metrics, interval, unit);
}

// The first cell of every data row, in order.
std::vector<int> rowTimes(const Recording& recording) {
    // Works from the finished text, so it sees what a saved record would hold. Lines end in a
    // carriage return, hence the explicit delimiter for getline.
    std::vector<int> times;
    std::istringstream rows(recording.record().text());
    std::string row;
    // The header has to be taken off first, since std::stoi would throw on its first cell.
    std::getline(rows, row, '\r');  // header
    while (std::getline(rows, row, '\r')) times.push_back(std::stoi(row.substr(0, row.find(','))));
    return times;
}

// Ticks `count` times with the unit box reading `unit`.
void tickTimes(Recording& recording, FakeQuery& query, int count, std::string_view unit) {
    // The unit goes in with each tick and not just at start, which lets a test change it in the
    // middle of a recording.
    for (int i = 0; i < count; ++i) recording.tick(testing_support::unitOf(unit), query);
}

class RecordingTest : public testing::Test {
  protected:
    // Memory is given in KiB and the second number is the thread count; the rows below show them
    // as 300 and 7.
    void SetUp() override { query.add("a.exe", 300, 7); }
    FakeQuery query;
    Recording recording;
};

TEST_F(RecordingTest, SecondsModeRecordsARowEveryTick) {
    ASSERT_TRUE(recording.start(request("5", "秒(<65)")).started());
    EXPECT_EQ(recording.timerPeriodMs(), 5000);
    tickTimes(recording, query, 3, "秒(<65)");
    EXPECT_EQ(recording.record().text(), "时间,a.exe(线程计数),\r5,7,\r10,7,\r15,7,\r");
    // One connection per recorded row; the fake counts them.
    EXPECT_EQ(query.connects, 3);
}

TEST_F(RecordingTest, SecondsModeUsesTheIntervalAsThePeriod) {
    // Spaces around the number are accepted: " 2 " gives a period of 2000 ms.
    ASSERT_TRUE(recording.start(request(" 2 ", "秒(<65)")).started());
    EXPECT_EQ(recording.timerPeriodMs(), 2000);
    tickTimes(recording, query, 3, "秒(<65)");
    EXPECT_EQ(rowTimes(recording), (std::vector<int>{2, 4, 6}));
}

// The timer stays at 5 seconds and most ticks pass without a row. With interval 1 a row falls on
// each 12th tick, at 60, 120 and 180 seconds. Interval 0 is due at once, so each tick records, and
// 1.5 behaves as 2.
TEST_F(RecordingTest, MinuteModeRecordsOnlyWhenEachMinuteIsDue) {
    struct Case {
        const char* interval;
        std::vector<int> times;
    };
    for (const Case& c : {Case{"1", {60, 120, 180}}, Case{"2", {120, 240, 360}},
                          Case{"0", {5, 10, 15}}, Case{"1.5", {120, 240, 360}}}) {
        Recording r;
        ASSERT_TRUE(r.start(request(c.interval, "分")).started());
        EXPECT_EQ(r.timerPeriodMs(), 5000) << c.interval;
        int rows = 0;
        // tick returns whether it recorded a row, which counts as 0 or 1 here. The limit of 1000
        // ticks ends the loop if rows stop coming.
        for (int tick = 0; rows < 3 && tick < 1000; ++tick)
            rows += r.tick(monitor::IntervalUnit::Minutes, query);
        EXPECT_EQ(rowTimes(r), c.times) << "interval " << c.interval;
    }
}

// 2147483647 minutes times 60 does not fit in a 32-bit int; a wrapped product could make a row due
// far too early.
TEST_F(RecordingTest, MinuteModeWithAHugeIntervalDoesNotOverflow) {
    ASSERT_TRUE(recording.start(request("2147483647", "分")).started());
    tickTimes(recording, query, 100, "分");
    EXPECT_TRUE(rowTimes(recording).empty());
    // A tick that is not due does not connect to the query at all.
    EXPECT_EQ(query.connects, 0);
}

TEST_F(RecordingTest, OtherUnitTextRecordsEveryFiveSecondsWhateverTheInterval) {
    // 500 would be refused as seconds, but this unit is neither seconds nor minutes, so the number
    // sets neither the period nor the due times.
    ASSERT_TRUE(recording.start(request("500", "小时")).started());
    EXPECT_EQ(recording.timerPeriodMs(), 5000);
    tickTimes(recording, query, 3, "小时");
    EXPECT_EQ(rowTimes(recording), (std::vector<int>{5, 10, 15}));
}

TEST_F(RecordingTest, SwitchingToMinutesKeepsThePeriodAndAppliesTheMinuteRule) {
    ASSERT_TRUE(recording.start(request("30", "秒(<65)")).started());
    tickTimes(recording, query, 2, "秒(<65)");  // rows at 30, 60
    // The minute rule with N = 30 now wants 30 minutes; the 30 s period stays.
    tickTimes(recording, query, 60, "分");
    // The switch comes at 60 seconds. Sixty more ticks of 30 seconds reach 1860, and 30 minutes,
    // or 1800 seconds, are passed once on the way.
    EXPECT_EQ(rowTimes(recording), (std::vector<int>{30, 60, 1800}));
    EXPECT_EQ(recording.timerPeriodMs(), 30000);
}

TEST_F(RecordingTest, ASecondStartBeginsAgainFromTheFirstMinute) {
    ASSERT_TRUE(recording.start(request("1", "分")).started());
    tickTimes(recording, query, 30, "分");  // 150 s: rows at 60 and 120
    ASSERT_EQ(rowTimes(recording).size(), 2u);
    ASSERT_TRUE(recording.start(request("1", "分")).started());
    EXPECT_EQ(recording.elapsedSeconds(), 0);
    // The minute counter has to go back together with the elapsed time. After rows at 60 and 120
    // the next one was due at 180, and a counter carried over would hold back the first row of the
    // new record.
    EXPECT_EQ(recording.minuteStep(), 1);
    // Eleven ticks make 55 seconds, one short of the first minute; the twelfth brings the row.
    tickTimes(recording, query, 11, "分");
    EXPECT_TRUE(rowTimes(recording).empty());
    recording.tick(monitor::IntervalUnit::Minutes, query);
    EXPECT_EQ(rowTimes(recording), (std::vector<int>{60}));
}

TEST_F(RecordingTest, CapturesNamesAndMetricsAtStart) {
    query.add("b.exe", 20, 3);
    query.add("b.exe", 45, 5);
    // gone.exe has no instance: it keeps its header cells but adds nothing to the row, so the
    // figures of b.exe follow directly on those of a.exe.
    StartRequest r = testing_support::windowRequest({"a.exe", "gone.exe", "b.exe"},
                                                    {"内存使用", "线程计数"}, "5", "秒(<65)");
    ASSERT_TRUE(recording.start(r).started());
    recording.tick(monitor::IntervalUnit::Seconds, query);
    EXPECT_EQ(recording.record().text(),
              "时间,a.exe(内存使用),a.exe(线程计数),gone.exe(内存使用),gone.exe(线程计数),"
              "b.exe(内存使用),b.exe(线程计数),\r5,300,7,20,3,45,5,\r");
}

TEST_F(RecordingTest, TheHeaderShowsLabelsWhileQueriesUseTheNames) {
    query.add("caf\xe9", 8, 2);
    // The name holds a single byte 0xE9, which is not valid UTF-8 on its own, and the label holds
    // the same word as UTF-8. Looking up the label would find no process, while writing the name
    // would put a broken character into the header.
    StartRequest r =
        testing_support::windowRequest({"caf\xe9"}, {"线程计数"}, "5", "秒(<65)", {"caf\u00e9"});
    ASSERT_TRUE(recording.start(r).started());
    recording.tick(monitor::IntervalUnit::Seconds, query);
    EXPECT_EQ(recording.record().text(), "时间,caf\u00e9(线程计数),\r5,2,\r");
}

TEST_F(RecordingTest, AFailedConnectionStillRecordsTheTickAndGoesOn) {
    ASSERT_TRUE(recording.start(request("5", "秒(<65)")).started());
    // While failure is set the tick finds no instances, yet the time moves on and the line "5," is
    // written, so the next row is rightly at 10.
    query.failure = "Permission denied";
    recording.tick(monitor::IntervalUnit::Seconds, query);
    query.failure.clear();
    recording.tick(monitor::IntervalUnit::Seconds, query);
    EXPECT_EQ(recording.record().text(), "时间,a.exe(线程计数),\r5,\r10,7,\r");
}

TEST_F(RecordingTest, RefusedStartsChangeNothing) {
    struct Case {
        StartRequest request;
        StartRefusal refusal;
    };
    // Each request breaks one rule and is otherwise acceptable, so the expected refusal does not
    // depend on the order of the checks. 99999999999 has only digits but exceeds an int, and 0 and
    // 66 lie just outside the allowed 1 to 65 seconds.
    const Case cases[] = {
        {testing_support::windowRequest({}, {"线程计数"}, "5", "秒(<65)"), StartRefusal::NoProcess},
        {request("abc", "秒(<65)"), StartRefusal::NotWholeNumber},
        {request("", "分"), StartRefusal::NotWholeNumber},
        {request("99999999999", "分"), StartRefusal::NotWholeNumber},
        {request("0", "秒(<65)"), StartRefusal::SecondsOutOfRange},
        {request("-5", "秒(<65)"), StartRefusal::SecondsOutOfRange},
        {request("66", "秒(<65)"), StartRefusal::SecondsOutOfRange},
        {request("5", "秒(<65)", {}), StartRefusal::NoMetric},
    };
    // A recording with two rows is under way first, so that a refused start has something it could
    // damage.
    ASSERT_TRUE(recording.start(request("5", "秒(<65)")).started());
    tickTimes(recording, query, 2, "秒(<65)");
    const std::string before = recording.record().text();
    for (const Case& c : cases) {
        monitor::StartOutcome outcome = recording.start(c.request);
        // The interval is optional in the request; -1 stands in the failure message when the text
        // gave no number.
        EXPECT_EQ(outcome.refusal, c.refusal) << c.request.interval.value_or(-1);
        EXPECT_FALSE(monitor::startRefusalMessage(c.refusal).empty());
        EXPECT_EQ(recording.record().text(), before);
        EXPECT_EQ(recording.elapsedSeconds(), 10);
        EXPECT_EQ(recording.timerPeriodMs(), 5000);
        EXPECT_TRUE(recording.isRunning());
    }
    EXPECT_EQ(monitor::startRefusalMessage(StartRefusal::NoProcess), "请选择需要监视的进程");
    // The recording goes on from 10 seconds to 15, as if the refused starts had not happened.
    recording.tick(monitor::IntervalUnit::Seconds, query);
    EXPECT_EQ(rowTimes(recording), (std::vector<int>{5, 10, 15}));
}

TEST_F(RecordingTest, SecondsBoundsAreAccepted) {
    // Both ends of the range count as inside, and 64.5 is accepted although it is not whole.
    for (const char* n : {"1", "65", "64.5"}) {
        Recording r;
        EXPECT_TRUE(r.start(request(n, "秒(<65)")).started()) << n;
    }
}

TEST_F(RecordingTest, UnsavedUntilMarkedSavedAndAgainAfterTheNextStart) {
    EXPECT_FALSE(recording.hasUnsavedRecord());
    ASSERT_TRUE(recording.start(request("5", "秒(<65)")).started());
    // A started record counts as unsaved even before its first row, and stopping does not change
    // that.
    EXPECT_TRUE(recording.hasUnsavedRecord());
    recording.stop();
    EXPECT_FALSE(recording.isRunning());
    EXPECT_TRUE(recording.hasUnsavedRecord());
    recording.markSaved();
    EXPECT_FALSE(recording.hasUnsavedRecord());
    // Marking the record as saved clears the flag and leaves the text in place.
    EXPECT_EQ(recording.record().text(), "时间,a.exe(线程计数),\r");
    ASSERT_TRUE(recording.start(request("5", "秒(<65)")).started());
    EXPECT_TRUE(recording.hasUnsavedRecord());
}

// A tick yields a typed row: per chosen name in order, the instances with their pid, start time
// and figures; a name without instances has an empty group.
TEST(RecordingRowTest, ATickYieldsOneTypedRowPerChosenName) {
    FakeQuery query;
    // The two b.exe entries are added around a.exe, so the row has to be grouped by name. The fake
    // numbers pids from 100 in the order of adding, which makes b.exe 100 and 102.
    query.add("b.exe", 20, 3);
    query.add("a.exe", 300, 7);
    query.add("b.exe", 45, 5);
    Recording recording;
    ASSERT_TRUE(recording
                    .start(testing_support::windowRequest({"b.exe", "none", "a.exe"},
                                                          {"内存高峰", "线程计数"}, "5", "秒(<65)"))
                    .started());
    ASSERT_TRUE(recording.tick(monitor::IntervalUnit::Seconds, query));
    const monitor::Row& row = recording.lastRow();
    EXPECT_EQ(row.elapsedSeconds, 5);
    ASSERT_EQ(row.names.size(), 3u);
    ASSERT_EQ(row.names[0].size(), 2u);
    EXPECT_TRUE(row.names[1].empty());
    ASSERT_EQ(row.names[2].size(), 1u);
    EXPECT_EQ(row.names[0][0].pid, 100);
    EXPECT_EQ(row.names[0][0].startTime, 5000u);
    EXPECT_EQ(row.names[0][1].pid, 102);
    // The fake's peak is twice the memory: 45 KiB become 45 * 2048 bytes, written as 90 in the
    // text.
    EXPECT_EQ(row.names[0][1].figures[monitor::Metric::PeakMemory], 45u * 2048);
    EXPECT_EQ(row.names[2][0].figures[monitor::Metric::Threads], 7u);
    EXPECT_EQ(recording.metrics(), (std::vector<monitor::Metric>{monitor::Metric::PeakMemory,
                                                                 monitor::Metric::Threads}));
    EXPECT_EQ(recording.record().text(),
              "时间,b.exe(内存高峰),b.exe(线程计数),none(内存高峰),"
              "none(线程计数),a.exe(内存高峰),a.exe(线程计数),\r5,40,3,90,5,600,7,\r");
}

// The figures the record holds of a row, with the instance of each: what a rebuilt row must
// give back.
std::string figures(const monitor::Row& row, bool memory, bool peak, bool threads) {
    std::string out = std::to_string(row.elapsedSeconds) + ":";
    for (const auto& instances : row.names) {
        out += " [";
        for (const monitor::InstanceFigures& f : instances) {
            out += " " + std::to_string(f.pid) + "@" + std::to_string(f.startTime);
            if (memory) out += " m" + std::to_string(f.figures[monitor::Metric::Memory]);
            if (peak) out += " p" + std::to_string(f.figures[monitor::Metric::PeakMemory]);
            if (threads) out += " t" + std::to_string(f.figures[monitor::Metric::Threads]);
        }
        out += " ]";
    }
    return out;
}

std::vector<std::string> rebuilt(const Recording& recording, bool memory, bool peak, bool threads) {
    std::vector<std::string> rows;
    // Each row is turned into a string inside the callback, so nothing here relies on a row after
    // its call ends.
    recording.forEachRow(
        [&](const monitor::Row& row) { rows.push_back(figures(row, memory, peak, threads)); });
    return rows;
}

// Instances start, end, change order and fail to be read between ticks; every row comes back
// as its tick found it, from the record's bytes and the layout log.
TEST(RecordingLayoutTest, RowsComeBackAsTheTicksFoundThem) {
    FakeQuery query;
    query.add("a.exe", 300, 7);
    query.add("b.exe", 20, 3);
    query.add("b.exe", 45, 5);
    Recording recording;
    ASSERT_TRUE(
        recording
            .start(testing_support::windowRequest(
                {"b.exe", "a.exe", "b.exe"}, {"内存使用", "内存高峰", "线程计数"}, "1", "秒(<65)"))
            .started());
    // Snapshots of lastRow taken right after each tick; they are the reference for the rebuilt
    // rows. b.exe is chosen twice, so its instances appear in two groups of the same row.
    std::vector<std::string> ticked;
    auto tick = [&] {
        ASSERT_TRUE(recording.tick(monitor::IntervalUnit::Seconds, query));
        ticked.push_back(figures(recording.lastRow(), true, true, true));
    };
    tick();
    // 1536 bytes are written as 1.5, so this row also checks that a fraction in the text turns
    // back into the exact byte count.
    query.table[1].figures[monitor::Metric::Memory] =
        1536;  // a figure changes; the layout does not
    tick();
    query.add("b.exe", 60, 9);  // one starts
    tick();
    std::swap(query.table[1], query.table[2]);  // the query lists them in another order
    tick();
    query.failure = "Permission denied";
    tick();
    query.failure.clear();
    query.table.erase(query.table.begin());  // a.exe ends
    tick();
    // An instance is identified by pid and start time together, so this entry counts as a new one
    // although its pid is unchanged.
    query.table[0].startTime = 99;  // its pid taken by a new process
    tick();
    tick();

    EXPECT_EQ(rebuilt(recording, true, true, true), ticked);
    // Rows 0, 2, 3, 4, 5 and 6 differ from the row before; a figure alone logs nothing.
    std::vector<std::size_t> changed;
    for (const monitor::LayoutChange& c : recording.layoutChanges()) changed.push_back(c.row);
    // Row 4 is the failed query with empty groups, and row 5 is logged because the instances
    // return after it. Row 7 repeats row 6 and adds nothing.
    EXPECT_EQ(changed, (std::vector<std::size_t>{0, 2, 3, 4, 5, 6}));
    // Three at first, one that starts later and one that takes over a pid. Being chosen twice,
    // reordered or absent for a tick does not add an instance again.
    EXPECT_EQ(recording.instances().size(), 5u) << "each instance once, the new pid owner too";
}

TEST(RecordingLayoutTest, MetricsNotRecordedComeBackAsZero) {
    FakeQuery query;
    query.add("a.exe", 300, 7);
    Recording recording;
    ASSERT_TRUE(recording.start(request("5", "秒(<65)", {"线程计数"})).started());
    recording.tick(monitor::IntervalUnit::Seconds, query);
    // The text has no memory columns to read from, so those figures come back as 0, while pid and
    // start time still come from the log.
    EXPECT_EQ(rebuilt(recording, true, true, true),
              (std::vector<std::string>{"5: [ 100@5000 m0 p0 t7 ]"}));
}

// A day at one row a second of twenty steady instances: the log holds the first layout and the
// twenty instances, nothing per row.
TEST(RecordingLayoutTest, SteadyInstancesAddNothingPerRow) {
    FakeQuery query;
    for (int i = 0; i < 20; ++i) query.add("w", 100 + i, 2);
    Recording recording;
    ASSERT_TRUE(recording.start(testing_support::windowRequest({"w"}, {"内存使用"}, "1", "秒(<65)"))
                    .started());
    for (int i = 0; i < 3'600; ++i) {
        // One instance grows by 4 KiB per tick, in turn, so the figures keep changing while the
        // set and order of instances stay the same.
        query.table[static_cast<std::size_t>(i % 20)].figures[monitor::Metric::Memory] += 4096;
        recording.tick(monitor::IntervalUnit::Seconds, query);
    }
    ASSERT_EQ(recording.layoutChanges().size(), 1u);
    EXPECT_EQ(recording.layoutChanges()[0].names[0].size(), 20u);
    EXPECT_EQ(recording.instances().size(), 20u);
    std::size_t rows = 0;
    // The single logged layout has to serve all 3,600 rows, each with its twenty instances.
    recording.forEachRow([&](const monitor::Row& row) {
        ++rows;
        EXPECT_EQ(row.names[0].size(), 20u);
    });
    EXPECT_EQ(rows, 3'600u);
}

TEST(RecordingLayoutTest, AStartBeginsANewLog) {
    FakeQuery query;
    query.add("a.exe", 300, 7);
    Recording recording;
    ASSERT_TRUE(recording.start(request("5", "秒(<65)")).started());
    recording.tick(monitor::IntervalUnit::Seconds, query);
    recording.tick(monitor::IntervalUnit::Seconds, query);
    // With a different pid, anything left over from the first recording would show as 100 in the
    // rebuilt row or as a second known instance.
    query.table[0].pid = 555;
    ASSERT_TRUE(recording.start(request("5", "秒(<65)")).started());
    // After a start the record holds the header alone, so there is no row to visit, and the first
    // layout is logged by the next tick.
    EXPECT_TRUE(rebuilt(recording, false, false, true).empty());
    EXPECT_TRUE(recording.layoutChanges().empty());
    recording.tick(monitor::IntervalUnit::Seconds, query);
    EXPECT_EQ(rebuilt(recording, false, false, true),
              (std::vector<std::string>{"5: [ 555@5000 t7 ]"}));
    EXPECT_EQ(recording.instances().size(), 1u);
}

}  // namespace
