#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitor/journal.h"
#include "monitor/journal_file.h"
#include "monitor/record_reader.h"
#include "monitor/record_table.h"
#include "monitor/recording_session.h"
#include "system_texts.h"
#include "tests/fixtures/files.h"
#include "tests/fixtures/journal_session.h"

namespace {

using monitor::JournalHeader;
using monitor::RecordingSession;
using monitor::RecoveryChoice;
using monitor::RecoveryOffer;
using monitor::RecoveryOutcome;
using testing_support::header;
using testing_support::makePrivateFolder;
using testing_support::readAll;
using testing_support::request;
using testing_support::SessionTest;

// One path and the name its test runs under. The name becomes part of the test's name, so it must
// be letters, digits or underscores; the awkward bytes belong in the path.
struct PathCase {
    const char* name;
    std::string path;
};

class JournalLineTest : public testing::TestWithParam<PathCase> {};

// The path is one field whatever bytes it holds.
TEST_P(JournalLineTest, ThePathComesBackByteForByte) {
    // The formatted line carries its newline, while parseJournalLine takes the line without it,
    // hence the substr below.
    const std::string line = monitor::formatJournalLine(header(GetParam().path));
    ASSERT_EQ(line.back(), '\n');
    // The first newline must also be the last byte. A newline of the path left bare, as in
    // "/tmp/a\nb\r.csv", would end the first line early and turn the rest of it into record bytes.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    std::optional<JournalHeader> parsed =
        monitor::parseJournalLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(parsed) << line;
    EXPECT_EQ(parsed->recordPath, GetParam().path);
    // These fields follow the path in a line split at spaces, so a space of the path left bare
    // would shift them all by one. Checking them shows that the path took up exactly one field.
    EXPECT_EQ(parsed->codeset, "GBK");
    EXPECT_EQ(parsed->startedAt, "2026-12-22T06:55:00+0000");
    EXPECT_EQ(parsed->intervalNumber, 5);
    EXPECT_EQ(parsed->unit, 's');
    EXPECT_EQ(parsed->headerRowBytes, 23u);
    EXPECT_EQ(parsed->recordFileAtStart, header("").recordFileAtStart);
    EXPECT_EQ(parsed->names, header("").names);
}

// What the record file was at Start comes back as it went, whatever it was.
TEST(JournalLine, TheRecordFilesStateComesBack) {
    // An unknown state, the default one, and a file that exists but is empty. Its modification
    // time of -5 ns, before the epoch, checks that the sign survives the trip.
    const monitor::FileState states[] = {
        {.known = false},
        {},
        {.exists = true, .device = 1, .inode = 2, .size = 0, .modifiedNs = -5}};
    for (const monitor::FileState& state : states) {
        JournalHeader h = header("/r.csv");
        h.recordFileAtStart = state;
        // Without names the line must still read back as an empty list, not as a list of one empty
        // name.
        h.names.clear();
        const std::string line = monitor::formatJournalLine(h);
        std::optional<JournalHeader> parsed =
            monitor::parseJournalLine(line.substr(0, line.size() - 1));
        ASSERT_TRUE(parsed) << line;
        EXPECT_EQ(parsed->recordFileAtStart, state) << line;
        EXPECT_TRUE(parsed->names.empty()) << line;
    }
}

// A journal left by the program before this one is still offered back; what it cannot say of
// the record file is not known.
TEST(JournalLine, AFirstVersionLineIsStillRead) {
    // A version 1 line ends with the header row's size, here 9. It has no fields for the record
    // file's state or the names, so the state must read as unknown rather than as an absent file.
    std::optional<JournalHeader> parsed = monitor::parseJournalLine(
        "tessvane-journal 1 /tmp/r.csv UTF-8 2026-12-22T06:55:00+0000 5s 9");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->recordPath, "/tmp/r.csv");
    EXPECT_FALSE(parsed->recordFileAtStart.known);
    EXPECT_TRUE(parsed->names.empty());
}

