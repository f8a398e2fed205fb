#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/recording_session.h"
#include "procinfo/process_query.h"

namespace monitor {

// The unit box's texts: its two items; any other text the user types is neither unit.
inline constexpr std::string_view kUnitSeconds = "秒(<65)";
inline constexpr std::string_view kUnitMinutes = "分";

// The unit the unit box's text names.
IntervalUnit intervalUnitOfText(std::string_view text);

// The Save dialog's one filter: its description and its pattern.
inline constexpr std::string_view kSaveFilterDescription = "*.csv";
inline constexpr std::string_view kSaveFilterPattern = "*.csv";

// A message box: a text and an OK button. An empty caption is the application title.
struct Message {
    std::string text;
    std::string caption;
    bool operator==(const Message&) const = default;
};

// A question with three buttons, "保存" (the default, so that Enter saves), "不保存" and "取消".
// An empty caption is the application title.
struct Question {
    std::string text;
    std::string caption;
    static constexpr std::array<std::string_view, 3> kButtons{"保存", "不保存", "取消"};
    static constexpr std::size_t kDefaultButton = 0;
};

// The answer to closing the window, or starting anew, while a record is unsaved.
enum class UnsavedChoice { Save, Discard, Cancel };

// What the window shows of the recording's state: the two buttons and the timer.
struct ControlStates {
    bool startEnabled = false;  // btnStart
    bool stopEnabled = true;    // btnStop, until load disables it
    bool timerEnabled = false;  // Timer1
    int timerPeriodMs = kDefaultPeriodMs;
    // "-->", "<--" and the moves between the lists: off while a recording runs, so that the
    // chosen list shows what is recorded.
    bool watchListEnabled = true;
    bool operator==(const ControlStates&) const = default;
};

// What a face of the window does for the flow: show states and messages, ask questions. Each
// is called during the flow's call that needs it, in the order the window shows them.
struct MonitorFace {
    // The buttons' states, whenever they change.
    std::function<void(const ControlStates&)> showControls = {};
    // The timer is set: started with the period (a running one starts its period anew), or
    // stopped. Called at every Start, stop and close, even when the states stay the same.
    std::function<void(bool enabled, int periodMs)> setTimer = {};
    std::function<void(const Message&)> showMessage = {};
    std::function<UnsavedChoice(const Question&)> askUnsaved = {};
    std::function<RecoveryChoice(const RecoveryOffer&, const Question&)> askRecovery = {};
    // The file-name box's text (UTF-8) as the file system names it; unchanged when not given.
    std::function<std::string(const std::string&)> encodePath = {};
    // A path of the file system as the box shows it (UTF-8); unchanged when not given.
    std::function<std::string(const std::string&)> decodePath = {};
    // The file-name box (and the Save dialog's name) is set to this text (UTF-8).
    std::function<void(const std::string&)> showFileName = {};
    // The focus goes to "保存并停止", so that Enter after Start saves instead of changing names.
    std::function<void()> focusStop = {};
};

// One entry of the chosen list: its bytes, which the queries match, and its text as shown.
struct ChosenName {
    std::string name;
    std::string label;  // UTF-8
};

// One item of the metric list as shown: its text and its check mark.
struct MetricItem {
    std::string label;  // UTF-8
    bool checked = false;
};

// What Start reads from the window's controls.
struct StartInputs {
    std::vector<ChosenName> chosen;   // lstProcessResult, in order
    std::vector<MetricItem> metrics;  // lstName, in order
    std::string intervalText;         // txtInt
    std::string unitText;             // cmbInt
    std::string fileNameText;         // txtFileName
    // The character set of the names' and the paths' bytes, in which messages read them.
    std::string codeset = "UTF-8";
    // The character set the record file is written in; empty: `codeset`. Windows keeps names
    // and paths in UTF-8 and writes the record in the ANSI code page.
    std::string fileCodeset;
};

// A press of "-->" or "<--": the entry that moves from its list, and the entry of that list
// selected after it (the one that took its place; none when the last one moved).
struct ListMove {
    std::size_t moved = 0;
    std::optional<std::size_t> selectAfter;
    bool operator==(const ListMove&) const = default;
};

// What leaving the interval box refused: the message, then the text the box is set to.
struct IntervalRejection {
    Message message;
    std::string replacement;
};

// Every decision of the monitor window Form2, without its controls: a face reads its controls,
// calls the flow, and shows what the flow gives it through a MonitorFace.
class MonitorFlow {
  public:
    // Journals are kept in `journalFolder` (none when empty); `query` samples the ticks and is
    // held open while a recording runs. A record file named without a folder goes to
    // `executableFolder`, or, when load() finds it takes no files, to the first of
    // `otherFolders` (the user's documents, their home) that does.
    MonitorFlow(MonitorFace face, std::string journalFolder, procinfo::ProcessQuery* query,
                std::string executableFolder, std::vector<std::string> otherFolders = {});
    // The folders a record goes to when the program's own takes no files: the user's documents
    // folder, then their home.
    static std::vector<std::string> userFolders();

