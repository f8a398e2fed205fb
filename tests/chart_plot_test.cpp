#include "monitor/chart_plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fake_process_query.h"

namespace {

using monitor::ChartLines;
using monitor::ChartPlot;
using monitor::ChartSource;
using monitor::InstanceFigures;
using monitor::LineFilter;
using monitor::Metric;
using monitor::PlotPanel;
using monitor::PlotPanelKind;
using monitor::PlotRect;
using monitor::PlotScene;
using monitor::PlotStroke;
using monitor::PlotText;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr double kWidth = 800;
constexpr double kHeight = 500;

// Text as wide as a fixed-pitch font of 7 pixels per byte would print it.
PlotText fixedText() {
    return {[](std::string_view text) { return 7.0 * double(text.size()); }, 14};
}

// `instances` instances of "w" every second from 1 to `rows`; the first one's memory climbs by a
// MiB a row, the others stay at 50 MiB; instance k runs k + 2 threads.
ChartLines climbing(int rows, int instances = 2) {
    ChartLines lines("w", {Metric::Memory, Metric::Threads}, ChartLines::Identity::Process);
    for (int t = 1; t <= rows; ++t) {
        std::vector<InstanceFigures> found;
        for (int k = 0; k < instances; ++k) {
            const std::uint64_t mib = k == 0 ? 100 + std::uint64_t(t) : 50;
            found.push_back(
                {k + 1, std::uint64_t(k + 1), mib * kMiB, mib * kMiB, std::uint32_t(k + 2)});
        }
        lines.add(t, found);
    }
    return lines;
}

struct Fixture {
    explicit Fixture(ChartLines lines, std::optional<std::int64_t> startedAt = std::nullopt) {
        std::vector<ChartLines> names;
        names.push_back(std::move(lines));
        source.showFile(std::move(names), {}, startedAt);
    }
    const PlotScene& layout(double width = kWidth, double height = kHeight) {
        return plot.layout(width, height, fixedText());
    }
    const ChartLines& lines() const { return *source.lines(); }