// The Percent case already holds what looks like an escape: "%25" must come back as those three
// bytes, not as a single "%". NotUtf8 shows that the path is treated as bytes and not as text that
// has to decode.
INSTANTIATE_TEST_SUITE_P(
    Paths, JournalLineTest,
    testing::Values(PathCase{"Plain", "/home/u/r.csv"}, PathCase{"Spaces", "/home/u/my rec .csv"},
                    PathCase{"Percent", "/tmp/100%25 %.csv"},
                    PathCase{"Newline", "/tmp/a\nb\r.csv"}, PathCase{"Chinese", "/tmp/记录.csv"},
                    PathCase{"NotUtf8", "/tmp/\xff\xfe\x01.csv"}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// Most of these lines are one step from a valid one: a missing or extra field, an unknown unit, an
// interval without its number, an escape cut to "%2", a header row of 0 bytes, a file state of
// three numbers instead of four, a name list without its closing comma, or version 4. Refusing
// them matters because a line that parses tells the recovery which file to write.
TEST(JournalLine, ForeignLinesAreNotOurs) {
    for (const char* line :
         {"", "tessvane-journal", "tessvane-journal 2 /a UTF-8 t 5s 9",
          "tessvane-journal 1 /a UTF-8 t 5s", "tessvane-journal 1 /a UTF-8 t 5x 9",
          "tessvane-journal 1 /a UTF-8 t s 9", "tessvane-journal 1 /a%2 UTF-8 t 5s 9",
          "tessvane-journal 1 /a UTF-8 t 5s 0", "other 1 /a UTF-8 t 5s 9",
          "tessvane-journal 1 /a UTF-8 t 5s 9 extra", "tessvane-journal 1 /a%00b UTF-8 t 5s 9",
          "tessvane-journal 1 /a UTF%00-8 t 5s 9", "tessvane-journal 2 /a UTF-8 t 5s 9 none a%2,",
          "tessvane-journal 2 /a UTF-8 t 5s 9 1:2:3 a,",
          "tessvane-journal 2 /a UTF-8 t 5s 9 none a",
          "tessvane-journal 2 /a UTF-8 t 5s 9 x:2:3:4 ,",
          "tessvane-journal 4 /a UTF-8 t 5s 9 none ,"}) {
        EXPECT_FALSE(monitor::parseJournalLine(line)) << line;
    }
}

// The system would write to "/tmp/a" what a journal offers as "/tmp/a<NUL>b.csv".
TEST(JournalLine, APathWithANulIsNoJournalsPath) {
    // The explicit length keeps the bytes after the first NUL; built from the bare literal, the
    // string would stop at "/tmp/a". Formatting still writes the NUL, as "%00", and it is parsing
    // that refuses it.
    const std::string line = monitor::formatJournalLine(header(std::string("/tmp/a\0b.csv", 13)));
    EXPECT_NE(line.find("%00"), std::string::npos) << line;
    EXPECT_FALSE(monitor::parseJournalLine(line.substr(0, line.size() - 1)));
}

// Puts a first line before the record's bytes. The header row's size is passed apart from the
// record, so that a test can announce more header than the file holds.
std::string journalFile(const std::string& record, std::size_t headerBytes) {
    JournalHeader h = header("/tmp/r.csv");
    h.headerRowBytes = headerBytes;
    return monitor::formatJournalLine(h) + record;
}

// Rows are counted after the header row, whose size the first line gives. In UTF-8 this header row
// is 24 bytes, so the count starts at byte 24 of the record and the two carriage returns from
// there on make two rows.
TEST(ReadJournal, AWholeJournalGivesItsRecordAndRows) {
    const std::string headerRow = "时间,a(内存使用),\r";
    const std::string record = headerRow + "5,300,\r10,301,\r";
    auto content = monitor::readJournal(journalFile(record, headerRow.size()));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->record, record);
    EXPECT_EQ(content->rows, 2u);
    EXPECT_EQ(content->header.recordPath, "/tmp/r.csv");
}

// Nothing tells whether "10,30" is a whole row or the start of "10,301,", as only the carriage
// return closes a row. The cut piece is dropped from the record and from the count.
TEST(ReadJournal, AJournalCutInARowEndsAtItsLastWholeRow) {
    const std::string headerRow = "时间,a(内存使用),\r";
    auto content = monitor::readJournal(journalFile(headerRow + "5,300,\r10,30", headerRow.size()));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->record, headerRow + "5,300,\r");
    EXPECT_EQ(content->rows, 1u);
}

// The quoted name holds a carriage return of its own. Looking for the first one would end the
// header row inside the name and count the rest as a row; the size from the first line avoids
// that.
TEST(ReadJournal, ANameWithACarriageReturnInTheHeaderIsNoRow) {
    const std::string headerRow = "时间,\"a\rb(内存使用)\",\r";
    auto content = monitor::readJournal(journalFile(headerRow, headerRow.size()));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->rows, 0u);
    EXPECT_EQ(content->record, headerRow);
}

