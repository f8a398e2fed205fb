// Opening and drawing a day's record in the chart window: a day at one row a second of twenty
// instances and three metrics (86,400 rows, about five million values). Each stage is timed in
// wall and in CPU time: reading the file, building the lines, reducing them for the plot, and
// the whole way from opening the file to the first paint of the chart, offscreen; and the chart's
// open of a day saved through the session, from the table beside its record, against the read of
// the record alone.
//
// Aims: open to first paint within twice the time of reading the file alone; at most two points
// drawn a line for every pixel of the plot's width; the open from the table within 1.2 times the
// read of the record alone.
//
// The live chart: a recording of five names of four instances each over the real /proc, three
// metrics, the chart window open on one name; the cost of one row into the chart (the list's
// update, the layout of the scene, and the paint of what changed into the window's image)
// beside the recording's own tick of the same row, after 60, 600 and 3600 rows. Aim: a row into
// the chart at most a tenth of the tick.
//
// Run: (ulimit -Sn 1024; chart_bench [path of tvspinner]); the path may also come from
// TVSPINNER, and defaults to the tvspinner built beside this benchmark.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app_info.h"
#include "bench/timing.h"
#include "gui/chart_line_list.h"
#include "gui/chart_view.h"
#include "gui/chart_window.h"
#include "monitor/chart_lines.h"
#include "monitor/chart_reduction.h"
#include "monitor/chart_source.h"
#include "monitor/line_list.h"
#include "monitor/record_reader.h"
#include "monitor/record_table.h"
#include "monitor/record_text.h"
#include "monitor/recording.h"
#include "monitor/recording_session.h"
#include "monitor/saved_recording.h"
#include "procinfo/process_query.h"
#include "tests/fake_process_query.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 86'400;
constexpr int kInstances = 20;
constexpr int kPlotWidth = 1000;

// Wall and CPU seconds of the process from a start.
class Stopwatch {
  public:
    Stopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(std::clock()) {}
    double wall() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    }
    double cpu() const { return static_cast<double>(std::clock() - cpu_) / CLOCKS_PER_SEC; }

  private:
    std::chrono::steady_clock::time_point wall_;
    std::clock_t cpu_;
};

