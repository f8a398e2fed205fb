/*
 * Drives a process recorder from the command line: it samples processes at a fixed period, saves
 * the rows, and tells a summary whose growth can decide the exit status. Recorder joins the
 * session, which takes and saves rows, to the RecordSummary that gathers the same rows;
 * runRecording loops over its tick() until a limit or a termination request and hands over to
 * finishRecording, which saves first and reports afterwards. analyzeRecord feeds a saved file
 * through the same summary and report, while recoverRecords goes through journals left by dead
 * recordings. Everything told passes through Console, which keeps messages and results on separate
 * streams and remembers the first failure to write a result, so finish() has to come last to turn
 * it into the exit status.
 */
#include "record/recorder.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>

#include "monitor/record_file.h"
#include "monitor/record_table.h"
#include "monitor/saved_recording.h"
#include "monitor/text_encoding.h"
#include "record/record_platform.h"

namespace record {
namespace {

std::string inQuotes(std::string_view utf8) {
    return "“" + std::string(utf8) + "”";
}

}  // namespace

// Without `columns` status() does nothing, so a recording sent to a file or pipe gets no carriage
// returns or erase sequences.
Console::Console(std::FILE* messages, std::FILE* results, std::string codeset,
                 std::optional<int> columns)
    : messages_(messages), results_(results), codeset_(std::move(codeset)), columns_(columns) {}

// Text the codeset cannot take goes out as its UTF-8 bytes rather than being dropped. Only a
// failure on the results stream is kept; a message that cannot be written has nowhere else to be
// told.
void Console::write(std::FILE* stream, std::string_view utf8) {
    std::optional<std::string> encoded = monitor::encodeText(utf8, codeset_);
    const std::string& bytes = encoded ? *encoded : std::string(utf8);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    if (stream == results_) flushResults(written);
}

// Flushing after each result makes a full disk or closed pipe show here and not at exit. A failed
// write skips the flush, which could replace the reason, and only the first reason is kept, since
// later failures usually follow from it.
void Console::flushResults(bool written) {
    // The reason is read at once, before another call can change it.
    if ((!written || std::fflush(results_) != 0) && resultsError_.empty())
        resultsError_ = lastStreamError();
}

// Call it once all results are out. A failed result stream turns status 0 into 1, but a status
// that already tells of something, such as 3, is returned as it is.
int Console::finish(int status) {
    flushResults(std::ferror(results_) == 0);
    if (resultsError_.empty()) return status;
    message("无法写入标准输出：" + resultsError_);
    return status == 0 ? 1 : status;
}

void Console::status(std::string_view utf8) {
    if (!columns_) return;
    // One column short of the width: a line that fills it wraps on some terminals, and "\r"
    // then returns to the wrapped part only.
    write(messages_, "\r" + fitToWidth(utf8, *columns_ - 1) + "\033[K");
    // The line ends without a newline, so a buffering stream would hold it back until some later
    // message.
    std::fflush(messages_);
    // Tells the next message() that there is a line to erase first; otherwise a short message
    // would leave the tail of a longer status line behind it.
    statusShown_ = true;
}

void Console::clearStatus() {
    if (!statusShown_) return;
    std::fputs("\r\033[K", messages_);
    statusShown_ = false;
}

// The status line is erased first and not drawn again here: it comes back with the next status()
// call.
void Console::message(std::string_view utf8) {
    clearStatus();
    write(messages_, std::string(utf8) + "\n");
    std::fflush(messages_);
}

void Console::result(std::string_view utf8) {
    write(results_, std::string(utf8) + "\n");
}

// For bytes that are already in the terminal's codeset, as listProcesses() makes them: passing
// them through write() would encode them a second time.
void Console::resultBytes(std::string_view bytes) {
    flushResults(std::fwrite(bytes.data(), 1, bytes.size(), results_) == bytes.size());
}

// Members are initialised in the order the class declares them, whatever the order here. codeset_
// has to come before fileCodeset_, which falls back to it when no file codeset is given, and
// options_ before unit_ and summary_, which read it; the parameters themselves have been moved
// from by then.
Recorder::Recorder(Options options, procinfo::ProcessQuery& query, std::string journalFolder,
                   std::string codeset, std::string fileCodeset)
    : options_(std::move(options)),
      query_(query),
      codeset_(std::move(codeset)),
      fileCodeset_(fileCodeset.empty() ? codeset_ : std::move(fileCodeset)),
      unit_(options_.minutes ? monitor::IntervalUnit::Minutes : monitor::IntervalUnit::Seconds),
      session_(std::move(journalFolder), &query),
      summary_(options_.names, options_.metrics) {}

Recorder::~Recorder() = default;

monitor::StartOutcome Recorder::start() {
    // The names running now, as the window's list holds them when it starts a recording; asked
    // only when a typed name reads otherwise in the system's set.
    std::unordered_set<std::string> running;
    // When each name comes back from the conversion unchanged, there is nothing to decide between
    // two readings, and the cost of listing the processes is saved.
    const bool converts =
        std::any_of(options_.names.begin(), options_.names.end(), [&](const std::string& name) {
            return monitor::processNameFromLocale(name, codeset_) != name;
        });
    if (procinfo::ConnectResult connected = converts ? query_.connect() : procinfo::ConnectResult{};
        connected.connection) {
        // If the connection fails the set stays empty and the start goes on: the lookup given to
        // startRequest then finds no name running.
        for (std::string& name : connected.connection->listProcesses())
            running.insert(std::move(name));
    }
    // The session holds the query's files open while it runs, as the window's does.
    return session_.start(
        startRequest(options_, codeset_,
                     [&](std::string_view name) { return running.contains(std::string(name)); }),
        fileCodeset_, options_.outputPath);
}

// The summary gets a row only when the session took one, so its row count and figures follow the
// record. False means there is nothing new to show.
bool Recorder::tick() {
    if (!session_.tick(unit_, query_)) return false;
    summary_.add(session_.recording().lastRow());
    return true;
}

// Either limit ends the recording, and with neither it runs until a request. runRecording asks
// before each wait, so a duration shorter than one period ends it before the first tick.
bool Recorder::done() const {
    if (options_.samples && static_cast<std::int64_t>(summary_.rows()) >= *options_.samples)
        return true;
    // The recording ends when the next row would fall past the duration, not when the duration has
    // passed. With a period of 10 s and a limit of 60 s, at 50 s elapsed 50 + 10 is not above 60
    // and one more row is taken; at 60 s the sum is 70 and it is done.
    const std::int64_t periodSeconds = session_.recording().timerPeriodMs() / 1000;
    return options_.durationSeconds &&
           session_.recording().elapsedSeconds() + periodSeconds > *options_.durationSeconds;
}

std::chrono::milliseconds Recorder::period() const {
    return std::chrono::milliseconds(session_.recording().timerPeriodMs());
}

// The session is stopped before it is saved, so no tick() may follow this call.
monitor::RecordSave Recorder::save() {
    session_.stop();
    return session_.save(options_.outputPath);
}

// The cases go from the worst to the best, and their order matters: without a journal nothing was
// kept, whatever the counts say, and with no rows there is nothing to recover. Only then are the
// counts compared: 40 journaled of 100 rows tells that the first 40 survive, while 100 of 100
// tells that all do. `path` and `journalPath` are expected decoded for display.
std::string saveFailureMessage(const std::string& path, const std::string& reason,
                               const std::string& journalPath, std::size_t journaledRows,
                               std::size_t rows) {
    std::string text = "无法保存记录文件" + inQuotes(path) + "：" + reason + "\n";
    if (journalPath.empty()) return text + "恢复文件也无法写入，这次的记录没有保留下来。";
    if (rows == 0) return text + "记录还没有数据行，没有需要恢复的内容。";
    const std::string command =
        "运行“tessvane-record --recover --save”可把它们保存到这个记录文件。";
    if (journaledRows < rows)
        return text + "恢复文件" + inQuotes(journalPath) + "只保留了前 " +
               std::to_string(journaledRows) + " 行（共 " + std::to_string(rows) +
               " 行），之后的行无法写入恢复文件，已随程序退出而丢失；" + command;
    return text + "全部 " + std::to_string(rows) + " 行保留在恢复文件" + inQuotes(journalPath) +
           "中；" + command;
}

namespace {

// Writes the JSON summary when one is asked for; false, told, when it cannot be written.
bool writeSummaryJson(const Options& options, const std::vector<SeriesSummary>& series,
                      const DecodeName& decode, const StartText& startText, Console& console) {
    // No summary asked for counts as written, so callers can treat false as a failure alone.
    if (options.summaryJsonPath.empty()) return true;
    // Whole or not at all, as the record: a script never reads half a summary.
    const monitor::SaveResult written =
        monitor::writeRecordFile(options.summaryJsonPath, summaryJson(series, decode, startText));
    if (written.ok) return true;
    // The file is written under the path's own bytes; only the message uses the decoded form.
    console.message("无法写入摘要文件" +
                    inQuotes(monitor::decodeText(options.summaryJsonPath, console.codeset())) +
                    "：" + written.error);
    return false;
}

// The exit status of a summary that was told: 3 with --fail-on-growth and something growing.
int growthStatus(const Options& options, const std::vector<SeriesSummary>& series,
                 Console& console) {
    // Counts series, not processes: one instance growing in two metrics counts twice.
    const auto growing = std::count_if(series.begin(), series.end(), [](const SeriesSummary& s) {
        return s.trend.verdict == monitor::Verdict::Growing;
    });
    if (!options.failOnGrowth || growing == 0) return kExitSaved;
    console.message(std::to_string(growing) + " 项持续增长，退出状态 " +
                    std::to_string(kExitGrowing) + "（--fail-on-growth）");
    return kExitGrowing;
}

}  // namespace

// Returns the exit status. A refused start leaves before anything is recorded; every other way out
// of the loop, limit or request, goes through finishRecording, so an interrupted recording is
// saved too.
int runRecording(Recorder& recorder, Console& console, app::RequestWaitable requests) {
    const std::string& codeset = console.codeset();
    const auto decode = [&](std::string_view bytes) { return monitor::decodeText(bytes, codeset); };
    const std::string path = decode(recorder.options().outputPath);

    monitor::StartOutcome outcome = recorder.start();
    if (!outcome.started()) {
        console.message(monitor::startRefusalMessage(outcome.refusal));
        return kExitBadArguments;
    }
    if (std::optional<std::string> problem = recorder.takeJournalProblem())
        console.message("警告：" + *problem);
    if (console.terminal()) {
        const Options& o = recorder.options();
        console.message("正在记录到" + inQuotes(path) + "，每 " + std::to_string(o.intervalNumber) +
                        (o.minutes ? " 分钟" : " 秒") + "一行；按 Ctrl-C 保存并退出。");
    }

    // All deadlines are counted from this one moment, so the time a tick takes does not add up
    // into drift over a long recording.
    const auto begin = std::chrono::steady_clock::now();
    for (std::int64_t ticks = 1; !recorder.done(); ++ticks) {
        // Any request number ends the loop alike. The row of the period being waited for is not
        // taken.
        if (waitForRequest(requests, begin + ticks * recorder.period()) != 0) break;
        // The status line is for a terminal; elsewhere it is not even made.
        if (recorder.tick() && console.terminal())
            console.status(recorder.summary().statusLine(decode));
        // Periods missed while the program could not run (stopped with Ctrl-Z, a suspended
        // machine, a slow tick) are not made up with a burst of rows all read at one moment:
        // the next tick is the next period to come, as the window's timer does.
        const std::int64_t passed = (std::chrono::steady_clock::now() - begin) / recorder.period();
        // With a period of 10 s, suppose tick 3 is due at 30 s but the machine sleeps until 75 s:
        // `passed` is 7, the loop's increment makes it 8, and the next row is due at 80 s. The
        // maximum keeps the count from ever going back to a deadline already used.
        ticks = std::max(ticks, passed);
        if (std::optional<std::string> problem = recorder.takeJournalProblem())
            console.message("警告：" + *problem);
    }

    // Requests that arrive from here on wait in the pipe unread: the save is not cut short.
    return finishRecording(recorder, console,
                           [](std::uint64_t t) { return procinfo::startTimeText(t); });
}

// Saving comes before any reporting, so a slow or failing console cannot delay the record. The
// summary is told even when the save failed, as it comes from rows held in memory.
int finishRecording(Recorder& recorder, Console& console, const StartText& startText) {
    const std::string& codeset = console.codeset();
    const auto decode = [&](std::string_view bytes) { return monitor::decodeText(bytes, codeset); };
    const Options& options = recorder.options();
    const std::string path = decode(options.outputPath);
    // Read before save() stops the session, so the failure message can name the journal that was
    // in use while recording.
    const std::string journal = recorder.session().journalPath();
    monitor::RecordSave saved = recorder.save();

    // Each call fits all the trends again, so the result is kept for the lines, the JSON and the
    // exit status.
    const std::vector<SeriesSummary> series = recorder.summary().series();
    for (const std::string& line : summaryLines(series, decode, startText)) console.message(line);
    bool summaryWritten = true;
    // The line was checked at the start, but a link made while it recorded may lead the
    // summary onto the record or the table just saved.
    const SummaryClash clash = options.summaryJsonPath.empty()
                                   ? SummaryClash::None
                                   : summaryClash(options.summaryJsonPath, options.outputPath);
    // On a clash the JSON is not written at all: it would replace the data just saved. The record
    // stays, but the run still ends with kExitSaveFailed.
    if (clash != SummaryClash::None) {
        console.message("无法写入摘要文件" + inQuotes(decode(options.summaryJsonPath)) +
                        (clash == SummaryClash::Record
                             ? "：它就是记录文件"
                             : "：它就是各实例分列的表格文件" +
                                   inQuotes(decode(monitor::tablePathFor(options.outputPath)))));
        summaryWritten = false;
    } else {
        summaryWritten = writeSummaryJson(options, series, decode, startText, console);
    }
    if (!saved.ok) {
        console.message(saveFailureMessage(path, saved.error, decode(journal),
                                           recorder.session().journaledRows(),
                                           recorder.session().recording().record().rowCount()));
        return kExitSaveFailed;
    }
    console.message("已保存 " + std::to_string(recorder.session().recording().record().rowCount()) +
                    " 行到" + inQuotes(decode(saved.path)));
    if (std::string note = monitor::recordPlaceNote(saved, decode); !note.empty())
        console.message(note);
    if (saved.table.kind == monitor::TableSave::Kind::Written)
        console.message("各实例分列的表格：" + inQuotes(decode(saved.table.path)));
    if (std::string problem = monitor::tableSaveProblem(saved.table, decode); !problem.empty())
        console.message(problem);
    // A file that was asked for and not fully written outranks growth, so a script that gets
    // kExitGrowing knows that the record and summary are in place.
    if (!summaryWritten || !saved.whole()) return kExitSaveFailed;
    return growthStatus(options, series, console);
}

int analyzeRecord(const Options& options, Console& console, const std::string& fileCodeset) {
    const std::string path = monitor::decodeText(options.analyzePath, console.codeset());
    // Made only when the reader reports the names, as a saved file brings its own names and
    // metrics. The row callback uses it unchecked and so relies on the names arriving before the
    // first row; names reported again would start an empty summary.
    std::unique_ptr<RecordSummary> summary;
    monitor::RowSink sink;
    sink.names = [&](const std::vector<monitor::RecordName>& names, std::size_t) {
        std::vector<std::string> labels;
        for (const monitor::RecordName& name : names) labels.push_back(name.name);
        std::vector<monitor::Metric> metrics;
        // The first name's metrics stand for those of all the names, and columns without a known
        // metric are left out.
        if (!names.empty())
            for (const std::optional<monitor::Metric>& metric : names.front().metrics)
                if (metric) metrics.push_back(*metric);
        summary = std::make_unique<RecordSummary>(std::move(labels), std::move(metrics));
    };
    sink.row = [&](const monitor::Row& row) { summary->add(row); };
    bool exact = false;
    const monitor::SavedRecording saved = monitor::readSavedRecording(
        options.analyzePath, fileCodeset, sink, monitor::kSavedRecordingLimits, exact);
    if (!saved.read.ok) {
        console.message("无法分析" + inQuotes(path) + "：" + saved.read.error);
        return kExitSaveFailed;
    }
    // Figures the file alone leaves unsettled are refused rather than summarised, unless the
    // reading was exact, in which case the doubt does not matter.
    if (!exact && !saved.read.unsettled.empty()) {
        console.message("无法分析" + inQuotes(path) + "：" + saved.read.unsettled +
                        "。旁边没有与它相符的表格文件" +
                        inQuotes(monitor::decodeText(monitor::tablePathFor(options.analyzePath),
                                                     console.codeset())) +
                        "。");
        return kExitSaveFailed;
    }
    if (exact)
        console.message("读自" +
                        monitor::decodeText(monitor::tableNote(saved.tablePath, saved.startedAt),
                                            console.codeset()));
    // The summary is still null when no names were reported, which gives an empty list. series()
    // has to run before the start times are cleared below, because it numbers instances that share
    // a pid by their start times. Afterwards knownPid() rests on the pid alone, and an instance
    // with pid 0 is told by its place.
    std::vector<SeriesSummary> series = summary ? summary->series() : std::vector<SeriesSummary>{};
    // A saved recording tells the pids of its instances, but not when they started.
    for (SeriesSummary& s : series) s.startTime = 0;
    // The names are UTF-8 as the file's header gives them.
    const DecodeName asIs = [](std::string_view utf8) { return std::string(utf8); };
    // An empty text makes summaryLines leave the start out and summaryJson write null.
    const StartText unknown = [](std::uint64_t) { return std::string(); };
    for (const std::string& line : summaryLines(series, asIs, unknown)) console.message(line);
    if (!writeSummaryJson(options, series, asIs, unknown, console)) return kExitSaveFailed;
    return growthStatus(options, series, console);
}

int listProcesses(procinfo::ProcessQuery& query, Console& console) {
    procinfo::ConnectResult connected = query.connect();
    if (!connected.connection) {
        console.message("无法读取正在运行的进程：" + connected.error);
        return 1;
    }
    std::string names;
    for (const std::string& name : connected.connection->listProcesses())
        names += monitor::processNameToLocale(name, console.codeset()) + '\n';
    // All names go out in one write. The 0 returned below does not cover a failed write: Console
    // keeps that for finish().
    console.resultBytes(names);
    return 0;
}

namespace {

using Decode = std::function<std::string(std::string_view)>;

// A dead recording as --recover lists it: a result line, and what else there is to know of it.
void listRecovery(const monitor::RecoveryOffer& offer, const Decode& decode, Console& console) {
    // Only this line goes to the results stream, so a script reads one line per listed recording;
    // the details below are messages.
    console.result(offer.startedAt + "  " + std::to_string(offer.rows) + " 行  " +
                   decode(offer.recordPath));
    std::string names;
    for (const std::string& name : offer.names) names += (names.empty() ? "" : "、") + decode(name);
    if (!names.empty()) console.message("  进程：" + names);
    if (offer.stopped)
        console.message("  恢复文件只保留了前 " + std::to_string(offer.rows) +
                        " 行：之后的行当时无法写入恢复文件。");
    if (offer.damaged)
        console.message("  恢复文件在前 " + std::to_string(offer.rows) +
                        " 行之后已损坏，之后的内容读不出，无法保存。");
    // Told only when there are rows, since an empty recording is not saved anywhere.
    if (offer.rows > 0 && offer.fileChanged)
        console.message("  记录文件在这次记录开始后已被修改，不会被覆盖；将另存为" +
                        inQuotes(decode(offer.savePath)));
}

// What became of one, told; the counts of a recovery run.
struct RecoveryCounts {
    int offered = 0;
    int saved = 0;
    // Not the opposite of `saved`: a recording whose record was saved but whose table failed is
    // counted in both.
    int failures = 0;
    int emptied = 0;
};

// Called after the choice was carried out. A recording with rows was listed when it was offered,
// so these lines are indented to continue that entry.
void tellRecovery(const monitor::RecoveryOffer& offer, const monitor::RecoveryOutcome& outcome,
                  const Decode& decode, Console& console, RecoveryCounts& counts) {
    using Kind = monitor::RecoveryOutcome::Kind;
    switch (outcome.kind) {
        case Kind::Saved:
            ++counts.saved;
            console.message("  已保存 " + std::to_string(offer.rows) + " 行到" +
                            inQuotes(decode(outcome.savedPath)));
            if (outcome.table.kind == monitor::TableSave::Kind::Written)
                console.message("  各实例分列的表格：" + inQuotes(decode(outcome.table.path)));
            if (std::string problem = monitor::tableSaveProblem(outcome.table, decode);
                !problem.empty()) {
                console.message("  " + problem);
                // The record is saved, but not the whole of what was asked.
                if (outcome.table.kind == monitor::TableSave::Kind::Failed) ++counts.failures;
            }
            break;
        case Kind::Failed:
            ++counts.failures;
            console.message("  无法保存记录文件" + inQuotes(decode(offer.savePath)) + "：" +
                            outcome.error + "\n  恢复文件已保留。");
            break;
        case Kind::Empty:
            ++counts.emptied;
            // Gives the start time and path itself, so it can be understood without a list entry
            // above it.
            console.message("开始于 " + offer.startedAt + " 的记录（" + decode(offer.recordPath) +
                            "）没有数据行，没有可保存的内容；它的恢复文件已删除。");
            break;
        case Kind::Kept:
            // A kept recording with rows needs nothing more said. One without rows is listed here,
            // with what saving would do to it.
            if (offer.rows == 0) {
                listRecovery(offer, decode, console);
                console.message("  没有数据行；“--recover --save”会删除它而不写入记录文件。");
            }
            break;
        case Kind::Discarded:
            break;
    }
}

}  // namespace

// Without `save` each offer is answered with Keep, so the run only lists. The callbacks hold
// references to locals and are meant to run within the recoverJournals call.
int recoverRecords(const std::string& journalFolder, bool save, Console& console) {
    const Decode decode = [&](std::string_view bytes) {
        return monitor::decodeText(bytes, console.codeset());
    };
    RecoveryCounts counts;
    monitor::recoverJournals(
        journalFolder,
        [&](const monitor::RecoveryOffer& offer) {
            ++counts.offered;
            listRecovery(offer, decode, console);
            return save ? monitor::RecoveryChoice::Save : monitor::RecoveryChoice::Keep;
        },
        [&](const monitor::RecoveryOffer& offer, const monitor::RecoveryOutcome& outcome) {
            tellRecovery(offer, outcome, decode, console, counts);
        },
        !save);
    if (counts.offered == 0) {
        // When empty recordings were removed, each has already had its own message, and saying
        // that there was nothing would contradict it.
        if (counts.emptied == 0) console.message("没有未保存的记录。");
    } else if (save && counts.saved > 0) {
        console.message("已保存 " + std::to_string(counts.saved) + " 个记录。");
    } else if (!save) {
        console.message("运行“tessvane-record --recover --save”把它们保存到各自的记录文件。");
    }
    // One failure is enough for status 1, even if other recordings were saved and counted in the
    // message above.
    return counts.failures == 0 ? 0 : 1;
}

}  // namespace record