// A journal that could take no more rows says so after its last one.
TEST(ReadJournal, TheMarkOfAStoppedJournalIsNoRowAndIsTold) {
    const std::string headerRow = "时间,a(内存使用),\r";
    const std::string record = headerRow + "5,300,\r";
    // The mark whole, the mark cut as it was written, and no mark. Only the first, with its
    // newline, counts as stopped; "#stop" is dropped like a row that was cut, and the record is
    // the same in all three.
    for (const std::string& tail :
         {std::string("#stopped\n"), std::string("#stop"), std::string()}) {
        auto content = monitor::readJournal(journalFile(record + tail, headerRow.size()));
        ASSERT_TRUE(content) << tail;
        EXPECT_EQ(content->record, record) << tail;
        EXPECT_EQ(content->rows, 1u) << tail;
        EXPECT_EQ(content->stopped, tail == "#stopped\n") << tail;
    }
}

// A journal is read in pieces: a row, the first line or the header row cut by a piece's end
// reads as it does whole.
// The start time a session writes is one field of the journal's first line on every system,
// with its offset as +hhmm, and reads back as the same moment.
TEST(JournalStartTime, IsIso8601WithANumericOffsetAndReadsBack) {
    for (const std::time_t when : {std::time_t{0}, std::time_t{1766618532}, std::time(nullptr)}) {
        const std::string text = monitor::iso8601At(when);
        // The date takes 10 characters, the T one, the time 8 and the offset 5, which makes 24 and
        // puts the offset's sign at index 19.
        ASSERT_EQ(text.size(), 24u) << text;
        EXPECT_TRUE(text[19] == '+' || text[19] == '-') << text;
        // A space would split the time into two fields of the first line and shift those after it.
        EXPECT_EQ(text.find(' '), std::string::npos) << text;
        JournalHeader h = header("/r.csv");
        h.startedAt = text;
        const std::string line = monitor::formatJournalLine(h);
        ASSERT_TRUE(monitor::parseJournalLine(line.substr(0, line.size() - 1))) << line;
        char local[32];
        // The expected text is made in the zone the test runs in, so the check holds wherever it
        // runs, as readableStartTime also gives local time.
        std::strftime(local, sizeof local, "%Y-%m-%d %H:%M:%S", std::localtime(&when));
        EXPECT_EQ(monitor::readableStartTime(text), local) << text;
    }
}

TEST(ReadJournal, ReadInPiecesOfAnySizeItIsTheSame) {
    const std::string headerRow = "时间,\"a\rb(内存使用)\",\r";
    const std::string file = journalFile(headerRow + "5,300,\r10,301,\r15,3", headerRow.size());
    // Pieces of one byte put a boundary between all neighbouring bytes, including those inside the
    // multi-byte characters and around the carriage return in the quoted name. The last size hands
    // over the whole file at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, file.size()}) {
        // A read may give fewer bytes than were asked for, so scanJournal has to go on from where
        // the last one ended. Zero means the end of the journal and a negative result a failure.
        const monitor::JournalRead read = [&](std::uint64_t offset, char* buffer, std::size_t size,
                                              int&) {
            // This must come before the subtraction below, which is unsigned and would wrap to a
            // huge count for an offset past the end.
            if (offset >= file.size()) return std::int64_t{0};
            const std::size_t n = std::min({size, piece, file.size() - offset});
            std::copy_n(file.data() + offset, n, buffer);
            return static_cast<std::int64_t>(n);
        };
        int error = 0;
        auto extent = monitor::scanJournal(read, error);
        ASSERT_TRUE(extent) << piece;
        // The extent is a place in the file, not a copy of the record. It starts after the first
        // line and ends after "10,301,\r", so the unfinished "15,3" lies outside it.
        EXPECT_EQ(file.substr(extent->offset, extent->size), headerRow + "5,300,\r10,301,\r")
            << piece;
        EXPECT_EQ(extent->rows, 2u) << piece;
    }
    // A failed read must not pass for the end of the journal, which would make a disk error look
    // like a short or foreign file. The scan gives no extent and hands the error number on.
    const monitor::JournalRead failing = [](std::uint64_t, char*, std::size_t, int& error) {
        error = EIO;
        return std::int64_t{-1};
    };
    int error = 0;
    EXPECT_FALSE(monitor::scanJournal(failing, error));
    EXPECT_EQ(error, EIO);
}

