#include "monitor/record_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "monitor/record_text.h"
#include "system_texts.h"
#include "tests/fixtures/temp_folder.h"

namespace {

using monitor::InstanceFigures;
using monitor::Metric;
using monitor::ReadRecord;
using monitor::Row;
using testing_support::TempFolder;

// A read record as one line of text, so that a case states all of it at a glance: names with
// their metrics, then each row as "| time: name; name", each name's instances joined by ", " (or
// "-" for none), an instance as its memory KiB / peak KiB / threads.
std::string describe(const ReadRecord& r) {
    std::vector<std::string> parts;
    for (const monitor::RecordName& name : r.names) {
        std::string part = name.name + "(";
        for (std::size_t m = 0; m < name.metrics.size(); ++m) {
            if (m > 0) part += ",";
            part += name.metrics[m] ? std::string(monitor::metricLabel(*name.metrics[m])) : "?";
        }
        parts.push_back(part + ")");
    }
    for (const Row& row : r.rows) {
        std::string part = "| " + std::to_string(row.elapsedSeconds) + ":";
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            part += i == 0 ? " " : "; ";
            if (row.names[i].empty()) part += "-";
            for (std::size_t k = 0; k < row.names[i].size(); ++k) {
                const InstanceFigures& f = row.names[i][k];
                part += (k == 0 ? "" : ", ") +
                        std::to_string(f.figures[monitor::Metric::Memory] / 1024) + "/" +
                        std::to_string(f.figures[monitor::Metric::PeakMemory] / 1024) + "/" +
                        std::to_string(f.figures[monitor::Metric::Threads]);
            }
        }
        parts.push_back(part);
    }
    if (r.cut) parts.push_back("(cut)");
    if (!r.unsettled.empty()) parts.push_back("(unsettled)");
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : " ") + part;
    return out;
}

struct FileCase {
    const char* name;
    std::string bytes;
    std::string codeset;
    std::string expected;  // describe() of the result
};

const std::string kWorkedHeader =
    "时间,a.exe(内存使用),a.exe(线程计数),b.exe(内存使用),b.exe(线程计数),\r";

std::vector<FileCase> readableFiles() {
    return {
        // Three instances under two names: which name has two the row does not say, and
        // nothing is guessed.
        {"WorkedExample", kWorkedHeader + "10,300,7,20,3,45,5,\r", "UTF-8",
         "a.exe(内存使用,线程计数) b.exe(内存使用,线程计数) | 10: -; - (unsettled)"},
        {"OneInstanceOfEachNameOrNone", kWorkedHeader + "5,300,7,20,3,\r10,\r15,301,7,21,3,\r",
         "UTF-8",
         "a.exe(内存使用,线程计数) b.exe(内存使用,线程计数) | 5: 300/0/7; 20/0/3 | 10: -; - | "
         "15: 301/0/7; 21/0/3"},
        {"SeveralInstancesOfOneName",
         "时间,w(内存使用),w(内存高峰),w(线程计数),\r5,100,200,1,300,400,2,\r10,\r15,7,8,3,\r",
         "UTF-8", "w(内存使用,内存高峰,线程计数) | 5: 100/200/1, 300/400/2 | 10: - | 15: 7/8/3"},
        // A row that does not settle the split leaves the whole record unsplit, the rows
        // before it included.
        {"InstancesComeAndGoUnderTwoNames",
         kWorkedHeader + "5,1,1,2,2,\r10,1,1,2,2,3,3,4,4,\r15,\r20,1,1,2,2,\r", "UTF-8",
         "a.exe(内存使用,线程计数) b.exe(内存使用,线程计数) | 5: 1/0/1; 2/0/2 | 10: -; - | 15: "
         "-; - | 20: -; - (unsettled)"},
        {"QuotedNamesWithCommaQuoteAndCarriageReturn",
         "时间,\"x,y(1)(内存使用)\",\"say \"\"hi\"\"(内存使用)\",\"two\rlines(内存使用)\",\r"
         "5,1,2,3,\r",
         "UTF-8",
         "x,y(1)(内存使用) say \"hi\"(内存使用) two\rlines(内存使用) | 5: 1/0/0; 2/0/0; 3/0/0"},
        {"GbkHeader",
         "\xca\xb1\xbc\xe4,\xbd\xf8\xb3\xcc(\xc4\xda\xb4\xe6\xca\xb9\xd3\xc3),\r5,1.5,\r",
         testing_support::kGbk, "进程(内存使用) | 5: 1/0/0"},
        // One name chosen twice finds the same instances twice.
        {"TheSameNameChosenTwice",
         "时间,a(内存使用),a(线程计数),a(内存使用),a(线程计数),\r5,1,2,3,4,1,2,3,4,\r", "UTF-8",
         "a(内存使用,线程计数) a(内存使用,线程计数) | 5: 1/0/2, 3/0/4; 1/0/2, 3/0/4"},
        {"AMetricLabelThatNamesNoneGivesNoCells", "时间,a(CPU),a(线程计数),\r5,9,\r", "UTF-8",
         "a(?,线程计数) | 5: 0/0/9"},
        {"HeaderAlone", kWorkedHeader, "UTF-8",
         "a.exe(内存使用,线程计数) b.exe(内存使用,线程计数)"},
        {"NoMetricChecked", "时间,\r5,\r10,\r", "UTF-8", "| 5: | 10:"},
        {"CutInTheMiddleOfARow", "时间,a(内存使用),\r5,300,\r10,30", "UTF-8",
         "a(内存使用) | 5: 300/0/0 (cut)"},
        {"LineFeedsAfterTheRowEnds", "时间,a(内存使用),\r\n5,300,\r\n10,301,\r\n", "UTF-8",
         "a(内存使用) | 5: 300/0/0 | 10: 301/0/0"},
    };
}

