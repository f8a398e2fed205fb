/*
 * Drives a recording from the window's events: it checks the typed inputs, starts and stops the
 * session, saves the record and offers journals left by earlier runs for recovery. The window is
 * reached through the callbacks in face_, which are tested before use, so a missing one is skipped
 * or given a default answer. Button, list and timer states live in controls_, and methods change a
 * copy of it and hand that to setControls(). A start passes its checks, settles any unsaved
 * stopped record, then starts the session and the timer; ticks add rows until a stop, a close or a
 * logout. Paths are kept in a display form for messages and are encoded just before they reach the
 * file system.
 */
#include "monitor/monitor_flow.h"

#include "app/file_paths.h"
#include "app/system_error_text.h"
#include "app/whole_number.h"
#include "monitor/journal.h"
#include "monitor/metric.h"
#include "monitor/text_encoding.h"

namespace monitor {
namespace {

// The caption of Start's refusals, fixed where other messages take the application title.
constexpr std::string_view kStartCaption = "Tessvane资源";
constexpr std::string_view kIntervalReplacement = "60";

// Whether the UTF-8 text holds only white space, as a text box's user sees it: the ASCII
// blanks and Unicode's spaces (U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000) and U+0085.
bool blank(std::string_view text) {
    // These are multi-byte sequences in UTF-8, so blank() compares them as prefixes of the
    // remaining text rather than byte by byte. None is a prefix of another, so their order does
    // not matter.
    static constexpr std::string_view kSpaces[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001",
                                                   "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                                   "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                                   "\u2029", "\u202f", "\u205f", "\u3000"};
    // Each pass removes at least one byte or returns, so the loop ends. An empty text never enters
    // it and counts as blank.
    while (!text.empty()) {
        const char c = text.front();
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            text.remove_prefix(1);
            continue;
        }
        bool found = false;
        for (std::string_view space : kSpaces) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

// Why Start refuses a record in `folder` (UTF-8), and what to do.
std::string recordFolderRefusal(const app::FolderCheck& check, const std::string& folder) {
    const std::string choose = "点击“保存文件”选择其他文件夹中的记录文件，再点击“开始记录”。";
    switch (check.access) {
        case app::FolderAccess::Missing:
            return "记录文件的文件夹“" + folder +
                   "”不存在，无法开始记录。\n请先创建这个文件夹，或" + choose;
        case app::FolderAccess::NotAFolder:
            return "“" + folder + "”不是文件夹，记录文件无法保存在其中，无法开始记录。\n请" +
                   choose;
        // The only caller returns early on TakesFiles, so what reaches the text below is
        // TakesNoFiles, explained by the system error in check.error.
        case app::FolderAccess::TakesNoFiles:
        case app::FolderAccess::TakesFiles:
            break;
    }
    return "无法在文件夹“" + folder + "”中创建记录文件：" + app::systemErrorText(check.error) +
           "，无法开始记录。\n请" + choose;
}

}  // namespace

IntervalUnit intervalUnitOfText(std::string_view text) {
    if (text == kUnitSeconds) return IntervalUnit::Seconds;
    if (text == kUnitMinutes) return IntervalUnit::Minutes;
    return IntervalUnit::Neither;
}

// recordFolder_ copies the member executableFolder_, not the parameter, which has been moved from
// by then. This needs executableFolder_ to be declared before recordFolder_ in the class, since
// members are initialized in declaration order.
MonitorFlow::MonitorFlow(MonitorFace face, std::string journalFolder, procinfo::ProcessQuery* query,
                         std::string executableFolder, std::vector<std::string> otherFolders)
    : face_(std::move(face)),
      query_(query),
      executableFolder_(std::move(executableFolder)),
      otherFolders_(std::move(otherFolders)),
      recordFolder_(executableFolder_),
      session_(std::move(journalFolder), query) {}

// The documents folder comes before the home folder, and a folder the system does not give is left
// out. The order counts if the list is passed as otherFolders, because load() settles on the first
// one that takes files.
std::vector<std::string> MonitorFlow::userFolders() {
    std::vector<std::string> folders;
    for (std::string folder : {app::documentsFolder(), app::homeFolder()})
        if (!folder.empty()) folders.push_back(std::move(folder));
    return folders;
}

std::vector<MetricItem> MonitorFlow::metricItems() {
    // Every metric of the table, in its order; memory in use is checked.
    std::vector<MetricItem> items;
    for (const MetricInfo& metric : kMetrics)
        items.push_back({std::string(metric.label), metric.metric == Metric::Memory});
    return items;
}

Message MonitorFlow::processListFailure(std::string_view error) {
    return {"无法读取正在运行的进程：" + std::string(error), {}};
}

// Gives nothing when the interval is accepted. Only seconds are judged here: with any other unit
// even "abc" passes, and start() leaves the decision to Recording::check().
std::optional<IntervalRejection> MonitorFlow::checkInterval(std::string_view unitText,
                                                            std::string_view intervalText) {
    if (unitText != kUnitSeconds) return std::nullopt;
    const app::WholeNumber n = app::toWholeNumber(intervalText);
    if (n.ok() && n.value <= kMaxSeconds) return std::nullopt;
    // A number beyond 32 bits is too large as well; a text that is no number is told so.
    std::string text = "请输入小于65的时间间隔";
    // Blank is tested before NotANumber, so a box holding three spaces is told that nothing was
    // entered instead of having the spaces quoted back as a wrong number.
    if (blank(intervalText))
        text = "没有输入时间间隔，请输入小于65的时间间隔";
    else if (n.error == app::NumberError::NotANumber)
        text = "“" + std::string(intervalText) + "”不是数字，请输入小于65的时间间隔";
    return IntervalRejection{{std::move(text), {}}, std::string(kIntervalReplacement)};
}

// Falls back to the first entry when the selection is not usable: of 3 entries, index 2 gives 2
// and index -1 gives 0. An empty list gives nothing.
std::optional<std::size_t> MonitorFlow::chartEntry(int selectedIndex, std::size_t count) {
    if (selectedIndex >= 0 && static_cast<std::size_t>(selectedIndex) < count)
        return static_cast<std::size_t>(selectedIndex);
    if (count > 0) return 0;
    return std::nullopt;
}

// Unlike chartEntry(), a double click on no entry does not fall back to the first one. The index
// is not compared with a count, so it has to come from the list as it stands.
std::optional<std::size_t> MonitorFlow::chartEntryOnDoubleClick(int selectedIndex) {
    if (selectedIndex < 0) return std::nullopt;
    return static_cast<std::size_t>(selectedIndex);
}

// The list is locked from start() until stopAndSave() or saveForLogout() enables it again, so the
// chosen names cannot change under a running recording.
std::optional<ListMove> MonitorFlow::move(int selectedIndex, std::size_t count) const {
    if (!controls_.watchListEnabled) return std::nullopt;
    return moveEntry(selectedIndex, count);
}

std::optional<ListMove> MonitorFlow::moveEntry(int selectedIndex, std::size_t count) {
    if (selectedIndex < 0 || static_cast<std::size_t>(selectedIndex) >= count) return std::nullopt;
    const auto moved = static_cast<std::size_t>(selectedIndex);
    ListMove move{moved, std::nullopt};
    // The check above ensures count is at least 1, so count - 1 cannot wrap around. Moving entry 1
    // of 3 selects index 1 again, where the former entry 2 now stands; moving entry 2 of 3 leaves
    // nothing to select.
    if (moved < count - 1) move.selectAfter = moved;
    return move;
}

Question MonitorFlow::unsavedQuestion() {
    return {"记录尚未保存。是否先保存记录？", {}};
}

Question MonitorFlow::recoveryQuestionOf(const RecoveryOffer& offer, const std::string& codeset) {
    return {recoveryQuestion(
                offer, [&codeset](std::string_view bytes) { return decodeText(bytes, codeset); }),
            {}};
}

void MonitorFlow::setControls(const ControlStates& states) {
    if (states == controls_) return;
    // Stored before the callback runs, so code that the callback leads back into this class sees
    // the new states.
    controls_ = states;
    if (face_.showControls) face_.showControls(controls_);
}

// Calls the window even when nothing changed, unlike setControls(), so starting over with the same
// period still sets the timer anew. The timer fields go straight into controls_; a copy of
// controls_ taken before this call and passed to setControls() later would put the old ones back.
void MonitorFlow::setTimer(bool enabled, int periodMs) {
    ControlStates states = controls_;
    states.timerEnabled = enabled;
    states.timerPeriodMs = periodMs;
    controls_ = states;
    if (face_.setTimer) face_.setTimer(enabled, periodMs);
}

void MonitorFlow::show(std::string text, std::string caption) {
    if (face_.showMessage) face_.showMessage({std::move(text), std::move(caption)});
}

// The codeset is captured by value, so the returned function does not depend on codeset_ keeping
// its value or on this object staying alive.
DecodeText MonitorFlow::decoder() const {
    return [codeset = codeset_](std::string_view bytes) { return decodeText(bytes, codeset); };
}

// Settles the folder for names typed without one. If neither the program's folder nor any of the
// others takes files, recordFolder_ stays the program's folder, and start() refuses such a name
// with the reason.
void MonitorFlow::load() {
    ControlStates states = controls_;
    states.stopEnabled = false;
    setControls(states);
    // An installed program's folder (/usr/bin, Program Files) takes no files of the user's.
    if (app::checkFolderTakesFiles(executableFolder_).access == app::FolderAccess::TakesFiles)
        return;
    for (const std::string& folder : otherFolders_) {
        if (app::checkFolderTakesFiles(folder).access != app::FolderAccess::TakesFiles) continue;
        // Set before recordPath(), which builds the shown name from this folder.
        recordFolder_ = folder;
        if (face_.showFileName) face_.showFileName(recordPath(""));
        return;
    }
}

// This can enable Start while a recording runs, which is how start() comes to be called for
// starting over. After a failed save it is also what makes Start available again.
void MonitorFlow::fileChosen(std::string_view fileNameText) {
    // Nothing here ever disables Start.
    if (fileNameText.empty()) return;
    ControlStates states = controls_;
    states.startEnabled = true;
    setControls(states);
}

// The checks that can refuse all come before session_.start(), and a false return means no new
// recording began. A journal problem is not a refusal: it is shown at the end and the result is
// still true.
bool MonitorFlow::start(const StartInputs& inputs) {
    StartRequest request;
    for (const ChosenName& chosen : inputs.chosen) {
        request.chosenNames.push_back(chosen.name);
        request.chosenLabels.push_back(chosen.label);
    }
    for (const MetricItem& item : inputs.metrics) {
        if (!item.checked) continue;
        // The list holds the metrics' own labels only.
        if (std::optional<Metric> metric = metricFromLabel(item.label))
            request.checkedMetrics.push_back(*metric);
    }
    // A text that is not a valid number leaves the interval at the request's default, for the
    // check below to judge.
    if (app::WholeNumber n = app::toWholeNumber(inputs.intervalText); n.ok())
        request.interval = n.value;
    request.unit = intervalUnitOfText(inputs.unitText);

    if (StartRefusal refusal = Recording::check(request); refusal != StartRefusal::None) {
        show(startRefusalMessage(refusal), std::string(kStartCaption));
        return false;
    }
    // Found now, not at "保存并停止" after hours of rows.
    if (!recordFolderTakesFiles(encoded(displayPath(inputs.fileNameText)))) return false;
    // A stopped record whose save failed is not replaced without asking; a running one is, as
    // starting over while recording means.
    if (!recording().isRunning() && !settleUnsavedRecord(inputs.fileNameText)) return false;

    // Changed only after the unsaved record is settled: saving that one shows notes decoded with
    // the codeset it was started with.
    codeset_ = inputs.codeset;
    // The session journals a name typed without its folder with the folder it is started in.
    const std::string path = displayPath(inputs.fileNameText);
    StartOutcome outcome = session_.start(
        request, inputs.fileCodeset.empty() ? codeset_ : inputs.fileCodeset, encoded(path));
    setTimer(true, outcome.timerPeriodMs);
    // Copied after setTimer(), so that the copy carries the new timer state.
    ControlStates states = controls_;
    states.startEnabled = false;
    states.stopEnabled = true;
    states.watchListEnabled = false;
    setControls(states);
    if (face_.focusStop) face_.focusStop();
    showJournalProblem();
    return true;
}

bool MonitorFlow::tick(std::string_view unitText) {
    if (!recording().isRunning() || !query_) return false;
    const bool added = session_.tick(intervalUnitOfText(unitText), *query_);
    showJournalProblem();
    return added;
}

// The result is for display and messages. recordFolder_ is held as the file system has it, hence
// the decoding here; pass the result through encoded() before opening or checking anything with
// it.
std::string MonitorFlow::displayPath(std::string_view fileNameText) const {
    return recordFilePath(fileNameText, decoded(recordFolder_));
}

std::string MonitorFlow::recordPath(std::string_view fileNameText) const {
    return displayPath(fileNameText);
}

std::string MonitorFlow::encoded(const std::string& path) const {
    return face_.encodePath ? face_.encodePath(path) : path;
}

std::string MonitorFlow::decoded(const std::string& path) const {
    return face_.decodePath ? face_.decodePath(path) : path;
}

// Takes an encoded path, and shows the refusal itself, so callers only need to give up on false.
bool MonitorFlow::recordFolderTakesFiles(const std::string& path) {
    const std::string folder = app::parentFolder(path);
    const app::FolderCheck check = app::checkFolderTakesFiles(folder);
    if (check.access == app::FolderAccess::TakesFiles) return true;
    // A bare name is in the working folder, which the message names whole.
    const std::string current = folder == "." ? app::currentFolder() : std::string();
    // If the working folder cannot be found out, the message names "." instead.
    show(recordFolderRefusal(check, decoded(current.empty() ? folder : current)),
         std::string(kStartCaption));
    return false;
}

RecordSave MonitorFlow::writeRecord(std::string_view fileNameText) {
    return session_.save(encoded(displayPath(fileNameText)));
}

// The timer goes off first, with its period kept. Also runs on a recording that has already
// stopped, as when a failed save is tried again.
void MonitorFlow::stopRecording() {
    setTimer(false, controls_.timerPeriodMs);
    session_.stop();
}

bool MonitorFlow::stopAndSave(std::string_view fileNameText) {
    stopRecording();
    RecordSave saved = writeRecord(fileNameText);
    ControlStates states = controls_;
    // Stopped, the chosen names are free for the next recording, saved or not.
    states.watchListEnabled = true;
    if (!saved.ok) {
        // Stop stays as it was, so the user can pick another file and press it again, as the
        // message says. Start is not enabled here, since the record is still unsaved.
        setControls(states);
        std::string text = "无法保存记录文件“" + displayPath(fileNameText) + "”：" + saved.error +
                           "\n记录仍保留在内存中，请选择其他文件后再点击“保存并停止”。";
        // A crash from here on brings back only what the journal holds.
        if (session_.journalBroken())
            text += "\n恢复文件只保留了前 " + std::to_string(session_.journaledRows()) +
                    " 行（共 " + std::to_string(recording().record().rowCount()) + " 行）。";
        show(std::move(text));
        return false;
    }
    // The record is saved; where it went beside a file written meanwhile, and a table that could
    // not be written beside it, are told.
    if (std::string note = recordPlaceNote(saved, decoder()); !note.empty()) show(std::move(note));
    if (std::string problem = tableSaveProblem(saved.table, decoder()); !problem.empty())
        show(std::move(problem));
    states.startEnabled = true;
    states.stopEnabled = false;
    setControls(states);
    return true;
}

// True means the caller may go on because nothing unsaved is left. Without a callback to ask with,
// the answer is Cancel, so a record is never dropped unasked.
bool MonitorFlow::settleUnsavedRecord(std::string_view fileNameText) {
    if (!recording().hasUnsavedRecord()) return true;
    const UnsavedChoice choice =
        face_.askUnsaved ? face_.askUnsaved(unsavedQuestion()) : UnsavedChoice::Cancel;
    switch (choice) {
        case UnsavedChoice::Save:
            stopAndSave(fileNameText);
            // Judged by what the recording still holds: a failed save leaves it unsaved, and the
            // start or close that asked is called off.
            return !recording().hasUnsavedRecord();
        case UnsavedChoice::Discard:
            session_.discard();
            return true;
        case UnsavedChoice::Cancel:
            break;
    }
    return false;
}

// On Cancel or a failed save the timer is not touched here, so a recording that was running when
// the user cancelled goes on.
bool MonitorFlow::close(std::string_view fileNameText) {
    if (!settleUnsavedRecord(fileNameText)) return false;
    setTimer(false, controls_.timerPeriodMs);
    return true;
}

int MonitorFlow::endOnRequest(std::string_view fileNameText) {
    // Set before anything else, because recoverJournals() may be waiting in a prompt and reads it
    // when the prompt returns. No question or message is shown on this path; the result is an exit
    // status.
    endRequested_ = true;
    stopRecording();
    if (!recording().hasUnsavedRecord()) return 0;
    // A save without its table is not whole, and the status says so.
    return writeRecord(fileNameText).whole() ? 0 : 1;
}

// Saves first and stops only on success, the reverse of stopAndSave(): if the save fails, the
// recording runs on with its timer and controls unchanged.
void MonitorFlow::saveForLogout(std::string_view fileNameText) {
    if (!recording().hasUnsavedRecord()) return;
    if (!writeRecord(fileNameText).ok) return;
    // Saved, it stops as "保存并停止" stops it, the query's held files given back.
    stopRecording();
    ControlStates states = controls_;
    states.startEnabled = true;
    states.stopEnabled = false;
    states.watchListEnabled = true;
    setControls(states);
}

void MonitorFlow::showJournalProblem() {
    if (std::optional<std::string> problem = session_.takeJournalProblem()) show(*problem);
}

void MonitorFlow::recoverJournals(const std::string& codeset) {
    if (session_.journalFolder().empty()) return;
    const DecodeText decode = [&codeset](std::string_view bytes) {
        return decodeText(bytes, codeset);
    };
    // Journals without rows are gathered here and told in one message at the end, one per line,
    // instead of a message for each.
    std::string removed;
    monitor::recoverJournals(
        session_.journalFolder(),
        [&](const RecoveryOffer& offer) {
            // A request to end the program closed the prompt, or came before it: the journals
            // stay for the next start.
            if (endRequested_ || !face_.askRecovery) return RecoveryChoice::Keep;
            const RecoveryChoice choice =
                face_.askRecovery(offer, recoveryQuestionOf(offer, codeset));
            return endRequested_ ? RecoveryChoice::Keep : choice;
        },
        [&](const RecoveryOffer& offer, const RecoveryOutcome& outcome) {
            switch (outcome.kind) {
                case RecoveryOutcome::Kind::Saved:
                    show(recoverySavedText(offer, outcome, decode));
                    break;
                case RecoveryOutcome::Kind::Failed:
                    show("无法保存记录文件“" + decode(offer.savePath) + "”：" + outcome.error +
                         "\n恢复文件已保留，下次启动时会再次询问。");
                    break;
                case RecoveryOutcome::Kind::Empty:
                    if (!removed.empty()) removed += '\n';
                    removed += decode(offer.recordPath) + "（开始于 " +
                               readableStartTime(offer.startedAt) + "）";
                    break;
                // The user's own choice, or an ending program, led here, so there is nothing to
                // tell.
                case RecoveryOutcome::Kind::Discarded:
                case RecoveryOutcome::Kind::Kept:
                    break;
            }
        });
    if (!removed.empty() && !endRequested_)
        show(
            "以下记录在写入第一行数据之前程序就退出了，没有可保存的内容，它们的恢复文件已删除：\n" +
            removed);
}

}  // namespace monitor