// A NUL among the rows is a hole a crash left or damage: the record ends at the last whole row
// before it, no NUL goes into it, and the rest, gigabytes of a sparse file, is not read.
TEST(ReadJournal, ANulEndsTheRecordAtTheRowBeforeItAndTheRestIsNotRead) {
    const std::string headerRow = "时间,a(内存使用),\r";
    const std::string before = journalFile(headerRow + "5,300,\r10,301,\r15,3", headerRow.size());
    const std::string after = "02,\r20,303,\r25,304,\r";
    for (const std::uint64_t hole : {std::uint64_t{1}, std::uint64_t{20} << 30}) {
        std::uint64_t read = 0;
        const std::uint64_t size = before.size() + hole + after.size();
        const monitor::JournalRead reader = [&](std::uint64_t offset, char* buffer,
                                                std::size_t want, int&) {
            if (offset >= size) return std::int64_t{0};
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, size - offset));
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t at = offset + i;
                buffer[i] = at < before.size()              ? before[at]
                            : at < before.size() + hole ? '\0'
                                                          : after[at - before.size() - hole];
            }
            read += n;
            return static_cast<std::int64_t>(n);
        };
        int error = 0;
        auto extent = monitor::scanJournal(reader, error);
        ASSERT_TRUE(extent) << hole;
        EXPECT_EQ(extent->rows, 2u) << hole;
        EXPECT_TRUE(extent->damaged) << hole;
        EXPECT_LE(read, before.size() + (std::uint64_t{1} << 20)) << hole;
        std::string record;
        monitor::streamJournalRecord(reader, *extent, [&record](std::string_view piece) {
            record.append(piece);
            return 0;
        });
        EXPECT_EQ(record, headerRow + "5,300,\r10,301,\r") << hole;
    }
}

// A layout line that lost its line feed would swallow the rows after it: the record ends at the
// last whole row before it, and the journal is told as damaged.
TEST(ReadJournal, ALayoutLineWithoutItsLineFeedEndsTheRecordBeforeIt) {
    const std::string headerRow = "时间,a(内存使用),\r";
    auto content = monitor::readJournal(
        journalFile(headerRow + "5,300,\r#=1:2" + "10,301,\r15,302,\r", headerRow.size()));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->record, headerRow + "5,300,\r");
    EXPECT_EQ(content->rows, 1u);
    int error = 0;
    const std::string file =
        journalFile(headerRow + "5,300,\r#=1:2" + "10,301,\r15,302,\r", headerRow.size());
    const monitor::JournalRead read = [&](std::uint64_t offset, char* buffer, std::size_t size,
                                          int&) {
        if (offset >= file.size()) return std::int64_t{0};
        const std::size_t n = std::min(size, file.size() - offset);
        std::copy_n(file.data() + offset, n, buffer);
        return static_cast<std::int64_t>(n);
    };
    auto extent = monitor::scanJournal(read, error);
    ASSERT_TRUE(extent);
    EXPECT_TRUE(extent->damaged);
}

// The question and the recorder's list say so, with the rows that can be saved.
TEST(RecoveryText, ADamagedJournalIsToldWithTheRowsKept) {
    monitor::RecoveryOffer offer;
    offer.recordPath = "/r.csv";
    offer.startedAt = "2026-12-22T06:55:00+0000";
    offer.rows = 2;
    offer.damaged = true;
    offer.savePath = offer.recordPath;
    const std::string text = monitor::recoveryQuestion(offer, [](std::string_view s) {
        return std::string(s);
    });
    EXPECT_NE(text.find("恢复文件在这 2 行之后已损坏"), std::string::npos) << text;
}

TEST(ReadJournal, WithoutItsWholeHeaderRowOrFirstLineItIsNothing) {
    const std::string headerRow = "时间,a(内存使用),\r";
    // Only 8 bytes of the header row are there while the first line announces its full size, so it
    // is not known where the rows would start.
    EXPECT_FALSE(monitor::readJournal(journalFile(headerRow.substr(0, 8), headerRow.size())));
    // The fields are complete but the newline is missing. A line cut while it was written could
    // look like this, its last number being the start of a longer one.
    EXPECT_FALSE(monitor::readJournal("tessvane-journal 1 /a UTF-8 t 5s 9"));
    EXPECT_FALSE(monitor::readJournal("a,b,c\r1,2,3\r"));
}

TEST_F(SessionTest, ASaveRemovesTheJournalAndAFailedOneKeepsIt) {
    RecordingSession session(folder());
    ASSERT_TRUE(session.start(request(), "UTF-8", dir / "r.csv").started());
    session.tick(monitor::IntervalUnit::Seconds, query);
    session.stop();
    // The folder "gone" is not made, so this save has nowhere to write. The record must still
    // count as unsaved and keep its journal, or a crash after the failed save would lose it.
    monitor::SaveResult failed = session.save(dir / "gone/r.csv");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(journals().size(), 1u);
    EXPECT_TRUE(session.recording().hasUnsavedRecord());
    // The same stopped session can save again to another path, and only this success lets the
    // journal go.
    ASSERT_TRUE(session.save(dir / "r.csv").ok);
    EXPECT_TRUE(journals().empty());
    EXPECT_EQ(readAll(dir / "r.csv"), session.recording().record().text());
}

