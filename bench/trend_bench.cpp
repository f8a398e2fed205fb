// The verdict of a whole day recorded at one row a second (20 instances, three metrics) against
// reading that day's record file back, the floor of anything that looks at a record: rounds of
// the two alternate and their medians are compared. The floor is the read from the page cache;
// a read after the file's pages were dropped is shown beside it. Then the parts of the verdict,
// and the plain way of listing all pairwise slopes, to show what the selection saves.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "monitor/record_text.h"
#include "monitor/trend.h"
#include "tests/fixtures/noise.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRowsPerDay = 86'400;
constexpr int kNames = 4;
constexpr int kInstancesPerName = 5;
constexpr int kRounds = 9;
constexpr std::int64_t kMiB = 1 << 20;

const std::vector<monitor::Metric> kMetrics{monitor::Metric::Memory, monitor::Metric::PeakMemory,
                                            monitor::Metric::Threads};

using bench::median;
using bench::Spent;

// The process's CPU time: the fits spread over threads of their own.
template <typename Work>
Spent measure(Work&& work) {
    return bench::measure(bench::CpuOf::Process, work);
}

using testing_support::Noise;

// The shapes a day of real services takes: flat, a slow leak, a warm-up then flat, a collector's
// saw, flat with spikes and a thread pool that grows. Memory is in whole pages.
monitor::InstanceFigures figuresAt(int instance, int second, Noise& noise, std::uint64_t& peak) {
    const double hours = second / 3600.0;
    double mib = 0;
    double threads = 24;
    switch (instance % kInstancesPerName) {
        case 0:
            mib = 300 + 2 * noise.next();
            threads += noise.next() > 0.999 ? 1 : 0;
            break;
        case 1:
            mib = 150 + 3 * hours + 4 * noise.next();
            break;
        case 2:
            mib = (hours < 2 ? 50 + 175 * hours : 400) + 3 * noise.next();
            break;
        case 3:
            mib = 200 + 60 * ((second % 600) / 600.0) + noise.next();
            break;
        default:
            mib = 500 + (noise.next() > 0.99 ? 800 : 0) + noise.next();
            threads = 8 + static_cast<int>(hours);
            break;
    }
    const auto bytes = static_cast<std::uint64_t>(mib * kMiB) / 4096 * 4096;
    peak = std::max(peak, bytes);
    monitor::InstanceFigures figures;
    figures.pid = 1000 + instance;
    figures.startTime = 5000 + static_cast<std::uint64_t>(instance);
    figures.figures[monitor::Metric::Memory] = bytes;
    figures.figures[monitor::Metric::PeakMemory] = peak;
    figures.figures[monitor::Metric::Threads] = static_cast<std::uint32_t>(threads);
    return figures;
}

// One day of rows and its record file, made once.
struct Day {
    std::vector<monitor::Row> rows;
    fs::path file;
    std::size_t fileBytes = 0;

    Day() {
        std::vector<Noise> noise;
        for (int i = 0; i < kNames * kInstancesPerName; ++i) noise.emplace_back(i + 1);
        std::vector<std::uint64_t> peaks(noise.size(), 0);
        rows.resize(kRowsPerDay);
        for (int r = 0; r < kRowsPerDay; ++r) {
            rows[r].elapsedSeconds = r + 1;
            rows[r].names.resize(kNames);
            for (int i = 0; i < kNames * kInstancesPerName; ++i) {
                rows[r].names[i / kInstancesPerName].push_back(figuresAt(i, r, noise[i], peaks[i]));
            }
        }

        std::vector<std::string> names;
        for (int n = 0; n < kNames; ++n) names.push_back("service" + std::to_string(n));
        monitor::RecordText record;
        record.startRecord(names, kMetrics);
        for (const monitor::Row& row : rows) record.appendRow(row, kMetrics);
        file = fs::temp_directory_path() / "tessvane_trend_bench.csv";
        {
            std::ofstream out(file, std::ios::binary);
            out << record.text();
        }
        // Written back, so that dropping its pages later leaves nothing dirty to keep them.
        const int fd = open(file.c_str(), O_RDONLY);
        if (fd >= 0) {
            fdatasync(fd);
            close(fd);
        }
        fileBytes = record.text().size();
    }
    ~Day() {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
};

const Day& day() {
    static const Day made;
    return made;
}

// Asks the kernel to forget the file's cached pages, so that the next read goes to the disk.
void dropCachedPages(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Alternating rounds, so that a disturbance of the machine falls on both sides alike.
void BM_DayVerdictAgainstReadingTheFile(benchmark::State& state) {
    const Day& d = day();
    std::vector<Spent> reads;
    std::vector<Spent> coldReads;
    std::vector<Spent> verdicts;
    std::vector<Spent> fits;  // the verdicts of series gathered already, as a recorder has them
    monitor::RowSeries gathered(kMetrics);
    for (const monitor::Row& row : d.rows) gathered.add(row);
    std::size_t results = 0;
    std::size_t growing = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            dropCachedPages(d.file);
            coldReads.push_back(measure([&] {
                std::string bytes = readFile(d.file);
                benchmark::DoNotOptimize(bytes.data());
            }));
            reads.push_back(measure([&] {
                std::string bytes = readFile(d.file);
                benchmark::DoNotOptimize(bytes.data());
            }));
            std::vector<monitor::SeriesTrend> trends;
            verdicts.push_back(measure([&] { trends = monitor::computeTrends(d.rows, kMetrics); }));
            fits.push_back(measure([&] {
                std::vector<monitor::SeriesTrend> fitted = gathered.trends();
                benchmark::DoNotOptimize(fitted.data());
            }));
            results = trends.size();
            growing = static_cast<std::size_t>(
                std::count_if(trends.begin(), trends.end(), [](const monitor::SeriesTrend& t) {
                    return t.trend.verdict == monitor::Verdict::Growing;
                }));
        }
    }
    const Spent read = median(reads);
    const Spent coldRead = median(coldReads);
    const Spent verdict = median(verdicts);
    const Spent fit = median(fits);
    state.counters["record_MB"] = static_cast<double>(d.fileBytes) / 1e6;
    state.counters["results"] = static_cast<double>(results);
    state.counters["growing"] = static_cast<double>(growing);
    bench::reportSpent(state, "read", read);
    state.counters["cold_read_ms"] = coldRead.wall * 1e3;
    bench::reportSpent(state, "verdict", verdict);
    state.counters["verdict_ratio"] = verdict.wall / read.wall;
    state.counters["verdict_cpu_ratio"] = verdict.cpu / read.cpu;
    state.counters["verdict_cold_ratio"] = verdict.wall / coldRead.wall;
    bench::reportSpent(state, "fits", fit);
    state.counters["fits_ratio"] = fit.wall / read.wall;
}
BENCHMARK(BM_DayVerdictAgainstReadingTheFile)->Iterations(1)->Unit(benchmark::kMillisecond);

