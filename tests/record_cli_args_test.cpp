/*
 * Tests the recorder's command line at two levels: record::parseArguments called in this process
 * with a folder standing in for the current one, and the built program started through a shell.
 * Most checks are tables, where a row holds a line of arguments with what must come of it, and
 * runs in a temporary folder of its own under the row's name. The parser's tables come first:
 * accepted lines, refused lines, then paths that meet on one file through links. The later tests
 * launch the program with its state folder inside the temporary folder, then judge it by exit
 * status, printed text and the files it leaves.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/generated_locale.h"
#include "fixtures/hostile_disk.h"
#include "monitor/recording.h"
#include "monitor/recording_session.h"
#include "record/record_options.h"
#include "tests/fake_process_query.h"

namespace {

using monitor::Metric;
using record::Mode;
using record::ParseResult;

// An accepted line and the options it must give. For a mode other than Record the fields after
// `mode` are placeholders, because the test stops once the mode is compared.
struct GoodCase {
    // Becomes the last part of the test's name, so it must be unique in its table and hold nothing
    // googletest refuses there, such as spaces or dashes.
    const char* name;
    std::vector<std::string> arguments;
    Mode mode;
    // In the order typed, with repeats kept: "a b a" stays three entries, whereas a repeated
    // metric is refused.
    std::vector<std::string> names;
    std::vector<Metric> metrics;
    // The number as typed, not turned into seconds: "-i 2m" gives 2 here with `minutes` true, not
    // 120.
    int interval;
    bool minutes;
    std::string output;  // relative to the folder the line is read in
    // Empty when -n is not on the line, so a missing limit stays distinct from any number.
    std::optional<std::int64_t> samples;
    // In seconds whatever the unit typed: "90s" is 90, "30m" is 1800 and "2h" is 7200. It stays
    // empty without -d.
    std::optional<std::int64_t> duration;
};

class GoodLineTest : public testing::TestWithParam<GoodCase> {
  protected:
    // Made anew for each row, since googletest builds a new fixture object for each test; nothing
    // one row leaves behind can change another's result.
    hostile::TempFolder dir;
};

// Parses the row's arguments and compares the options field by field. The first assertion on the
// result prints the parser's message, so a line refused by mistake shows its reason.
TEST_P(GoodLineTest, ReadsAsMeant) {
    const GoodCase& c = GetParam();
    ASSERT_TRUE(dir.ok());
    // The second argument is the folder that relative paths are taken from, so the result does not
    // hang on where the test program was started.
    ParseResult parsed = record::parseArguments(c.arguments, dir.path());
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const record::Options& o = parsed.options;
    EXPECT_EQ(o.mode, c.mode);
    // The rows for List, Recover, Help and Version have an empty `output`, and front() on an empty
    // string is undefined; leaving here keeps them from reaching it.
    if (c.mode != Mode::Record) return;
    EXPECT_EQ(o.names, c.names);
    EXPECT_EQ(o.metrics, c.metrics);
    EXPECT_EQ(o.intervalNumber, c.interval);
    EXPECT_EQ(o.minutes, c.minutes);
    // A relative name is expected joined to the folder, "r.csv" as dir / "r.csv", while
    // "/tmp/r.csv" must come through unchanged. A Record row therefore needs a non-empty `output`.
    EXPECT_EQ(o.outputPath, c.output.front() == '/' ? c.output : dir / c.output);
    EXPECT_EQ(o.samples, c.samples);
    EXPECT_EQ(o.durationSeconds, c.duration);
}

// These keep the rows short. A metric can be typed by an English or a Chinese name: "rss" and
// "内存使用" both mean Memory, which is why the refused lines below count them as a repeat.
const Metric kRss = Metric::Memory;
const Metric kPeak = Metric::PeakMemory;
const Metric kThreads = Metric::Threads;

// A line with nothing but a name gives the defaults the other rows lean on: Memory, every 5
// seconds, into test.csv. Help is chosen even beside "-i abc", which would be refused alone, and
// after "--" a word that starts with a dash is a name.
INSTANTIATE_TEST_SUITE_P(
    Lines, GoodLineTest,
    testing::Values(
        GoodCase{
            "Defaults", {"nginx"}, Mode::Record, {"nginx"}, {kRss}, 5, false, "test.csv", {}, {}},
        GoodCase{"SeveralNamesAndOneTwice",
                 {"a", "b", "a"},
                 Mode::Record,
                 {"a", "b", "a"},
                 {kRss},
                 5,
                 false,
                 "test.csv",
                 {},
                 {}},
        GoodCase{"MetricsInTheOrderGiven",
                 {"-m", "threads", "--metric", "内存高峰", "-m", "rss", "a"},
                 Mode::Record,
                 {"a"},
                 {kThreads, kPeak, kRss},
                 5,
                 false,
                 "test.csv",
                 {},
                 {}},
        GoodCase{"MetricsSeparatedByCommas",
                 {"-m", "peak,线程计数", "a"},
                 Mode::Record,
                 {"a"},
                 {kPeak, kThreads},
                 5,
                 false,
                 "test.csv",
                 {},
                 {}},
        GoodCase{"BareNumberIsSeconds",
                 {"-i", "65", "a"},
                 Mode::Record,
                 {"a"},
                 {kRss},
                 65,
                 false,
                 "test.csv",
                 {},
                 {}},
        GoodCase{"OneSecond",
                 {"--interval=1s", "a"},
                 Mode::Record,
                 {"a"},
                 {kRss},
                 1,
                 false,
                 "test.csv",
                 {},
                 {}},
        GoodCase{"Minutes",
                 {"-i", "2m", "-d", "2h", "a"},
                 Mode::Record,
                 {"a"},
                 {kRss},
                 2,
                 true,
                 "test.csv",
                 {},
                 7200},
        GoodCase{"SixtyFiveMinutes",
                 {"-i", "65m", "a"},
                 Mode::Record,
                 {"a"},
                 {kRss},
                 65,
                 true,
                 "test.csv",
                 {},
                 {}},
        GoodCase{"SamplesAndDuration",
                 {"-n", "3", "-d", "90s", "-o", "r.csv", "a"},
                 Mode::Record,
                 {"a"},
                 {kRss},
                 5,
                 false,
                 "r.csv",
                 3,
                 90},
        GoodCase{"DurationInMinutesAndBare",
                 {"-d", "30m", "a"},
                 Mode::Record,
                 {"a"},
                 {kRss},
                 5,
                 false,
                 "test.csv",
                 {},
                 1800},
        GoodCase{"AbsoluteOutput",
                 {"-o", "/tmp/r.csv", "a"},
                 Mode::Record,
                 {"a"},
                 {kRss},
                 5,
                 false,
                 "/tmp/r.csv",
                 {},
                 {}},
        GoodCase{"NameAfterDashDash",
                 {"--", "-odd"},
                 Mode::Record,
                 {"-odd"},
                 {kRss},
                 5,
                 false,
                 "test.csv",
                 {},
                 {}},
        GoodCase{"List", {"--list"}, Mode::List, {}, {}, 0, false, "", {}, {}},
        GoodCase{"Recover", {"--recover", "--save"}, Mode::Recover, {}, {}, 0, false, "", {}, {}},
        GoodCase{
            "HelpWinsOverTheRest", {"-i", "abc", "-h"}, Mode::Help, {}, {}, 0, false, "", {}, {}},
        GoodCase{"Version", {"--version"}, Mode::Version, {}, {}, 0, false, "", {}, {}}),
    [](const testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

// A line that must be refused, with the words its refusal must hold.
struct BadCase {
    const char* name;
    // Handed to the parser as they stand. A row about an option's value therefore carries the name
    // "a" too, so that a missing name is not what gets it refused.
    std::vector<std::string> arguments;
    std::string message;  // a part of the message, naming the argument
};

class BadLineTest : public testing::TestWithParam<BadCase> {
  protected:
    hostile::TempFolder dir;
};

// A refusal must fail the parse, name the culprit and leave the disk as it was. The message is
// searched for a part, so the wording around that part can change without touching the table.
TEST_P(BadLineTest, IsRefusedWithAMessageNamingTheArgument) {
    ASSERT_TRUE(dir.ok());
    ParseResult parsed = record::parseArguments(GetParam().arguments, dir.path());
    EXPECT_FALSE(parsed.ok());
    // An empty `message` would be found at position 0 in any text and so check nothing; a new row
    // needs real words here.
    EXPECT_NE(parsed.error.find(GetParam().message), std::string::npos) << parsed.error;
    // Parsing does look at the disk, since "-o missing/r.csv" is refused for its folder, so the
    // folder is checked to be still empty afterwards.
    EXPECT_TRUE(hostile::namesIn(dir.path()).empty()) << "a refused line wrote a file";
}

// The interval rows sit on the edges of 1 to 65: 0 and 66 are refused in seconds and in minutes.
// Durations are compared in seconds, so 90s with an interval of 2m fails because 90 is less than
// 120. An option given in its short and its long form counts as given twice, and "r.csv" and
// "./r.csv" count as one file.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadLineTest,
    testing::Values(
        BadCase{"NoName", {"-m", "rss"}, "缺少进程名 NAME"},
        BadCase{"AnalyzeWithANameToRecord",
                {"--analyze", "r.csv", "nginx"},
                "--analyze 不接受进程名“nginx”"},
        BadCase{"AnalyzeWithAnInterval",
                {"--analyze", "r.csv", "-i", "5"},
                "--interval 只能在记录时使用，不能与 --analyze 一起使用"},
        BadCase{"AnalyzeAndRecover",
                {"--analyze", "r.csv", "--recover"},
                "--analyze 不能与 --list 或 --recover 一起使用"},
        BadCase{"AnalyzeWithoutAFile", {"--analyze", ""}, "--analyze：记录文件名为空"},
        BadCase{"AnalyzeSummaryOverTheRecord",
                {"--analyze", "r.csv", "--summary-json", "r.csv"},
                "就是要分析的记录或它的表格文件"},
        BadCase{"AnalyzeSummaryOverTheTable",
                {"--analyze", "r.csv", "--summary-json", "./r.instances.csv"},
                "就是要分析的记录或它的表格文件"},
        BadCase{"UnknownMetric", {"-m", "cpu", "a"}, "-m/--metric：未知的监视指标“cpu”"},
        BadCase{"MetricTwice", {"-m", "rss,内存使用", "a"}, "监视指标“内存使用”重复"},
        BadCase{"MetricWithoutValue", {"a", "-m"}, "选项 --metric 缺少值"},
        BadCase{"IntervalZero", {"-i", "0", "a"}, "-i/--interval：请输入1到65之间的时间间隔"},
        BadCase{"Interval66Seconds", {"-i", "66s", "a"}, "请输入1到65之间的时间间隔"},
        BadCase{"IntervalBeyond32Bits", {"-i", "99999999999", "a"}, "请输入1到65之间的时间间隔"},
        BadCase{"IntervalNotANumber", {"-i", "abc", "a"}, "-i/--interval：时间间隔“abc”无效"},
        BadCase{"IntervalWithAFraction", {"-i", "1.5s", "a"}, "时间间隔“1.5s”无效"},
        BadCase{"IntervalNegative", {"-i", "-5", "a"}, "时间间隔“-5”无效"},
        BadCase{"IntervalOtherUnit", {"-i", "2h", "a"}, "时间间隔“2h”无效"},
        BadCase{"ZeroMinutes", {"-i", "0m", "a"}, "-i/--interval：分钟数须为1到65之间的整数"},
        BadCase{"Minutes66", {"-i", "66m", "a"}, "-i/--interval：分钟数须为1到65之间的整数"},
        BadCase{"Minutes9999", {"-i", "9999m", "a"}, "分钟数须为1到65之间的整数"},
        BadCase{"MinutesBeyond32Bits", {"-i", "99999999999m", "a"}, "分钟数须为1到65之间的整数"},
        BadCase{"EmptyName", {""}, "进程名为空"},
        BadCase{"EmptyNameAmongOthers", {"a", "", "b"}, "进程名为空"},
        BadCase{"EmptyMetric", {"-m", "", "a"}, "-m/--metric：监视指标为空"},
        BadCase{"EmptyMetricAtTheEndOfAList", {"-m", "rss,", "a"}, "监视指标“rss,”中有空项"},
        BadCase{"EmptyMetricAtTheStartOfAList", {"-m", ",rss", "a"}, "监视指标“,rss”中有空项"},
        BadCase{"EmptyMetricInsideAList", {"-m", "rss,,peak", "a"}, "“rss,,peak”中有空项"},
        BadCase{"ZeroSamples", {"-n", "0", "a"}, "-n/--samples：行数“0”无效"},
        BadCase{"DurationWithoutNumber", {"-d", "h", "a"}, "-d/--duration：时长“h”无效"},
        BadCase{"DurationOtherUnit", {"-d", "2d", "a"}, "时长“2d”无效"},
        BadCase{"DurationZero", {"-d", "0s", "a"}, "时长“0s”无效"},
        BadCase{"DurationShorterThanTheInterval", {"-i", "2m", "-d", "90s", "a"}, "短于时间间隔"},
        BadCase{"UnknownOption", {"--colour", "a"}, "未知的选项“--colour”"},
        BadCase{"OutputInAMissingFolder", {"-o", "missing/r.csv", "a"}, "不存在"},
        BadCase{"OutputIsAFolder", {"-o", ".", "a"}, "是一个文件夹"},
        BadCase{"ListWithAName", {"--list", "a"}, "--list 不接受进程名“a”"},
        BadCase{"SaveWithoutRecover", {"--save"}, "--save 只能与 --recover 一起使用"},
        BadCase{"ListAndRecover", {"--list", "--recover"}, "不能同时使用"},
        BadCase{"SummaryWhenListing", {"--list", "--summary-json", "s.json"}, "只能在记录时使用"},
        BadCase{
            "FailOnGrowthWhenRecovering", {"--recover", "--fail-on-growth"}, "只能在记录时使用"},
        BadCase{"SummaryWithoutValue", {"a", "--summary-json"}, "选项 --summary-json 缺少值"},
        BadCase{"SummaryIsTheDefaultRecord", {"--summary-json", "test.csv", "a"}, "就是记录文件"},
        BadCase{"IntervalTwice", {"a", "-i", "5", "-i", "7"}, "选项 --interval 只能给一次"},
        BadCase{"OutputTwiceInTwoForms",
                {"-o", "a.csv", "--output=b.csv", "a"},
                "选项 --output 只能给一次"},
        BadCase{"ListWithAnInterval",
                {"--list", "-i", "999"},
                "--interval 只能在记录时使用，不能与 --list 一起使用"},
        BadCase{"RecoverWithAnOutput",
                {"--recover", "-o", "/nonexistent/x.csv"},
                "--output 只能在记录时使用，不能与 --recover 一起使用"},
        BadCase{"RecoverWithAMetric",
                {"--recover", "--save", "-m", "rss"},
                "--metric 只能在记录时使用"},
        BadCase{"ListWithSamples", {"--list", "-n", "3"}, "--samples 只能在记录时使用"},
        BadCase{"RecoverWithADuration", {"--recover", "-d", "1h"}, "--duration 只能在记录时使用"},
        BadCase{"SummaryIsTheRecordWrittenAnotherWay",
                {"-o", "r.csv", "--summary-json", "./r.csv", "a"},
                "--summary-json：摘要文件"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Two output names and the links between them. Names are compared by the file they end at, so
// differing text proves nothing.
struct LinkedPathCase {
    const char* name;
    // Symbolic links made first, as (link, target) in the test's folder; targets relative to
    // the link's folder unless absolute. Nothing else exists there but the folder sub/.
    std::vector<std::pair<std::string, std::string>> links;
    // Given to -o as it stands; may itself be one of the links.
    std::string output;
    std::string summary;
    // False means the line must be accepted. A link to some other file is fine, and so is a link
    // to itself, which never arrives at the record.
    bool refused;
};

class LinkedPathTest : public testing::TestWithParam<LinkedPathCase> {
  protected:
    hostile::TempFolder dir;
};

// The summary is written after the record, through whatever its name leads to: a name that
// leads to the record file, even one not made yet, would put the summary in its place.
TEST_P(LinkedPathTest, ASummaryThatLeadsToTheRecordIsRefused) {
    const LinkedPathCase& c = GetParam();
    ASSERT_TRUE(dir.ok());
    // Made before the links, because one of them lies inside sub/ and others have targets that
    // pass through it, such as "sub/../r.csv".
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    // symlink() stores the target as plain text and does not ask whether it exists, which is how
    // the rows get their dangling links. The target is not joined to the folder, so that it stays
    // relative to the link.
    for (const auto& [link, target] : c.links)
        ASSERT_EQ(::symlink(target.c_str(), (dir / link).c_str()), 0) << link;
    // Neither file has been made at this point, so the clash has to be found from the names and
    // links alone; asking whether two existing files are the same would miss it.
    ParseResult parsed =
        record::parseArguments({"-o", c.output, "--summary-json", c.summary, "a"}, dir.path());
    EXPECT_EQ(parsed.ok(), !c.refused) << parsed.error;
    // The reason is checked as well, so that a line refused for some other fault does not pass for
    // a caught clash.
    if (c.refused) {
        EXPECT_NE(parsed.error.find("就是记录文件"), std::string::npos) << parsed.error;
    }
}

// In the chain, s.json leads to t.json, which leads to sub/../r.csv, and that is r.csv, the
// record. In the row with two dangling links neither name leads to the other, yet sub/x and
// sub/./x are one file, so both outputs would land there.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkedPathTest,
    testing::Values(
        LinkedPathCase{"DanglingLinkToTheRecord", {{"s.json", "r.csv"}}, "r.csv", "s.json", true},
        LinkedPathCase{
            "RecordIsADanglingLinkToTheSummary", {{"r.csv", "s.json"}}, "r.csv", "s.json", true},
        LinkedPathCase{"ChainOfDanglingLinks",
                       {{"s.json", "t.json"}, {"t.json", "sub/../r.csv"}},
                       "r.csv",
                       "s.json",
                       true},
        LinkedPathCase{
            "FolderLinkToTheRecordsFolder", {{"other", "sub"}}, "sub/r.csv", "other/r.csv", true},
        LinkedPathCase{"LinkInAFolderToTheRecordBeside",
                       {{"sub/s.json", "../r.csv"}},
                       "r.csv",
                       "sub/s.json",
                       true},
        LinkedPathCase{"BothDanglingToOneTarget",
                       {{"r.csv", "sub/x"}, {"s.json", "sub/./x"}},
                       "r.csv",
                       "s.json",
                       true},
        LinkedPathCase{"DanglingLinkElsewhere", {{"s.json", "t.json"}}, "r.csv", "s.json", false},
        LinkedPathCase{"LinkLoop", {{"s.json", "s.json"}}, "r.csv", "s.json", false}),
    [](const testing::TestParamInfo<LinkedPathCase>& info) {
        return std::string(info.param.name);
    });

// A line with the files and links present before it is read, for clashes among the record, its
// table and the summary.
struct OutputClashCase {
    const char* name;
    std::vector<std::string> files;  // made first, each holding a line, in the test's folder
    std::vector<std::pair<std::string, std::string>> links;  // (link, target), as above
    // Without a process name; the test adds one at the end.
    std::vector<std::string> arguments;
    std::string message;  // the refusal's reason; empty: the line is sound
};

class OutputClashTest : public testing::TestWithParam<OutputClashCase> {
  protected:
    hostile::TempFolder dir;
};

// A run writes the record, then the table beside it, then the summary, each over whatever the
// name leads to: two of them on one file would leave only the last. The table counts even when
// it is not made yet, and a link counts as the file it leads to.
TEST_P(OutputClashTest, TwoOutputsOnOneFileAreRefused) {
    const OutputClashCase& c = GetParam();
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    // The known content lets the last check tell whether parsing wrote to a file that was already
    // there.
    for (const std::string& file : c.files)
        ASSERT_TRUE(hostile::writeFile(dir / file, "earlier\n"));
    for (const auto& [link, target] : c.links)
        ASSERT_EQ(::symlink(target.c_str(), (dir / link).c_str()), 0) << link;
    std::vector<std::string> arguments = c.arguments;
    // A name is required when recording, so without this even the sound rows would be refused.
    arguments.push_back("a");
    ParseResult parsed = record::parseArguments(arguments, dir.path());
    if (c.message.empty()) {
        EXPECT_TRUE(parsed.ok()) << parsed.error;
    } else {
        EXPECT_NE(parsed.error.find(c.message), std::string::npos) << parsed.error;
    }
    // Holds for the sound rows too: accepting a line must not empty or replace an earlier file, as
    // that belongs to the run itself.
    for (const std::string& file : c.files) EXPECT_EQ(hostile::readAll(dir / file), "earlier\n");
}

// The reason given when the table's own path leads to the record. It can arise from -o alone, with
// no summary asked for, as two of its three rows show.
constexpr const char* kTableIsTheRecord = "就是记录文件本身";

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputClashTest,
    testing::Values(OutputClashCase{"SummaryIsTheTable",
                                    {"m.csv", "m.instances.csv"},
                                    {},
                                    {"-o", "m.csv", "--summary-json", "m.instances.csv"},
                                    "就是各实例分列的表格文件"},
                    OutputClashCase{"SummaryIsTheTableNotMadeYet",
                                    {},
                                    {},
                                    {"-o", "m.csv", "--summary-json", "sub/../m.instances.csv"},
                                    "就是各实例分列的表格文件"},
                    OutputClashCase{"SummaryIsTheDefaultRecordsTable",
                                    {},
                                    {},
                                    {"--summary-json", "test.instances.csv"},
                                    "就是各实例分列的表格文件"},
                    OutputClashCase{"SummaryIsTheTableOfANameWithoutCsv",
                                    {},
                                    {},
                                    {"-o", "log.txt", "--summary-json", "log.txt.instances.csv"},
                                    "就是各实例分列的表格文件"},
                    OutputClashCase{"SummaryIsADanglingLinkToTheTable",
                                    {},
                                    {{"s.json", "m.instances.csv"}},
                                    {"-o", "m.csv", "--summary-json", "s.json"},
                                    "就是各实例分列的表格文件"},
                    OutputClashCase{"SummaryIsALinkToTheTable",
                                    {"m.instances.csv"},
                                    {{"sub/s.json", "../m.instances.csv"}},
                                    {"-o", "m.csv", "--summary-json", "sub/s.json"},
                                    "就是各实例分列的表格文件"},
                    OutputClashCase{"TableIsADanglingLinkToTheRecord",
                                    {},
                                    {{"m.instances.csv", "m.csv"}},
                                    {"-o", "m.csv"},
                                    kTableIsTheRecord},
                    OutputClashCase{"TableIsALinkToTheRecordMadeBefore",
                                    {"m.csv"},
                                    {{"m.instances.csv", "./sub/../m.csv"}},
                                    {"-o", "m.csv", "--summary-json", "s.json"},
                                    kTableIsTheRecord},
                    OutputClashCase{"RecordIsALinkToTheTable",
                                    {},
                                    {{"r.csv", "m.instances.csv"}, {"m.csv", "r.csv"}},
                                    {"-o", "m.csv"},
                                    kTableIsTheRecord},
                    OutputClashCase{"ATableNamedRecordHasATableOfItsOwn",
                                    {"m.csv"},
                                    {},
                                    {"-o", "m.instances.csv", "--summary-json", "m.csv"},
                                    ""},
                    OutputClashCase{"ASummaryBesideTheTable",
                                    {},
                                    {},
                                    {"-o", "m.csv", "--summary-json", "m.instances.json"},
                                    ""}),
    [](const testing::TestParamInfo<OutputClashCase>& info) {
        return std::string(info.param.name);
    });

// Root may write anywhere, so the folder is closed to an unprivileged user.
// The summary's folder is only tried at the end, so that the record is saved even when it is
// missing; a relative path is taken from the current folder, as the record's is.
TEST(SummaryOptions, AreReadWithoutCheckingTheFolder) {
    hostile::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    ParseResult plain = record::parseArguments({"a"}, dir.path());
    ASSERT_TRUE(plain.ok()) << plain.error;
    // An empty path is how the options say that no summary was asked for.
    EXPECT_EQ(plain.options.summaryJsonPath, "");
    EXPECT_FALSE(plain.options.failOnGrowth);
    ParseResult asked = record::parseArguments(
        {"--summary-json", "missing/s.json", "--fail-on-growth", "a"}, dir.path());
    ASSERT_TRUE(asked.ok()) << asked.error;
    // The folder "missing" is never made, and the same folder given to -o is refused. The path
    // must still come back joined to the folder the line was read in.
    EXPECT_EQ(asked.options.summaryJsonPath, dir / "missing/s.json");
    EXPECT_TRUE(asked.options.failOnGrowth);
    // --fail-on-growth takes no value, so the word after it must be read as a name.
    EXPECT_EQ(asked.options.names, std::vector<std::string>{"a"});
}

// Tells two cases apart for a user without write permission on the folder: a new file there is
// refused, an existing file open to all is accepted.
TEST(OutputFolder, AFolderTheUserMayNotWriteIsABadArgument) {
    hostile::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    // Lets other users pass through the temporary folder. Otherwise the refusal could come from
    // this outer folder and not from "closed".
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Read and search without write: the folder can be entered and its files opened, but no file
    // can be created in it.
    ASSERT_EQ(::mkdir((dir / "closed").c_str(), 0555), 0);
    // Creating a file in a folder without write bits takes a user that permissions do not hold
    // back, such as root.
    ASSERT_TRUE(hostile::writeFile(dir / "closed/open.csv", "old"));
    // Set by chmod because the mode of a new file is cut down by the umask, and the unprivileged
    // user needs write permission on the file itself.
    ASSERT_EQ(::chmod((dir / "closed/open.csv").c_str(), 0666), 0);
    // The outcome travels as a number: 1 if the closed folder was not refused for the right
    // reason, 2 if the writable file was refused, 0 if both went as they should.
    const int status = hostile::runAsNobody([&] {
        ParseResult closed = record::parseArguments({"-o", dir / "closed/r.csv", "a"}, "/");
        if (closed.ok() || closed.error.find("不能在文件夹") == std::string::npos) return 1;
        // A file it may write is written in place, so it is not refused.
        ParseResult inPlace = record::parseArguments({"-o", dir / "closed/open.csv", "a"}, "/");
        return inPlace.ok() ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
}

// The window's rules apply because the request is the window's: its interval and unit.
TEST(StartRequest, IsTheWindowsRequestForTheSameChoices) {
    // The byte \xe9 is "é" in ISO-8859-1 and is not valid UTF-8 on its own, so a name passed on
    // unconverted would not match below.
    ParseResult parsed =
        record::parseArguments({"-m", "threads,rss", "-i", "3m", "caf\xe9", "b"}, "/tmp");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    // The character set is an argument, so the test needs no such locale installed.
    monitor::StartRequest request = record::startRequest(parsed.options, "ISO-8859-1");
    // The system holds names in UTF-8: what is typed in the locale's set is looked for so.
    EXPECT_EQ(request.chosenNames, (std::vector<std::string>{"café", "b"}));
    EXPECT_EQ(request.chosenLabels, (std::vector<std::string>{"café", "b"}));
    // The order typed is kept, threads before rss, as it is in the parser's options.
    EXPECT_EQ(request.checkedMetrics,
              (std::vector<monitor::Metric>{monitor::Metric::Threads, monitor::Metric::Memory}));
    // Number and unit stay apart here too: "3m" is 3 with Minutes, not 180.
    EXPECT_EQ(request.interval, 3);
    EXPECT_EQ(request.unit, monitor::IntervalUnit::Minutes);
    EXPECT_EQ(monitor::Recording::check(request), monitor::StartRefusal::None);
}

struct ProgramRun {
    // Stays -1 when the shell could not be started, and is also -1 when it was ended by a signal.
    // No row expects -1, so either case fails the test.
    int status = -1;
    std::string output;  // standard output and standard error together
};

// Makes one shell word of any text. Inside single quotes the shell treats nothing as special but
// the closing quote, so a quote in the text is written as close, escaped quote, reopen: it's
// becomes 'it'\''s'. Empty text gives '', which still reaches the program as an argument, as the
// empty name row needs.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// `streams`: where the program's standard output and error go, as a shell writes it; both are
// read back by default.
ProgramRun runRecorder(const std::vector<std::string>& arguments, const std::string& folder,
                       const std::string& streams = "2>&1") {
    // The cd makes relative outputs land in the test's folder, and XDG_STATE_HOME, set for this
    // one command, keeps its journal there and not in the user's own state. The program's path
    // goes in unquoted and is used after the cd, so it must have no spaces and must not be
    // relative.
    std::string command = "cd " + shellQuoted(folder) +
                          " && XDG_STATE_HOME=" + shellQuoted(folder + "/state") + " " +
                          TESSVANE_RECORD_PATH;
    for (const std::string& a : arguments) command += " " + shellQuoted(a);
    ProgramRun run;
    // popen reads the command's standard output alone, so `streams` decides whether standard error
    // arrives too. Standard input is /dev/null so that the program cannot wait on the terminal.
    FILE* pipe = ::popen((command + " " + streams + " </dev/null").c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    // Reads to the end before pclose, so a program with much to say is not cut off by a closed
    // pipe. Adding by length keeps the bytes as they came, whatever their character set.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // The status is the shell's, which passes on that of the last command it ran.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A line for the real program, with the status and words expected of it.
struct ProgramCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> said;  // parts of what it prints
};

class ProgramTest : public testing::TestWithParam<ProgramCase> {};

// The real program: its exit status, its message with the usage line, and no file written and
// no journal begun for a refused line.
TEST_P(ProgramTest, ExitsWithItsStatusAndMessage) {
    // The state folder lies in here as well, so the emptiness check below covers a journal as well
    // as a record.
    hostile::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    const ProgramCase& c = GetParam();
    ProgramRun run = runRecorder(c.arguments, dir.path());
    EXPECT_EQ(run.status, c.status) << run.output;
    for (const std::string& part : c.said)
        EXPECT_NE(run.output.find(part), std::string::npos) << run.output;
    // Restricted to refused lines, since an accepted one may make files. The rows write the status
    // as the number 2, so a change of the constant cannot slip by unseen.
    if (c.status == record::kExitBadArguments) {
        EXPECT_TRUE(hostile::namesIn(dir.path()).empty()) << "a refused line wrote a file";
    }
}

// Some refused rows carry "-n 1", so that if such a line were ever accepted the run would end
// after one sample and not hold up the tests.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProgramTest,
    testing::Values(
        ProgramCase{
            "MissingName", {}, 2, {"缺少进程名 NAME", "用法：tessvane-record [选项] NAME..."}},
        ProgramCase{"UnknownMetric", {"-m", "cpu", "a"}, 2, {"未知的监视指标“cpu”", "用法："}},
        ProgramCase{"Interval66s", {"-i", "66s", "a"}, 2, {"请输入1到65之间的时间间隔"}},
        ProgramCase{"Interval66m", {"-i", "66m", "a"}, 2, {"分钟数须为1到65之间的整数", "用法："}},
        ProgramCase{"EmptyName", {"-n", "1", ""}, 2, {"进程名为空", "用法："}},
        ProgramCase{"EmptyMetric", {"-n", "1", "-m", "rss,", "a"}, 2, {"中有空项", "用法："}},
        ProgramCase{"BadDuration", {"-d", "soon", "a"}, 2, {"-d/--duration：时长“soon”无效"}},
        ProgramCase{"MissingOutputFolder", {"-o", "no/r.csv", "a"}, 2, {"-o/--output", "不存在"}},
        ProgramCase{"SummaryOverTheTable",
                    {"-n", "1", "-i", "1", "-o", "m.csv", "--summary-json", "m.instances.csv", "a"},
                    2,
                    {"--summary-json：摘要文件", "就是各实例分列的表格文件", "用法："}},
        ProgramCase{"Help",
                    {"--help"},
                    0,
                    {"--interval", "--duration", "--recover", "监视指标", "--summary-json FILE",
                     "--fail-on-growth", "3 已保存"}},
        ProgramCase{"Version", {"--version"}, 0, {"tessvane-record " TESSVANE_VERSION "\n"}},
        ProgramCase{"NothingToRecover", {"--recover"}, 0, {"没有未保存的记录"}}),
    [](const testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// Just the arguments, because the status and message expected are the same for all rows.
struct FullOutputCase {
    const char* name;
    std::vector<std::string> arguments;
};

class FullOutputTest : public testing::TestWithParam<FullOutputCase> {};

// What a run prints on standard output is its result: when it cannot be written (a full disk),
// the run has failed and says so where it still can, on standard error.
TEST_P(FullOutputTest, AResultThatCannotBeWrittenFailsTheRun) {
    hostile::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    {
        // A recording that ended unsaved, so that --recover has a line to print.
        testing_support::FakeQuery query;
        query.add("a", 10, 1);
        // Must be the place where the program looks: runRecorder sets XDG_STATE_HOME to state/ in
        // the folder, and the journal belongs in tessvane/ under it.
        monitor::RecordingSession dead(dir / "state/tessvane");
        ASSERT_TRUE(
            dead.start({{"a"}, {monitor::Metric::Threads}, 5, monitor::IntervalUnit::Seconds, {}},
                       "UTF-8", dir / "r.csv")
                .started());
        // Puts one row in the journal. The block then ends without a save, so the session is gone
        // before the program starts and looks for recordings left behind.
        ASSERT_TRUE(dead.tick(monitor::IntervalUnit::Seconds, query));
    }
    // Redirections apply from left to right: standard error first takes the pipe that standard
    // output still has, then standard output moves to /dev/full, where writes fail with "no space
    // left". In the other order both would go there and the message would be lost.
    ProgramRun run = runRecorder(GetParam().arguments, dir.path(), "2>&1 >/dev/full");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("无法写入标准输出：磁盘空间不足"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Results, FullOutputTest,
                         testing::Values(FullOutputCase{"Help", {"--help"}},
                                         FullOutputCase{"Version", {"--version"}},
                                         FullOutputCase{"List", {"--list"}},
                                         FullOutputCase{"Recover", {"--recover"}}),
                         [](const testing::TestParamInfo<FullOutputCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// Under a limit of 20,000 KiB of address space, eight names of 120,000 bytes each take more than
// there is: the run ends with a message and status 1, never in abort().
TEST(OutOfMemory, ARecordingEndsWithAMessageAndStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
    // The skip is compiled in, so with the sanitizer on the rest of the test is never reached.
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
    hostile::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    std::string names;
    // Adds "$long"1 to "$long"8, which the shell expands into eight distinct names of 120,001
    // bytes. Each stays under the 131,072 bytes that Linux allows a single argument, so the
    // program does get started.
    for (int i = 1; i <= 8; ++i) names += " \"$long\"" + std::to_string(i);
    // Built by hand because runRecorder would quote $long and stop its expansion. printf pads a
    // zero to 120,000 digits, and ulimit counts in KiB. With exec the program takes the shell's
    // place, so its own end is what pclose reports; a shell in between could turn a signal into an
    // ordinary exit status. Only standard error is read.
    const std::string command = "cd " + shellQuoted(dir.path()) +
                                " && export XDG_STATE_HOME=" + shellQuoted(dir / "state") +
                                " && long=$(printf %0120000d 0) && ulimit -v 20000 && exec " +
                                TESSVANE_RECORD_PATH + " -n 1 -i 1 -m rss,peak,threads" + names +
                                " 2>&1 >/dev/null </dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        said.append(buffer, n);
    const int status = ::pclose(pipe);
    // abort() ends a process by a signal, which makes WIFEXITED false, so this is the check that
    // tells it from an orderly exit.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << said;
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    EXPECT_NE(said.find("tessvane-record：内存不足，记录无法继续"), std::string::npos) << said;
    // The message must also tell the user which command to turn to for what was recorded so far.
    EXPECT_NE(said.find("--recover --save"), std::string::npos) << said;
    // The C++ runtime prints "terminate called" for an exception that nobody caught; its absence
    // shows that the failure was handled.
    EXPECT_EQ(said.find("terminate"), std::string::npos) << said;
}

}  // namespace

namespace {

// The kernel holds a process's name as the bytes it was started with, UTF-8 nearly everywhere;
// under a GBK locale the name is typed, and shown, in GBK.
TEST(GbkLocale, ANameTypedInGbkFindsItsProcessAndIsListedInGbk) {
    // Where the locale cannot be had the test is skipped and not failed, since that says nothing
    // about the recorder.
    testlocale::GeneratedLocale locale("zh_CN", "GBK", "zh_CN.GBK");
    if (!locale.ok()) GTEST_SKIP() << locale.error();
    hostile::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    // 15 bytes at most, as the kernel keeps them, and of this run alone.
    const std::string suffix = std::to_string(::getpid() % 1000);
    // Four characters of three bytes make 12, and the suffix, the process id modulo 1000, adds at
    // most three digits: 15 in all. A longer name would be cut by the kernel and never equal this
    // string.
    const std::string utf8 = "测试进程" + suffix;
    // The same name as the user would type it, at two bytes a character. It shares none of the
    // bytes before the suffix with the form the kernel holds, so finding the process takes a
    // conversion.
    const std::string gbk = "\xb2\xe2\xca\xd4\xbd\xf8\xb3\xcc" + suffix;
    // The kernel names a process after the file name it was executed by, not after what a link
    // points to, so a link with the wanted name is enough.
    ASSERT_EQ(::symlink(TVSPINNER_PATH, (dir / utf8).c_str()), 0);
    const pid_t child = ::fork();
    // If execl returns, it has failed; _exit then ends the child at once, before it can run on
    // into the rest of the test as a second copy.
    if (child == 0) {
        ::execl((dir / utf8).c_str(), utf8.c_str(), "1", "64", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // /proc's files have no size to seek to: read as a stream.
    const auto comm = [path = "/proc/" + std::to_string(child) + "/comm"] {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Until the exec is done the child still bears the test program's name, so the name is polled,
    // for about two seconds at most: 200 waits of 10 ms. The kernel ends the name with a newline,
    // hence the "\n".
    for (int i = 0; i < 200 && comm() != utf8 + "\n"; ++i) ::usleep(10000);
    ASSERT_EQ(comm(), utf8 + "\n");

    ::setenv("LC_ALL", "zh_CN.GBK", 1);
    // Both runs inherit LC_ALL through the shell, and it is removed again so that later tests do
    // not run under it. The child must stay alive until both are done.
    ProgramRun recorded = runRecorder({"-n", "1", "-i", "1", "-o", "r.csv", gbk}, dir.path());
    // Standard error is dropped here, so the checks on the list see nothing but the list.
    ProgramRun listed = runRecorder({"--list"}, dir.path(), "2>/dev/null");
    ::unsetenv("LC_ALL");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // The checks come after the child has been killed and waited for, and work on saved output, so
    // a failure among them leaves no process behind.
    EXPECT_EQ(recorded.status, 0) << recorded.output;
    const std::string record = hostile::readAll(dir / "r.csv");
    // The heading is expected in GBK as well, with the name exactly as typed. No -m was given, so
    // there is one metric column, and a comma follows it before the line ends.
    const std::string header = "\xca\xb1\xbc\xe4," + gbk + "(\xc4\xda\xb4\xe6\xca\xb9\xd3\xc3),\r";
    // rfind with position 0 can match at the start alone, so this asks whether the record begins
    // with the header, with nothing in front of it.
    EXPECT_EQ(record.rfind(header, 0), 0u) << record;
    // One figure in the row: the instance was found.
    const std::string row = record.substr(std::min(header.size(), record.size()));
    // One comma follows the time and one follows the single figure, which makes two; the row has
    // the same closing comma as the header.
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), 2) << row;
    // The process id ties the result to the child started here and not to some other process of
    // the same name.
    EXPECT_NE(recorded.output.find(gbk + " pid " + std::to_string(child)), std::string::npos)
        << recorded.output;
    EXPECT_EQ(listed.status, 0);
    // The newlines on both sides ask for a whole line, so the name inside a longer one would not
    // count.
    EXPECT_NE(listed.output.find("\n" + gbk + "\n"), std::string::npos) << listed.output;
    // The kernel's own form must not appear as well, which would mean that a name was printed
    // unconverted.
    EXPECT_EQ(listed.output.find(utf8), std::string::npos) << listed.output;
}

}  // namespace
