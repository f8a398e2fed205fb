#include "monitor/recording_session.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <new>
#include <system_error>
#include <utility>

#include "app/file_paths.h"
#include "app/system_error_text.h"
#include "monitor/journal.h"
#include "monitor/record_reader.h"

namespace monitor {
namespace {

// The unit's code in a journal's first line: stable, whatever the unit box shows.
char unitLetter(IntervalUnit unit) {
    switch (unit) {
        case IntervalUnit::Seconds:
            return 's';
        case IntervalUnit::Minutes:
            return 'm';
        case IntervalUnit::Neither:
            break;
    }
    return '-';
}

// Unique among the journals of this folder: the start time first, so that names sort by age.
std::string journalStem() {
    static std::atomic<unsigned> serial{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 1000000;
    // Six digits always: "99999" would sort after "100000" of the same second.
    std::string digits = std::to_string(micros);
    digits.insert(0, 6 - digits.size(), '0');
    return localTimeCompact() + "-" + digits + "-" + std::to_string(serial++);
}

}  // namespace

RecordingSession::RecordingSession(std::string journalFolder, procinfo::ProcessQuery* query)
    : folder_(std::move(journalFolder)), query_(query) {}

RecordingSession::~RecordingSession() {
    stop();
}

void RecordingSession::stop() {
    recording_.stop();
    if (holdingFiles_) query_->setKeepFilesOpen(false);
    holdingFiles_ = false;
}

StartOutcome RecordingSession::start(const StartRequest& request, const std::string& codeset,
                                     const std::string& recordPath) {
    StartOutcome outcome = recording_.start(request, codeset);
    if (!outcome.started()) return outcome;
    codeset_ = codeset;
    if (query_ && !holdingFiles_) {
        query_->setKeepFilesOpen(true);
        holdingFiles_ = true;
    }
    if (journal_) journal_->remove();
    journal_.reset();
    journalBroken_ = false;
    problem_.reset();
    journaled_ = 0;
    journaledRows_ = 0;
    // What is there now is this recording's to replace at its save; anything else came later.
    startPath_ = recordPath;
    startState_ = recordFileState(recordPath);
    if (folder_.empty()) return outcome;

    const RecordText& record = recording_.record();
    JournalHeader header;
    // A recovery runs wherever the next program starts: the path it keeps names its folder.
    header.recordPath = recordPath;
    if (!app::isAbsolutePath(recordPath)) {
        const std::string here = app::currentFolder();
        if (here.empty()) {
            journalFailed(folder_, "无法确定记录文件所在的文件夹");
            return outcome;
        }
        header.recordPath = app::joinPath(here, recordPath);
    }
    // What was there at Start is what a recovery may write over; anything else came later.
    header.recordFileAtStart = startState_;
    header.names = request.chosenNames;
    header.codeset = codeset;
    header.startedAt = iso8601At(static_cast<std::time_t>(recording_.startedAt()));
    header.intervalNumber = recording_.intervalNumber();
    header.unit = unitLetter(request.unit);
    header.headerRowBytes = record.headerSize();
    std::string error;
    journal_ =
        createJournal(folder_, journalStem(), formatJournalLine(header) + record.text(), error);
    if (!journal_) {
        journalFailed(folder_, error);
        return outcome;
    }
    journaled_ = record.text().size();
    return outcome;
}

bool RecordingSession::tick(IntervalUnit unit, procinfo::ProcessQuery& query) {
    if (!recording_.tick(unit, query)) return false;
    if (journal_ && !journalBroken_) {
        const std::string& bytes = recording_.record().text();
        // A row whose instances are not the row before's is led by a line that names them, in
        // the same append: the journal never holds a row without its layout.
        std::string piece;
        if (recording_.lastRowChangedLayout()) piece = formatLayoutLine(recording_.lastRow().names);
        piece.append(std::string_view(bytes).substr(journaled_));
        std::string error;
        if (journal_->append(piece, error)) {
            journaled_ = bytes.size();
            journaledRows_ = recording_.record().rowCount();
        } else {
            // What it holds is a whole record up to the last row it took; it stays for a crash,
            // held open and locked, so that no other copy takes it for a dead one's while this
            // one lives, and a save or a discard still removes it. A mark after its last row,
            // where the disk still takes one, tells a recovery that the record went on.
            journalFailed(journal_->path(), error);
            journalBroken_ = true;
            journal_->endWith(kJournalStoppedMark);
        }
    }
    return true;
}

namespace {

// The table of a recording in memory, its rows given in parts for the cores.
TableRecording tableOf(const Recording& recording, const std::string& codeset) {
    std::string error;
    TableRecording table;
    table.names = readRecordHeader(recording.record().text(), codeset, error)
                      .value_or(std::vector<RecordName>{});
    table.startedAt = recording.startedAt();
    table.rows = [&recording](const std::function<void(const Row&)>& onRow) {
        recording.forEachRow(onRow);
    };
    table.rowCount = recording.record().rowCount();
    table.rowsIn = [&recording](std::size_t first, std::size_t end,
                                const std::function<void(const Row&)>& onRow) {
        recording.forEachRow(first, end, onRow);
    };
    table.layouts = [&recording](const std::function<void(const Row&)>& onRow) {
        recording.forEachLayout(onRow);
    };
    return table;
}

}  // namespace

RecordSave RecordingSession::save(const std::string& path) {
    // The table's bytes are made on other threads while the record is written and synced: both
    // only read the recording.
    const TableRecording table = tableOf(recording_, codeset_);
    std::future<std::vector<std::string>> tableBytes;
    try {
        tableBytes = std::async(std::launch::async, [&table] { return tablePieces(table); });
    } catch (const std::system_error&) {
        // No thread to be had: the table is made after the record.
    }
    RecordSave saved;
    saved.path = path;
    Overwrite overwrite = Overwrite::Allowed;
    if (changedSinceStart(path)) {
        saved.changedSinceStart = path;
        saved.path = freeBesideRecord(path);
        overwrite = Overwrite::Never;
    }
    static_cast<SaveResult&>(saved) =
        writeRecordFile(saved.path, RecordBytes::of(recording_.record().text()), overwrite);
    std::optional<std::vector<std::string>> bytes;
    std::string bytesError;
    try {
        if (tableBytes.valid()) bytes = tableBytes.get();
    } catch (const std::bad_alloc&) {
        bytesError = "内存不足";
    }
    if (!saved.ok) return saved;
    recording_.markSaved();
    saved.table = saveTable(saved.path, saved, table, overwrite, {}, bytes ? &*bytes : nullptr,
                            bytesError);
    // The journal goes once the record and its table are on disk: a kill between the two
    // brings both back. A table that cannot be written is told but leaves nothing to recover.
    if (journal_) journal_->remove();
    journal_.reset();
    journalBroken_ = false;
    return saved;
}

namespace {

// Enough of a file's start to tell a table this program wrote: its mark and first heading.
constexpr std::size_t kTableHeadBytes = 64;
// Names tried beside a file that is not a table ("a.instances-2.csv" and on).
constexpr int kBesideNames = 1000;

std::string besideName(const std::string& path, int n) {
    const std::size_t dot = path.rfind('.');
    const bool suffix = dot != std::string::npos && path.find_first_of("/\\", dot) == std::string::npos;
    const std::size_t stem = suffix ? dot : path.size();
    return path.substr(0, stem) + "-" + std::to_string(n) + path.substr(stem);
}

// Where the table goes and how: in its own place, over a table written there before and never
// over anything else (a file of the user's, a link, a file of several links), which stays as it
// is while the table goes beside it under a free name.
struct TablePlace {
    std::string path;
    Overwrite overwrite = Overwrite::Never;
    std::string displaced;
    std::string refused;  // why it goes nowhere, in Chinese
};

TablePlace placeTable(const std::string& wanted, Overwrite overwrite) {
    if (othersMayChangeFolder(app::parentFolder(wanted)))
        return {wanted, Overwrite::Never, {},
                "其他用户可以改动这个文件夹里的文件，表格不写在这里；请把记录保存到自己的文件夹"};
    const NameHolder holder = lookAtName(wanted, kTableHeadBytes);
    if (holder.kind == NameHolder::Kind::Nothing) return {wanted, Overwrite::Never, {}, {}};
    if (holder.kind == NameHolder::Kind::LoneFile && overwrite == Overwrite::Allowed &&
        looksLikeTable(holder.head))
        return {wanted, Overwrite::ReplaceName, {}, {}};
    for (int n = 2; n < kBesideNames; ++n) {
        std::string beside = besideName(wanted, n);
        if (lookAtName(beside, 0).kind == NameHolder::Kind::Nothing)
            return {std::move(beside), Overwrite::Never, wanted, {}};
    }
    return {wanted, Overwrite::Never, {}, "它旁边已没有空着的文件名"};
}

}  // namespace

bool RecordingSession::changedSinceStart(const std::string& path) const {
    if (startPath_.empty() || !app::samePath(path, startPath_)) return false;
    const FileState now = recordFileState(path);
    return now.exists && !(startState_.known && now == startState_);
}

std::string RecordingSession::freeBesideRecord(const std::string& path) const {
    const std::string startedAt = iso8601At(static_cast<std::time_t>(recording_.startedAt()));
    std::string beside = besideRecordPath(path, startedAt, 1);
    for (int attempt = 2; attempt <= kBesideNames; ++attempt) {
        const FileState there = recordFileState(beside);
        if (there.known && !there.exists) break;
        beside = besideRecordPath(path, startedAt, attempt);
    }
    return beside;
}

std::string recordPlaceNote(const RecordSave& saved, const DecodeText& decode) {
    if (!saved.ok || saved.changedSinceStart.empty()) return {};
    return "记录文件“" + decode(saved.changedSinceStart) +
           "”在开始记录之后被改写过（另一次记录保存到了那里），没有改动；这次的记录保存在“" +
           decode(saved.path) + "”。";
}

namespace {

TableSave writeTable(const std::string& recordPath, const SaveResult& record,
                     const TableRecording& recording, Overwrite overwrite,
                     const std::function<std::string()>& rowsProblem,
                     const std::vector<std::string>* made, const std::string& makeError) {
    TableSave table;
    if (!record.ok || record.streamed) return table;
    table.path = tablePathFor(recordPath);
    if (app::samePath(table.path, recordPath)) {
        table.kind = TableSave::Kind::Failed;
        table.error = "它就是记录文件";
        return table;
    }
    if (!makeError.empty()) {
        table.kind = TableSave::Kind::Failed;
        table.error = makeError;
        return table;
    }
    try {
        std::vector<std::string> own;
        if (!made) own = tablePieces(recording);
        const std::vector<std::string>& pieces = made ? *made : own;
        RecordBytes bytes;
        for (const std::string& piece : pieces) bytes.size += piece.size();
        bytes.pieces = [&pieces](const std::function<int(std::string_view)>& sink) {
            for (const std::string& piece : pieces)
                if (int failed = piece.empty() ? 0 : sink(piece)) return failed;
            return 0;
        };
        // Rows that could not all be read make no table: a table is whole or not at all.
        if (std::string problem = rowsProblem ? rowsProblem() : std::string(); !problem.empty()) {
            table.kind = TableSave::Kind::Failed;
            table.error = std::move(problem);
            return table;
        }
        TablePlace place = placeTable(table.path, overwrite);
        if (!place.refused.empty()) {
            table.kind = TableSave::Kind::Failed;
            table.error = std::move(place.refused);
            return table;
        }
        table.path = std::move(place.path);
        table.displaced = std::move(place.displaced);
        const SaveResult written = writeRecordFile(table.path, bytes, place.overwrite);
        table.kind = written.ok ? TableSave::Kind::Written : TableSave::Kind::Failed;
        table.error = written.error;
    } catch (const std::bad_alloc&) {
        table.kind = TableSave::Kind::Failed;
        table.error = "内存不足";
    }
    return table;
}

// A table of the recording whose record this save replaced would be taken for this one's.
void removeStaleTable(const std::string& recordPath) {
    const std::string path = tablePathFor(recordPath);
    if (app::samePath(path, recordPath) || othersMayChangeFolder(app::parentFolder(path))) return;
    const NameHolder holder = lookAtName(path, kTableHeadBytes);
    std::error_code error;
    if (holder.kind == NameHolder::Kind::LoneFile && looksLikeTable(holder.head))
        std::filesystem::remove(path, error);
}

}  // namespace

TableSave saveTable(const std::string& recordPath, const SaveResult& record,
                    const TableRecording& recording, Overwrite overwrite,
                    const std::function<std::string()>& rowsProblem,
                    const std::vector<std::string>* made, const std::string& makeError) {
    TableSave table = writeTable(recordPath, record, recording, overwrite, rowsProblem, made,
                                 makeError);
    if (table.kind == TableSave::Kind::Failed && overwrite == Overwrite::Allowed)
        removeStaleTable(recordPath);
    return table;
}

std::string tableSaveProblem(const TableSave& table, const DecodeText& decode) {
    switch (table.kind) {
        case TableSave::Kind::Failed:
            return "无法写入表格文件“" + decode(table.path) + "”：" + table.error +
                   "\n记录文件已保存，其中的数值没有按实例分列。";
        case TableSave::Kind::Unknown:
            return "这个恢复文件由较早的版本写下，不知道每组数值属于哪个实例，所以没有写表格文件。";
        case TableSave::Kind::Written:
            if (!table.displaced.empty())
                return "“" + decode(table.displaced) + "”不是本程序写下的表格，没有改动；" +
                       "各实例分列的表格另存为“" + decode(table.path) + "”。";
            break;
        case TableSave::Kind::None:
            break;
    }
    return {};
}

void RecordingSession::discard() {
    if (journal_) journal_->remove();
    journal_.reset();
    journalBroken_ = false;
}

std::optional<std::string> RecordingSession::takeJournalProblem() {
    return std::exchange(problem_, std::nullopt);
}

std::string RecordingSession::journalPath() const {
    return journal_ ? journal_->path() : std::string();
}

void RecordingSession::journalFailed(const std::string& path, const std::string& reason) {
    problem_ = journalProblemMessage(path, reason);
}

namespace {

std::string quoted(const std::string& text) {
    return "“" + text + "”";
}

std::string namesText(const RecoveryOffer& offer, const DecodeText& decode) {
    std::string names;
    for (const std::string& name : offer.names) names += (names.empty() ? "" : "、") + decode(name);
    return names;
}

}  // namespace

std::string recoveryQuestion(const RecoveryOffer& offer, const DecodeText& decode) {
    std::string text = "上次的记录没有保存，程序就退出了。\n\n";
    if (std::string names = namesText(offer, decode); !names.empty())
        text += "进程：" + names + "\n";
    text += "开始时间：" + readableStartTime(offer.startedAt) + "\n";
    text += "已记录：" + std::to_string(offer.rows) + " 行\n";
    if (offer.stopped)
        text += "（恢复文件只保留了这 " + std::to_string(offer.rows) +
                " 行：之后的行当时无法写入恢复文件。）\n";
    if (offer.damaged)
        text += "（恢复文件在这 " + std::to_string(offer.rows) +
                " 行之后已损坏，之后的内容读不出，无法保存。）\n";
    text += "记录文件：" + decode(offer.recordPath) + "\n\n";
    if (offer.fileChanged)
        return text +
               "这个记录文件在那次记录开始后已被修改（可能保存了更新的记录），不会被覆盖。\n"
               "是否把记录另存为" +
               quoted(decode(offer.savePath)) + "？";
    return text + "是否把它保存到这个记录文件？";
}

std::string recoverySavedText(const RecoveryOffer& offer, const RecoveryOutcome& outcome,
                              const DecodeText& decode) {
    std::string text = "已把上次的记录（" + std::to_string(offer.rows) + " 行）保存到" +
                       quoted(decode(outcome.savedPath)) + "。";
    if (outcome.savedPath != offer.recordPath)
        text += "\n原记录文件" + quoted(decode(offer.recordPath)) + "没有改动。";
    if (outcome.table.kind == TableSave::Kind::Written)
        text += "\n各实例分列的表格保存在" + quoted(decode(outcome.table.path)) + "。";
    if (std::string problem = tableSaveProblem(outcome.table, decode); !problem.empty())
        text += "\n" + problem;
    return text;
}

std::string journalProblemMessage(const std::string& path, const std::string& reason) {
    return "无法写入记录的恢复文件“" + path + "”：" + reason +
           "\n记录照常进行并保留在内存中，但程序意外退出时将无法恢复。";
}

namespace {

std::string markedPath(const std::string& recordPath, std::string mark,
                       const std::string& startedAt, int attempt) {
    // The folder part is kept as it is written; the mark goes before the name's extension.
    const std::size_t nameStart = recordPath.find_last_of("/\\") + 1;
    std::size_t dot = recordPath.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) dot = recordPath.size();
    std::string stamp;
    for (char c : startedAt.substr(0, 19))
        if (c >= '0' && c <= '9') stamp += c;
    if (stamp.size() == 14) stamp.insert(8, "-");
    if (!stamp.empty()) mark += "-" + stamp;
    if (attempt > 1) mark += "-" + std::to_string(attempt);
    return recordPath.substr(0, dot) + mark + recordPath.substr(dot);
}

}  // namespace

std::string recoveredPath(const std::string& recordPath, const std::string& startedAt,
                          int attempt) {
    return markedPath(recordPath, "-recovered", startedAt, attempt);
}

std::string besideRecordPath(const std::string& recordPath, const std::string& startedAt,
                             int attempt) {
    return markedPath(recordPath, "", startedAt, attempt);
}

namespace {

// Tries this many names beside a record file before giving up.
constexpr int kRecoveredNames = 100;

// The record's bytes, read from the journal as they are written.
RecordBytes journalBytes(const JournalRead& read, const JournalExtent& extent) {
    return {extent.recordSize, [&read, &extent](const std::function<int(std::string_view)>& sink) {
                return streamJournalRecord(read, extent, sink);
            }};
}

// The table of a journal's record beside the record saved at `savedPath`.
TableSave recoveredTable(const JournalRead& read, const JournalExtent& extent,
                         const std::string& savedPath, const SaveResult& record,
                         Overwrite overwrite) {
    if (record.streamed) return {};
    if (!extent.header.knowsInstances) return {TableSave::Kind::Unknown, {}, {}, {}};
    const std::optional<std::int64_t> startedAt = epochOfIso8601(extent.header.startedAt);
    std::string header;
    const int headerRead = streamJournalRecord(read, extent, [&](std::string_view piece) {
        header.append(piece);
        return header.size() >= extent.header.headerRowBytes ? 1 : 0;
    });
    std::string error;
    std::optional<std::vector<RecordName>> names =
        headerRead == 1 ? readRecordHeader(header, extent.header.codeset, error) : std::nullopt;
    if (!startedAt || !names)
        return {TableSave::Kind::Failed, tablePathFor(savedPath), "恢复文件的开头读不懂", {}};
    std::vector<Metric> metrics;
    if (!names->empty())
        for (const std::optional<Metric>& metric : names->front().metrics)
            if (metric) metrics.push_back(*metric);
    int failed = 0;
    TableRecording table;
    table.names = std::move(*names);
    table.startedAt = *startedAt;
    table.rows = [&](const std::function<void(const Row&)>& onRow) {
        if (failed == 0) failed = forEachJournalRow(read, extent, metrics, onRow);
    };
    return saveTable(savedPath, record, table, overwrite, [&failed]() -> std::string {
        if (failed == 0) return {};
        return failed < 0 ? "恢复文件里各实例的记录读不懂" : app::systemErrorText(failed);
    });
}

// Whether a recovery may write at the record file as it is `now`: it is absent, or as it was at
// Start.
bool mayWriteAt(const FileState& now, const FileState& atStart) {
    return !now.exists || (atStart.known && now == atStart);
}

// Where Save goes: the record file while it is as it was at Start (or absent), else the first free
// name beside it.
void chooseSavePath(RecoveryOffer& offer, const FileState& atStart) {
    offer.fileChanged = !mayWriteAt(recordFileState(offer.recordPath), atStart);
    offer.savePath = offer.recordPath;
    if (!offer.fileChanged) return;
    for (int attempt = 1; attempt <= kRecoveredNames; ++attempt) {
        offer.savePath = recoveredPath(offer.recordPath, offer.startedAt, attempt);
        const FileState there = recordFileState(offer.savePath);
        if (there.known && !there.exists) return;
    }
}

RecoveryOutcome saveRecovered(const RecoveryOffer& offer, const FileState& atStart,
                              const JournalRead& read, const JournalExtent& extent) {
    using Kind = RecoveryOutcome::Kind;
    if (!app::isAbsolutePath(offer.recordPath))
        return {Kind::Failed, {}, "恢复文件中的记录文件路径不完整，不知道它在哪个文件夹", {}};
    const RecordBytes bytes = journalBytes(read, extent);
    // Looked at again: the prompt may have stood open a long time.
    const FileState now = recordFileState(offer.recordPath);
    if (mayWriteAt(now, atStart)) {
        // An absent file is only created, never replaced: a program may make one meanwhile.
        SaveResult saved = writeRecordFile(offer.recordPath, bytes,
                                           now.exists ? Overwrite::Allowed : Overwrite::Never);
        // The table beside the record file is that record's, which this one replaces.
        if (saved.ok)
            return {Kind::Saved,
                    offer.recordPath,
                    {},
                    recoveredTable(read, extent, offer.recordPath, saved, Overwrite::Allowed)};
        if (now.exists || !recordFileState(offer.recordPath).exists)
            return {Kind::Failed, {}, saved.error, {}};
    }
    SaveResult saved;
    for (int attempt = 1; attempt <= kRecoveredNames; ++attempt) {
        const std::string path = recoveredPath(offer.recordPath, offer.startedAt, attempt);
        saved = writeRecordFile(path, bytes, Overwrite::Never);
        // Beside a new name nothing is written over either.
        if (saved.ok)
            return {
                Kind::Saved, path, {}, recoveredTable(read, extent, path, saved, Overwrite::Never)};
        // Any other reason than a name that is taken holds for the next name too.
        if (!recordFileState(path).exists) break;
    }
    return {Kind::Failed, {}, saved.error, {}};
}

}  // namespace

void recoverJournals(const std::string& folder,
                     const std::function<RecoveryChoice(const RecoveryOffer&)>& ask,
                     const std::function<void(const RecoveryOffer&, const RecoveryOutcome&)>& told,
                     bool keepEmpty) {
    for (const std::unique_ptr<DeadJournal>& journal : findDeadJournals(folder)) {
        const JournalRead read = [&journal](std::uint64_t offset, char* buffer, std::size_t size,
                                            int& error) {
            return journal->read(offset, buffer, size, error);
        };
        int error = 0;
        std::optional<JournalExtent> extent = scanJournal(read, error);
        if (!extent) continue;
        RecoveryOffer offer{extent->header.recordPath,
                            extent->header.startedAt,
                            extent->rows,
                            extent->header.names,
                            extent->stopped,
                            extent->damaged,
                            {},
                            false};
        RecoveryOutcome outcome;
        if (extent->rows == 0) {
            // Only a header: saving it would replace a record with nothing.
            outcome.kind = RecoveryOutcome::Kind::Kept;
            if (!keepEmpty && journal->remove()) outcome.kind = RecoveryOutcome::Kind::Empty;
            told(offer, outcome);
            continue;
        }
        chooseSavePath(offer, extent->header.recordFileAtStart);
        switch (ask(offer)) {
            case RecoveryChoice::Save:
                outcome = saveRecovered(offer, extent->header.recordFileAtStart, read, *extent);
                // A journal that stays though its record is saved is offered again, and is then
                // saved beside the file it was written to.
                if (outcome.kind == RecoveryOutcome::Kind::Saved) journal->remove();
                break;
            case RecoveryChoice::Discard:
                outcome.kind = RecoveryOutcome::Kind::Discarded;
                journal->remove();
                break;
            case RecoveryChoice::Keep:
                outcome.kind = RecoveryOutcome::Kind::Kept;
                break;
        }
        told(offer, outcome);
    }
}

}  // namespace monitor