TEST_F(SessionTest, DiscardingOrStartingOverRemovesTheJournal) {
    RecordingSession session(folder());
    ASSERT_TRUE(session.start(request(), "UTF-8", dir / "r.csv").started());
    const std::string first = session.journalPath();
    // Starting again replaces the unsaved recording, and its journal goes with it. The two starts
    // can fall within the same second, yet the new journal must have a path of its own.
    ASSERT_TRUE(session.start(request(), "UTF-8", dir / "r.csv").started());
    EXPECT_NE(session.journalPath(), first);
    EXPECT_EQ(journals().size(), 1u);
    session.discard();
    EXPECT_TRUE(journals().empty());
}

// A program that ends without saving leaves its journal unlocked; one still running does not.
TEST_F(SessionTest, OnlyTheJournalsOfEndedRecordingsAreOffered) {
    // Held by pointer so that the test can end this recording midway, with reset(), and compare
    // the offers before and after.
    auto running = std::make_unique<RecordingSession>(folder());
    ASSERT_TRUE(running->start(request(), "UTF-8", dir / "running.csv").started());
    running->tick(monitor::IntervalUnit::Seconds, query);
    {
        RecordingSession ended(folder());
        ASSERT_TRUE(ended.start(request(), "UTF-8", dir / "ended.csv").started());
        ended.tick(monitor::IntervalUnit::Seconds, query);
    }
    // The running recording has a row as well, so it is left out because it is alive and not
    // because it is empty.
    EXPECT_EQ(offeredPaths(), std::vector<std::string>{dir / "ended.csv"});
    running.reset();
    // The ended recording is offered a second time, so collecting the offers uses no journal up.
    // The recording started first comes first.
    EXPECT_EQ(offeredPaths(), (std::vector<std::string>{dir / "running.csv", dir / "ended.csv"}));
}

TEST_F(SessionTest, RecoveryWritesTheRecordAndLeavesForeignFilesAlone) {
    {
        RecordingSession ended(folder());
        ASSERT_TRUE(ended.start(request(), "UTF-8", dir / "r.csv").started());
        ended.tick(monitor::IntervalUnit::Seconds, query);
        ended.tick(monitor::IntervalUnit::Seconds, query);
    }
    // This file has the journal's extension but not its first line, while the next lacks even the
    // extension. Neither may be offered, written over or removed.
    ASSERT_TRUE(testing_support::writeFile(folder() + "/zz-foreign.journal", "not a journal\n"));
    ASSERT_TRUE(testing_support::writeFile(folder() + "/notes.txt", "x"));
    std::vector<RecoveryOffer> offers;
    monitor::recoverJournals(
        folder(),
        [&](const RecoveryOffer& offer) {
            offers.push_back(offer);
            return RecoveryChoice::Save;
        },
        [](const RecoveryOffer&, const RecoveryOutcome& outcome) {
            EXPECT_EQ(outcome.kind, RecoveryOutcome::Kind::Saved) << outcome.error;
        });
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].rows, 2u);
    EXPECT_EQ(offers[0].names, (std::vector<std::string>{"a.exe", "b.exe"}));
    // There was no record file at Start and there is none now, which counts as unchanged, so the
    // record goes to its own path.
    EXPECT_FALSE(offers[0].fileChanged);
    EXPECT_EQ(offers[0].savePath, dir / "r.csv");
    // A row can have more columns than the header: after the elapsed seconds come 300,7 for the
    // one instance of a.exe, then 20,3 and 45,5 for the two of b.exe.
    EXPECT_EQ(readAll(dir / "r.csv"),
              "时间,a.exe(内存使用),a.exe(线程计数),b.exe(内存使用),b.exe(线程计数),\r"
              "5,300,7,20,3,45,5,\r10,300,7,20,3,45,5,\r");
    EXPECT_EQ(journals(), std::vector<std::string>{"zz-foreign.journal"});
    EXPECT_EQ(readAll(folder() + "/notes.txt"), "x");
}

