// The record's and the journal's share of a tick, and a whole day of recording at one row a second
// with its journal and its save, each beside a plain write of the same bytes; the save of such a
// day through the session, record and table, beside plain writes of both files.
//
// Run: record_bench [path of tvspinner]; the path may also come from TVSPINNER, and defaults to
// the tvspinner built beside this benchmark.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_info.h"
#include "bench/timing.h"
#include "monitor/journal.h"
#include "monitor/journal_file.h"
#include "monitor/record_file.h"
#include "monitor/record_reader.h"
#include "monitor/record_table.h"
#include "monitor/record_text.h"
#include "monitor/recording_session.h"
#include "monitor/text_encoding.h"
#include "procinfo/process_query.h"
#include "tests/fake_process_query.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kInstances = 20;
constexpr int kRowsPerDay = 86'400;

const std::vector<monitor::Metric> kMetrics{monitor::Metric::Memory, monitor::Metric::PeakMemory,
                                            monitor::Metric::Threads};

std::string spinnerPath;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

using bench::median;
using bench::Spent;

// The CPU time of this thread: beside wall time, what a tick costs the machine.
template <typename Work>
Spent measure(Work&& work) {
    return bench::measure(bench::CpuOf::Thread, work);
}

// The rows of twenty instances as a tick finds them.
monitor::Row rowOf(int elapsed, const std::vector<procinfo::ProcessRecord>& instances) {
    monitor::Row row;
    row.elapsedSeconds = elapsed;
    row.names.emplace_back();
    for (const procinfo::ProcessRecord& r : instances)
        row.names.back().push_back({r.pid, r.startTime, r.figures[monitor::Metric::Memory],
                                    r.figures[monitor::Metric::PeakMemory],
                                    r.figures[monitor::Metric::Threads]});
    return row;
}

long residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
    }
    return -1;
}

// Twenty children under a name no one else runs, so the query finds exactly these. They are
// killed by their ids when the benchmark ends.
class Children {
  public:
    bool start(const std::string& program, std::string& error) {
        folder_ = fs::temp_directory_path() / ("record_bench." + std::to_string(getpid()));
        fs::create_directories(folder_);
        name_ = "tvrec" + std::to_string(getpid());
        const fs::path copy = folder_ / name_;
        std::error_code failed;
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing, failed);
        if (failed) {
            error = "cannot copy " + program + ": " + failed.message();
            return false;
        }
        fs::permissions(copy, fs::perms::owner_all);

        for (int i = 0; i < kInstances; ++i) {
            int ready[2];
            if (pipe(ready) != 0) {
                error = "pipe failed";
                return false;
            }
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, ready[0]);
            const std::string threads = std::to_string(1 + i % 8);
            const std::string kib = std::to_string(1024 * (1 + i % 4));
            const std::string path = copy.string();
            char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(threads.c_str()),
                            const_cast<char*>(kib.c_str()), nullptr};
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
        }
        return true;
    }

    ~Children() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }

    const std::string& name() const { return name_; }

  private:
    fs::path folder_;
    std::string name_;
    std::vector<pid_t> pids_;
};

std::unique_ptr<Children> children;
std::string childrenError;

Children* liveChildren() {
    if (!children && childrenError.empty()) {
        children = std::make_unique<Children>();
        if (spinnerPath.empty()) {
            childrenError = "no tvspinner: pass its path or set TVSPINNER";
        } else if (!children->start(spinnerPath, childrenError)) {
            childrenError += " (" + spinnerPath + ")";
        }
    }
    return childrenError.empty() ? children.get() : nullptr;
}

// Figures shaped like real ones: whole pages, a few hundred MiB at most, a handful of threads.
std::vector<procinfo::ProcessRecord> syntheticInstances() {
    std::vector<procinfo::ProcessRecord> instances;
    for (int i = 0; i < kInstances; ++i) {
        const std::uint64_t pages = 2'000 + 7'919ULL * static_cast<std::uint64_t>(i) % 90'000;
        instances.push_back({1000 + i, "worker", pages * 4096, (pages + 512) * 4096,
                             static_cast<std::uint32_t>(1 + i % 40), 0});
    }
    return instances;
}

