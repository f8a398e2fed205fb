/*
 * Turns the arguments of the command line into an Options value or one Chinese error text, and
 * later turns accepted Options into the request a recording starts from. CLI11 merely sorts the
 * arguments into Raw as unread strings and flags; Checker then reads them, picks the mode and
 * stops at the first problem. The order of its steps matters: the interval is read before the
 * duration that is compared with it, and the output path before the summary path that may clash
 * with it. Whoever calls parseArguments has to look at the error first, since the options may be
 * half filled when there is one.
 */
#include "record/record_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <limits>

#include "app/file_paths.h"
#include "monitor/record_table.h"
#include "monitor/text_encoding.h"
#include "record/record_platform.h"

namespace record {
namespace {

constexpr const char* kProgram = "tessvane-record";

// A whole number of digits and nothing else, as large as 64 bits hold: the window's rounding
// of "1.5" suits a text box, not a command line, where it would hide a typing mistake.
std::optional<std::int64_t> digits(std::string_view text) {
    // all_of holds for an empty range, so emptiness needs its own test. The digit test also
    // refuses a minus sign, which from_chars would accept.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // With digits alone left, what can still fail here is the size: 9223372036854775807 is read,
    // 9223372036854775808 is refused.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A number with an optional unit letter from `units`; the letter, or `fallback` when there is
// none.
struct Quantity {
    std::int64_t number = 0;
    char unit = 0;
};

// Takes a unit letter off the end and leaves the rest to digits. With units "sm" and fallback 's',
// "2m" gives 2 and 'm', "5" gives 5 and 's'. "m" alone leaves an empty number, and in "1h" the
// unlisted h stays in the number, so both give nullopt.
std::optional<Quantity> quantity(std::string_view text, std::string_view units, char fallback) {
    char unit = fallback;
    if (!text.empty() && units.find(text.back()) != std::string_view::npos) {
        unit = text.back();
        text.remove_suffix(1);
    }
    std::optional<std::int64_t> number = digits(text);
    if (!number) return std::nullopt;
    return Quantity{*number, unit};
}

// The pieces of a comma-separated list, empty ones kept.
std::vector<std::string> splitList(std::string_view list) {
    std::vector<std::string> pieces;
    // "a,,b" gives "a", "" and "b", and an empty list gives one empty piece. The loop has no
    // condition because the piece after the last comma ends it.
    for (std::size_t begin = 0;;) {
        const std::size_t comma = list.find(',', begin);
        // Without a further comma the length is npos - begin, which is no shorter than what is
        // left, and substr cuts it at the end of the list.
        pieces.emplace_back(list.substr(begin, comma - begin));
        if (comma == std::string_view::npos) return pieces;
        begin = comma + 1;
    }
}

std::string inQuotes(std::string_view text) {
    return "“" + std::string(text) + "”";
}

// The values stay text so that Checker can quote them in its own messages. An option not given
// keeps its default here, so "5s" and "test.csv" pass through the same checks as typed values.
// Empty samples, duration or summaryJson count as not given.
struct Raw {
    std::vector<std::string> names;
    std::vector<std::string> metrics;
    std::string interval = "5s";
    std::string output = "test.csv";
    std::string samples;
    std::string duration;
    std::string summaryJson;
    bool failOnGrowth = false;
    std::string analyze;
    // Kept apart from the text so that --analyze with an empty file name is told as an error
    // rather than taken for a recording without --analyze.
    bool analyzeGiven = false;
    bool list = false;
    bool recover = false;
    bool save = false;
    bool help = false;
    bool version = false;
    // The first option of a recording's own that the line gives, for --list and --recover,
    // which take none.
    std::string recordingOption;
};

// The options that take one value, each with its short name or none.
constexpr std::pair<std::string_view, std::string_view> kSingleValueOptions[] = {
    {"--interval", "-i"}, {"--output", "-o"},     {"--samples", "-n"},
    {"--duration", "-d"}, {"--summary-json", ""}, {"--analyze", ""}};

// How often the line gives `option` (its long name), in any of the forms CLI11 reads.
std::size_t timesGiven(const std::vector<std::string>& arguments, std::string_view option) {
    // Stays empty for an option that has no short name or is not in the table; the short form is
    // then not looked for, as every argument starts with an empty prefix.
    std::string_view shortName;
    for (const auto& [name, letter] : kSingleValueOptions) {
        if (name == option) shortName = letter;
    }
    std::size_t times = 0;
    for (const std::string& a : arguments) {
        // What follows "--" is no longer an option, even if it looks like one.
        if (a == "--") break;
        const std::string_view text(a);
        // "--output" and "--output=a.csv" count, while a longer name such as "--outputs" does not.
        const bool longForm = text == option || (text.starts_with(option) &&
                                                 text.substr(option.size()).starts_with('='));
        // A prefix is enough because the value may be joined to the letter, as in "-oa.csv".
        const bool shortForm = !shortName.empty() && text.starts_with(shortName);
        times += longForm || shortForm ? 1 : 0;
    }
    return times;
}

// The option's name as CLI11 leads its messages with ("--metric: ..."), for a Chinese message.
std::string optionOfMessage(const std::string& message) {
    const std::size_t colon = message.find(':');
    // An empty name tells the general ParseError handler in parseArguments to show the whole
    // message instead of blaming an option.
    return colon == std::string::npos ? std::string() : message.substr(0, colon);
}

// Checks the arguments read; texts of the command line are shown as the locale reads them.
class Checker {
  public:
    Checker(std::string currentFolder, std::string codeset)
        : currentFolder(std::move(currentFolder)), codeset(std::move(codeset)) {}

    // Like the other read methods, returns the error text, or an empty string when all is well,
    // and fills its part of the options on the way.
    std::string readMetrics(const Raw& raw, Options& options) const {
        if (raw.metrics.empty()) {
            options.metrics = {monitor::Metric::Memory};
            return {};
        }
        std::vector<std::string> names;
        for (const std::string& given : raw.metrics) {
            if (given.empty()) return "-m/--metric：监视指标为空";
            // An empty piece of a list is most likely a metric left out by mistake.
            std::vector<std::string> pieces = splitList(given);
            if (std::find(pieces.begin(), pieces.end(), "") != pieces.end())
                return "-m/--metric：监视指标" + shown(given) + "中有空项";
            names.insert(names.end(), pieces.begin(), pieces.end());
        }
        // Repeats are sought by the metric found, not by the name typed, so they are noticed
        // across several -m options as well as within one list, and under different names of one
        // metric.
        for (const std::string& name : names) {
            std::optional<monitor::Metric> metric = monitor::metricFromName(name);
            if (!metric)
                return "-m/--metric：未知的监视指标" + shown(name) +
                       "，可选：内存使用 (rss)、内存高峰 (peak)、线程计数 (threads)";
            // A second column of the same figures says nothing the first does not.
            if (std::find(options.metrics.begin(), options.metrics.end(), *metric) !=
                options.metrics.end())
                return "-m/--metric：监视指标" + shown(name) + "重复";
            options.metrics.push_back(*metric);
        }
        return {};
    }

    // Sets the unit and number that readLimits needs to work out when the first row is due.
    std::string readInterval(const Raw& raw, Options& options) const {
        std::optional<Quantity> interval = quantity(raw.interval, "sm", 's');
        if (!interval)
            return "-i/--interval：时间间隔" + shown(raw.interval) +
                   "无效，应为整数秒（如 5 或 5s）或整数分钟（如 2m）";
        options.minutes = interval->unit == 'm';
        // The window's own check decides the range of seconds, with its message.
        monitor::StartRequest request{
            {"-"},
            {monitor::Metric::Memory},
            static_cast<int>(
                std::min<std::int64_t>(interval->number, std::numeric_limits<int>::max())),
            options.minutes ? monitor::IntervalUnit::Minutes : monitor::IntervalUnit::Seconds,
            {}};
        // The name and metric in the request are mere fillers, there so that it is not refused for
        // lacking them. The number is capped before the cast to int because a bare cast could wrap
        // a huge one into the range: 4294967301 would become 5.
        monitor::StartRefusal refusal = monitor::Recording::check(request);
        if (refusal != monitor::StartRefusal::None)
            return "-i/--interval：" + monitor::startRefusalMessage(refusal);
        // The window takes any number of minutes (and records at every tick with 0); the command
        // line keeps to the 1 to 65 its help gives for both units.
        if (options.minutes && (interval->number < 1 || interval->number > monitor::kMaxSeconds))
            return "-i/--interval：分钟数须为1到" + std::to_string(monitor::kMaxSeconds) +
                   "之间的整数";
        // The uncapped number is cast here, which relies on the checks above having refused
        // whatever does not fit an int.
        options.intervalNumber = static_cast<int>(interval->number);
        return {};
    }

    std::string readLimits(const Raw& raw, Options& options) const {
        // Both limits are optional and independent; one not given leaves its optional empty.
        if (!raw.samples.empty()) {
            std::optional<std::int64_t> samples = digits(raw.samples);
            if (!samples || *samples < 1)
                return "-n/--samples：行数" + shown(raw.samples) + "无效，应为1或更大的整数";
            options.samples = *samples;
        }
        if (!raw.duration.empty()) {
            std::optional<Quantity> duration = quantity(raw.duration, "smh", 's');
            // The scale is 0 for an unreadable duration. The condition below tests for that first,
            // so the division by the scale is not reached.
            const std::int64_t scale = !duration               ? 0
                                       : duration->unit == 'h' ? 3600
                                       : duration->unit == 'm' ? 60
                                                               : 1;
            if (!duration || duration->number < 1 ||
                duration->number > std::numeric_limits<int>::max() / scale)
                return "-d/--duration：时长" + shown(raw.duration) +
                       "无效，应为正整数加单位 s、m 或 h（如 90s、30m、2h）";
            // Cannot overflow, as the number was held to the largest int divided by the scale. For
            // hours that is 596523, or 2147482800 seconds; 596524h is refused.
            options.durationSeconds = duration->number * scale;
            // The first row is due one whole interval after the start. With an interval of 2m that
            // is 120 seconds, so 90s is refused and 120s, just long enough, is accepted.
            const std::int64_t firstRow = options.minutes
                                              ? std::int64_t{options.intervalNumber} * 60
                                              : options.intervalNumber;
            if (*options.durationSeconds < firstRow)
                return "-d/--duration：时长" + shown(raw.duration) +
                       "短于时间间隔，记录中将没有任何数据行";
        }
        return {};
    }

    std::string readOutput(const Raw& raw, Options& options) const {
        if (raw.output.empty()) return "-o/--output：记录文件名为空";
        // Made absolute before the checks, so that the path checked, shown and stored is the same
        // one. readSummary reads it from the options afterwards.
        options.outputPath = absolute(raw.output);
        if (std::optional<std::string> problem = outputProblem(options.outputPath))
            return "-o/--output：无法写入记录文件" + shown(options.outputPath) + "：" + *problem;
        // Written after the record, the table would take the record's place.
        const std::string table = monitor::tablePathFor(options.outputPath);
        if (app::samePath(table, options.outputPath))
            return "-o/--output：记录文件" + shown(options.outputPath) + "旁的表格文件" +
                   shown(table) + "就是记录文件本身；请换一个记录文件名";
        return {};
    }

    // The summary's folder is not checked here: a summary that cannot be written is told at
    // the end, when the record itself is saved all the same.
    std::string readSummary(const Raw& raw, Options& options) const {
        // Set ahead of the early return, because --fail-on-growth works without a JSON summary
        // too.
        options.failOnGrowth = raw.failOnGrowth;
        if (raw.summaryJson.empty()) return {};
        options.summaryJsonPath = absolute(raw.summaryJson);
        // Written after the record and its table, it would take the place of either.
        switch (summaryClash(options.summaryJsonPath, options.outputPath)) {
            case SummaryClash::Record:
                return "--summary-json：摘要文件" + shown(options.summaryJsonPath) +
                       "就是记录文件；请另选摘要文件";
            case SummaryClash::Table:
                return "--summary-json：摘要文件" + shown(options.summaryJsonPath) +
                       "就是各实例分列的表格文件" +
                       shown(monitor::tablePathFor(options.outputPath)) + "；请另选摘要文件";
            case SummaryClash::None:
                break;
        }
        return {};
    }

    // Goes from the most decisive argument to the least: unknown options, help, version,
    // --analyze, --list or --recover, and last a recording. Each mode returns on its own, so the
    // code below a branch can rely on that mode being ruled out.
    std::string check(const Raw& raw, const std::vector<std::string>& extras,
                      Options& options) const {
        // CLI11 passes "--" on among the extras; it only ends the options.
        for (const std::string& extra : extras) {
            if (extra != "--") return "未知的选项" + shown(extra);
        }
        // Help comes before the checks on combinations and names, so "--help" works without a NAME
        // and even beside options that exclude each other. An unknown option is still refused
        // first.
        if (raw.help) {
            options.mode = Mode::Help;
            return {};
        }
        if (raw.version) {
            options.mode = Mode::Version;
            return {};
        }
        if (raw.analyzeGiven) {
            // Of the other options, only --summary-json and --fail-on-growth go with --analyze;
            // the rest are refused one by one so that the message can name the culprit.
            if (raw.list || raw.recover) return "--analyze 不能与 --list 或 --recover 一起使用";
            if (raw.save) return "--save 只能与 --recover 一起使用";
            if (!raw.recordingOption.empty())
                return raw.recordingOption + " 只能在记录时使用，不能与 --analyze 一起使用";
            if (!raw.names.empty()) return "--analyze 不接受进程名" + shown(raw.names.front());
            if (raw.analyze.empty()) return "--analyze：记录文件名为空";
            options.mode = Mode::Analyze;
            // Whether the file exists or can be read is not tested here.
            options.analyzePath = absolute(raw.analyze);
            options.failOnGrowth = raw.failOnGrowth;
            if (raw.summaryJson.empty()) return {};
            options.summaryJsonPath = absolute(raw.summaryJson);
            // The summary takes the place of what it would be written over.
            const std::string table = monitor::tablePathFor(options.analyzePath);
            if (app::samePath(options.summaryJsonPath, options.analyzePath) ||
                app::samePath(options.summaryJsonPath, table))
                return "--summary-json：摘要文件" + shown(options.summaryJsonPath) +
                       "就是要分析的记录或它的表格文件";
            return {};
        }
        if ((raw.list || raw.recover) && (!raw.summaryJson.empty() || raw.failOnGrowth))
            return "--summary-json 与 --fail-on-growth 只能在记录时使用";
        if ((raw.list || raw.recover) && !raw.recordingOption.empty())
            return raw.recordingOption + " 只能在记录时使用，不能与 " +
                   (raw.list ? "--list" : "--recover") + " 一起使用";
        if (raw.list && raw.recover) return "--list 与 --recover 不能同时使用";
        // Catches --save with --list as well as --save on a plain recording.
        if (raw.save && !raw.recover) return "--save 只能与 --recover 一起使用";
        if (raw.list || raw.recover) {
            if (!raw.names.empty())
                return std::string(raw.list ? "--list" : "--recover") + " 不接受进程名" +
                       shown(raw.names.front());
            // Both flags at once were refused above, so testing one of them settles the mode.
            options.mode = raw.list ? Mode::List : Mode::Recover;
            options.saveRecovered = raw.save;
            return {};
        }
        // From here on it is a recording, and the mode keeps its default, Mode::Record.
        if (raw.names.empty())
            return "缺少进程名 NAME：" +
                   monitor::startRefusalMessage(monitor::StartRefusal::NoProcess);
        // An empty name matches no process: the rows would stay empty to the end.
        if (std::find(raw.names.begin(), raw.names.end(), "") != raw.names.end())
            return "NAME：进程名为空";
        // The bytes are kept as typed, repeats included; startRequest does the decoding.
        options.names = raw.names;
        // Both calls in the braces run, left to right, before the loop looks at either result. If
        // both fail, the error about the metrics is the one shown.
        for (const auto& step : {readMetrics(raw, options), readInterval(raw, options)}) {
            if (!step.empty()) return step;
        }
        if (std::string problem = readLimits(raw, options); !problem.empty()) return problem;
        if (std::string problem = readOutput(raw, options); !problem.empty()) return problem;
        return readSummary(raw, options);
    }

  private:
    // An empty currentFolder leaves a relative path as it is, so the paths in Options are absolute
    // only when the caller knows the folder.
    std::string absolute(const std::string& path) const {
        return app::isAbsolutePath(path) || currentFolder.empty()
                   ? path
                   : app::joinPath(currentFolder, path);
    }

    // For messages alone: paths and names go into Options undecoded, since decoded text might no
    // longer match the bytes on disk.
    std::string shown(std::string_view bytes) const {
        return inQuotes(monitor::decodeText(bytes, codeset));
    }

    std::string currentFolder;
    std::string codeset;
};

}  // namespace

// A failed parse is caught here and returned as text. Checker does not run in that case, and the
// options keep their defaults.
ParseResult parseArguments(const std::vector<std::string>& arguments,
                           const std::string& currentFolder, const std::string& codeset) {
    Raw raw;
    CLI::App app(kProgram);
    // Help and errors are the program's own, in Chinese.
    app.set_help_flag();
    // Unknown options are then gathered in remaining() instead of being thrown as an error, and
    // Checker names the first of them.
    app.allow_extras();
    // NAME takes any number of values. The metric option below is held to one value per use so
    // that it does not swallow names: in "-m rss foo", foo is a NAME.
    app.add_option("NAME", raw.names);
    // Lists are split by readMetrics, which sees the empty pieces CLI11 would drop.
    app.add_option("-m,--metric", raw.metrics)->allow_extra_args(false);
    app.add_option("-i,--interval", raw.interval);
    app.add_option("-o,--output", raw.output);
    app.add_option("-n,--samples", raw.samples);
    app.add_option("-d,--duration", raw.duration);
    app.add_option("--summary-json", raw.summaryJson);
    app.add_flag("--fail-on-growth", raw.failOnGrowth);
    app.add_flag("--list", raw.list);
    app.add_flag("--recover", raw.recover);
    app.add_flag("--save", raw.save);
    app.add_option("--analyze", raw.analyze);
    // Can be added as an ordinary flag because set_help_flag without arguments removed the
    // built-in one, which would have thrown out of parse.
    app.add_flag("-h,--help", raw.help);
    app.add_flag("--version", raw.version);

    ParseResult result;
    // CLI11 takes a vector of arguments from its back, so the first argument has to stand last.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    // ArgumentMismatch derives from ParseError and so must be caught first; the general handler
    // would otherwise take it and call the value invalid.
    try {
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
        // CLI11 says the same of a value missing and of an option given twice.
        const std::string option = optionOfMessage(e.what());
        // Counting settles which it was: "-o a -o b" counts two and is told as a repeat, a lone
        // "-o" counts one and is told as lacking its value.
        result.error =
            "选项 " + option + (timesGiven(arguments, option) > 1 ? " 只能给一次" : " 缺少值");
        return result;
    } catch (const CLI::ParseError& e) {
        const std::string option = optionOfMessage(e.what());
        result.error = option.empty() ? "无法读取命令行：" + std::string(e.what())
                                      : "选项 " + option + " 的值无效";
        return result;
    }
    raw.analyzeGiven = app.count("--analyze") > 0;
    // The name is picked in the order of this list, not of the line: "-n 5 -o a.csv" reports
    // --output. A further option meant for recordings alone has to be added here, or the other
    // modes would accept it silently.
    for (const char* option : {"--metric", "--interval", "--output", "--samples", "--duration"}) {
        if (raw.recordingOption.empty() && app.count(option) > 0) raw.recordingOption = option;
    }
    result.error = Checker(currentFolder, codeset).check(raw, app.remaining(), result.options);
    return result;
}

// The paths are compared with samePath rather than as strings, so another spelling of the same
// file is noticed too. The record is tested first and wins if both match.
SummaryClash summaryClash(const std::string& summaryPath, const std::string& recordPath) {
    if (app::samePath(summaryPath, recordPath)) return SummaryClash::Record;
    if (app::samePath(summaryPath, monitor::tablePathFor(recordPath))) return SummaryClash::Table;
    return SummaryClash::None;
}

std::string usageText() {
    return std::string("用法：") + kProgram +
           " [选项] NAME...\n"
           "运行“" +
           kProgram + " --help”查看全部选项。";
}

// The defaults, ranges, units and exit states in this text are written by hand. They must be
// changed together with the defaults in Raw, the checks in Checker and the kExit constants.
std::string helpText() {
    return std::string("用法：") + kProgram +
           " [选项] NAME...\n"
           "      " +
           kProgram +
           " --list | --recover [--save]\n"
           "      " +
           kProgram +
           " --analyze FILE [--summary-json FILE] [--fail-on-growth]\n"
           "\n"
           "不需要显示器，记录指定进程的内存和线程数，写入与窗口程序相同的 CSV 记录文件。\n"
           "NAME 为进程名，与窗口程序的进程列表相同；可给出多个，也可重复。\n"
           "\n"
           "选项：\n"
           "  -m, --metric M      监视指标，可重复，按给出的顺序记录：内存使用 (rss)、\n"
           "                      内存高峰 (peak)、线程计数 (threads)；默认 内存使用\n"
           "  -i, --interval N    时间间隔：1 到 65 秒（5 或 5s）或 1 到 65 分钟（2m）；默认 5s\n"
           "  -o, --output FILE   记录文件；默认 当前文件夹中的 test.csv\n"
           "  -n, --samples K     记录 K 行后保存并退出\n"
           "  -d, --duration T    记录 T 时长后保存并退出（90s、30m、2h）\n"
           "      --summary-json FILE\n"
           "                      另把结束时的摘要写成 JSON：每个实例和指标一个对象，\n"
           "                      含首、最小、最大、末值，每小时斜率及其 95% 区间和判断\n"
           "      --fail-on-growth\n"
           "                      有实例持续增长时以状态 3 退出（记录照常保存）\n"
           "      --list          列出正在运行的进程名，每行一个\n"
           "      --recover       列出意外中断、尚未保存的记录\n"
           "      --save          与 --recover 一起使用：把每个记录保存到它原来的记录文件\n"
           "      --analyze FILE  不再记录，分析保存过的记录（或它旁边各实例分列的表格），\n"
           "                      给出与记录结束时相同的摘要；可与 --summary-json、\n"
           "                      --fail-on-growth 一起使用\n"
           "  -h, --help          显示本说明\n"
           "      --version       显示版本\n"
           "\n"
           "Ctrl-C、SIGTERM 或 SIGHUP 保存记录并退出。每一行在下一次采样前写入恢复文件，\n"
           "程序意外退出后可用 --recover --save 取回。\n"
           "\n"
           "结束时每个实例和指标给出一行摘要：Theil-Sen 斜率（每小时）及其 95% 区间，\n"
           "和判断“持续增长”、“平稳”或“不确定”；少于 10 行不判为持续增长。\n"
           "\n"
           "保存时，记录文件旁还写一个各实例分列的表格（test.csv 旁为 test.instances.csv）。\n"
           "\n"
           "退出状态：0 已保存；1 保存失败（记录保留在恢复文件中）、表格或摘要无法写入，\n"
           "或 --analyze 的文件无法读取或分不出进程；\n"
           "2 参数错误；3 已保存，但有 --fail-on-growth 且有实例持续增长。";
}

std::string versionText() {
    // TESSVANE_VERSION has to be defined for this file as something a std::string can append, such
    // as a string literal.
    return std::string(kProgram) + " " + TESSVANE_VERSION;
}

// Expects options that parseArguments has accepted and does not check them again.
monitor::StartRequest startRequest(const Options& options, const std::string& codeset,
                                   const std::function<bool(std::string_view)>& running) {
    monitor::StartRequest request;
    for (const std::string& name : options.names) {
        // An empty `running` is tested before the call, because calling an empty std::function
        // throws. Names and labels are added in pairs, so the same index in both lists belongs to
        // the same argument, repeats included.
        request.chosenNames.push_back(
            running && running(name) ? name : monitor::processNameFromLocale(name, codeset));
        // The label comes from the bytes typed, whichever form of the name was chosen above.
        request.chosenLabels.push_back(monitor::decodeText(name, codeset));
    }
    request.checkedMetrics = options.metrics;
    // The number goes with its unit and is not turned into seconds: 2m is passed as 2 and Minutes.
    request.interval = options.intervalNumber;
    request.unit =
        options.minutes ? monitor::IntervalUnit::Minutes : monitor::IntervalUnit::Seconds;
    return request;
}

}  // namespace record
