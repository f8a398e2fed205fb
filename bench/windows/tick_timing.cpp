// A tick as each program makes it, timed in this process for the same names:
//
//     tick_timing query      <rounds> NAME...   a connection and the instances of each name
//     tick_timing recordings <rounds> NAME...   tessvane.exe's recording (Form2's Timer1 tick)
//                                               and tessvane-record.exe's (its Recorder's
//                                               tick), in turn
//
// Both recordings take every metric at 1 s, with a journal in a folder of their own, so a tick
// is the query, the row, the journal's append and its sync. They tick in turn, a block of each
// at a time, so that the load of a shared machine falls on both alike. Prints, per mode, the
// median wall time of one tick and the CPU time of one tick (the process's over all its blocks,
// divided by its ticks), in microseconds, and the instances or rows found.
//
// The CPU time is GetProcessTimes', whose grain under Wine is the kernel's clock tick (10 ms):
// a block of ticks is timed as a whole, so that the grain and the call's own cost stay small
// beside it. Under Wine the process's CPU time leaves out wineserver's, which answers the query.

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_info.h"
#include "monitor/metric.h"
#include "procinfo/process_query.h"
#include "record/recorder.h"
#include "win32/controls.h"
#include "win32/monitor_form.h"

namespace {

double processCpuMicros() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto micros = [](FILETIME t) {
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               10.0;
    };
    return micros(kernel) + micros(user);
}

// A folder of its own under the temporary one, removed at the end.
struct TempFolder {
    TempFolder() {
        path = std::filesystem::temp_directory_path() /
               ("tessvane-tick-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(path / "state-window");
        std::filesystem::create_directories(path / "state-recorder");
    }
    ~TempFolder() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    std::string utf8(const char* name) const { return win32::utf8((path / name).wstring()); }
    std::filesystem::path path;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The ticks of one way of ticking.
struct Ticks {
    Ticks(const char* mode, std::function<void()> tick) : mode(mode), tick(std::move(tick)) {}

    const char* mode;
    std::function<void()> tick;
    std::vector<double> wall;  // of each tick
    double cpu = 0;            // of all the ticks, the process's

    void run(int count) {
        const double before = processCpuMicros();
        for (int i = 0; i < count; ++i) {
            const auto begin = std::chrono::steady_clock::now();
            tick();
            const auto end = std::chrono::steady_clock::now();
            wall.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
        }
        cpu += processCpuMicros() - before;
    }
};

// Ticks in a block, which is timed as a whole for its CPU time.
constexpr int kBlock = 20;

// Runs each way once to warm up, then `rounds` times, a block of each in turn.
void timeInTurn(int rounds, std::vector<Ticks*> ways) {
    for (Ticks* way : ways) way->tick();
    for (int done = 0; done < rounds; done += kBlock)
        for (Ticks* way : ways) way->run(std::min(kBlock, rounds - done));
}

void print(const Ticks& ticks, const char* what, std::size_t count) {
    std::printf("mode=%s rounds=%zu wall_median_us=%.1f cpu_per_tick_us=%.1f %s=%zu\n", ticks.mode,
                ticks.wall.size(), median(ticks.wall),
                ticks.cpu / static_cast<double>(ticks.wall.size()), what, count);
}

int timeQuery(int rounds, const std::vector<std::string>& names) {
    std::unique_ptr<procinfo::ProcessQuery> query = procinfo::makeSystemProcessQuery();
    std::size_t found = 0;
    bool failed = false;
    Ticks ticks{"query", [&] {
                    procinfo::ConnectResult connected = query->connect();
                    if (!connected.connection) {
                        failed = true;
                        return;
                    }
                    found = 0;
                    for (const std::string& name : names)
                        found += connected.connection->instancesByName(name).size();
                }};
    timeInTurn(rounds, {&ticks});
    if (failed) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    print(ticks, "instances", found);
    return 0;
}

void click(HWND button) {
    SendMessageW(button, BM_CLICK, 0, 0);
}

// tessvane.exe's window, recording the names every second into a file in `folder`.
std::unique_ptr<win32::Form2> recordingWindow(const TempFolder& folder,
                                              const std::vector<std::string>& names) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    auto form = std::make_unique<win32::Form2>(procinfo::makeSystemProcessQuery(),
                                               folder.utf8("state-window"));
    win32::Form2& f = *form;
    f.showMessage = [](const std::wstring& text, const std::wstring&) {
        std::fprintf(stderr, "message: %s\n", win32::utf8(text).c_str());
    };
    const std::wstring file = win32::wide(folder.utf8("window.csv"));
    f.showSaveDialog = [&f, file] {
        f.cdl.fileName = file;
        return true;
    };
    if (!f.create()) return nullptr;
    f.load();
    for (const std::string& name : names) {
        const std::wstring label = win32::wide(name);
        const auto i = SendMessageW(f.lstProcess, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                    reinterpret_cast<LPARAM>(label.c_str()));
        if (i < 0) {
            std::fprintf(stderr, "%s is not running\n", name.c_str());
            return nullptr;
        }
        SendMessageW(f.lstProcess, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
        click(f.btnAdd);
    }
    for (int i = 1; i < 3; ++i) win32::checkListSetChecked(f.lstName, i, true);
    SetWindowTextW(f.txtInt, L"1");
    click(f.btnSave);
    click(f.btnStart);
    if (!f.recording().isRunning()) return nullptr;
    return form;
}

int timeRecordings(int rounds, const std::vector<std::string>& names) {
    TempFolder folder;
    std::unique_ptr<win32::Form2> form = recordingWindow(folder, names);
    if (!form) return 1;

    std::unique_ptr<procinfo::ProcessQuery> query = procinfo::makeSystemProcessQuery();
    record::Options options;
    options.names = names;
    for (const monitor::MetricInfo& metric : monitor::kMetrics)
        options.metrics.push_back(metric.metric);
    options.intervalNumber = 1;
    options.outputPath = folder.utf8("recorder.csv");
    record::Recorder recorder(options, *query, folder.utf8("state-recorder"), app::programCodeset(),
                              app::systemCodeset());
    if (!recorder.start().started()) return 1;

    Ticks window{"window", [&] { SendMessageW(form->hwnd, WM_TIMER, form->Timer1.id(), 0); }};
    Ticks recorded{"recorder", [&] { recorder.tick(); }};
    timeInTurn(rounds, {&window, &recorded});
    const std::size_t windowRows = form->recording().record().rowCount();
    const std::size_t recorderRows = recorder.session().recording().record().rowCount();
    print(window, "rows", windowRows);
    print(recorded, "rows", recorderRows);
    const auto expected = static_cast<std::size_t>(rounds) + 1;
    return windowRows == expected && recorderRows == expected ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s query|recordings <rounds> NAME...\n", argv[0]);
        return 2;
    }
    app::captureSystemCodeset();
    const std::string mode = argv[1];
    const int rounds = std::max(1, std::atoi(argv[2]));
    const std::vector<std::string> names(argv + 3, argv + argc);
    if (mode == "query") return timeQuery(rounds, names);
    if (mode == "recordings") return timeRecordings(rounds, names);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
