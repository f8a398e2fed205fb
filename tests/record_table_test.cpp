#include "monitor/record_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "monitor/journal.h"
#include "monitor/record_reader.h"
#include "monitor/record_text.h"
#include "monitor/recording.h"
#include "tests/fake_process_query.h"

namespace {

using monitor::InstanceFigures;
using monitor::Metric;
using monitor::ReadTable;
using monitor::RecordName;
using monitor::Row;
using monitor::TableRecording;

constexpr std::int64_t kStart = 1766656800;  // 2026-12-25T10:00:00Z
const std::vector<Metric> kAll{Metric::Memory, Metric::PeakMemory, Metric::Threads};

InstanceFigures instance(int pid, std::uint64_t start, std::uint64_t kib, std::uint64_t threads) {
    InstanceFigures f{pid, start, {}};
    f.figures[Metric::Memory] = kib * 1024;
    f.figures[Metric::PeakMemory] = kib * 2048;
    f.figures[Metric::Threads] = threads;
    return f;
}

std::vector<RecordName> names(const std::vector<std::string>& labels,
                              const std::vector<Metric>& metrics) {
    std::vector<RecordName> out;
    for (const std::string& label : labels)
        out.push_back({label, {metrics.begin(), metrics.end()}});
    return out;
}

TableRecording recording(std::vector<RecordName> chosen, const std::vector<Row>& rows) {
    TableRecording table;
    table.names = std::move(chosen);
    table.startedAt = kStart;
    table.rows = [rows](const std::function<void(const Row&)>& onRow) {
        for (const Row& row : rows) onRow(row);
    };
    return table;
}

// Instances of two names that end, start and come back under a pid used before: the rows the
// recording found.
std::vector<Row> churningRows() {
    return {
        {5, {{instance(11, 1, 300, 7)}, {instance(21, 1, 20, 3), instance(22, 2, 45, 5)}}},
        {10, {{instance(11, 1, 301, 7)}, {instance(22, 2, 46, 5)}}},
        {15, {{}, {instance(22, 2, 47, 6), instance(21, 9, 1.5, 1)}}},
    };
}

std::string text(const std::string& bytes) {
    return bytes;
}

std::string clock(int elapsed) {
    return monitor::clockTimeAt(static_cast<std::time_t>(kStart + elapsed));
}

// The table's bytes, whole: the mark, the headings, a column per instance and metric, empty
// cells where an instance did not run, a pid that came back told apart, CR LF, no last comma.
TEST(TableText, PutsEveryInstanceInItsOwnColumns) {
    const std::string table = monitor::tableText(
        recording(names({"a.exe", "b.exe"}, {Metric::Memory, Metric::Threads}), churningRows()));
    EXPECT_EQ(text(table),
              "\xEF\xBB\xBF经过秒数,时刻,a.exe [11] 内存使用 (KiB),a.exe [11] 线程计数,"
              "b.exe [21] 内存使用 (KiB),b.exe [21] 线程计数,b.exe [22] 内存使用 (KiB),"
              "b.exe [22] 线程计数,b.exe [21 #2] 内存使用 (KiB),b.exe [21 #2] 线程计数\r\n"
              "5," +
                  clock(5) +
                  ",300,7,20,3,45,5,,\r\n"
                  "10," +
                  clock(10) +
                  ",301,7,,,46,5,,\r\n"
                  "15," +
                  clock(15) + ",,,,,47,6,1,1\r\n");
}

// Names are quoted as RFC 4180 says; a name chosen twice has its columns once.
TEST(TableText, QuotesNamesAndWritesANameChosenTwiceOnce) {
    const std::vector<Row> rows{
        {5, {{instance(7, 1, 10, 1)}, {instance(8, 1, 20, 2)}, {instance(7, 1, 10, 1)}}}};
    const std::string table = monitor::tableText(
        recording(names({"x,\"y\"", "two\nlines", "x,\"y\""}, {Metric::Threads}), rows));
    EXPECT_EQ(
        table,
        "\xEF\xBB\xBF经过秒数,时刻,\"x,\"\"y\"\" [7] 线程计数\",\"two\nlines [8] 线程计数\"\r\n"
        "5," +
            clock(5) + ",1,2\r\n");
}

// What is written reads back as it was found: the names, every instance by its pid (a pid that
// came back as a new instance by its number), the figures exact, the time of Start.
TEST(ReadTable, GivesBackTheRowsItWasWrittenFrom) {
    const std::vector<Row> rows = churningRows();
    const ReadTable read =
        monitor::readTable(monitor::tableText(recording(names({"a.exe", "b.exe"}, kAll), rows)));
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.layout, monitor::TableLayout::Wide);
    ASSERT_EQ(read.names.size(), 2u);
    EXPECT_EQ(read.names[1].name, "b.exe");
    EXPECT_EQ(read.names[1].metrics,
              (std::vector<std::optional<Metric>>{kAll.begin(), kAll.end()}));
    ASSERT_TRUE(read.startedAt);
    EXPECT_EQ(*read.startedAt, kStart);
    ASSERT_EQ(read.rows.size(), rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(read.rows[r].elapsedSeconds, rows[r].elapsedSeconds);
        for (std::size_t n = 0; n < 2; ++n) {
            // Read back in the order of the columns, which is the order first found.
            std::vector<InstanceFigures> want = rows[r].names[n];
            std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
                return std::pair(a.startTime > 2, a.pid) < std::pair(b.startTime > 2, b.pid);
            });
            ASSERT_EQ(read.rows[r].names[n].size(), want.size()) << "row " << r;
            for (std::size_t k = 0; k < want.size(); ++k) {
                const InstanceFigures& got = read.rows[r].names[n][k];
                EXPECT_EQ(got.pid, want[k].pid);
                EXPECT_EQ(got.startTime, want[k].startTime == 9 ? 2u : 1u);
                EXPECT_EQ(got.figures, want[k].figures) << "row " << r << " pid " << got.pid;
            }
        }
    }
    EXPECT_EQ(read.lastRow.elapsedSeconds, 15);
}

