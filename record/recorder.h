#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "app/termination_signals.h"
#include "monitor/recording_session.h"
#include "procinfo/process_query.h"
#include "record/record_options.h"
#include "record/record_summary.h"

namespace record {

// Where the recorder talks to its user: messages on one stream (standard error), with a status
// line rewritten in place when that stream is a terminal, and results on another (standard
// output). Texts are given in UTF-8 and written in the locale's character set.
class Console {
  public:
    // `columns`: the terminal's width, or none when `messages` is not a terminal.
    Console(std::FILE* messages, std::FILE* results, std::string codeset,
            std::optional<int> columns);

    bool terminal() const { return columns_.has_value(); }
    const std::string& codeset() const { return codeset_; }

    // Replaces the status line; nothing when the stream is not a terminal.
    void status(std::string_view utf8);
    // A whole message line; a status line shown is cleared first and comes back at the next.
    void message(std::string_view utf8);
    // A line of results.
    void result(std::string_view utf8);
    // Bytes of results as they are, already in the locale's set.
    void resultBytes(std::string_view bytes);
    // The exit status of a run that ended with `status`, once every result is written out: a
    // result that could not be written (a full disk, a closed pipe) is told, and the run fails.
    int finish(int status);

  private:
    void write(std::FILE* stream, std::string_view utf8);
    void clearStatus();
    // Flushes the results and keeps the reason of the first write that failed.
    void flushResults(bool written);

    std::FILE* messages_;
    std::FILE* results_;
    std::string codeset_;
    std::optional<int> columns_;
    bool statusShown_ = false;
    std::string resultsError_;  // why a result was lost; empty while all were written
};

// One recording of the command line: the same session as the window's, driven by the same unit
// text, with the figures of every row gathered for the summary.
class Recorder {
  public:
    // Names are read in `codeset`, the console's; the record file is written in `fileCodeset`,
    // which is the same set when empty (they differ on Windows: UTF-8 and the ANSI code page).
    Recorder(Options options, procinfo::ProcessQuery& query, std::string journalFolder,
             std::string codeset, std::string fileCodeset = {});
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts the session, with its journal, and holds the query's files open while it runs.
    monitor::StartOutcome start();
    // One tick of the timer; true when it added a row.
    bool tick();
    // The rows or the time asked for are reached.
    bool done() const;
    std::chrono::milliseconds period() const;

    // Stops, lets the query's files go and writes the record to the output file.
    monitor::RecordSave save();

    std::optional<std::string> takeJournalProblem() { return session_.takeJournalProblem(); }
    const Options& options() const { return options_; }
    const monitor::RecordingSession& session() const { return session_; }
    const RecordSummary& summary() const { return summary_; }

  private:
    Options options_;
    procinfo::ProcessQuery& query_;
    std::string codeset_;
    std::string fileCodeset_;
    monitor::IntervalUnit unit_;
    monitor::RecordingSession session_;
    RecordSummary summary_;
};

// Records until the rows or the time asked for are reached or a termination request arrives on
// `requests` (app::kNoRequests: none), then saves. Ticks fall due at whole periods after the start
// on the monotonic clock, so that a slow tick does not push the later ones back.
// Returns the exit status: 0 saved, 1 the save failed (its journal stays, and the message says
// where) or the JSON summary could not be written, 3 saved while something keeps growing and
// --fail-on-growth was given.
int runRecording(Recorder& recorder, Console& console, app::RequestWaitable requests);

// What runRecording does once the ticks end: saves, tells the summary (start times by
// `startText`), writes the JSON summary when asked, and gives the exit status.
int finishRecording(Recorder& recorder, Console& console, const StartText& startText);

// Reads the saved record or table `options.analyzePath` (its header in `fileCodeset`) and tells
// the same summary as at the end of a recording, writes the JSON summary when asked, and gives
// the exit status: 0, 1 when the file cannot be read, its rows cannot be split among its names
// (a record of several names without its table) or the summary cannot be written, 3 with
// --fail-on-growth when something keeps growing.
int analyzeRecord(const Options& options, Console& console, const std::string& fileCodeset);

// The running processes' names as the window lists them, one a line; 0, or 1 when they cannot
// be read.
int listProcesses(procinfo::ProcessQuery& query, Console& console);

// Lists the records that dead recordings left in `journalFolder`, and with `save` writes each
// to its record file, as the window offers them back (beside it, under a new name, when the file
// changed since that recording started). 0, or 1 when a save failed.
int recoverRecords(const std::string& journalFolder, bool save, Console& console);

// The message of a failed save: the file, the reason and where the record is kept: how many of
// the record's `rows` the journal holds.
std::string saveFailureMessage(const std::string& path, const std::string& reason,
                               const std::string& journalPath, std::size_t journaledRows,
                               std::size_t rows);

}  // namespace record
