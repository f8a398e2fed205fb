#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/metric.h"
#include "monitor/recording.h"

namespace record {

// What the command line asks for.
enum class Mode { Record, List, Recover, Analyze, Help, Version };

inline constexpr int kExitSaved = 0;
inline constexpr int kExitSaveFailed = 1;
inline constexpr int kExitBadArguments = 2;
// Saved, and with --fail-on-growth some instance keeps growing.
inline constexpr int kExitGrowing = 3;

struct Options {
    Mode mode = Mode::Record;
    std::vector<std::string> names;        // the process names' bytes, in the order given
    std::vector<monitor::Metric> metrics;  // in the order given
    int intervalNumber = 5;
    bool minutes = false;    // the interval counts minutes, with the window's minute rule
    std::string outputPath;  // absolute, so that a journal recovered elsewhere finds it
    std::optional<std::int64_t> samples;          // stop after so many rows
    std::optional<std::int64_t> durationSeconds;  // stop once the next tick would pass it
    bool saveRecovered = false;                   // --recover --save
    std::string summaryJsonPath;                  // absolute; empty: no JSON summary
    bool failOnGrowth = false;  // exit with kExitGrowing when an instance keeps growing
    std::string analyzePath;    // --analyze: the saved record or table, absolute
};

struct ParseResult {
    Options options;
    std::string error;  // in Chinese, naming the argument; empty when the line is sound
    bool ok() const { return error.empty(); }
};

// Reads the arguments after the program's name. A relative output path is taken from
// `currentFolder`. Nothing is started or written here; the output's folder is only checked.
// Arguments are shown in messages as `codeset` reads them.
ParseResult parseArguments(const std::vector<std::string>& arguments,
                           const std::string& currentFolder, const std::string& codeset = "UTF-8");

// Which other file of a recording the summary at `summaryPath` would be written over: the record
// at `recordPath` or the table beside it, each through whatever links lead there.
enum class SummaryClash { None, Record, Table };
SummaryClash summaryClash(const std::string& summaryPath, const std::string& recordPath);

// The usage line and where to read more, shown under every argument error.
std::string usageText();
std::string helpText();
std::string versionText();

// The request the window would make with these names, metrics and interval: the interval as
// its box's text and the unit as its list's text, so that Recording applies the same rules.
// The header shows the names as the window's list does, read in `codeset`. A name typed in the
// locale's set is looked for as the system's UTF-8 name, unless `running` says that a process
// has exactly the bytes typed (a name the system holds in the locale's set, as the window's list
// would show and match it).
monitor::StartRequest startRequest(const Options& options, const std::string& codeset,
                                   const std::function<bool(std::string_view)>& running = {});

}  // namespace record