// Instances that come and go by the thousand would make more columns than a spreadsheet opens:
// the table is written long, one line per running instance and row, and reads back the same.
TEST(TableText, PastTheColumnsASpreadsheetOpensItIsWrittenLong) {
    constexpr int kInstances = 5500;  // three metrics each: past 16384 columns
    std::vector<Row> rows;
    for (int r = 0; r < 3; ++r) {
        Row row{5 * (r + 1), {{}}};
        for (int k = 0; k < kInstances; ++k)
            if ((k + r) % 3 != 0) row.names[0].push_back(instance(1000 + k, 1, 100 + k, 1 + r));
        rows.push_back(row);
    }
    const std::string table = monitor::tableText(recording(names({"w"}, kAll), rows));
    const std::string heading =
        "\xEF\xBB\xBF经过秒数,时刻,进程,PID,内存使用 (KiB),内存高峰 (KiB),线程计数\r\n";
    ASSERT_EQ(table.substr(0, heading.size()), heading);
    EXPECT_NE(table.find("\r\n5," + clock(5) + ",w,1001,101,202,1\r\n"), std::string::npos);
    const ReadTable read = monitor::readTable(table);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.layout, monitor::TableLayout::Long);
    ASSERT_EQ(read.rows.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
        ASSERT_EQ(read.rows[r].names[0].size(), rows[r].names[0].size());
        EXPECT_EQ(read.rows[r].names[0].back().pid, rows[r].names[0].back().pid);
        EXPECT_EQ(read.rows[r].names[0].back().figures, rows[r].names[0].back().figures);
    }
    EXPECT_EQ(monitor::tableLayout(16382), monitor::TableLayout::Wide);
    EXPECT_EQ(monitor::tableLayout(16383), monitor::TableLayout::Long);
}

