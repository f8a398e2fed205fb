/*
 * Checks what ChartFlow derives from a ChartSource, its titles and button states, and how it opens
 * a record file. The fixture tests drive one source from unset to live to a file and ask ChartFlow
 * again after each step, so the order of their statements matters. The plain tests need no source:
 * one reads the span choices, the other opens files written to a temporary folder.
 */
#include "monitor/chart_flow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_process_query.h"
#include "tests/fixtures/temp_folder.h"

namespace {

using monitor::ChartFlow;
using monitor::ChartLines;
using monitor::ChartSource;
using monitor::Metric;
using monitor::Recording;
using testing_support::FakeQuery;
using testing_support::TempFolder;

// The figures are pid, start, memory in bytes, peak in bytes and threads, so the one line holds 1
// MiB at second 1.
ChartLines oneRow() {
    ChartLines lines("a.exe", {Metric::Memory}, ChartLines::Identity::Process);
    lines.add(1, {{7, 7, 1 << 20, 1 << 20, 1}});
    return lines;
}

class ChartFlowTest : public testing::Test {
  protected:
    void SetUp() override { query.add("a.exe", 300, 7); }
    // Leaving out startedAt stands for a file that does not tell its start; giving it is what
    // turns on the clock button and the start in the picture's title.
    void showFile(std::optional<std::int64_t> startedAt = std::nullopt) {
        std::vector<ChartLines> names;
        names.push_back(oneRow());
        source.showFile(std::move(names), {}, startedAt);
    }
    // The source is handed the addresses of these two, so they are declared before it and
    // destroyed after it.
    FakeQuery query;
    Recording recording;
    ChartSource source;
};

TEST_F(ChartFlowTest, TheTitleSaysWhatIsChartedAndFromWhere) {
    EXPECT_EQ(ChartFlow::windowTitle(source, false, "a.exe", ""), "资源图表");
    EXPECT_EQ(ChartFlow::pictureTitle(source, false, "a.exe", ""), "资源图表");
    source.setMonitor(&recording, &query);
    ASSERT_TRUE(source.startLive("a.exe", "a.exe"));
    EXPECT_EQ(ChartFlow::windowTitle(source, false, "a.exe", ""), "资源图表 - a.exe（每秒采样）");
    showFile();
    EXPECT_EQ(ChartFlow::windowTitle(source, false, "a.exe", "t.csv"), "资源图表 - a.exe（t.csv）");
    EXPECT_EQ(ChartFlow::pictureTitle(source, false, "a.exe", "t.csv"), "a.exe（t.csv）");
    // Started 2026-12-25 10:00:00 UTC: the picture tells when, in local time.
    showFile(1'798'192'800);
    // The date is cut before its last digit because local time may already be the 26th, or still
    // the 24th, at this instant.
    EXPECT_NE(ChartFlow::pictureTitle(source, false, "a.exe", "t.csv").find("，开始于 2026-12-2"),
              std::string::npos);
}

TEST_F(ChartFlowTest, ButtonsFollowWhatCanBeChartedLive) {
    // Flattens the buttons to {start, stop, clock}, the order of the triples below.
    auto seen = [&](bool names) {
        const ChartFlow::Buttons b = ChartFlow::buttons(source, names);
        return std::vector<bool>{b.start, b.stop, b.clock};
    };
    // No monitor to follow or sample: nothing starts.
    EXPECT_EQ(seen(true), (std::vector<bool>{false, false, false}));
    source.setMonitor(&recording, &query);
    // A monitor alone is not enough: start also needs a name to chart.
    EXPECT_EQ(seen(false), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(seen(true), (std::vector<bool>{true, false, false}));
    ASSERT_TRUE(source.startLive("a.exe", "a.exe"));
    ASSERT_TRUE(source.sample("a.exe"));
    // Sampling knows its start (the first sample's time).
    EXPECT_EQ(seen(true), (std::vector<bool>{false, true, true}));
    source.stop();
    // Stopping keeps the samples' start, so the clock stays on.
    EXPECT_EQ(seen(true), (std::vector<bool>{true, false, true}));
    // A file is not live; its clock only where it tells its start.
    showFile();
    EXPECT_EQ(seen(true), (std::vector<bool>{false, false, false}));
    showFile(1'798'192'800);
    EXPECT_EQ(seen(true), (std::vector<bool>{false, false, true}));
}

TEST(ChartFlowSpans, AllOrTheLastMinutes) {
    std::vector<std::string> labels;
    for (const auto& choice : ChartFlow::spanChoices()) labels.emplace_back(choice.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"全部", "最近 5 分钟", "最近 1 小时"}));
    // 0 stands for the whole chart and gives no span, not one of zero length.
    EXPECT_EQ(ChartFlow::recentSpan(0), std::nullopt);
    EXPECT_EQ(ChartFlow::recentSpan(300), 300.0);
}

TEST(ChartFlowOpen, ARecordIsReadWholeOrRefusedWithWhy) {
    TempFolder folder;
    const std::string header = "时间,a(内存使用),\r";
    // One row at second 5 with 601 values under the single name, one line over the 600 that may be
    // drawn.
    std::string many = header + "5,";
    for (int i = 0; i < 601; ++i) many += "1,";
    many += "\r";
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // empty when it opens
    };
    const std::vector<Case> cases{
        {"a record", header + "5,100,\r10,200,\r", ""},
        {"empty", "", "无法打开记录文件“f.csv”：文件是空的"},
        {"too many lines", many, "无法打开记录文件“f.csv”：“a”有 601 条线，图表最多画 600 条"},
    };
    for (const Case& c : cases) {
        const auto path = folder.write("f.csv", c.bytes);
        const ChartFlow::Opened opened = ChartFlow::openRecord(path.string(), "f.csv", "UTF-8");
        EXPECT_EQ(opened.ok, c.error.empty()) << c.name;
        // Only the beginning is compared, so the message may go on after the expected text.
        EXPECT_EQ(opened.error.substr(0, c.error.size()), c.error)
            << c.name << ": " << opened.error;
        if (opened.ok) {
            ASSERT_EQ(opened.file.names.size(), 1u);
            EXPECT_EQ(opened.file.names[0].rows(), 2u);
        }
    }
    const ChartFlow::Opened missing =
        ChartFlow::openRecord(folder / "none.csv", "none.csv", "UTF-8");
    EXPECT_FALSE(missing.ok);
    // rfind from position 0 is a starts-with check; the reason after the colon is left open.
    EXPECT_EQ(missing.error.rfind("无法打开记录文件“none.csv”：", 0), 0u) << missing.error;
}

}  // namespace