// The folder cannot be made, or the disk fills as the recording runs: the recording goes on in
// memory, the problem is told once, and what the journal holds is still a record.
TEST_F(SessionTest, AJournalFolderThatCannotBeMadeLeavesTheRecordingGoing) {
    // A folder cannot be made beneath a plain file, whatever rights the user has, so this failure
    // does not depend on who runs the test.
    ASSERT_TRUE(testing_support::writeFile(dir / "plain", "x"));
    RecordingSession session(dir / "plain/state");
    ASSERT_TRUE(session.start(request(), "UTF-8", dir / "r.csv").started());
    std::optional<std::string> problem = session.takeJournalProblem();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(testing_support::kFolderUnderAFileText), std::string::npos) << *problem;
    // Taking the problem clears it, and the ticks below must not raise it again; otherwise the
    // user would be told at each tick.
    EXPECT_FALSE(session.takeJournalProblem());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(session.tick(monitor::IntervalUnit::Seconds, query));
    EXPECT_FALSE(session.takeJournalProblem());
    EXPECT_EQ(session.recording().record().rowCount(), 3u);
    EXPECT_TRUE(session.save(dir / "r.csv").ok);
}

// Killed after 3 rows; a new recording saves 6 rows to the same file: the recovery keeps the 6
// and saves the 3 beside them, and says so.
TEST_F(SessionTest, RecoveryNeverWritesOverANewerRecord) {
    const std::string record = dir / "test.csv";
    abandon(record, 3);
    saveRecording(record, 6);
    // Read before the recovery, so that the later comparison shows the newer record's bytes were
    // left alone.
    const std::string newer = readAll(record);
    std::vector<RecoveryOffer> offers;
    std::vector<RecoveryOutcome> outcomes = saveAll(&offers);
    ASSERT_EQ(outcomes.size(), 1u);
    // The file was absent when the killed recording started and is there now, which is enough to
    // count as changed.
    EXPECT_TRUE(offers[0].fileChanged);
    EXPECT_NE(offers[0].savePath, record);
    ASSERT_EQ(outcomes[0].kind, RecoveryOutcome::Kind::Saved) << outcomes[0].error;
    // The path in the offer is the one the user agrees to, so the record must end up at exactly
    // that path.
    EXPECT_EQ(outcomes[0].savedPath, offers[0].savePath);
    EXPECT_EQ(readAll(record), newer);
    EXPECT_EQ(rowsIn(readAll(outcomes[0].savedPath)), 3u);
    EXPECT_TRUE(journals().empty());
}

// A file that was there at Start and is so still takes the record, as the save would have.
TEST_F(SessionTest, RecoveryReplacesAFileUnchangedSinceStart) {
    const std::string record = dir / "test.csv";
    // Written before the recording starts, so that the journal notes this file's state at Start.
    // Written afterwards, it would count as changed and the record would go beside it.
    ASSERT_TRUE(testing_support::writeFile(record, "an older record\r"));
    abandon(record, 2);
    std::vector<RecoveryOutcome> outcomes = saveAll();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, RecoveryOutcome::Kind::Saved) << outcomes[0].error;
    EXPECT_EQ(outcomes[0].savedPath, record);
    EXPECT_EQ(rowsIn(readAll(record)), 2u);
    // With its table beside it, which the earlier record's gives way to.
    EXPECT_EQ(testing_support::namesIn(dir.path().string()),
              (std::vector<std::string>{"state", "test.csv", "test.instances.csv"}));
}