// A long recording's table is written in parts on the cores: its bytes are those of the one
// pass, whatever row an instance starts or ends in, a part's first row included.
TEST(TableText, WrittenInPartsItIsTheSameTable) {
    testing_support::FakeQuery query;
    query.add("w", 100, 1);
    query.add("w", 200, 2);
    monitor::Recording recording;
    ASSERT_TRUE(recording.start({{"w", "w"}, kAll, 1, monitor::IntervalUnit::Seconds, {}}, "UTF-8")
                    .started());
    constexpr std::size_t kRows = 20000;
    for (std::size_t r = 0; r < kRows; ++r) {
        if (r == 4096) query.table.push_back({900, "w", 5 << 20, 6 << 20, 3, 9000});
        if (r == 12345) query.table.erase(query.table.begin());
        query.table.back().figures[Metric::Memory] += 1024 * (r % 7);
        recording.tick(monitor::IntervalUnit::Seconds, query);
    }
    std::string error;
    TableRecording once;
    once.names = monitor::readRecordHeader(recording.record().text(), "UTF-8", error).value();
    once.startedAt = recording.startedAt();
    once.rows = [&](const std::function<void(const Row&)>& onRow) { recording.forEachRow(onRow); };
    TableRecording inParts = once;
    inParts.rowCount = recording.record().rowCount();
    inParts.rowsIn = [&](std::size_t first, std::size_t end,
                         const std::function<void(const Row&)>& onRow) {
        recording.forEachRow(first, end, onRow);
    };
    inParts.layouts = [&](const std::function<void(const Row&)>& onRow) {
        recording.forEachLayout(onRow);
    };
    const std::string whole = monitor::tableText(once);
    EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), long(kRows + 1));
    // Compared whole and without printing a megabyte: the clock cells are made on several
    // threads at once, and the first row that differs is what tells why.
    const std::string parted = monitor::tableText(inParts);
    const auto differs = std::mismatch(whole.begin(), whole.end(), parted.begin(), parted.end());
    EXPECT_TRUE(parted == whole) << "from byte " << (differs.first - whole.begin()) << ": "
                                 << std::string(differs.first,
                                                std::min(differs.first + 80, whole.end()))
                                 << " | "
                                 << std::string(differs.second,
                                                std::min(differs.second + 80, parted.end()));
    // A part of the rows is the same rows.
    std::vector<int> seconds;
    recording.forEachRow(12344, 12347, [&](const Row& row) {
        seconds.push_back(row.elapsedSeconds);
        EXPECT_EQ(row.names[0].size(), row.elapsedSeconds <= 12345 ? 3u : 2u) << row.elapsedSeconds;
    });
    EXPECT_EQ(seconds, (std::vector<int>{12345, 12346, 12347}));
}

TEST(TablePath, IsDerivedFromTheRecordsName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/test.csv", "/tmp/test.instances.csv"},
        {"/tmp/TEST.CSV", "/tmp/TEST.instances.csv"},
        {"/tmp/log.txt", "/tmp/log.txt.instances.csv"},
        {"/tmp/record", "/tmp/record.instances.csv"},
        {"/tmp/.csv", "/tmp/.csv.instances.csv"},
        {"C:\\data\\r.csv", "C:\\data\\r.instances.csv"},
    };
    for (const auto& [record, table] : cases) EXPECT_EQ(monitor::tablePathFor(record), table);
}

struct BadTable {
    const char* name;
    std::string rows;  // after a header of one instance with two metrics
    std::string errorPart;
};

// A table is read only in the form it is written; anything else is refused with its line.
TEST(ReadTable, RefusesWhatTheWriterDoesNotWrite) {
    const std::string header = "\xEF\xBB\xBF经过秒数,时刻,a [1] 内存使用 (KiB),a [1] 线程计数\r\n";
    const BadTable cases[] = {
        {"HalfAnInstance", "5,2026-12-25T10:00:05+00:00,300,\r\n", "有的空着"},
        {"Word", "5,2026-12-25T10:00:05+00:00,abc,1\r\n", "第 3 格“abc”"},
        {"NegativeCount", "5,2026-12-25T10:00:05+00:00,1,-1\r\n", "第 4 格“-1”"},
        {"HalfAThread", "5,2026-12-25T10:00:05+00:00,1,1.5\r\n", "第 4 格“1.5”"},
        {"TooManyCells", "5,2026-12-25T10:00:05+00:00,1,1,1\r\n", "格数"},
        {"TooFewCells", "5,2026-12-25T10:00:05+00:00,1\r\n", "格数"},
        {"NoSeconds", "x,2026-12-25T10:00:05+00:00,1,1\r\n", "第 1 格"},
        {"NoTime", "5,not-a-time,1,1\r\n", "第 2 列（时刻）“not-a-time”不是时刻"},
        {"NoOffset", "5,2026-12-25T10:00:05,1,1\r\n", "第 2 列（时刻）“2026-12-25T10:00:05”"},
    };
    for (const BadTable& c : cases) {
        const ReadTable read = monitor::readTable(header + c.rows);
        EXPECT_FALSE(read.ok) << c.name;
        EXPECT_NE(read.error.find(c.errorPart), std::string::npos) << c.name << ": " << read.error;
        EXPECT_NE(read.error.find("第 2 行"), std::string::npos) << c.name << ": " << read.error;
    }
    for (const std::string& notATable : {std::string("经过秒数,时刻,a [1] 线程计数\r\n"),
                                         header.substr(0, 3) + "经过秒数,时刻,a 线程计数\r\n",
                                         header.substr(0, 3) + "经过秒数,时刻,a [x] 线程计数\r\n",
                                         std::string("时间,a(内存使用),\r5,1,\r")}) {
        const ReadTable read = monitor::readTable(notATable);
        EXPECT_FALSE(read.ok) << notATable;
        EXPECT_NE(read.error.find("这不是表格文件"), std::string::npos) << read.error;
    }
}