    ChartSource source;
    ChartPlot plot{source};
};

LineFilter only(std::initializer_list<Metric> metrics) {
    LineFilter filter;
    for (Metric m : metrics) filter.metrics[std::size_t(m)] = true;
    return filter;
}

const PlotStroke* strokeOf(const PlotScene& scene, std::size_t line) {
    for (const auto& strokes : scene.strokes)
        for (const PlotStroke& stroke : strokes)
            if (stroke.line == line) return &stroke;
    return nullptr;
}

TEST(ChartPlotPanels, MemoryAboveThreadsSharingTheTimeAxisAndLinedUp) {
    Fixture f(climbing(60));
    const PlotScene& scene = f.layout();
    ASSERT_EQ(scene.panels.size(), 2u);
    const PlotPanel& memory = scene.panels[0];
    const PlotPanel& threads = scene.panels[1];
    EXPECT_EQ(memory.kind, PlotPanelKind::Memory);
    EXPECT_EQ(threads.kind, PlotPanelKind::Threads);
    EXPECT_EQ(memory.plot.left, threads.plot.left);
    EXPECT_EQ(memory.plot.width, threads.plot.width);
    EXPECT_LT(memory.plot.bottom(), threads.plot.top);
    EXPECT_GT(memory.plot.height, threads.plot.height);
    EXPECT_LE(threads.plot.bottom(), kHeight);
    EXPECT_LE(memory.plot.right(), kWidth);
    // Only the bottom panel carries the time labels, and the labels fit left of the plot.
    EXPECT_FALSE(memory.timeLabels);
    EXPECT_TRUE(threads.timeLabels);
    for (const PlotPanel* panel : {&memory, &threads})
        for (const auto& label : panel->valueLabels)
            EXPECT_LE(7.0 * double(label.text.size()), panel->plot.left) << label.text;
    EXPECT_EQ(scene.timeTitle, "经过时间");
}

TEST(ChartPlotPanels, APanelForEachKindOfLineShown) {
    struct Case {
        const char* name;
        LineFilter filter;
        std::vector<PlotPanelKind> panels;
    };
    const std::vector<Case> cases{
        {"threads only", only({Metric::Threads}), {PlotPanelKind::Threads}},
        {"memory only", only({Metric::Memory}), {PlotPanelKind::Memory}},
        // Nothing shown keeps the memory panel, and says why above it.
        {"nothing", only({}), {PlotPanelKind::Memory}},
    };
    for (const Case& c : cases) {
        Fixture f(climbing(30));
        f.plot.filter = [&] { return c.filter; };
        const PlotScene& scene = f.layout();
        std::vector<PlotPanelKind> kinds;
        for (const PlotPanel& panel : scene.panels) kinds.push_back(panel.kind);
        EXPECT_EQ(kinds, c.panels) << c.name;
        EXPECT_TRUE(scene.panels.back().timeLabels) << c.name;
        for (PlotPanelKind kind : {PlotPanelKind::Memory, PlotPanelKind::Threads})
            EXPECT_EQ(f.plot.panelShown(kind),
                      std::count(c.panels.begin(), c.panels.end(), kind) == 1)
                << c.name;
    }
    Fixture f(climbing(30));
    f.plot.filter = [] { return only({}); };
    EXPECT_EQ(f.layout().title, std::vector<std::string>{"没有勾选的指标可画"});
}

TEST(ChartPlotAxes, RoundRangesFromZeroOrFittedAndWholeCounts) {
    Fixture f(climbing(60));  // memory 50..160 MiB, threads 2..3
    const PlotScene& scene = f.layout();
    const PlotPanel& memory = scene.panels[0];
    EXPECT_EQ(memory.min, 0);
    EXPECT_GE(memory.max, 160);
    EXPECT_LE(memory.max, 200);
    // The smallest count axis: 0 to 4 by ones, labelled as whole numbers.
    const PlotPanel& threads = scene.panels[1];
    EXPECT_EQ(threads.min, 0);
    EXPECT_EQ(threads.max, 4);
    std::vector<std::string> labels;
    for (const auto& label : threads.valueLabels) labels.push_back(label.text);
    EXPECT_EQ(labels, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    // Labels sit at their values' pixels, the lowest at the bottom.
    EXPECT_DOUBLE_EQ(threads.valueLabels.front().at, threads.plot.bottom());
    EXPECT_DOUBLE_EQ(threads.valueLabels.back().at, threads.plot.top);

    // Fitted to values far from zero (101..160 MiB), the axis starts near them.
    Fixture high(climbing(60, 1));
    high.plot.setFromZero(false);
    const PlotPanel& fitted = high.layout().panels[0];
    EXPECT_GT(fitted.min, 50);
    EXPECT_LE(fitted.min, 101);
    EXPECT_GE(fitted.max, 160);
    EXPECT_LT(fitted.max, 200);
}

TEST(ChartPlotAxes, ALogAxisAtPowersOfTenPutsZeroOnItsFloor) {
    ChartLines lines("w", {Metric::Memory}, ChartLines::Identity::Process);
    // 0, then 1 MiB, then 300 MiB.
    lines.add(1, {{1, 1, 0, 0, 1}});
    lines.add(2, {{1, 1, kMiB, kMiB, 1}});
    lines.add(3, {{1, 1, 300 * kMiB, 300 * kMiB, 1}});
    Fixture f(std::move(lines));
    f.plot.setLogScale(true);
    const PlotScene& scene = f.layout();
    ASSERT_EQ(scene.panels.size(), 1u);
    const PlotPanel& memory = scene.panels[0];
    EXPECT_TRUE(memory.log);
    EXPECT_EQ(memory.axisTitle, "内存 (MiB，对数)");
    EXPECT_DOUBLE_EQ(memory.min, 1);
    EXPECT_DOUBLE_EQ(memory.max, 1000);
    std::vector<std::string> labels;
    for (const auto& label : memory.valueLabels) labels.push_back(label.text);
    EXPECT_EQ(labels, (std::vector<std::string>{"1", "10", "100", "1000"}));
    EXPECT_EQ(memory.minorGrid.size(), 3u * 8u);
    EXPECT_DOUBLE_EQ(memory.yOf(0), memory.plot.bottom());
    EXPECT_NEAR(memory.valueAt(memory.yOf(300)), 300, 1e-6);
    const PlotStroke* stroke = strokeOf(scene, 0);
    ASSERT_NE(stroke, nullptr);
    ASSERT_EQ(stroke->points.size(), 3u);
    EXPECT_FLOAT_EQ(stroke->points[0].y, float(memory.plot.bottom()));
}

TEST(ChartPlotStrokes, EveryColumnKeepsItsPeakAndDipAndTheLinesLook) {
    // A day of samples, flat but for one spike up and one dip down: both must be drawn.
    ChartLines lines("w", {Metric::Memory}, ChartLines::Identity::Process);
    for (int t = 1; t <= 86'400; ++t) {
        std::uint64_t mib = t == 40'000 ? 900 : t == 70'000 ? 10 : 500;
        lines.add(t, {{1, 1, mib * kMiB, mib * kMiB, 1}, {2, 2, 20 * kMiB, 20 * kMiB, 1}});
    }
    Fixture f(std::move(lines));
    const PlotScene& scene = f.layout();
    const PlotPanel& memory = scene.panels[0];
    const PlotStroke* stroke = strokeOf(scene, 0);
    ASSERT_NE(stroke, nullptr);
    EXPECT_LE(stroke->points.size(), 2 * std::size_t(memory.plot.width) + 4);
    float top = 1e9F;
    float bottom = -1e9F;
    for (const auto& point : stroke->points) {
        top = std::min(top, point.y);
        bottom = std::max(bottom, point.y);
        EXPECT_GE(point.x, memory.plot.left - 1);
        EXPECT_LE(point.x, memory.plot.right() + 1);
    }
    EXPECT_NEAR(top, memory.yOf(900), 0.01);
    EXPECT_NEAR(bottom, memory.yOf(10), 0.01);
    EXPECT_TRUE(std::is_sorted(stroke->points.begin(), stroke->points.end(),
                               [](auto a, auto b) { return a.x < b.x; }));
    EXPECT_EQ(stroke->style, monitor::lineStyle(0));
    EXPECT_NE(strokeOf(scene, 1)->style, stroke->style);
}

TEST(ChartPlotStrokes, AHiddenLineIsNotDrawnAndThePickedOneIsWiderAndOnTop) {
    Fixture f(climbing(30, 3));
    // Lines go instance by instance, memory then threads: 0, 2, 4 are memory.
    LineFilter filter = only({Metric::Memory, Metric::Threads});
    filter.hidden = {2};
    f.plot.filter = [&] { return filter; };
    f.plot.highlight(0);
    const PlotScene& scene = f.layout();
    EXPECT_EQ(strokeOf(scene, 2), nullptr);
    ASSERT_EQ(scene.strokes[0].size(), 2u);
    EXPECT_EQ(scene.strokes[0].back().line, 0u);
    EXPECT_GT(scene.strokes[0].back().width, scene.strokes[0].front().width);
    EXPECT_FALSE(scene.dense);
    // Picking none draws every line alike again.
    f.plot.highlight(std::nullopt);
    const PlotScene& again = f.layout();
    EXPECT_EQ(again.strokes[0].front().width, again.strokes[0].back().width);
}

TEST(ChartPlotZoom, NarrowsWidensPansAndComesBackToAll) {
    Fixture f(climbing(600));
    EXPECT_EQ(f.plot.visibleSpan(), std::pair(1.0, 600.0));
    const double allMax = f.layout().panels[0].max;
    f.plot.zoomTo(200, 100);  // either way round
    EXPECT_TRUE(f.plot.zoomed());
    EXPECT_EQ(f.plot.visibleSpan(), std::pair(100.0, 200.0));
    const PlotScene& zoomed = f.layout();
    EXPECT_EQ(zoomed.first, 100);
    EXPECT_EQ(zoomed.last, 200);
    // The axis fits the samples shown (up to 300 MiB), not all of them (up to 700).
    EXPECT_GE(zoomed.panels[0].max, 300);
    EXPECT_LT(zoomed.panels[0].max, allMax);
    // Panning stops at the ends; keys pan by a fifth and zoom about the middle.
    f.plot.panBy(-1000);
    EXPECT_EQ(f.plot.visibleSpan(), std::pair(1.0, 101.0));
    f.plot.press(ChartPlot::Key::Right);
    EXPECT_EQ(f.plot.visibleSpan(), std::pair(21.0, 121.0));
    f.plot.press(ChartPlot::Key::ZoomIn);
    EXPECT_EQ(f.plot.visibleSpan(), std::pair(31.0, 111.0));
    // Never narrower than a few seconds.
    f.plot.zoomTo(50, 50.5);
    const auto [a, b] = f.plot.visibleSpan();
    EXPECT_DOUBLE_EQ(b - a, 4);
    // Out past all there is, the plot is unzoomed.
    f.plot.zoomBy(1000, 50);
    EXPECT_FALSE(f.plot.zoomed());
    f.plot.zoomTo(10, 20);
    f.plot.press(ChartPlot::Key::Home);
    EXPECT_FALSE(f.plot.zoomed());
}

TEST(ChartPlotZoom, TheLastMinutesFollowNewRows) {
    ChartLines lines = climbing(400);
    Fixture f(std::move(lines));
    f.plot.setRecent(300);
    EXPECT_EQ(f.plot.visibleSpan(), std::pair(100.0, 400.0));
    const PlotScene& scene = f.layout();
    EXPECT_EQ(scene.first, 100);
    // A recent span pans back into what came before.
    f.plot.panBy(-50);
    EXPECT_EQ(f.plot.visibleSpan(), std::pair(50.0, 350.0));
}

TEST(ChartPlotTime, LabelsInsideTheSpanInElapsedOrClockTime) {
    // Started 2026-12-25 10:00:00 UTC.
    constexpr std::int64_t kStart = 1'798'192'800;
    Fixture f(climbing(600), kStart);
    const PlotScene& elapsed = f.layout();
    ASSERT_FALSE(elapsed.timeLabels.empty());
    const PlotRect& plot = elapsed.panels[0].plot;
    for (const auto& label : elapsed.timeLabels) {
        EXPECT_GE(label.at, plot.left - 0.01) << label.text;
        EXPECT_LE(label.at, plot.right() + 0.01) << label.text;
    }
    EXPECT_LE(double(elapsed.timeLabels.size()), plot.width / ChartPlot::kPixelsPerTimeLabel + 1);
    EXPECT_EQ(elapsed.timeLabels.front().text.find(':'), 1u);  // "0:01:40"

    f.plot.setClockTime(true);
    EXPECT_TRUE(f.plot.clockTimeShown());
    const PlotScene& clock = f.layout();
    EXPECT_EQ(clock.timeTitle, "时钟时间");
    ASSERT_FALSE(clock.timeLabels.empty());
    // Round clock minutes: "hh:mm:00".
    for (const auto& label : clock.timeLabels)
        EXPECT_EQ(label.text.substr(label.text.size() - 3), ":00") << label.text;
    EXPECT_NE(f.plot.timeText(83).find("（"), std::string::npos);

    // A record that does not tell its start has no clock.
    Fixture without(climbing(60));
    without.plot.setClockTime(true);
    EXPECT_FALSE(without.plot.clockTimeShown());
    EXPECT_EQ(without.layout().timeTitle, "经过时间");
    EXPECT_EQ(without.plot.timeText(83), "0:01:23");
}

TEST(ChartPlotReadOut, SnapsToASampleNamesTheLineUnderThePointerFirst) {
    Fixture f(climbing(60));
    const PlotScene& scene = f.layout();
    const PlotPanel& memory = scene.panels[0];
    // Over the low line (50 MiB) at about 20 s.
    const double x = scene.xOf(20.3);
    ASSERT_TRUE(f.plot.pointAt(x, memory.yOf(52)));
    ASSERT_TRUE(f.plot.readOut());
    EXPECT_EQ(f.plot.readOut()->seconds, 20);
    ASSERT_TRUE(f.plot.underPointer());
    EXPECT_EQ(f.lines().lines()[*f.plot.underPointer()].label, "w [2] 内存使用");
    ASSERT_TRUE(f.plot.scene().cursor);
    EXPECT_DOUBLE_EQ(f.plot.scene().cursor->x, scene.xOf(20));
    EXPECT_EQ(f.plot.scene().cursor->top, memory.plot.top);
    EXPECT_EQ(f.plot.scene().cursor->bottom, scene.panels[1].plot.bottom());

    const monitor::PlotReadOutBox box = f.plot.readOutBox(10);
    EXPECT_EQ(box.heading, "0:00:20");
    ASSERT_EQ(box.rows.size(), 4u);
    EXPECT_EQ(box.rows[0].text, "w [2] 内存使用：50.0 MiB");
    EXPECT_TRUE(box.rows[0].bold);
    EXPECT_FALSE(box.rows[1].bold);
    EXPECT_EQ(box.rows[0].style, monitor::lineStyle(box.rows[0].line));
    EXPECT_TRUE(box.more.empty());
    EXPECT_EQ(f.plot.readOutBox(2).more, "…另外 2 条");

    // Outside every plot there is none.
    EXPECT_FALSE(f.plot.pointAt(1, 1));
    EXPECT_FALSE(f.plot.readOut());
    EXPECT_FALSE(f.plot.scene().cursor);
}

TEST(ChartPlotReadOut, TheHoverGivesTheNearestSampleAsRecorded) {
    Fixture f(climbing(60));
    EXPECT_EQ(f.plot.pointText(0, 10.4), "w [1] 内存使用\n时间：0:00:10\n内存使用：110.0 MiB");
    EXPECT_EQ(f.plot.pointText(1, 99), "w [1] 线程计数\n时间：0:01:00\n线程计数：2");
    EXPECT_EQ(f.plot.pointText(99, 1), "");
}

TEST(ChartPlotLayout, ANewRowOrAChangeLaysOutAgainAndNothingElseDoes) {
    ChartSource source;
    ChartPlot plot(source);
    // No lines at all: one empty memory panel, nothing to read out.
    const PlotScene& empty = plot.layout(kWidth, kHeight, fixedText());
    ASSERT_EQ(empty.panels.size(), 1u);
    EXPECT_TRUE(empty.strokes[0].empty());
    EXPECT_FALSE(plot.pointAt(empty.xOf(0.5), empty.panels[0].plot.top + 5));

    std::vector<ChartLines> names;
    names.push_back(climbing(10));
    source.showFile(std::move(names));
    plot.invalidate();
    EXPECT_EQ(plot.layout(kWidth, kHeight, fixedText()).last, 10);
    // A smaller size narrows the plots.
    const double wide = plot.scene().panels[0].plot.width;
    EXPECT_LT(plot.layout(kWidth / 2, kHeight, fixedText()).panels[0].plot.width, wide);
}

TEST(ChartPlotTitle, SaysWhenLinesArePastTheMostDrawn) {
    ChartLines lines("w", {Metric::Memory}, ChartLines::Identity::Process);
    // A new instance in every row: more lines than a chart draws.
    for (int t = 1; t <= int(ChartSource::kMostLines) + 5; ++t)
        lines.add(t, {{t, std::uint64_t(t), kMiB, kMiB, 1}});
    Fixture f(std::move(lines));
    EXPECT_EQ(f.plot.title(), "线太多：只画出前 600 条");
    EXPECT_EQ(f.plot.shownLines().size(), ChartSource::kMostLines);
}

// A live chart lays out a row at a time what a chart laid out at once from the same rows shows,
// and keeps every line's peak, however long it runs.
TEST(ChartPlotLive, ARowAtATimeDrawsWhatAllAtOnceDraws) {
    testing_support::FakeQuery query;
    for (int k = 0; k < 3; ++k) query.add("w", 1000 + std::uint64_t(k), std::uint32_t(3 + k));
    ChartSource source;
    source.setMonitor(nullptr, &query);
    ASSERT_TRUE(source.startLive("w", "w"));
    ChartPlot growing(source);
    for (int row = 0; row < 2500; ++row) {
        // A saw with a spike now and then.
        query.table[0].figures.values[0] = std::uint64_t(1000 + row % 50 + (row % 613 == 5) * 900)
                                           << 10;
        ASSERT_TRUE(source.sample("w"));
        growing.layout(kWidth, kHeight, fixedText());
        if (row % 500 != 499) continue;
        ChartPlot atOnce(source);
        const PlotScene& expected = atOnce.layout(kWidth, kHeight, fixedText());
        const PlotScene& scene = growing.scene();
        ASSERT_EQ(scene.strokes.size(), expected.strokes.size());
        for (std::size_t p = 0; p < scene.strokes.size(); ++p) {
            ASSERT_EQ(scene.strokes[p].size(), expected.strokes[p].size());
            for (std::size_t k = 0; k < scene.strokes[p].size(); ++k) {
                const auto& a = scene.strokes[p][k].points;
                const auto& b = expected.strokes[p][k].points;
                ASSERT_EQ(a.size(), b.size()) << row;
                for (std::size_t j = 0; j < a.size(); ++j) {
                    EXPECT_EQ(a[j].x, b[j].x) << row;
                    EXPECT_EQ(a[j].y, b[j].y) << row;
                }
            }
        }
        // The spikes are drawn: the highest point of the first line is at 1900 + KiB.
        const PlotPanel& memory = scene.panels[0];
        float top = 1e9F;
        for (const auto& point : scene.strokes[0].front().points) top = std::min(top, point.y);
        EXPECT_LE(top, memory.yOf((1000.0 + 5 + 900) / 1024) + 0.01) << row;
        EXPECT_LE(scene.strokes[0].front().points.size(), 2 * std::size_t(memory.plot.width) + 4);
    }
}

}  // namespace

namespace {

// A live chart's time axis runs past its last row to a round time and stays there while rows
// come, so that a row only lengthens the lines: the points drawn before stay where they were.
// Frozen, the axis ends at the last row again.
TEST(ChartPlotLive, TheAxisRunsPastTheLastRowAndARowOnlyLengthensTheLines) {
    testing_support::FakeQuery query;
    for (int k = 0; k < 2; ++k) query.add("w", 1000 + std::uint64_t(k), std::uint32_t(3 + k));
    ChartSource source;
    source.setMonitor(nullptr, &query);
    ASSERT_TRUE(source.startLive("w", "w"));
    ChartPlot plot(source);
    std::vector<std::vector<monitor::PlotPoint>> before;
    int moves = 0;
    double axisEnd = 0;
    for (int row = 0; row < 600; ++row) {
        query.table[0].figures.values[0] = std::uint64_t(1000 + row % 37) << 10;
        ASSERT_TRUE(source.sample("w"));
        const PlotScene& scene = plot.layout(kWidth, kHeight, fixedText());
        const double last = source.lines()->lastSeconds();
        ASSERT_GT(scene.last, last) << row;
        // Never more than a quarter of the plot left empty.
        ASSERT_LE(scene.last - last, std::max((scene.last - scene.first) / 4, 1.0)) << row;
        std::vector<std::vector<monitor::PlotPoint>> now;
        std::vector<std::size_t> unchanged;
        for (const auto& panel : scene.strokes) {
            for (const auto& stroke : panel) {
                now.push_back(stroke.points);
                unchanged.push_back(stroke.unchanged);
            }
        }
        if (scene.last == axisEnd && now.size() == before.size()) {
            for (std::size_t k = 0; k < now.size(); ++k) {
                // All but the last bucket's points (at most two) are as they were, and the
                // stroke says how many lead unchanged, which a face paints no more.
                ASSERT_GE(now[k].size(), before[k].size()) << row;
                ASSERT_GE(unchanged[k] + 2, before[k].size()) << row;
                ASSERT_LE(unchanged[k], before[k].size()) << row;
                for (std::size_t j = 0; j < unchanged[k]; ++j) {
                    ASSERT_EQ(now[k][j].x, before[k][j].x) << row;
                    ASSERT_EQ(now[k][j].y, before[k][j].y) << row;
                }
            }
        } else {
            ++moves;
        }
        axisEnd = scene.last;
        before = std::move(now);
    }
    // The axis moved a step at a time: far fewer times than there were rows.
    EXPECT_LT(moves, 60);
    source.stop();
    plot.invalidate();
    EXPECT_EQ(plot.layout(kWidth, kHeight, fixedText()).last, source.lines()->lastSeconds());
}

}  // namespace