// The day's record file, written once as the window writes it: figures that wander around a
// trend, with a spike now and then.
const std::string& dayRecord() {
    static const std::string path = [] {
        const std::vector<monitor::Metric> ids{monitor::Metric::Memory, monitor::Metric::PeakMemory,
                                               monitor::Metric::Threads};
        monitor::RecordText text;
        text.startRecord({"服务进程.exe"}, ids, app::systemCodeset());
        monitor::Row row;
        row.names.resize(1);
        for (int t = 1; t <= kRows; ++t) {
            row.elapsedSeconds = t;
            row.names[0].clear();
            for (int i = 0; i < kInstances; ++i) {
                const std::uint64_t pages =
                    2'000 +
                    static_cast<std::uint64_t>((t / 60 + 7'919 * i + (t * 37 + i) % 997) % 90'000);
                const std::uint64_t spike = t % 7'777 == i ? 50'000 : 0;
                row.names[0].push_back({1000 + i, 0, (pages + spike) * 4096,
                                        (pages + spike + 512) * 4096,
                                        static_cast<std::uint32_t>(1 + (t / 600 + i) % 40)});
            }
            text.appendRow(row, ids);
        }
        const fs::path file =
            fs::temp_directory_path() / ("chart_bench." + std::to_string(getpid()) + ".csv");
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (out) {
            std::fwrite(text.text().data(), 1, text.text().size(), out);
            std::fclose(out);
        }
        return file.string();
    }();
    return path;
}

double readSeconds = 0;  // the median time to read the file, for the open's ratio

void report(benchmark::State& state, const std::vector<double>& wall,
            const std::vector<double>& cpu) {
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    state.counters["wall_ms"] = median(wall) * 1e3;
    state.counters["cpu_ms"] = median(cpu) * 1e3;
}

void BM_DayRead(benchmark::State& state) {
    const std::string& path = dayRecord();
    std::vector<double> wall, cpu;
    std::size_t rows = 0;
    for (auto _ : state) {
        Stopwatch watch;
        monitor::ReadRecord read = monitor::readRecordFile(path, app::systemCodeset());
        wall.push_back(watch.wall());
        cpu.push_back(watch.cpu());
        state.SetIterationTime(wall.back());
        if (!read.ok) {
            state.SkipWithError(read.error.c_str());
            return;
        }
        rows = read.rows.size();
    }
    report(state, wall, cpu);
    readSeconds = state.counters["wall_ms"] / 1e3;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}
BENCHMARK(BM_DayRead)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

monitor::ChartLines dayLines(const monitor::ReadRecord& read) {
    std::vector<monitor::Metric> metrics;
    for (const auto& m : read.names[0].metrics) metrics.push_back(*m);
    monitor::ChartLines lines(read.names[0].name, metrics, monitor::ChartLines::Identity::Place);
    lines.expectRows(read.rows.size());
    for (const monitor::Row& row : read.rows) lines.add(row.elapsedSeconds, row.names[0]);
    return lines;
}

void BM_DayLines(benchmark::State& state) {
    const monitor::ReadRecord read = monitor::readRecordFile(dayRecord(), app::systemCodeset());
    std::vector<double> wall, cpu;
    for (auto _ : state) {
        Stopwatch watch;
        monitor::ChartLines lines = dayLines(read);
        wall.push_back(watch.wall());
        cpu.push_back(watch.cpu());
        state.SetIterationTime(wall.back());
        benchmark::DoNotOptimize(lines.lines().data());
    }
    report(state, wall, cpu);
}
BENCHMARK(BM_DayLines)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DayReduce(benchmark::State& state) {
    const monitor::ChartLines lines =
        dayLines(monitor::readRecordFile(dayRecord(), app::systemCodeset()));
    std::vector<double> wall, cpu;
    std::size_t most = 0;
    for (auto _ : state) {
        Stopwatch watch;
        for (const monitor::ChartLine& line : lines.lines()) {
            const auto kept =
                monitor::reduceToColumns(line.seconds, line.values, 0, kRows, kPlotWidth);
            most = std::max(most, kept.size());
            benchmark::DoNotOptimize(kept.data());
        }
        wall.push_back(watch.wall());
        cpu.push_back(watch.cpu());
        state.SetIterationTime(wall.back());
    }
    report(state, wall, cpu);
    state.counters["lines"] = static_cast<double>(lines.lines().size());
    // Aim: at most 2.
    state.counters["points_per_pixel"] = static_cast<double>(most) / kPlotWidth;
}
BENCHMARK(BM_DayReduce)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// A day's recording of twenty steady instances: what its layout log adds beside the record's
// bytes, and the time to give its rows back, as a chart opened at the end of the day asks.
void BM_DayRecordingHistory(benchmark::State& state) {
    testing_support::FakeQuery query;
    for (int i = 0; i < kInstances; ++i) query.add("worker", 4000 + 100 * i, 1 + i % 8);
    monitor::Recording recording;
    recording.start(
        {{"worker"},
         {monitor::Metric::Memory, monitor::Metric::PeakMemory, monitor::Metric::Threads},
         1,
         monitor::IntervalUnit::Seconds,
         {}});
    for (int t = 0; t < kRows; ++t) {
        query.table[std::size_t(t % kInstances)].figures[monitor::Metric::Memory] += 4096;
        recording.tick(monitor::IntervalUnit::Seconds, query);
    }
    std::vector<double> wall, cpu;
    std::size_t rows = 0;
    for (auto _ : state) {
        Stopwatch watch;
        rows = 0;
        recording.forEachRow([&](const monitor::Row& row) { rows += row.names[0].size() > 0; });
        wall.push_back(watch.wall());
        cpu.push_back(watch.cpu());
        state.SetIterationTime(wall.back());
    }
    report(state, wall, cpu);
    std::size_t layout = recording.instances().capacity() * sizeof(monitor::InstanceId);
    for (const monitor::LayoutChange& change : recording.layoutChanges()) {
        layout += sizeof change;
        for (const auto& ids : change.names) layout += ids.capacity() * sizeof(ids[0]);
    }
    // The instance index: a node of id and place and a bucket for each instance.
    layout += recording.instances().size() * (sizeof(monitor::InstanceId) + 2 * sizeof(void*));
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["record_MB"] = static_cast<double>(recording.record().text().size()) / 1e6;
    // Aim: a few kilobytes.
    state.counters["layout_bytes"] = static_cast<double>(layout);
}
BENCHMARK(BM_DayRecordingHistory)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A day recorded through the session as the window records it (a fake query whose figures wander
// around a trend, with a spike now and then) and saved by it to `folder`/day.csv, with its table
// beside it; the same record's bytes alone in `folder`/alone/day.csv, as a record saved before
// tables were written. Empty when the save failed.
struct SessionDay {
    std::string record;  // with its table beside
    std::string table;
    std::string alone;  // the record with no table beside
};

SessionDay sessionDay(const fs::path& folder) {
    const std::vector<monitor::Metric> ids{monitor::Metric::Memory, monitor::Metric::PeakMemory,
                                           monitor::Metric::Threads};
    testing_support::FakeQuery query;
    for (int i = 0; i < kInstances; ++i) query.add("服务进程.exe", 4000 + 100 * i, 1 + i % 8);
    const std::vector<procinfo::ProcessRecord> base = query.table;
    monitor::RecordingSession session("");
    const std::string path = (folder / "day.csv").string();
    if (!session
             .start({{"服务进程.exe"}, ids, 1, monitor::IntervalUnit::Seconds, {}},
                    app::systemCodeset(), path)
             .started())
        return {};
    for (int t = 1; t <= kRows; ++t) {
        for (int i = 0; i < kInstances; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const std::uint64_t pages =
                static_cast<std::uint64_t>((t / 60 + 7'919 * i + (t * 37 + i) % 997) % 90'000);
            const std::uint64_t spike = t % 7'777 == i ? 50'000 : 0;
            query.table[k].figures[monitor::Metric::Memory] =
                base[k].figures[monitor::Metric::Memory] + (pages + spike) * 4096;
            query.table[k].figures[monitor::Metric::PeakMemory] =
                base[k].figures[monitor::Metric::PeakMemory] + (pages + spike + 512) * 4096;
            query.table[k].figures[monitor::Metric::Threads] =
                static_cast<std::uint32_t>(1 + (t / 600 + i) % 40);
        }
        session.tick(monitor::IntervalUnit::Seconds, query);
    }
    session.stop();
    const monitor::RecordSave saved = session.save(path);
    if (!saved.whole() || saved.table.kind != monitor::TableSave::Kind::Written) return {};
    const fs::path alone = folder / "alone" / "day.csv";
    fs::create_directories(alone.parent_path());
    const std::string& bytes = session.recording().record().text();
    std::FILE* out = std::fopen(alone.c_str(), "wb");
    if (!out) return {};
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !wrote) return {};
    return {path, saved.table.path, alone.string()};
}

// The chart's open of that day from its table, through the record with the table beside it and
// through the table itself, against the open of the record alone (the reading above, and the
// lines built as it reads), in rotating order, each time the file's lines built whole, within the
// limits the chart window reads with. Wall and CPU time of the process, medians of the rounds.
void BM_DayOpenFromTable(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("chart_table." + std::to_string(getpid()));
    fs::create_directories(folder);
    const SessionDay day = sessionDay(folder);
    if (day.record.empty()) {
        state.SkipWithError("the day could not be saved with its table");
        return;
    }
    const std::string codeset = app::systemCodeset();
    struct Way {
        const std::string* path;
        bool fromTable;
        std::vector<bench::Spent> spent;
    };
    std::vector<Way> ways{{&day.record, true, {}}, {&day.table, true, {}}, {&day.alone, false, {}}};
    std::size_t lines = 0;
    for (auto _ : state) {
        for (int round = 0; round < 9; ++round) {
            for (std::size_t k = 0; k < ways.size(); ++k) {
                Way& way = ways[(k + static_cast<std::size_t>(round)) % ways.size()];
                monitor::ChartFile file;
                way.spent.push_back(bench::measure(bench::CpuOf::Process, [&] {
                    file =
                        monitor::readChartFile(*way.path, codeset, monitor::kSavedRecordingLimits);
                }));
                if (!file.read.ok || file.names.size() != 1) {
                    state.SkipWithError(("open failed: " + file.read.error).c_str());
                    return;
                }
                // Each way charts the day, and only those from the table say so.
                if (file.tablePath.empty() == way.fromTable) {
                    state.SkipWithError("a way did not chart from where it was meant to");
                    return;
                }
                if (lines != 0 && file.names[0].lines().size() != lines) {
                    state.SkipWithError("the ways gave different lines");
                    return;
                }
                lines = file.names[0].lines().size();
            }
        }
        state.SetIterationTime(bench::median(ways[0].spent).wall);
    }
    const bench::Spent beside = bench::median(ways[0].spent);
    const bench::Spent table = bench::median(ways[1].spent);
    const bench::Spent alone = bench::median(ways[2].spent);
    bench::reportSpent(state, "record_with_table", beside);
    bench::reportSpent(state, "table", table);
    bench::reportSpent(state, "record_alone", alone);
    // Aim: at most 1.2 each, in wall time.
    state.counters["record_with_table_ratio"] = beside.wall / alone.wall;
    state.counters["record_with_table_cpu_ratio"] = beside.cpu / alone.cpu;
    state.counters["table_ratio"] = table.wall / alone.wall;
    state.counters["table_cpu_ratio"] = table.cpu / alone.cpu;
    const double recordSize = static_cast<double>(fs::file_size(day.record));
    const double tableSize = static_cast<double>(fs::file_size(day.table));
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["record_MB"] = recordSize / 1e6;
    state.counters["table_MB"] = tableSize / 1e6;
    state.counters["table_size_ratio"] = tableSize / recordSize;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_DayOpenFromTable)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Counts the paints of the chart's view.
class PaintWatch : public QObject {
  public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

// From the open of the file to the chart's first paint with its lines, as a user opens it.
void BM_DayOpenToFirstPaint(benchmark::State& state) {
    const std::string& path = dayRecord();
    std::vector<double> wall, cpu;
    double pointsPerPixel = 0;
    for (auto _ : state) {
        auto window = std::make_unique<monitor::Form1>();
        window->resize(kPlotWidth + 200, 700);
        PaintWatch watch;
        window->chartView->installEventFilter(&watch);
        Stopwatch stopwatch;
        QString error;
        if (!window->openRecord(QString::fromStdString(path), error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        window->show();
        QElapsedTimer limit;
        limit.start();
        while (!watch.painted && limit.elapsed() < 60'000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        wall.push_back(stopwatch.wall());
        cpu.push_back(stopwatch.cpu());
        state.SetIterationTime(wall.back());
        if (!watch.painted) {
            state.SkipWithError("no paint within a minute");
            return;
        }
        // The points drawn for the plot the window has once laid out.
        QApplication::processEvents();
        const monitor::PlotScene& scene = window->chartView->scene();
        const double width = scene.panels.front().plot.width;
        std::size_t most = 0;
        for (const auto& panel : scene.strokes)
            for (const monitor::PlotStroke& stroke : panel)
                most = std::max(most, stroke.points.size());
        pointsPerPixel = static_cast<double>(most) / width;
    }
    report(state, wall, cpu);
    // Aim: at most 2 each.
    state.counters["points_per_pixel"] = pointsPerPixel;
    if (readSeconds > 0) state.counters["to_read"] = state.counters["wall_ms"] / 1e3 / readSeconds;
}
BENCHMARK(BM_DayOpenToFirstPaint)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The read of the day's file, the floor the chart's steps are set beside: `rounds` reads.
std::vector<bench::Spent> readFloor(int rounds) {
    std::vector<bench::Spent> spent;
    for (int k = 0; k < rounds; ++k) {
        monitor::ReadRecord read;
        spent.push_back(bench::measure(bench::CpuOf::Process, [&] {
            read = monitor::readRecordFile(dayRecord(), app::systemCodeset());
        }));
        if (!read.ok) return {};
    }
    return spent;
}

// Reports a step's medians beside the read's: `<name>_ms`, `<name>_cpu_ms`, `read_ms`,
// `read_cpu_ms`, and the step's share of the read as `<name>_to_read` (wall) and
// `<name>_cpu_to_read`.
void reportBesideRead(benchmark::State& state, const std::string& name,
                      const std::vector<bench::Spent>& steps,
                      const std::vector<bench::Spent>& reads) {
    const bench::Spent step = bench::median(steps);
    const bench::Spent read = bench::median(reads);
    bench::reportSpent(state, name, step);
    bench::reportSpent(state, "read", read);
    state.counters[name + "_to_read"] = step.wall / read.wall;
    state.counters[name + "_cpu_to_read"] = step.cpu / read.cpu;
}

// The parts of steps: the event that makes one, the settling after it, the paint.
struct StepParts {
    std::vector<bench::Spent> event, settle, paint;
};

// The chart window with the day open, shown at a usual size and painted once.
struct OpenDay {
    std::unique_ptr<monitor::Form1> window = std::make_unique<monitor::Form1>();
    PaintWatch watch;
    QString error;

    // False, with `error` set, when the day could not be opened or painted.
    bool open() {
        window->resize(kPlotWidth + 200, 700);
        window->chartView->installEventFilter(&watch);
        if (!window->openRecord(QString::fromStdString(dayRecord()), error)) return false;
        window->show();
        QElapsedTimer limit;
        limit.start();
        while (!watch.painted && limit.elapsed() < 60'000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        settle();
        if (!watch.painted) error = QStringLiteral("no paint within a minute");
        return watch.painted;
    }
    // Runs what the last step posted (the chart's layout, the queued drawing that follows it).
    static void settle() {
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents();
            QApplication::processEvents();
        }
    }
    // The paint that follows a change, as the event loop brings it, then whatever else the change
    // posted (the chart's layout, the queued drawing that follows it); false when no paint came
    // within a few seconds. `watch.painted` is to be cleared before the change. Adds the time of
    // each part to `parts`, when given.
    bool paintAfterChange(StepParts* parts = nullptr) {
        const bench::Spent painted = bench::measure(bench::CpuOf::Process, [this] {
            QElapsedTimer limit;
            limit.start();
            while (!watch.painted && limit.elapsed() < 5'000) QApplication::processEvents();
        });
        const bench::Spent settled = bench::measure(bench::CpuOf::Process, settle);
        if (parts) {
            parts->paint.push_back(painted);
            parts->settle.push_back(settled);
        }
        return watch.painted;
    }
};

// Reports where a step's time went: `<name>_event_ms` (the event, with the points it draws
// again), `<name>_paint_ms` (the events up to the paint it brings, the paint included),
// `<name>_settle_ms` (what else it posted).
void reportParts(benchmark::State& state, const std::string& name, const StepParts& parts) {
    bench::reportSpent(state, name + "_event", bench::median(parts.event));
    bench::reportSpent(state, name + "_paint", bench::median(parts.paint));
    bench::reportSpent(state, name + "_settle", bench::median(parts.settle));
}

// The plot of the memory panel in the viewport's coordinates, where the pointer zooms, pans and
// reads out.
QRect memoryPlot(monitor::Form1& window) {
    const monitor::PlotRect plot = window.chartView->scene().panels.front().plot;
    return QRectF(plot.left, plot.top, plot.width, plot.height).toRect();
}

// The time of the first point drawn, which every zoom and pan step moves.
double firstDrawn(monitor::Form1& window) {
    const monitor::PlotScene& scene = window.chartView->scene();
    if (scene.strokes.empty() || scene.strokes[0].empty() || scene.strokes[0][0].points.empty())
        return -1;
    return scene.first;
}

void wheel(QWidget* viewport, QPoint at, int steps) {
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

void mouse(QWidget* viewport, QEvent::Type type, QPoint at, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// A zoom step and a pan step over the day in the window shown, each drawn and painted, as the
// wheel and a middle-button drag make them: the zoom by 0.8 about the middle of the plot, in and
// out by turns, so that each step narrows the whole day or widens it back; the pan by a tenth of
// the day, back and forth, in a view of 80 % of it. Beside the read of the file, in rounds of a
// read and a few steps of each. Aim: at most 30 ms wall a step.
void BM_DayZoomPanStep(benchmark::State& state) {
    OpenDay day;
    if (!day.open()) {
        state.SkipWithError(day.error.toStdString().c_str());
        return;
    }
    QWidget* viewport = day.window->chartView;
    const QRect plot = memoryPlot(*day.window);
    const QPoint middle = plot.center();
    // A tenth of the day, in the pixels of a plot that shows 80 % of it.
    const QPoint panned = middle + QPoint(int(std::lround(plot.width() / 8.0)), 0);
    std::vector<bench::Spent> zooms, pans, reads;
    StepParts zoomParts, panParts;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            const std::vector<bench::Spent> read = readFloor(1);
            if (read.empty()) {
                state.SkipWithError("the day could not be read");
                return;
            }
            reads.push_back(read[0]);
            for (int k = 0; k < 6; ++k) {
                const double before = firstDrawn(*day.window);
                bool painted = false;
                day.watch.painted = false;
                zooms.push_back(bench::measure(bench::CpuOf::Process, [&] {
                    zoomParts.event.push_back(bench::measure(bench::CpuOf::Process, [&] {
                        wheel(viewport, middle, k % 2 == 0 ? 1 : -1);
                    }));
                    painted = day.paintAfterChange(&zoomParts);
                }));
                if (!painted || firstDrawn(*day.window) == before) {
                    state.SkipWithError("a zoom step drew nothing new");
                    return;
                }
            }
            // From the whole day, in by one step, then dragged with the middle button.
            wheel(viewport, middle, 1);
            OpenDay::settle();
            mouse(viewport, QEvent::MouseButtonPress, middle, Qt::MiddleButton, Qt::MiddleButton);
            for (int k = 0; k < 6; ++k) {
                const double before = firstDrawn(*day.window);
                bool painted = false;
                day.watch.painted = false;
                pans.push_back(bench::measure(bench::CpuOf::Process, [&] {
                    panParts.event.push_back(bench::measure(bench::CpuOf::Process, [&] {
                        mouse(viewport, QEvent::MouseMove, k % 2 == 0 ? panned : middle,
                              Qt::NoButton, Qt::MiddleButton);
                    }));
                    painted = day.paintAfterChange(&panParts);
                }));
                if (!painted || firstDrawn(*day.window) == before) {
                    state.SkipWithError("a pan step drew nothing new");
                    return;
                }
            }
            mouse(viewport, QEvent::MouseButtonRelease, middle, Qt::MiddleButton, Qt::NoButton);
            mouse(viewport, QEvent::MouseButtonDblClick, middle, Qt::LeftButton, Qt::LeftButton);
            OpenDay::settle();
        }
        state.SetIterationTime(bench::median(zooms).wall);
    }
    reportBesideRead(state, "zoom", zooms, reads);
    reportBesideRead(state, "pan", pans, reads);
    reportParts(state, "zoom", zoomParts);
    reportParts(state, "pan", panParts);
    state.counters["lines"] = static_cast<double>(day.window->lineNames().size());
    state.counters["plot_px"] = plot.width();
}
BENCHMARK(BM_DayZoomPanStep)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A move of the pointer over the day's plot, with no button: the read-out of every line at the
// nearest sample time, and the paint it asks for, at successive points across the plot. Beside
// the read of the file. Aim: at most 5 ms a move.
void BM_DayReadOutMove(benchmark::State& state) {
    OpenDay day;
    if (!day.open()) {
        state.SkipWithError(day.error.toStdString().c_str());
        return;
    }
    QWidget* viewport = day.window->chartView;
    const QRect plot = memoryPlot(*day.window);
    constexpr int kMoves = 40;
    std::vector<bench::Spent> moves, reads;
    StepParts moveParts;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            const std::vector<bench::Spent> read = readFloor(1);
            if (read.empty()) {
                state.SkipWithError("the day could not be read");
                return;
            }
            reads.push_back(read[0]);
            for (int k = 0; k < kMoves; ++k) {
                const QPoint at(plot.left() + 1 + (plot.width() - 2) * k / (kMoves - 1),
                                plot.top() + plot.height() * (1 + k % 3) / 4);
                bool painted = false;
                day.watch.painted = false;
                moves.push_back(bench::measure(bench::CpuOf::Process, [&] {
                    moveParts.event.push_back(bench::measure(bench::CpuOf::Process, [&] {
                        mouse(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
                    }));
                    painted = day.paintAfterChange(&moveParts);
                }));
                if (!painted || !day.window->readOut() ||
                    day.window->chartView->readOutBox().rows.empty()) {
                    state.SkipWithError("a move showed no read-out");
                    return;
                }
            }
        }
        state.SetIterationTime(bench::median(moves).wall);
    }
    reportBesideRead(state, "move", moves, reads);
    reportParts(state, "move", moveParts);
}
BENCHMARK(BM_DayReadOutMove)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The rows of a list of 600 lines: 200 instances of a name, three metrics each, with verdicts.
std::vector<monitor::LineRow> sixHundredRows() {
    const std::array<monitor::Metric, 3> metrics{
        monitor::Metric::Memory, monitor::Metric::PeakMemory, monitor::Metric::Threads};
    const std::array<monitor::Verdict, 3> verdicts{
        monitor::Verdict::Steady, monitor::Verdict::Uncertain, monitor::Verdict::Growing};
    std::vector<monitor::LineRow> rows;
    for (std::size_t i = 0; i < 600; ++i) {
        monitor::LineRow& row = rows.emplace_back();
        row.line = i;
        row.label = "服务进程.exe [" + std::to_string(1000 + (i / 3 * 7'919) % 30'000) + "]";
        row.metric = metrics[i % 3];
        row.first = double(20 + i % 37);
        row.min = row.first - 1;
        row.max = row.first + double(i % 101);
        row.last = row.max - 0.5;
        row.slopePerHour = double((i * 7'919) % 2'003) / 10.0 - 100.0;
        row.verdict = verdicts[(i / 3) % 3];
    }
    return rows;
}

// A click on a heading of the list of 600 lines: by slope and by name, each way by turns, and the
// rows shown painted. Beside the read of the day's file. Aim: at most 20 ms a sort.
void BM_LineListSort(benchmark::State& state) {
    monitor::ChartLineList list;
    list.resize(500, 600);
    list.showRows(sixHundredRows(), true);
    PaintWatch watch;
    list.viewport()->installEventFilter(&watch);
    list.show();
    QElapsedTimer limit;
    limit.start();
    while (!watch.painted && limit.elapsed() < 10'000) QApplication::processEvents();
    if (!watch.painted) {
        state.SkipWithError("the list was not shown");
        return;
    }
    struct Way {
        monitor::LineColumn column;
        const char* name;
        std::array<std::size_t, 2> tops{};  // the line on top ascending, and descending
        std::vector<bench::Spent> spent;
    };
    std::array<Way, 2> ways{Way{monitor::LineColumn::Slope, "by_slope", {}, {}},
                            Way{monitor::LineColumn::Line, "by_name", {}, {}}};
    for (Way& way : ways) {
        for (bool descending : {false, true}) {
            std::vector<monitor::LineRow> rows = sixHundredRows();
            monitor::sortRows(rows, {way.column, descending});
            way.tops[descending] = rows.front().line;
        }
    }
    std::vector<bench::Spent> reads;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            const std::vector<bench::Spent> read = readFloor(1);
            if (read.empty()) {
                state.SkipWithError("the day could not be read");
                return;
            }
            reads.push_back(read[0]);
            for (Way& way : ways) {
                for (int k = 0; k < 6; ++k) {
                    const Qt::SortOrder order = k % 2 ? Qt::DescendingOrder : Qt::AscendingOrder;
                    const std::size_t top = way.tops[order == Qt::DescendingOrder];
                    watch.painted = false;
                    way.spent.push_back(bench::measure(bench::CpuOf::Process, [&] {
                        list.sortByColumn(int(way.column), order);
                        QElapsedTimer limit;
                        limit.start();
                        while (!watch.painted && limit.elapsed() < 5'000)
                            QApplication::processEvents();
                    }));
                    if (!watch.painted || list.lineModel()->lineAt(0) != top) {
                        state.SkipWithError("a sort did not put the line it should on top");
                        return;
                    }
                }
            }
        }
        state.SetIterationTime(bench::median(ways[0].spent).wall);
    }
    for (const Way& way : ways) reportBesideRead(state, way.name, way.spent, reads);
    state.counters["rows"] = list.lineModel()->rowCount();
}
BENCHMARK(BM_LineListSort)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string spinnerPath;

// Five names no one else runs, four instances of each, so that the query finds exactly these.
// They are killed by their ids when the benchmark ends.
class LiveChildren {
  public:
    static constexpr int kNames = 5;
    static constexpr int kPerName = 4;

    bool start(std::string& error) {
        if (spinnerPath.empty()) {
            error = "no tvspinner: pass its path or set TVSPINNER";
            return false;
        }
        folder_ = fs::temp_directory_path() / ("chart_live." + std::to_string(getpid()));
        fs::create_directories(folder_);
        for (int n = 0; n < kNames; ++n) {
            // comm is cut at 15 characters: the name is the file's whole.
            const std::string name =
                ("tvl" + std::to_string(n) + "_" + std::to_string(getpid())).substr(0, 15);
            const fs::path copy = folder_ / name;
            std::error_code failed;
            fs::copy_file(spinnerPath, copy, fs::copy_options::overwrite_existing, failed);
            if (failed) {
                error = "cannot copy " + spinnerPath + ": " + failed.message();
                return false;
            }
            fs::permissions(copy, fs::perms::owner_all);
            names_.push_back(name);
            for (int i = 0; i < kPerName; ++i)
                if (!spawn(copy.string(), 1 + i % 4, 1024 * (1 + i), error)) return false;
        }
        return true;
    }

    ~LiveChildren() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }

    const std::vector<std::string>& names() const { return names_; }

  private:
    bool spawn(const std::string& path, int threads, int kib, std::string& error) {
        int ready[2];
        if (pipe(ready) != 0) {
            error = "pipe failed";
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        const std::string threadText = std::to_string(threads);
        const std::string kibText = std::to_string(kib);
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(threadText.c_str()),
                        const_cast<char*>(kibText.c_str()), nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        if (rc != 0) {
            close(ready[0]);
            error = "cannot start " + path;
            return false;
        }
        pids_.push_back(pid);
        char word[8] = {};
        const ssize_t got = read(ready[0], word, sizeof word - 1);
        close(ready[0]);
        if (got <= 0 || std::string(word) != "ready\n") {
            error = path + " did not report ready";
            return false;
        }
        return true;
    }

    fs::path folder_;
    std::vector<std::string> names_;
    std::vector<pid_t> pids_;
};

// A live recording of the five names, three metrics, over the real /proc, with the chart window
// open on the first name and following it. Each row is the recording's tick (the floor it is set
// beside) and then the row into the chart: the window takes the row (the list updates the cells
// that changed, the view lays its scene out and draws the lines' new ends), and the event loop
// paints what changed into the window's backing store (offscreen, an image of the window's
// size). Beside them, a whole paint of the chart into an image of the view's size, which is what
// each row cost before. Measured at 60, 600 and 3600 rows, medians of 15 rows each; CPU is the
// main thread's, on which both the tick and the chart run (the verdicts are fitted on a thread of
// their own, at most once a second, and are not counted).
void BM_LiveChartRow(benchmark::State& state) {
    LiveChildren children;
    std::string error;
    if (!children.start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::unique_ptr<procinfo::ProcessQuery> query = procinfo::makeSystemProcessQuery();
    monitor::Recording recording;
    const monitor::StartRequest request{
        children.names(),
        {monitor::Metric::Memory, monitor::Metric::PeakMemory, monitor::Metric::Threads},
        1,
        monitor::IntervalUnit::Seconds,
        {}};
    if (!recording.start(request, app::systemCodeset()).started()) {
        state.SkipWithError("the recording did not start");
        return;
    }
    monitor::Form1 window;
    monitor::MonitorLink link;
    link.query = query.get();
    link.recording = &recording;
    link.names = [&] {
        std::vector<monitor::OfferedName> names;
        for (const std::string& name : children.names())
            names.push_back({QByteArray::fromStdString(name), QString::fromStdString(name)});
        return names;
    };
    window.setMonitor(std::move(link));
    window.resize(1100, 640);
    window.show();
    recording.tick(monitor::IntervalUnit::Seconds, *query);
    window.chooseName(QByteArray::fromStdString(children.names().front()));
    OpenDay::settle();
    QImage chartImage(window.chartView->size(), QImage::Format_RGB32);

    struct Checkpoint {
        int rows;
        std::vector<bench::Spent> ticks, row, take, paint, whole;
        int painted = 0;
    };
    std::array<Checkpoint, 3> checkpoints{Checkpoint{60, {}, {}, {}, {}, {}},
                                          Checkpoint{600, {}, {}, {}, {}, {}},
                                          Checkpoint{3600, {}, {}, {}, {}, {}}};
    constexpr int kMeasured = 15;
    int rows = 1;
    std::size_t lines = 0;
    for (auto _ : state) {
        for (Checkpoint& at : checkpoints) {
            while (rows < at.rows + kMeasured) {
                const bool measured = rows >= at.rows;
                const bench::Spent tick = bench::measure(bench::CpuOf::Thread, [&] {
                    recording.tick(monitor::IntervalUnit::Seconds, *query);
                });
                ++rows;
                if (!measured) {
                    window.rowRecorded();
                    QApplication::processEvents();
                    continue;
                }
                const int paints = window.chartView->paints();
                bench::Spent take, paint;
                const bench::Spent row = bench::measure(bench::CpuOf::Thread, [&] {
                    // The row taken: the list's cells, the scene laid out, the lines' ends drawn.
                    take = bench::measure(bench::CpuOf::Thread, [&] { window.rowRecorded(); });
                    // The event loop paints what changed into the window's backing store, an
                    // image of the window's size offscreen.
                    paint = bench::measure(bench::CpuOf::Thread,
                                           [&] { QApplication::processEvents(); });
                });
                at.painted += window.chartView->paints() > paints;
                // Beside it, what a whole paint of the chart costs: what every row cost before.
                at.whole.push_back(bench::measure(bench::CpuOf::Thread, [&] {
                    QPainter painter(&chartImage);
                    window.chartView->render(&painter, QRectF(chartImage.rect()));
                }));
                QApplication::processEvents();
                at.ticks.push_back(tick);
                at.row.push_back(row);
                at.take.push_back(take);
                at.paint.push_back(paint);
            }
        }
        lines = std::size_t(window.lineNames().size());
        state.SetIterationTime(bench::median(checkpoints.back().row).wall);
    }
    if (lines != LiveChildren::kPerName * 3) {
        state.SkipWithError(("the chart drew " + std::to_string(lines) + " lines, not 12").c_str());
        return;
    }
    for (const Checkpoint& at : checkpoints) {
        // A row whose samples land in a pixel column already drawn, within its least and
        // greatest, changes no pixel and paints nothing; but some rows must.
        if (at.painted == 0) {
            state.SkipWithError("no row into the chart painted anything");
            return;
        }
        const std::string name = "r" + std::to_string(at.rows);
        state.counters[name + "_painted_rows"] = at.painted;
        const bench::Spent tick = bench::median(at.ticks);
        const bench::Spent row = bench::median(at.row);
        bench::reportSpent(state, name + "_tick", tick);
        bench::reportSpent(state, name + "_row", row);
        bench::reportSpent(state, name + "_take", bench::median(at.take));
        bench::reportSpent(state, name + "_paint", bench::median(at.paint));
        bench::reportSpent(state, name + "_whole_paint", bench::median(at.whole));
        // Aim: at most 0.1 each.
        state.counters[name + "_to_tick"] = row.wall / tick.wall;
        state.counters[name + "_cpu_to_tick"] = row.cpu / tick.cpu;
    }
    state.counters["lines"] = double(lines);
    state.counters["view_w"] = chartImage.width();
    state.counters["view_h"] = chartImage.height();
}
BENCHMARK(BM_LiveChartRow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string defaultSpinner() {
    std::error_code failed;
    const fs::path self = fs::read_symlink("/proc/self/exe", failed);
    if (failed) return {};
    const fs::path beside = self.parent_path().parent_path() / "tests" / "tvspinner";
    return fs::exists(beside) ? beside.string() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* fromEnvironment = std::getenv("TVSPINNER")) spinnerPath = fromEnvironment;
    // A leading argument that is no benchmark flag is the path of tvspinner.
    if (argc > 1 && argv[1][0] != '-') {
        spinnerPath = argv[1];
        for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
        argv[--argc] = nullptr;
    }
    if (spinnerPath.empty()) spinnerPath = defaultSpinner();
    app::captureSystemCodeset();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A window's paint comes 5 ms after it is asked for, as it waits for more to paint at once:
    // here at once, so that the event loop right after a row paints it and is timed with it.
    qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove(dayRecord(), ignored);
    return 0;
}
