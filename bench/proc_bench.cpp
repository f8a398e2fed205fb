// The process query's start-up listing and its recording tick. bench/run_proc_bench.sh runs this
// beside ps and psutil on populations it starts itself; TESSVANE_BENCH_NAMES (comma-separated)
// names the processes a tick asks for.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "procinfo/linux/linux_process_query.h"

namespace {

std::vector<std::string> tickNames() {
    const char* env = std::getenv("TESSVANE_BENCH_NAMES");
    std::string_view text = env != nullptr ? env : "bash,sleep,init,systemd,sshd";
    std::vector<std::string> names;
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        names.emplace_back(text.substr(0, comma));
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    }
    return names;
}

std::unique_ptr<procinfo::Connection> connectOrSkip(procinfo::ProcessQuery& query,
                                                    benchmark::State& state) {
    procinfo::ConnectResult result = query.connect();
    if (!result.connection) state.SkipWithError(result.error.c_str());
    return std::move(result.connection);
}

// What the window does when it opens: a new query, a connection and the full list. Tearing the
// query down again is left out of the time.
void ListingAtStartUp(benchmark::State& state) {
    std::size_t listed = 0;
    for (auto _ : state) {
        auto query = std::make_unique<procinfo::LinuxProcessQuery>();
        auto conn = connectOrSkip(*query, state);
        if (!conn) break;
        std::vector<std::string> names = conn->listProcesses();
        listed = names.size();
        benchmark::DoNotOptimize(names.data());
        state.PauseTiming();
        conn.reset();
        query.reset();
        state.ResumeTiming();
    }
    state.counters["processes"] = static_cast<double>(listed);
}

// A list taken again by a query that has listed before, with its files already open.
void ListingAgain(benchmark::State& state) {
    procinfo::LinuxProcessQuery query;
    std::size_t listed = 0;
    for (auto _ : state) {
        auto conn = connectOrSkip(query, state);
        if (!conn) break;
        std::vector<std::string> names = conn->listProcesses();
        listed = names.size();
        benchmark::DoNotOptimize(names.data());
    }
    state.counters["processes"] = static_cast<double>(listed);
}

void runTick(procinfo::ProcessQuery& query, const std::vector<std::string>& names,
             benchmark::State& state, std::size_t& found) {
    auto conn = connectOrSkip(query, state);
    if (!conn) return;
    found = 0;
    for (const std::string& name : names) {
        std::vector<procinfo::ProcessRecord> records = conn->instancesByName(name);
        found += records.size();
        benchmark::DoNotOptimize(records.data());
    }
}

// One recording tick: a new connection and the instances of each chosen name, through the query
// the window keeps from tick to tick.
void Tick(benchmark::State& state) {
    const std::vector<std::string> names = tickNames();
    procinfo::LinuxProcessQuery query;
    std::size_t found = 0;
    for (auto _ : state) runTick(query, names, state, found);
    state.counters["records"] = static_cast<double>(found);
}

// The tick with names of older pids read at one listing in 16 only.
void TickKeepingNames(benchmark::State& state) {
    const std::vector<std::string> names = tickNames();
    procinfo::LinuxProcessQuery query("/proc", 16);
    std::size_t found = 0;
    for (auto _ : state) runTick(query, names, state, found);
    state.counters["records"] = static_cast<double>(found);
}

// The same tick through a new query each time, so that every file is opened anew.
void TickWithNewQuery(benchmark::State& state) {
    const std::vector<std::string> names = tickNames();
    std::size_t found = 0;
    for (auto _ : state) {
        auto query = std::make_unique<procinfo::LinuxProcessQuery>();
        runTick(*query, names, state, found);
        state.PauseTiming();
        query.reset();
        state.ResumeTiming();
    }
    state.counters["records"] = static_cast<double>(found);
}

BENCHMARK(ListingAtStartUp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ListingAgain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Tick)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TickKeepingNames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TickWithNewQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