bool plainWrite(const std::string& path, const std::string& bytes, bool sync) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (sync) ok = std::fflush(file) == 0 && fdatasync(fileno(file)) == 0 && ok;
    return std::fclose(file) == 0 && ok;
}

// A day at one row a second, built from typed rows as the recording builds it, then journaled and
// saved the way Save and stop does, against plain writes of the same bytes. It runs first: once a
// block as large as a day's record has been freed, glibc serves blocks up to that size from the
// heap, where the smaller buffers a growing record leaves behind stay resident. The window keeps
// one record whose buffer every Start reuses, so its first day is the one that grows.
void BM_DayRecording(benchmark::State& state) {
    const std::vector<std::string> names{"服务进程.exe"};
    const std::vector<procinfo::ProcessRecord> base = syntheticInstances();
    const fs::path folder = fs::temp_directory_path() / ("record_day." + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string codeset = app::systemCodeset();
    const std::vector<monitor::Metric>& metrics = kMetrics;

    for (auto _ : state) {
        const long residentBefore = residentBytes();
        const auto buildStart = Clock::now();
        monitor::RecordText record;
        record.startRecord(names, kMetrics, codeset);
        std::vector<procinfo::ProcessRecord> instances = base;
        for (int row = 1; row <= kRowsPerDay; ++row) {
            for (int i = 0; i < kInstances; ++i) {
                instances[static_cast<std::size_t>(i)].figures[monitor::Metric::Memory] =
                    base[static_cast<std::size_t>(i)].figures[monitor::Metric::Memory] +
                    4096ULL * static_cast<std::uint64_t>((row * 37 + i) % 997);
            }
            record.appendRow(rowOf(row, instances), metrics);
        }
        const auto built = Clock::now();
        const long residentAfter = residentBytes();
        const std::string& bytes = record.text();
        const double size = static_cast<double>(bytes.size());

        // The journal of that day: its first line, then the record's bytes as the ticks appended
        // them (an hour at a time here, as the size is what is measured).
        monitor::JournalHeader header;
        header.recordPath = (folder / "saved.csv").string();
        header.codeset = codeset;
        header.startedAt = monitor::localTimeIso8601();
        header.intervalNumber = 1;
        header.headerRowBytes = record.headerSize();
        const std::string first =
            monitor::formatJournalLine(header) + bytes.substr(0, header.headerRowBytes);
        std::string error;
        std::unique_ptr<monitor::JournalWriter> journal =
            monitor::createJournal((folder / "journal").string(), "day", first, error);
        if (!journal) {
            state.SkipWithError(("journal failed: " + error).c_str());
            return;
        }
        const std::size_t hour = bytes.size() / 24 + 1;
        for (std::size_t at = header.headerRowBytes; at < bytes.size(); at += hour) {
            if (!journal->append(std::string_view(bytes).substr(at, hour), error)) {
                state.SkipWithError(("journal failed: " + error).c_str());
                return;
            }
        }
        const double journalSize = static_cast<double>(fs::file_size(journal->path()));
        journal->remove();

        // Each way of writing several times, in alternating order, so that the disk's moods
        // fall on all of them; the medians are compared.
        std::vector<Spent> saves;
        std::vector<Spent> plains;
        std::vector<Spent> plainSyncs;
        for (int round = 0; round < 11; ++round) {
            // Each replaces the file its round before wrote, as a second save would.
            const std::string plainPath = (folder / "plain.csv").string();
            const std::string syncedPath = (folder / "synced.csv").string();
            const std::string savedPath = (folder / "saved.csv").string();
            monitor::SaveResult saved;
            bool plainOk = false;
            bool syncOk = false;
            auto doSave = [&] {
                saves.push_back(
                    measure([&] { saved = monitor::writeRecordFile(savedPath, bytes); }));
            };
            auto doPlain = [&] {
                plains.push_back(measure([&] { plainOk = plainWrite(plainPath, bytes, false); }));
                plainSyncs.push_back(
                    measure([&] { syncOk = plainWrite(syncedPath, bytes, true); }));
            };
            if (round % 2 == 0) {
                doSave();
                doPlain();
            } else {
                doPlain();
                doSave();
            }
            if (!saved.ok) {
                state.SkipWithError(("save failed: " + saved.error).c_str());
                return;
            }
            if (!plainOk || !syncOk) {
                state.SkipWithError("plain write failed");
                return;
            }
        }
        const Spent save = median(saves);
        const Spent plain = median(plains);
        const Spent plainSync = median(plainSyncs);

        state.counters["rows"] = kRowsPerDay;
        state.counters["record_MB"] = size / 1e6;
        state.counters["build_ms"] = seconds(built - buildStart) * 1e3;
        state.counters["rss_growth_MB"] = static_cast<double>(residentAfter - residentBefore) / 1e6;
        // Aim: at most 1.5.
        state.counters["rss_growth_ratio"] =
            static_cast<double>(residentAfter - residentBefore) / size;
        // Aim: the record's size plus the first line.
        state.counters["journal_MB"] = journalSize / 1e6;
        state.counters["journal_extra_bytes"] = journalSize - size;
        state.counters["journal_first_line_bytes"] =
            static_cast<double>(first.size() - header.headerRowBytes);
        bench::reportSpent(state, "save", save);
        state.counters["plain_write_ms"] = plain.wall * 1e3;
        bench::reportSpent(state, "plain_fdatasync", plainSync);
        // Aim: at most 1.2 against a plain write and fdatasync of the same bytes.
        state.counters["save_ratio_fdatasync"] = save.wall / plainSync.wall;
        state.counters["save_cpu_ratio_fdatasync"] = save.cpu / plainSync.cpu;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_DayRecording)->Iterations(1)->Unit(benchmark::kMillisecond);

// `bytes` written to a new file at `path` with write(2), then fdatasync: the least a durable
// save can cost.
bool writeAndSync(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    while (ok && !bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        ok = wrote > 0;
        if (ok) bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    ok = ok && ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

std::optional<std::string> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A day at one row a second of twenty instances and three metrics, recorded through the session
// as the window records it (every tick samples through a new connection of a fake query whose
// figures wander), then saved through the session: the record and the table beside it, each
// written whole and durable. Against write(2) and fdatasync of the same two files' bytes in the
// same folder, in alternating rounds.
void BM_DaySessionSave(benchmark::State& state) {
    const fs::path folder =
        fs::temp_directory_path() / ("record_session." + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string codeset = app::systemCodeset();
    const std::string savedPath = (folder / "saved.csv").string();

    for (auto _ : state) {
        testing_support::FakeQuery query;
        for (int i = 0; i < kInstances; ++i) query.add("服务进程.exe", 4000 + 100 * i, 1 + i % 8);
        const std::vector<procinfo::ProcessRecord> base = query.table;
        // No journal: its syncs are the tick's cost, which BM_TickShare measures.
        monitor::RecordingSession session("");
        const monitor::StartOutcome started =
            session.start({{"服务进程.exe"}, kMetrics, 1, monitor::IntervalUnit::Seconds, {}},
                          codeset, savedPath);
        if (!started.started()) {
            state.SkipWithError("the recording did not start");
            return;
        }
        const auto buildStart = Clock::now();
        for (int t = 1; t <= kRowsPerDay; ++t) {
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
        const auto built = Clock::now();
        const std::string& record = session.recording().record().text();

        // The table's bytes as the save writes them, for the floor: from the first save's file.
        monitor::RecordSave first = session.save(savedPath);
        if (!first.whole()) {
            state.SkipWithError(("save failed: " + first.error + first.table.error).c_str());
            return;
        }
        const std::optional<std::string> table = fileBytes(first.table.path);
        if (!table) {
            state.SkipWithError("the table cannot be read back");
            return;
        }

        // The table's bytes built alone, from the same rows, to tell the save's CPU from its
        // writes.
        std::string error;
        // Given in parts, as the save gives it.
        const monitor::Recording& recorded = session.recording();
        monitor::TableRecording tableRecording;
        tableRecording.names = monitor::readRecordHeader(record, codeset, error)
                                   .value_or(std::vector<monitor::RecordName>{});
        tableRecording.startedAt = recorded.startedAt();
        tableRecording.rows = [&recorded](const std::function<void(const monitor::Row&)>& onRow) {
            recorded.forEachRow(onRow);
        };
        tableRecording.rowCount = recorded.record().rowCount();
        tableRecording.rowsIn = [&recorded](std::size_t first, std::size_t end,
                                            const std::function<void(const monitor::Row&)>& onRow) {
            recorded.forEachRow(first, end, onRow);
        };
        tableRecording.layouts =
            [&recorded](const std::function<void(const monitor::Row&)>& onRow) {
                recorded.forEachLayout(onRow);
            };

        std::vector<Spent> saves;
        std::vector<Spent> floors;
        std::vector<Spent> texts;
        for (int round = 0; round < 11; ++round) {
            monitor::RecordSave saved;
            bool floorOk = false;
            std::size_t textSize = 0;
            auto doSave = [&] {
                saves.push_back(measure([&] { saved = session.save(savedPath); }));
            };
            auto doFloor = [&] {
                floors.push_back(measure([&] {
                    floorOk = writeAndSync((folder / "plain.csv").string(), record) &&
                              writeAndSync((folder / "plain.instances.csv").string(), *table);
                }));
            };
            if (round % 2 == 0) {
                doSave();
                doFloor();
            } else {
                doFloor();
                doSave();
            }
            texts.push_back(measure([&] { textSize = monitor::tableText(tableRecording).size(); }));
            if (!saved.whole()) {
                state.SkipWithError(("save failed: " + saved.error + saved.table.error).c_str());
                return;
            }
            if (!floorOk) {
                state.SkipWithError("plain write failed");
                return;
            }
            if (textSize != table->size()) {
                state.SkipWithError("the table's bytes differ between saves");
                return;
            }
        }
        const Spent save = median(saves);
        const Spent floor = median(floors);
        const Spent text = median(texts);

        state.counters["rows"] = static_cast<double>(session.recording().record().rowCount());
        state.counters["record_MB"] = static_cast<double>(record.size()) / 1e6;
        state.counters["table_MB"] = static_cast<double>(table->size()) / 1e6;
        state.counters["build_ms"] = seconds(built - buildStart) * 1e3;
        bench::reportSpent(state, "save", save);
        bench::reportSpent(state, "plain_fdatasync", floor);
        bench::reportSpent(state, "table_text", text);
        // The save less the building of the table's bytes: its writes, against the same floor.
        state.counters["save_writes_ratio_fdatasync"] = (save.wall - text.wall) / floor.wall;
        // Aim: at most 1.3 against write(2) and fdatasync of the record's and the table's bytes.
        state.counters["save_ratio_fdatasync"] = save.wall / floor.wall;
        state.counters["save_cpu_ratio_fdatasync"] = save.cpu / floor.cpu;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_DaySessionSave)->Iterations(1)->Unit(benchmark::kMillisecond);

// One tick's record work alone: a row of twenty instances of three metrics.
void BM_RecordTick(benchmark::State& state) {
    const std::vector<procinfo::ProcessRecord> instances = syntheticInstances();
    const std::vector<monitor::Metric>& metrics = kMetrics;
    monitor::RecordText record;
    record.startRecord({"worker"}, kMetrics);
    int row = 0;
    for (auto _ : state) {
        // A day's worth at most, as a recording of that length would hold.
        if (++row > kRowsPerDay) {
            record.startRecord({"worker"}, kMetrics);
            row = 1;
        }
        record.appendRow(rowOf(row, instances), metrics);
        benchmark::DoNotOptimize(record.text().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordTick);

// A whole tick against the live /proc: connect and query, then the record work, then the
// journal's append and fdatasync, each timed in wall and CPU time, so that the shares of the
// record and of the journal against the sampling come from the same run.
void BM_TickShare(benchmark::State& state) {
    Children* live = liveChildren();
    if (live == nullptr) {
        state.SkipWithError(childrenError.c_str());
        return;
    }
    std::unique_ptr<procinfo::ProcessQuery> query = procinfo::makeSystemProcessQuery();
    query->setKeepFilesOpen(true);
    const std::vector<monitor::Metric>& metrics = kMetrics;
    monitor::RecordText record;
    record.startRecord({live->name()}, kMetrics);
    const fs::path folder = fs::temp_directory_path() / ("record_tick." + std::to_string(getpid()));
    std::string error;
    std::unique_ptr<monitor::JournalWriter> journal =
        monitor::createJournal(folder.string(), "tick", record.text(), error);
    if (!journal) {
        state.SkipWithError(("journal failed: " + error).c_str());
        return;
    }
    Spent sampling;
    Spent recording;
    Spent journaling;
    std::size_t instances = 0;
    int row = 0;
    for (auto _ : state) {
        if (++row > kRowsPerDay) {
            record.startRecord({live->name()}, kMetrics);
            row = 1;
        }
        std::vector<procinfo::ProcessRecord> found;
        bool connectedOk = true;
        const Spent sampled = measure([&] {
            procinfo::ConnectResult connected = query->connect();
            connectedOk = connected.connection != nullptr;
            if (connectedOk) found = connected.connection->instancesByName(live->name());
        });
        if (!connectedOk) {
            state.SkipWithError("connect failed");
            return;
        }
        const std::size_t before = record.text().size();
        const Spent recorded = measure([&] { record.appendRow(rowOf(row, found), metrics); });
        bool appended = false;
        const Spent journaled = measure([&] {
            appended = journal->append(std::string_view(record.text()).substr(before), error);
        });
        if (!appended) {
            state.SkipWithError(("journal failed: " + error).c_str());
            return;
        }
        benchmark::DoNotOptimize(record.text().data());

        instances = found.size();
        for (auto [total, part] : {std::pair{&sampling, sampled}, std::pair{&recording, recorded},
                                   std::pair{&journaling, journaled}}) {
            total->wall += part.wall;
            total->cpu += part.cpu;
        }
        state.SetIterationTime(sampled.wall + recorded.wall + journaled.wall);
    }
    journal->remove();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    const double ticks = static_cast<double>(state.iterations());
    state.counters["instances"] = static_cast<double>(instances);
    state.counters["sampling_us"] = sampling.wall / ticks * 1e6;
    state.counters["sampling_cpu_us"] = sampling.cpu / ticks * 1e6;
    state.counters["record_us"] = recording.wall / ticks * 1e6;
    state.counters["journal_us"] = journaling.wall / ticks * 1e6;
    state.counters["journal_cpu_us"] = journaling.cpu / ticks * 1e6;
    // Aim: below 0.1.
    state.counters["record_share"] = recording.wall / sampling.wall;
    // Aim: below 1, in wall time; the CPU share is what the machine pays.
    state.counters["journal_share"] = journaling.wall / sampling.wall;
    state.counters["journal_cpu_share"] = journaling.cpu / sampling.cpu;
}
BENCHMARK(BM_TickShare)->UseManualTime()->Unit(benchmark::kMicrosecond);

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

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    children.reset();
    return 0;
}