// The first row's clock, which the time of Start comes from, is checked in both layouts.
TEST(ReadTable, RefusesAClockCellThatIsNoTime) {
    const std::string wide =
        "\xEF\xBB\xBF经过秒数,时刻,a [1] 线程计数\r\n"
        "0,2026-12-25T10:00:65+00:00,1\r\n";
    const std::string longForm =
        "\xEF\xBB\xBF经过秒数,时刻,进程,PID,线程计数\r\n"
        "0,2026-12-25T10:00:65+00:00,a,1,1\r\n";
    for (const std::string& table : {wide, longForm}) {
        const ReadTable read = monitor::readTable(table);
        EXPECT_FALSE(read.ok);
        EXPECT_NE(
            read.error.find("表格文件的第 2 行第 2 列（时刻）“2026-12-25T10:00:65+00:00”不是时刻"),
            std::string::npos)
            << read.error;
    }
}

// Past the bound of instances a table is refused by their count, the wide one before its rows
// are read, the long one at the line of the first instance too many; at the bound it is read.
TEST(ReadTable, RefusesMoreInstancesThanTheBound) {
    const std::string wide =
        "\xEF\xBB\xBF经过秒数,时刻,a [1] 线程计数,a [2] 线程计数,"
        "b [1] 线程计数\r\n0,2026-12-25T10:00:00+00:00,1,1,1\r\n";
    const std::string longForm =
        "\xEF\xBB\xBF经过秒数,时刻,进程,PID,线程计数\r\n"
        "0,2026-12-25T10:00:00+00:00,a,1,1\r\n"
        "0,2026-12-25T10:00:00+00:00,b,1,1\r\n"
        "5,2026-12-25T10:00:05+00:00,a,1,1\r\n"
        "5,2026-12-25T10:00:05+00:00,a,2,1\r\n";
    for (const std::string& table : {wide, longForm}) {
        monitor::ReadLimits limits;
        limits.mostInstances = 3;
        EXPECT_TRUE(monitor::readTable(table, nullptr, limits).ok) << table;
        limits.mostInstances = 2;
        const ReadTable read = monitor::readTable(table, nullptr, limits);
        EXPECT_FALSE(read.ok);
        EXPECT_NE(read.error.find("表格里的实例超过 2 个，读不下"), std::string::npos)
            << read.error;
    }
}

// A table is matched with a record by the record's header and last row: the table of the same
// recording matches, one left by another recording does not.
TEST(TableMatchesRecord, OnlyTheTableOfTheSameRecording) {
    monitor::RecordText record;
    record.startRecord({"a.exe", "b.exe", "a.exe"}, kAll);
    std::vector<Row> rows = churningRows();
    for (Row& row : rows) row.names.push_back(row.names[0]);
    for (const Row& row : rows) record.appendRow(row, kAll);
    const std::string& bytes = record.text();
    const std::string head = bytes.substr(0, record.headerSize());
    const std::string tail = bytes.substr(record.headerSize());
    const std::optional<monitor::RecordTail> ends = monitor::recordTail(head, tail, "UTF-8");
    ASSERT_TRUE(ends);
    ASSERT_TRUE(ends->hasRow);
    EXPECT_EQ(ends->elapsedSeconds, 15);

    const auto tableOf = [&](const std::vector<Row>& of) {
        return monitor::readTable(
            monitor::tableText(recording(names({"a.exe", "b.exe", "a.exe"}, kAll), of)));
    };
    EXPECT_TRUE(monitor::tableMatchesRecord(tableOf(rows), *ends));
    std::vector<Row> other = rows;
    other.back().names[1][0].figures[Metric::Threads] += 1;
    EXPECT_FALSE(monitor::tableMatchesRecord(tableOf(other), *ends));
    other = rows;
    other.pop_back();
    EXPECT_FALSE(monitor::tableMatchesRecord(tableOf(other), *ends));
    const ReadTable renamed = monitor::readTable(
        monitor::tableText(recording(names({"a.exe", "c.exe", "a.exe"}, kAll), rows)));
    EXPECT_FALSE(monitor::tableMatchesRecord(renamed, *ends));
    // The end of a big record holds only part of its first row: the last whole one counts.
    const std::optional<monitor::RecordTail> cut =
        monitor::recordTail(head, tail.substr(tail.size() / 2), "UTF-8");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->sums, ends->sums);
}

}  // namespace