// A recording whose instances end, start and come back, killed: its recovery writes the record
// and the table byte for byte as the save would have, the table's instances from the journal's
// layout lines.
TEST_F(SessionTest, ARecoveredRecordingGetsTheTableTheSaveWouldHaveWritten) {
    const std::string record = dir / "test.csv";
    std::string savedRecord;
    std::string savedTable;
    {
        RecordingSession session(folder());
        ASSERT_TRUE(session.start(request(), "UTF-8", record).started());
        for (int tick = 0; tick < 6; ++tick) {
            // The query keeps its changes from tick to tick: the second instance is gone from tick
            // 2 on, instance 200 of a.exe joins at tick 3, and at tick 4 the first one's memory
            // grows by 4096. The last changes a figure but not the set of instances, so both kinds
            // of change are covered.
            if (tick == 2) query.table.erase(query.table.begin() + 1);
            if (tick == 3) query.table.push_back({200, "a.exe", 900 * 1024, 900 * 2048, 9, 7000});
            if (tick == 4) query.table.front().figures[monitor::Metric::Memory] += 4096;
            session.tick(monitor::IntervalUnit::Seconds, query);
        }
        // What the save of this recording would write, made as the save makes it.
        const monitor::Recording& recording = session.recording();
        std::string error;
        savedRecord = recording.record().text();
        // The names come from the record's own header row and the rows from the live recording.
        // All of this has to be done before the closing brace, where the session ends and leaves
        // its journal to the recovery.
        monitor::TableRecording table;
        table.names = monitor::readRecordHeader(savedRecord, "UTF-8", error).value();
        table.startedAt = recording.startedAt();
        table.rows = [&](const std::function<void(const monitor::Row&)>& onRow) {
            recording.forEachRow(onRow);
        };
        savedTable = monitor::tableText(table);
    }
    std::vector<RecoveryOutcome> outcomes = saveAll();
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0].kind, RecoveryOutcome::Kind::Saved) << outcomes[0].error;
    EXPECT_EQ(outcomes[0].table.kind, monitor::TableSave::Kind::Written) << outcomes[0].table.error;
    EXPECT_EQ(outcomes[0].table.path, dir / "test.instances.csv");
    EXPECT_EQ(readAll(record), savedRecord);
    EXPECT_EQ(readAll(dir / "test.instances.csv"), savedTable);
    // Guards the comparison above: two tables that both missed the instance added at tick 3 would
    // be equal too.
    EXPECT_NE(savedTable.find("a.exe [200] "), std::string::npos) << savedTable;
}

// A journal of the version before knows no instances: its record is recovered without a table,
// and the word after the save says why.
TEST_F(SessionTest, AnOldJournalIsRecoveredWithoutATableAndSaysSo) {
    const std::string record = dir / "test.csv";
    const std::string headerRow = "时间,a(内存使用),\r";
    monitor::JournalHeader h = header(record);
    h.headerRowBytes = headerRow.size();
    // The empty state stands for a file that was absent at Start, so the record may go to its own
    // path and the test is left with the missing table alone.
    h.recordFileAtStart = {};
    std::string line = monitor::formatJournalLine(h);
    // The version comes before the path, so the first " 3 " is the version. If the format's
    // version moves on, find gives npos and replace throws, which stops the test instead of
    // letting it check the wrong version.
    line.replace(line.find(" 3 "), 3, " 2 ");
    // No session has run here to make the journal folder, so the test makes it. It must be
    // private, as a folder that others may write to offers no journals.
    makePrivateFolder(dir / "state");
    makePrivateFolder(folder());
    ASSERT_TRUE(testing_support::writeFile(folder() + "/20261201T000000-000000-0.journal",
                                           line + headerRow + "5,300,\r"));
    std::vector<RecoveryOutcome> outcomes = saveAll();
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0].kind, RecoveryOutcome::Kind::Saved) << outcomes[0].error;
    EXPECT_EQ(outcomes[0].table.kind, monitor::TableSave::Kind::Unknown);
    EXPECT_EQ(readAll(record), headerRow + "5,300,\r");
    EXPECT_FALSE(std::filesystem::exists(dir / "test.instances.csv"));
    RecoveryOffer offer;
    offer.recordPath = record;
    offer.rows = 1;
    // The last argument turns bytes into text for display; here it hands them back unchanged.
    const std::string said = monitor::recoverySavedText(
        offer, outcomes[0], [](std::string_view b) { return std::string(b); });
    EXPECT_NE(said.find("较早的版本"), std::string::npos) << said;
}

// Two dead recordings for one file: each is saved, neither over the other.
TEST_F(SessionTest, TwoDeadRecordingsForOneFileAreBothKept) {
    const std::string record = dir / "test.csv";
    abandon(record, 5);
    abandon(record, 2);
    std::vector<RecoveryOutcome> outcomes = saveAll();
    ASSERT_EQ(outcomes.size(), 2u);
    std::vector<std::size_t> rows;
    for (const RecoveryOutcome& outcome : outcomes) {
        ASSERT_EQ(outcome.kind, RecoveryOutcome::Kind::Saved) << outcome.error;
        rows.push_back(rowsIn(readAll(outcome.savedPath)));
    }
    // Both journals note that the file was absent at Start. Saving the first creates it, so for
    // the second it has changed and that record goes beside it. The row counts 5 and 2 confirm
    // that the older was saved first.
    EXPECT_EQ(outcomes[0].savedPath, record) << "the older goes to the file, as it was absent";
    EXPECT_NE(outcomes[1].savedPath, record);
    EXPECT_EQ(rows, (std::vector<std::size_t>{5, 2}));
    EXPECT_TRUE(journals().empty());
}