    // The metric list's items at load, in order, and the unit box's items (the first selected).
    static std::vector<MetricItem> metricItems();
    static std::array<std::string_view, 2> unitItems() { return {kUnitSeconds, kUnitMinutes}; }
    // The message when the running processes cannot be listed at load.
    static Message processListFailure(std::string_view error);
    // The interval box lost the focus: a rejection when the unit is seconds and the text is no
    // whole number up to 65.
    static std::optional<IntervalRejection> checkInterval(std::string_view unitText,
                                                          std::string_view intervalText);
    // The chosen list's entry "图表" charts: the selected one, else the first; none when the list
    // is empty. A double-click charts the selected entry only.
    static std::optional<std::size_t> chartEntry(int selectedIndex, std::size_t count);
    static std::optional<std::size_t> chartEntryOnDoubleClick(int selectedIndex);
    // "-->" or "<--" with the source list's selected index (negative for none) and its count:
    // what moves and what is selected after, so that repeated presses move consecutive entries.
    // None when nothing is selected.
    static std::optional<ListMove> moveEntry(int selectedIndex, std::size_t count);
    // moveEntry, and none while a recording runs: the chosen names are what it records.
    std::optional<ListMove> move(int selectedIndex, std::size_t count) const;
    // The question before an unsaved record is replaced or dropped.
    static Question unsavedQuestion();
    // The question a recovery asks, names and paths read in `codeset`.
    static Question recoveryQuestionOf(const RecoveryOffer& offer, const std::string& codeset);

    // The load sequence's part in the states: btnStop is disabled, and the folder of a record
    // named without one is chosen; the file-name box shows the record's path when that is not
    // the program's folder.
    void load();
    // The Save dialog closed and the file-name box reads `fileNameText`: a name enables Start.
    void fileChosen(std::string_view fileNameText);
    // "开始记录". Refuses with a message (caption "Tessvane资源") what cannot be recorded, a
    // record whose folder takes no new file among it, before the first row; asks
    // before replacing a stopped record that is unsaved. Returns whether a recording started.
    bool start(const StartInputs& inputs);
    // A timer tick, with the unit box's text read afresh. Returns whether a row was added.
    bool tick(std::string_view unitText);
    // "保存并停止": the timer stops and the record is saved to the file the box names (or
    // test.csv in the folder load() chose). Returns whether it was saved; on failure the message
    // says why and the record stays.
    bool stopAndSave(std::string_view fileNameText);
    // The window is asked to close: asks about an unsaved record. Returns whether it may close
    // (the timer is then off).
    bool close(std::string_view fileNameText);
    // The program is asked to end (a signal): a record not yet saved is saved without asking.
    // Returns the exit status: 0, or 1 when the save or its table failed.
    int endOnRequest(std::string_view fileNameText);
    // The session manager asks to save at logout: saved, the recording stops as after "保存并停止".
    void saveForLogout(std::string_view fileNameText);
    // Offers back the records of recordings whose program ended unsaved, names and paths read
    // in `codeset`, and tells what became of each.
    void recoverJournals(const std::string& codeset);

    // The record file the box's text names: the text, or test.csv in the folder load() chose.
    std::string recordPath(std::string_view fileNameText) const;

    const ControlStates& controls() const { return controls_; }
    bool endRequested() const { return endRequested_; }
    const RecordingSession& session() const { return session_; }
    const Recording& recording() const { return session_.recording(); }

  private:
    void setControls(const ControlStates& states);
    void setTimer(bool enabled, int periodMs);
    void stopRecording();
    bool settleUnsavedRecord(std::string_view fileNameText);
    std::string displayPath(std::string_view fileNameText) const;
    std::string encoded(const std::string& path) const;
    std::string decoded(const std::string& path) const;
    bool recordFolderTakesFiles(const std::string& path);
    RecordSave writeRecord(std::string_view fileNameText);
    void showJournalProblem();
    void show(std::string text, std::string caption = {});
    DecodeText decoder() const;

    MonitorFace face_;
    procinfo::ProcessQuery* query_;
    std::string executableFolder_;
    std::vector<std::string> otherFolders_;
    std::string recordFolder_;  // of a record named without a folder
    RecordingSession session_;
    ControlStates controls_;
    std::string codeset_ = "UTF-8";  // the recording's names and paths
    bool endRequested_ = false;      // a request to end the program came: nothing more is asked
};

}  // namespace monitor