// Only gathering the rows into series, without a verdict.
void BM_GatherDay(benchmark::State& state) {
    const Day& d = day();
    for (auto _ : state) {
        monitor::RowSeries series(kMetrics);
        for (const monitor::Row& row : d.rows) series.add(row);
        benchmark::DoNotOptimize(&series);
    }
}
BENCHMARK(BM_GatherDay)->Unit(benchmark::kMillisecond);

// One instance's day of one metric: bucketing to 2,000 points, two fits and the medians.
void BM_OneSeriesOfADay(benchmark::State& state) {
    const Day& d = day();
    const int instance = static_cast<int>(state.range(0));
    std::vector<int> seconds;
    std::vector<std::int64_t> values;
    for (const monitor::Row& row : d.rows) {
        const auto& figures = row.names[instance / kInstancesPerName][instance % kInstancesPerName];
        seconds.push_back(row.elapsedSeconds);
        values.push_back(static_cast<std::int64_t>(figures.figures[monitor::Metric::Memory]));
    }
    monitor::Trend trend;
    for (auto _ : state) {
        trend = monitor::computeTrend({seconds, values}, monitor::Metric::Memory);
        benchmark::DoNotOptimize(&trend);
    }
    state.SetLabel(std::string(monitor::verdictLabel(trend.verdict)));
}
BENCHMARK(BM_OneSeriesOfADay)->DenseRange(0, kInstancesPerName - 1)->Unit(benchmark::kMicrosecond);

// 2,000 noisy points of a climb, as a long record is reduced to.
struct Points {
    std::vector<int> seconds;
    std::vector<std::int64_t> values;
    Points() {
        Noise noise(7);
        for (int i = 0; i < 2000; ++i) {
            seconds.push_back(i * 43);
            values.push_back(static_cast<std::int64_t>((150 + i * 0.01 + 4 * noise.next()) * kMiB));
        }
    }
};

void BM_FitOf2000Points(benchmark::State& state) {
    const Points points;
    for (auto _ : state) {
        monitor::Trend trend =
            monitor::computeTrend({points.seconds, points.values}, monitor::Metric::Memory);
        benchmark::DoNotOptimize(&trend);
    }
}
BENCHMARK(BM_FitOf2000Points)->Unit(benchmark::kMicrosecond);

// The plain way: every pairwise slope listed, then the median and, near Sen's two ranks for
// 2,000 points, the bounds selected.
void BM_AllPairsOf2000Points(benchmark::State& state) {
    const Points points;
    const std::size_t n = points.seconds.size();
    std::vector<double> slopes;
    for (auto _ : state) {
        slopes.clear();
        slopes.reserve(n * (n - 1) / 2);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                slopes.push_back(static_cast<double>(points.values[j] - points.values[i]) /
                                 (points.seconds[j] - points.seconds[i]));
            }
        }
        const auto middle = slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() / 2);
        std::nth_element(slopes.begin(), middle, slopes.end());
        std::nth_element(slopes.begin(),
                         slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() * 0.485),
                         middle);
        std::nth_element(middle,
                         slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() * 0.515),
                         slopes.end());
        benchmark::DoNotOptimize(slopes.data());
    }
}
BENCHMARK(BM_AllPairsOf2000Points)->Unit(benchmark::kMicrosecond);

}  // namespace