// A journal of the version before says nothing of the file: one that is there is not replaced.
TEST_F(SessionTest, AnOldJournalNeverReplacesAFile) {
    const std::string record = dir / "test.csv";
    ASSERT_TRUE(testing_support::writeFile(record, "keep me\r"));
    const std::string headerRow = "时间,a(内存使用),\r";
    makePrivateFolder(dir / "state");
    makePrivateFolder(folder());
    // Written by hand in version 1, with the path put in as it is. The size counts the header
    // row's bytes, carriage return included, so the single row starts right after it.
    ASSERT_TRUE(testing_support::writeFile(
        folder() + "/20261201T000000-000000-0.journal",
        "tessvane-journal 1 " + record + " UTF-8 2026-12-01T00:00:00+0000 5s " +
            std::to_string(headerRow.size()) + "\n" + headerRow + "5,300,\r"));
    std::vector<RecoveryOutcome> outcomes = saveAll();
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0].kind, RecoveryOutcome::Kind::Saved) << outcomes[0].error;
    // The start's date and time go between the file's name and its extension, which tells the
    // recovered record from the file it must not replace.
    EXPECT_EQ(outcomes[0].savedPath, dir / "test-recovered-20261201-000000.csv");
    EXPECT_EQ(readAll(record), "keep me\r");
    EXPECT_EQ(readAll(outcomes[0].savedPath), headerRow + "5,300,\r");
}

// Killed before its first row, a journal holds a header alone: it is removed with a word, and
// the file is left as it is.
TEST_F(SessionTest, AJournalWithoutARowOffersNothingAndGoes) {
    const std::string record = dir / "test.csv";
    ASSERT_TRUE(testing_support::writeFile(record, "8 rows\r"));
    abandon(record, 0);
    std::vector<RecoveryOutcome> kept;
    // The first pass asks to keep empty journals, so it reports Kept and leaves this one for the
    // second pass, which runs with the default and removes it. With no row there is nothing to
    // choose, so the question must not be asked in either pass.
    monitor::recoverJournals(
        folder(),
        [](const RecoveryOffer&) {
            ADD_FAILURE() << "asked";
            return RecoveryChoice::Save;
        },
        [&](const RecoveryOffer&, const RecoveryOutcome& outcome) { kept.push_back(outcome); },
        /*keepEmpty=*/true);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].kind, RecoveryOutcome::Kind::Kept);
    EXPECT_EQ(journals().size(), 1u);
    std::vector<RecoveryOutcome> outcomes;
    monitor::recoverJournals(
        folder(),
        [](const RecoveryOffer&) {
            ADD_FAILURE() << "asked";
            return RecoveryChoice::Save;
        },
        [&](const RecoveryOffer&, const RecoveryOutcome& outcome) { outcomes.push_back(outcome); });
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, RecoveryOutcome::Kind::Empty);
    EXPECT_EQ(readAll(record), "8 rows\r");
    EXPECT_TRUE(journals().empty());
}

// A record file named without its folder is journaled with the folder it was started in, and a
// journal that names none is never written relative to wherever the recovery runs.
TEST_F(SessionTest, ARelativeRecordPathIsJournaledWhole) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        RecordingSession session(folder());
        ASSERT_TRUE(session.start(request(), "UTF-8", "rel.csv").started());
        session.tick(monitor::IntervalUnit::Seconds, query);
    }
    // The working directory belongs to the whole process, so it is put back before the recovery.
    // That also makes the check below count: a path resolved only now would point into another
    // folder.
    std::filesystem::current_path(before);
    EXPECT_EQ(offeredPaths(), std::vector<std::string>{dir / "rel.csv"});

    // A bare file name put into a journal by hand, with a header row of 3 bytes, "h,\r", and one
    // row. The journal is valid and has something to save, so only its path can make the recovery
    // fail.
    ASSERT_TRUE(testing_support::writeFile(
        folder() + "/20261201T000000-000000-0.journal",
        "tessvane-journal 2 rel.csv UTF-8 2026-12-01T00:00:00+0000 5s 3 none ,\nh,\r5,\r"));
    std::vector<RecoveryOutcome> outcomes = saveAll();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].kind, RecoveryOutcome::Kind::Failed);
    EXPECT_NE(outcomes[0].error.find("路径不完整"), std::string::npos) << outcomes[0].error;
    EXPECT_EQ(outcomes[1].kind, RecoveryOutcome::Kind::Saved) << outcomes[1].error;
    // The working directory is where a careless write of the bare name would have landed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "rel.csv"));
    EXPECT_EQ(journals().size(), 1u) << "the journal that cannot be saved stays";
}

}  // namespace
