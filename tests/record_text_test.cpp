/*
 * Pins down the exact text of a record: a header of name and metric pairs, then one line per tick,
 * each cell followed by a comma and each line closed by a carriage return. Most tests call
 * startRecord, which writes the header and drops the earlier text, and then appendRow, which adds
 * a line to it. The metric list is passed to both calls, and its order sets the order of the
 * cells. The parameterized suites cover how byte counts turn into kilobyte figures and when a cell
 * needs quotes.
 */
#include "monitor/record_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tests/fixtures/record_rows.h"

namespace {

using monitor::InstanceFigures;
using monitor::Metric;
using monitor::RecordText;
using monitor::Row;

constexpr Metric kMemory = Metric::Memory;
constexpr Metric kPeak = Metric::PeakMemory;
constexpr Metric kThreads = Metric::Threads;

using testing_support::instance;
using testing_support::rowFor;
using testing_support::rowOf;

// Header and rows need not have the same number of cells. The header has one cell per name and
// metric, while a row has one per instance and metric: b.exe has two instances, so its cells
// 20,3,45,5 stand under two header cells.
TEST(RecordText, WorkedExampleOfTwoNamesAndThreeInstances) {
    const std::vector<Metric> metrics{kMemory, kThreads};
    RecordText text;
    text.startRecord({"a.exe", "b.exe"}, metrics);
    const std::string header =
        "时间,a.exe(内存使用),a.exe(线程计数),b.exe(内存使用),b.exe(线程计数),\r";
    EXPECT_EQ(text.text(), header);

    Row row = rowOf(10, {instance(300 * 1024, 7)});
    row.names.push_back({instance(20 * 1024, 3), instance(45 * 1024, 5)});
    text.appendRow(row, metrics);
    EXPECT_EQ(text.text(), header + "10,300,7,20,3,45,5,\r");
}

TEST(RecordText, RowsWithoutInstancesOrMetrics) {
    RecordText text;
    text.startRecord({"a.exe"}, {kMemory});
    EXPECT_EQ(text.text(), "时间,a.exe(内存使用),\r") << "no tick recorded: the header alone";
    // A name without instances leaves no empty cell behind, so the line is just the time and its
    // comma.
    text.appendRow(rowOf(5), {kMemory});
    text.appendRow(rowOf(10), {kMemory});
    EXPECT_EQ(text.text(), "时间,a.exe(内存使用),\r5,\r10,\r");

    text.startRecord({"a.exe", "b.exe"}, {});
    EXPECT_EQ(text.text(), "时间,\r") << "a new record replaces the old one";
    // The instance is there, but with an empty metric list it contributes no cell.
    text.appendRow(rowOf(5, {instance(1024, 1)}), {});
    EXPECT_EQ(text.text(), "时间,\r5,\r");
}

TEST(RecordText, CellsFollowTheMetricListAndReadTheirOwnFigure) {
    // The arguments are memory, threads and peak, in that order, with three different values so
    // that a mixed-up figure would show.
    const InstanceFigures record = instance(300 * 1024, 7, 512 * 1024);
    EXPECT_EQ(rowFor({kThreads, kPeak, kMemory}, record), "5,7,512,300,\r");
    // A metric listed twice is written twice; the list is not reduced to distinct entries.
    EXPECT_EQ(rowFor({kPeak, kThreads, kPeak}, record), "5,512,7,512,\r");
}

TEST(RecordText, HeaderNamesEveryPairOfTheListsAsGiven) {
    RecordText text;
    text.startRecord({"b", "a", "b"}, {kPeak, kMemory});
    EXPECT_EQ(text.text(),
              "时间,b(内存高峰),b(内存使用),a(内存高峰),a(内存使用),b(内存高峰),b(内存使用),\r");
}

TEST(RecordText, WholeNumbersStayWhole) {
    RecordText text;
    text.startRecord({}, {});
    // The thread count is above the signed 32-bit range, so passing it through an int would spoil
    // it. The record was started without names, yet the instance is written: appendRow goes by the
    // row and the metrics it is given.
    text.appendRow(rowOf(std::numeric_limits<int>::max(), {instance(0, 4'000'000'000U)}),
                   {kThreads, kMemory});
    text.appendRow(rowOf(0), {});
    EXPECT_EQ(text.text(), "时间,\r2147483647,4000000000,0,\r0,\r");
}

struct KilobyteCase {
    double bytes;
    const char* text;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter,
// so it has to stay in the namespace of the type.
void PrintTo(const KilobyteCase& c, std::ostream* os) {
    *os << c.text;
}

// The expected text, with "Minus" for its sign and "_" for its point: "Minus1_5".
std::string kilobyteCaseName(const testing::TestParamInfo<KilobyteCase>& info) {
    // GoogleTest accepts only letters, digits and underscores in these names, and they must be
    // unique within the suite. Spelling out the sign keeps "-1.5" (Minus1_5) apart from "1.5"
    // (1_5).
    std::string name;
    for (const char* p = info.param.text; *p != '\0'; ++p) {
        if (*p == '-') {
            name += "Minus";
        } else {
            name += *p == '.' ? '_' : *p;
        }
    }
    return name;
}

class KilobyteForm : public testing::TestWithParam<KilobyteCase> {};

TEST_P(KilobyteForm, ShortestPlainDecimal) {
    EXPECT_EQ(monitor::formatKilobytes(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, KilobyteForm,
    testing::Values(KilobyteCase{1.5 * 1024, "1.5"}, KilobyteCase{0, "0"},
                    KilobyteCase{1000, "0.9765625"}, KilobyteCase{300 * 1024, "300"},
                    KilobyteCase{1024, "1"}, KilobyteCase{1, "0.0009765625"},
                    KilobyteCase{0.1 * 1024, "0.1"}, KilobyteCase{123456789.0 * 1024, "123456789"},
                    KilobyteCase{-1.5 * 1024, "-1.5"},
                    // Cut to 15 significant digits, rounded, trailing zeros dropped.
                    KilobyteCase{0.1234567890123456 * 1024, "0.123456789012346"},
                    KilobyteCase{123456.7890123456 * 1024, "123456.789012346"},
                    KilobyteCase{999999.9999999999 * 1024, "1000000"},
                    KilobyteCase{0.30000000000000004 * 1024, "0.3"},
                    // Far beyond 15 digits either way, still without an exponent.
                    KilobyteCase{1e15 * 1024, "1000000000000000"},
                    KilobyteCase{1125899906842624.0 * 1024, "1125899906842620"},
                    KilobyteCase{1e20 * 1024, "100000000000000000000"},
                    KilobyteCase{1e-7 * 1024, "0.0000001"},
                    KilobyteCase{1.25e-10 * 1024, "0.000000000125"}),
    kilobyteCaseName);

// An instance's byte counts take a shortcut when they are whole KiB below 10^15; both ways must
// write what the shortest 15-digit form gives.
TEST(RecordText, ByteCountsOfAnInstance) {
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // The last whole KiB count below 10^15; 1024 bytes more make exactly 10^15, the first value
    // past the shortcut.
    const std::uint64_t widest = 999'999'999'999'999ULL * 1024;
    EXPECT_EQ(rowFor({kMemory, kPeak}, instance(widest, 1, widest + 1024)),
              "5,999999999999999,1000000000000000,\r");
    // The largest count is just under 18014398509481984 KiB and the second is exactly
    // 18014398509481983; at 15 significant digits both round to 18014398509482000.
    EXPECT_EQ(rowFor({kMemory, kPeak}, instance(most, 1, most - 1023)),
              "5,18014398509482000,18014398509482000,\r");
    EXPECT_EQ(rowFor({kMemory, kPeak}, instance(1536, 1, 1000)), "5,1.5,0.9765625,\r");
    EXPECT_EQ(rowFor({kMemory, kPeak}, instance(0, 1, 1)), "5,0,0.0009765625,\r");
}

struct NameCase {
    const char* title;  // the case's own name
    const char* name;
    const char* cell;  // the header cell of the name with "内存使用"
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.name);
}

class OddNames : public testing::TestWithParam<NameCase> {};

// The quotes enclose the whole header cell, metric included, and not just the name; quotes inside
// the name are doubled.
TEST_P(OddNames, QuotedOnlyWhenTheyWouldBreakTheRow) {
    RecordText text;
    text.startRecord({GetParam().name}, {kMemory});
    EXPECT_EQ(text.text(), std::string("时间,") + GetParam().cell + ",\r");
}

// The tests are named after the title, because the names themselves hold characters that
// GoogleTest does not allow there.
INSTANTIATE_TEST_SUITE_P(
    Names, OddNames,
    testing::Values(NameCase{"Comma", "a,b.exe", "\"a,b.exe(内存使用)\""},
                    NameCase{"Quotes", "say \"hi\"", "\"say \"\"hi\"\"(内存使用)\""},
                    NameCase{"OnlyAQuote", "\"", "\"\"\"(内存使用)\""},
                    NameCase{"LineFeed", "two\nlines", "\"two\nlines(内存使用)\""},
                    NameCase{"CarriageReturn", "cr\r", "\"cr\r(内存使用)\""},
                    // Everything else stands exactly as the list shows it.
                    NameCase{"Space", "with space.exe", "with space.exe(内存使用)"},
                    NameCase{"SemicolonAndApostrophe", "semi;colon'tick",
                             "semi;colon'tick(内存使用)"},
                    NameCase{"Tab", "tab\there", "tab\there(内存使用)"},
                    NameCase{"Parentheses", "(paren)", "(paren)(内存使用)"},
                    NameCase{"Chinese", "记事本.exe", "记事本.exe(内存使用)"},
                    NameCase{"Empty", "", "(内存使用)"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.title); });

// The last case shows why figures need a decimal point: "1,5" would have to be quoted.
TEST(CsvCell, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(monitor::csvCell("plain"), "plain");
    EXPECT_EQ(monitor::csvCell(""), "");
    EXPECT_EQ(monitor::csvCell("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(monitor::csvCell("1,5"), "\"1,5\"");
}

}  // namespace