class ReadableRecord : public testing::TestWithParam<FileCase> {};

TEST_P(ReadableRecord, GivesNamesMetricsAndRows) {
    const FileCase& c = GetParam();
    const ReadRecord r = monitor::readRecord(c.bytes, c.codeset);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(describe(r), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadableRecord, testing::ValuesIn(readableFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    std::string bytes;
    std::string errorPart;
};

std::vector<BadCase> badFiles() {
    return {
        {"Empty", "", "文件是空的"},
        {"PlainText", "hello world\n", "没有以回车结尾的标题行"},
        {"Png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "不是以“时间,”开头"},
        {"OtherCsv", "name,value,\r1,2,\r", "不是以“时间,”开头"},
        {"CutInsideTheHeader", "时间,a.exe(内存", "没有以回车结尾的标题行"},
        {"HeaderCellWithoutMetric", "时间,a.exe,\r", "第 2 格“a.exe”"},
        {"UnclosedQuote", "时间,\"a(内存使用),\r", "没有以回车结尾的标题行"},
        {"WordInADataRow", "时间,a(内存使用),\r5,300,\r10,abc,\r", "第 3 行"},
        {"DataRowWithoutItsLastComma", "时间,a(内存使用),\r5,300\r", "第 2 行"},
        {"HalfAnInstance", kWorkedHeader + "5,300,7,20,\r", "第 2 行的数值个数"},
        {"ValuesWithoutAnyMetric", "时间,\r5,300,\r", "第 2 行的数值个数"},
        // A label that names no metric leaves its cells untold: it is named, not the row.
        {"UnknownMetric", "时间,p(bogus),\r5,3,\r", "标题行的第 2 格“p(bogus)”里的“bogus”不是指标"},
        {"UnknownMetricBesideKnownOnes", "时间,p(内存使用),p(线程计数),q(bogus),\r5,3,4,5,\r",
         "标题行的第 4 格“q(bogus)”里的“bogus”不是指标"},
        // Cells no tick writes: the writer puts plain decimals of 64-bit byte counts in KiB and
        // whole 32-bit thread counts, never a sign, an exponent, a hex prefix or a bare point.
        {"NotANumber", "时间,a(内存使用),\r5,300,\r10,nan,\r", "第 3 行第 2 格“nan”"},
        {"Infinity", "时间,a(内存使用),\r5,inf,\r", "第 2 行第 2 格“inf”"},
        {"NegativeMemory", "时间,a(内存使用),\r5,-300,\r", "第 2 行第 2 格“-300”"},
        {"NegativeTime", "时间,a(内存使用),\r-5,300,\r", "第 2 行第 1 格“-5”"},
        {"ExponentForm", "时间,a(内存使用),\r5,1e23,\r", "第 2 行第 2 格“1e23”"},
        {"CapitalExponent", "时间,a(内存使用),\r5,3E2,\r", "第 2 行第 2 格“3E2”"},
        {"HexPrefix", "时间,a(内存使用),\r5,0x10,\r", "第 2 行第 2 格“0x10”"},
        {"BarePoint", "时间,a(内存使用),\r5,.5,\r", "第 2 行第 2 格“.5”"},
        {"PointWithoutFraction", "时间,a(内存使用),\r5,5.,\r", "第 2 行第 2 格“5.”"},
        {"MoreKibThanA64BitByteCount", "时间,a(内存使用),\r5,18014398509483000,\r",
         "第 2 行第 2 格“18014398509483000”"},
        {"BeyondDouble", "时间,a(内存使用),\r5,1" + std::string(320, '0') + ",\r",
         "第 2 行第 2 格"},
        {"MoreThreadsThan32Bits", "时间,a(线程计数),\r5,4294967296,\r",
         "第 2 行第 2 格“4294967296”"},
        {"HalfAThread", "时间,a(内存使用),a(线程计数),\r5,1.5,2.5,\r", "第 2 行第 3 格“2.5”"},
        // A valid row and then what a disk that lost its last writes holds: zeros, no row end.
        {"ZerosAfterTheLastRow", "时间,a(内存使用),\r5,300,\r" + std::string(4096, '\0'),
         "第 3 行"},
        {"CutInsideAnExponent", "时间,a(内存使用),\r5,300,\r10,3e", "第 3 行"},
    };
}

class BadRecord : public testing::TestWithParam<BadCase> {};

TEST_P(BadRecord, IsRefusedWithTheReason) {
    const BadCase& c = GetParam();
    const ReadRecord r = monitor::readRecord(c.bytes, "UTF-8");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
}

INSTANTIATE_TEST_SUITE_P(Files, BadRecord, testing::ValuesIn(badFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

// What the record writer writes, the reader gives back, in either character set and with odd
// names.
class RoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(RoundTrip, RowsTheRecordWriterWrote) {
    const std::vector<std::string> names{"服务,进程", "plain"};
    const std::vector<monitor::Metric> metrics{monitor::Metric::Memory, monitor::Metric::PeakMemory,
                                               monitor::Metric::Threads};
    const std::vector<std::optional<monitor::Metric>> ids(metrics.begin(), metrics.end());
    monitor::RecordText text;
    text.startRecord(names, metrics, GetParam());
    std::vector<Row> written;
    for (int t = 1; t <= 4; ++t) {
        Row row{t * 5, {{{1, 0, 1536u * t, 4096, 3}}, {{2, 0, 1024, 2048, 1}}}};
        text.appendRow(row, metrics);
        written.push_back(row);
    }
    const ReadRecord r = monitor::readRecord(text.text(), GetParam());
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.names.size(), 2u);
    EXPECT_EQ(r.names[0].name, names[0]);
    EXPECT_EQ(r.names[1].metrics, ids);
    ASSERT_EQ(r.rows.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(r.rows[i].elapsedSeconds, written[i].elapsedSeconds);
        for (std::size_t n = 0; n < names.size(); ++n) {
            ASSERT_EQ(r.rows[i].names[n].size(), 1u);
            const InstanceFigures& got = r.rows[i].names[n][0];
            const InstanceFigures& want = written[i].names[n][0];
            EXPECT_EQ(got.figures[monitor::Metric::Memory], want.figures[monitor::Metric::Memory])
                << "row " << i;
            EXPECT_EQ(got.figures[monitor::Metric::PeakMemory],
                      want.figures[monitor::Metric::PeakMemory])
                << "row " << i;
            EXPECT_EQ(got.figures[monitor::Metric::Threads], want.figures[monitor::Metric::Threads])
                << "row " << i;
        }
    }
}

// The greatest figures the writer can write (a 64-bit byte count, a 32-bit thread count) are
// cells of a record, and come back as they went.
TEST(RoundTrip, TheGreatestFiguresReadBack) {
    const std::vector<monitor::Metric> metrics{monitor::Metric::Memory, monitor::Metric::PeakMemory,
                                               monitor::Metric::Threads};
    monitor::RecordText text;
    text.startRecord({"big"}, metrics, "UTF-8");
    constexpr std::uint64_t kMostBytes = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint32_t kMostThreads = std::numeric_limits<std::uint32_t>::max();
    text.appendRow(Row{5, {{{1, 0, kMostBytes, kMostBytes - 1023, kMostThreads}}}}, metrics);
    const ReadRecord r = monitor::readRecord(text.text(), "UTF-8");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 1u);
    ASSERT_EQ(r.rows[0].names[0].size(), 1u);
    const InstanceFigures& got = r.rows[0].names[0][0];
    EXPECT_EQ(got.figures[monitor::Metric::Memory], kMostBytes);
    EXPECT_GT(got.figures[monitor::Metric::PeakMemory], kMostBytes - (std::uint64_t(1) << 20));
    EXPECT_EQ(got.figures[monitor::Metric::Threads], kMostThreads);
}

INSTANTIATE_TEST_SUITE_P(Codesets, RoundTrip, testing::Values("UTF-8", testing_support::kGbk),
                         [](const auto& info) {
                             return std::string(info.param) == testing_support::kGbk ? "Gbk"
                                                                                     : "Utf8";
                         });

// A sink sees the names first, then every row the reader would have kept, and nothing is kept.
TEST(ReadRecordSink, GetsTheRowsAsTheyAreRead) {
    for (const FileCase& c : readableFiles()) {
        const ReadRecord kept = monitor::readRecord(c.bytes, c.codeset);
        ReadRecord streamed;
        std::size_t rowsAtMost = 0;
        int namesCalls = 0;
        monitor::RowSink sink;
        sink.names = [&](const std::vector<monitor::RecordName>& names, std::size_t rows) {
            ++namesCalls;
            streamed.names = names;
            rowsAtMost = rows;
        };
        sink.row = [&](const Row& row) {
            EXPECT_EQ(namesCalls, 1) << c.name;
            streamed.rows.push_back(row);
        };
        const ReadRecord result = monitor::readRecord(c.bytes, c.codeset, &sink);
        ASSERT_TRUE(result.ok) << c.name;
        EXPECT_TRUE(result.rows.empty()) << c.name;
        streamed.cut = result.cut;
        streamed.unsettled = result.unsettled;
        EXPECT_EQ(describe(streamed), describe(kept)) << c.name;
        EXPECT_GE(rowsAtMost, kept.rows.size()) << c.name;
    }
}

TEST(ReadRecordFile, ReadsTheFileOrSaysWhyNot) {
    const TempFolder folder;
    const std::string path =
        folder.write("r.csv", kWorkedHeader + "10,300,7,20,3,45,5,\r").string();
    const ReadRecord r = monitor::readRecordFile(path, "UTF-8");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rows.size(), 1u);

    EXPECT_EQ(monitor::readRecordFile((folder.path() / "missing.csv").string(), "UTF-8").error,
              "文件不存在");
    const ReadRecord folderRead = monitor::readRecordFile(folder.path().string(), "UTF-8");
    EXPECT_FALSE(folderRead.ok);
    EXPECT_NE(folderRead.error.find("文件夹"), std::string::npos) << folderRead.error;
}

// Labels by the hundred thousand are read in time proportional to their number: one name with
// as many labels (each a new metric label), and as many names.
TEST(ReadRecordHeader, HundredsOfThousandsOfLabelsReadInOnePass) {
    constexpr int kLabels = 200'000;
    std::string oneName = "时间,";
    std::string manyNames = "时间,";
    for (int i = 0; i < kLabels; ++i) {
        oneName += "a(m" + std::to_string(i) + "),";
        manyNames += "p" + std::to_string(i) + "(内存使用),";
    }
    const ReadRecord one = monitor::readRecord(oneName + "\r5,\r", "UTF-8");
    ASSERT_TRUE(one.ok) << one.error;
    ASSERT_EQ(one.names.size(), 1u);
    EXPECT_EQ(one.names[0].metrics.size(), std::size_t(kLabels));
    const ReadRecord many = monitor::readRecord(manyNames + "\r5,1,2,\r", "UTF-8");
    ASSERT_TRUE(many.ok) << many.error;
    EXPECT_EQ(many.names.size(), std::size_t(kLabels));
    EXPECT_EQ(many.names.back().name, "p" + std::to_string(kLabels - 1));
}

// A file larger than the limit is refused by its size, before a byte of it is read: a sparse
// file of 2 GiB takes no memory to be told so.
TEST(ReadRecordFile, AFileOverTheLimitIsRefusedByItsSize) {
    const TempFolder folder;
    const std::filesystem::path sparse =
        folder.write("sparse.csv", kWorkedHeader + "10,300,7,20,3,45,5,\r");
    std::filesystem::resize_file(sparse, std::uintmax_t(2) << 30);
    monitor::ReadLimits limits;
    limits.mostBytes = std::uint64_t(256) << 20;
    const ReadRecord big = monitor::readRecordFile(sparse.string(), "UTF-8", nullptr, limits);
    EXPECT_FALSE(big.ok);
    EXPECT_NE(big.error.find("2048 MiB"), std::string::npos) << big.error;
    EXPECT_NE(big.error.find("256 MiB"), std::string::npos) << big.error;

    // Exactly at the limit it reads; a byte more is refused.
    const std::string bytes = kWorkedHeader + "10,300,7,20,3,45,5,\r";
    const std::string path = folder.write("r.csv", bytes).string();
    limits.mostBytes = bytes.size();
    EXPECT_TRUE(monitor::readRecordFile(path, "UTF-8", nullptr, limits).ok);
    limits.mostBytes = bytes.size() - 1;
    const ReadRecord over = monitor::readRecordFile(path, "UTF-8", nullptr, limits);
    EXPECT_FALSE(over.ok);
    EXPECT_NE(over.error.find("字节"), std::string::npos) << over.error;
}

// A valid row and then a sparse tail: the record is malformed at the row the zeros begin.
TEST(ReadRecordFile, AValidRowFollowedByASparseTailIsMalformed) {
    const TempFolder folder;
    const std::filesystem::path path =
        folder.write("tail.csv", kWorkedHeader + "10,300,7,20,3,45,5,\r");
    std::filesystem::resize_file(path, std::uintmax_t(64) << 20);
    const ReadRecord r = monitor::readRecordFile(path.string(), "UTF-8");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("第 3 行"), std::string::npos) << r.error;
}

// The values a record may hold are bounded too: the row that passes the bound is named.
TEST(ReadRecord, MoreValuesThanTheLimitAreRefusedAtTheirRow) {
    monitor::ReadLimits limits;
    limits.mostValues = 5;
    const std::string bytes = kWorkedHeader + "10,300,7,20,3,\r20,300,7,20,3,\r";
    EXPECT_TRUE(
        monitor::readRecord(kWorkedHeader + "10,300,7,20,3,\r", "UTF-8", nullptr, limits).ok);
    const ReadRecord r = monitor::readRecord(bytes, "UTF-8", nullptr, limits);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("第 3 行"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("5 个"), std::string::npos) << r.error;
}

}  // namespace
