#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/hostile_disk.h"
#include "monitor/journal.h"
#include "monitor/journal_file.h"
#include "monitor/recording_session.h"
#include "tests/fake_process_query.h"
#include "tests/fixtures/window_request.h"

namespace {

using hostile::readAll;
using monitor::JournalHeader;
using monitor::RecordingSession;
using monitor::RecoveryChoice;
using monitor::RecoveryOffer;
using monitor::RecoveryOutcome;
using testing_support::FakeQuery;

JournalHeader header(std::string path) {
    JournalHeader h;
    h.recordPath = std::move(path);
    h.codeset = "GBK";
    h.startedAt = "2026-12-22T06:55:00+0000";
    h.intervalNumber = 5;
    h.unit = 's';
    h.headerRowBytes = 23;
    h.recordFileAtStart = {.known = true,
                           .exists = true,
                           .device = 2049,
                           .inode = 77,
                           .size = 512,
                           .modifiedNs = 1766386500123456789};
    h.names = {"a.exe", "my, odd name", "", "记录"};
    return h;
}

struct PathCase {
    const char* name;
    std::string path;
};

class JournalLineTest : public testing::TestWithParam<PathCase> {};

// The path is one field whatever bytes it holds.
TEST_P(JournalLineTest, ThePathComesBackByteForByte) {
    const std::string line = monitor::formatJournalLine(header(GetParam().path));
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    std::optional<JournalHeader> parsed =
        monitor::parseJournalLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(parsed) << line;
    EXPECT_EQ(parsed->recordPath, GetParam().path);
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
    const monitor::FileState states[] = {
        {.known = false},
        {},
        {.exists = true, .device = 1, .inode = 2, .size = 0, .modifiedNs = -5}};
    for (const monitor::FileState& state : states) {
        JournalHeader h = header("/r.csv");
        h.recordFileAtStart = state;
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
    std::optional<JournalHeader> parsed = monitor::parseJournalLine(
        "tessvane-journal 1 /tmp/r.csv UTF-8 2026-12-22T06:55:00+0000 5s 9");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->recordPath, "/tmp/r.csv");
    EXPECT_FALSE(parsed->recordFileAtStart.known);
    EXPECT_TRUE(parsed->names.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, JournalLineTest,
    testing::Values(PathCase{"Plain", "/home/u/r.csv"}, PathCase{"Spaces", "/home/u/my rec .csv"},
                    PathCase{"Percent", "/tmp/100%25 %.csv"},
                    PathCase{"Newline", "/tmp/a\nb\r.csv"}, PathCase{"Chinese", "/tmp/记录.csv"},
                    PathCase{"NotUtf8", "/tmp/\xff\xfe\x01.csv"}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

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
          "tessvane-journal 3 /a UTF-8 t 5s 9 none ,"}) {
        EXPECT_FALSE(monitor::parseJournalLine(line)) << line;
    }
}

// The system would write to "/tmp/a" what a journal offers as "/tmp/a<NUL>b.csv".
TEST(JournalLine, APathWithANulIsNoJournalsPath) {
    const std::string line = monitor::formatJournalLine(header(std::string("/tmp/a\0b.csv", 13)));
    EXPECT_NE(line.find("%00"), std::string::npos) << line;
    EXPECT_FALSE(monitor::parseJournalLine(line.substr(0, line.size() - 1)));
}

// A program started without HOME (a service) keeps its journals in the user's own home, never
// in a folder that every user shares.
TEST(JournalFolder, WithoutHomeItIsInTheUsersHomeFromTheSystem) {
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const std::optional<std::string> state = saved("XDG_STATE_HOME");
    const std::optional<std::string> home = saved("HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    const std::string folder = monitor::journalFolder();
    if (state) ::setenv("XDG_STATE_HOME", state->c_str(), 1);
    if (home) ::setenv("HOME", home->c_str(), 1);
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_TRUE(user && user->pw_dir);
    EXPECT_EQ(folder, std::string(user->pw_dir) + "/.local/state/tessvane");
}

std::string journalFile(const std::string& record, std::size_t headerBytes) {
    JournalHeader h = header("/tmp/r.csv");
    h.headerRowBytes = headerBytes;
    return monitor::formatJournalLine(h) + record;
}

TEST(ReadJournal, AWholeJournalGivesItsRecordAndRows) {
    const std::string headerRow = "时间,a(内存使用),\r";
    const std::string record = headerRow + "5,300,\r10,301,\r";
    auto content = monitor::readJournal(journalFile(record, headerRow.size()));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->record, record);
    EXPECT_EQ(content->rows, 2u);
    EXPECT_EQ(content->header.recordPath, "/tmp/r.csv");
}

TEST(ReadJournal, AJournalCutInARowEndsAtItsLastWholeRow) {
    const std::string headerRow = "时间,a(内存使用),\r";
    auto content = monitor::readJournal(journalFile(headerRow + "5,300,\r10,30", headerRow.size()));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->record, headerRow + "5,300,\r");
    EXPECT_EQ(content->rows, 1u);
}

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
TEST(ReadJournal, ReadInPiecesOfAnySizeItIsTheSame) {
    const std::string headerRow = "时间,\"a\rb(内存使用)\",\r";
    const std::string file = journalFile(headerRow + "5,300,\r10,301,\r15,3", headerRow.size());
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, file.size()}) {
        const monitor::JournalRead read = [&](std::uint64_t offset, char* buffer, std::size_t size,
                                              int&) {
            if (offset >= file.size()) return std::int64_t{0};
            const std::size_t n = std::min({size, piece, file.size() - offset});
            std::copy_n(file.data() + offset, n, buffer);
            return static_cast<std::int64_t>(n);
        };
        int error = 0;
        auto extent = monitor::scanJournal(read, error);
        ASSERT_TRUE(extent) << piece;
        EXPECT_EQ(file.substr(extent->offset, extent->size), headerRow + "5,300,\r10,301,\r")
            << piece;
        EXPECT_EQ(extent->rows, 2u) << piece;
    }
    const monitor::JournalRead failing = [](std::uint64_t, char*, std::size_t, int& error) {
        error = EIO;
        return std::int64_t{-1};
    };
    int error = 0;
    EXPECT_FALSE(monitor::scanJournal(failing, error));
    EXPECT_EQ(error, EIO);
}

// The prompt gives the start as people read it, in the local time of now.
TEST(ReadableStartTime, IsLocalTimeWithoutTheOffset) {
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> tz = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    EXPECT_EQ(monitor::readableStartTime("2026-12-24T23:22:12+0000"), "2026-12-25 07:22:12");
    EXPECT_EQ(monitor::readableStartTime("2026-12-25T07:22:12+0800"), "2026-12-25 07:22:12");
    EXPECT_EQ(monitor::readableStartTime("2026-12-24T20:52:12-0230"), "2026-12-25 07:22:12");
    EXPECT_EQ(monitor::readableStartTime("not a time"), "not a time");
    if (tz) {
        ::setenv("TZ", tz->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(ReadJournal, WithoutItsWholeHeaderRowOrFirstLineItIsNothing) {
    const std::string headerRow = "时间,a(内存使用),\r";
    EXPECT_FALSE(monitor::readJournal(journalFile(headerRow.substr(0, 8), headerRow.size())));
    EXPECT_FALSE(monitor::readJournal("tessvane-journal 1 /a UTF-8 t 5s 9"));
    EXPECT_FALSE(monitor::readJournal("a,b,c\r1,2,3\r"));
}

monitor::StartRequest request() {
    return testing_support::windowRequest({"a.exe", "b.exe"}, {"内存使用", "线程计数"}, "5",
                                          "秒(<65)");
}

class SessionTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        query.add("a.exe", 300, 7);
        query.add("b.exe", 20, 3);
        query.add("b.exe", 45, 5);
    }
    std::vector<std::string> journals() const {
        std::vector<std::string> names;
        for (const std::string& n : hostile::namesIn(folder()))
            if (n.ends_with(".journal")) names.push_back(n);
        return names;
    }
    std::string folder() const { return dir / "state/tessvane"; }
    // The record paths of the journals offered, in turn; each is kept.
    std::vector<std::string> offeredPaths() const {
        std::vector<std::string> offered;
        monitor::recoverJournals(
            folder(),
            [&](const RecoveryOffer& offer) {
                offered.push_back(offer.recordPath);
                return RecoveryChoice::Keep;
            },
            [](const RecoveryOffer&, const RecoveryOutcome& outcome) {
                EXPECT_EQ(outcome.kind, RecoveryOutcome::Kind::Kept);
            });
        return offered;
    }
    // Every journal is saved; what became of each, in turn.
    std::vector<RecoveryOutcome> saveAll(std::vector<RecoveryOffer>* offers = nullptr) const {
        std::vector<RecoveryOutcome> outcomes;
        monitor::recoverJournals(
            folder(), [](const RecoveryOffer&) { return RecoveryChoice::Save; },
            [&](const RecoveryOffer& offer, const RecoveryOutcome& outcome) {
                if (offers) offers->push_back(offer);
                outcomes.push_back(outcome);
            });
        return outcomes;
    }
    // A recording of `ticks` rows that ends without a save, as a killed program's does.
    void abandon(const std::string& recordPath, int ticks) {
        RecordingSession session(folder());
        ASSERT_TRUE(session.start(request(), "UTF-8", recordPath).started());
        for (int i = 0; i < ticks; ++i) session.tick(monitor::IntervalUnit::Seconds, query);
    }
    void saveRecording(const std::string& recordPath, int ticks) {
        RecordingSession session(folder());
        ASSERT_TRUE(session.start(request(), "UTF-8", recordPath).started());
        for (int i = 0; i < ticks; ++i) session.tick(monitor::IntervalUnit::Seconds, query);
        ASSERT_TRUE(session.save(recordPath).ok);
    }
    static std::size_t rowsIn(const std::string& record) {
        return static_cast<std::size_t>(std::count(record.begin(), record.end(), '\r')) - 1;
    }
    hostile::TempFolder dir;
    FakeQuery query;
};

// The journal holds, after every tick, its first line and exactly the record file's bytes.
TEST_F(SessionTest, TheJournalHoldsTheRecordAfterEveryTick) {
    RecordingSession session(folder());
    ASSERT_TRUE(session.start(request(), "UTF-8", dir / "r.csv").started());
    EXPECT_FALSE(session.takeJournalProblem());
    ASSERT_EQ(journals().size(), 1u);
    const std::string path = session.journalPath();
    for (int tick = 0; tick <= 4; ++tick) {
        if (tick > 0) {
            ASSERT_TRUE(session.tick(monitor::IntervalUnit::Seconds, query));
        }
        const std::string file = readAll(path);
        auto content = monitor::readJournal(file);
        ASSERT_TRUE(content) << "tick " << tick;
        EXPECT_EQ(content->record, session.recording().record().text()) << "tick " << tick;
        EXPECT_EQ(file.substr(file.find('\n') + 1), session.recording().record().text());
        EXPECT_EQ(content->rows, static_cast<std::size_t>(tick));
        EXPECT_EQ(content->header.recordPath, dir / "r.csv");
    }
    EXPECT_EQ(session.recording().record().text(),
              "时间,a.exe(内存使用),a.exe(线程计数),b.exe(内存使用),b.exe(线程计数),\r"
              "5,300,7,20,3,45,5,\r10,300,7,20,3,45,5,\r15,300,7,20,3,45,5,\r"
              "20,300,7,20,3,45,5,\r");
}

TEST_F(SessionTest, ASaveRemovesTheJournalAndAFailedOneKeepsIt) {
    RecordingSession session(folder());
    ASSERT_TRUE(session.start(request(), "UTF-8", dir / "r.csv").started());
    session.tick(monitor::IntervalUnit::Seconds, query);
    session.stop();
    monitor::SaveResult failed = session.save(dir / "gone/r.csv");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(journals().size(), 1u);
    EXPECT_TRUE(session.recording().hasUnsavedRecord());
    ASSERT_TRUE(session.save(dir / "r.csv").ok);
    EXPECT_TRUE(journals().empty());
    EXPECT_EQ(readAll(dir / "r.csv"), session.recording().record().text());
}

TEST_F(SessionTest, DiscardingOrStartingOverRemovesTheJournal) {
    RecordingSession session(folder());
    ASSERT_TRUE(session.start(request(), "UTF-8", dir / "r.csv").started());
    const std::string first = session.journalPath();
    ASSERT_TRUE(session.start(request(), "UTF-8", dir / "r.csv").started());
    EXPECT_NE(session.journalPath(), first);
    EXPECT_EQ(journals().size(), 1u);
    session.discard();
    EXPECT_TRUE(journals().empty());
}

TEST_F(SessionTest, TheHeaderIsInTheFilesCharacterSetAndTheRowsFollowIt) {
    RecordingSession session(folder());
    ASSERT_TRUE(session
                    .start(testing_support::windowRequest({"a.exe"}, {"线程计数"}, "5", "秒(<65)"),
                           "GB18030", dir / "r.csv")
                    .started());
    session.tick(monitor::IntervalUnit::Seconds, query);
    auto content = monitor::readJournal(readAll(session.journalPath()));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->header.codeset, "GB18030");
    // 时间 and 线程计数 in GB18030.
    EXPECT_EQ(content->record, "\xca\xb1\xbc\xe4,a.exe(\xcf\xdf\xb3\xcc\xbc\xc6\xca\xfd),\r5,7,\r");
}

// A program that ends without saving leaves its journal unlocked; one still running does not.
TEST_F(SessionTest, OnlyTheJournalsOfEndedRecordingsAreOffered) {
    auto running = std::make_unique<RecordingSession>(folder());
    ASSERT_TRUE(running->start(request(), "UTF-8", dir / "running.csv").started());
    running->tick(monitor::IntervalUnit::Seconds, query);
    {
        RecordingSession ended(folder());
        ASSERT_TRUE(ended.start(request(), "UTF-8", dir / "ended.csv").started());
        ended.tick(monitor::IntervalUnit::Seconds, query);
    }
    EXPECT_EQ(offeredPaths(), std::vector<std::string>{dir / "ended.csv"});
    running.reset();
    EXPECT_EQ(offeredPaths(), (std::vector<std::string>{dir / "running.csv", dir / "ended.csv"}));
}

TEST_F(SessionTest, RecoveryWritesTheRecordAndLeavesForeignFilesAlone) {
    {
        RecordingSession ended(folder());
        ASSERT_TRUE(ended.start(request(), "UTF-8", dir / "r.csv").started());
        ended.tick(monitor::IntervalUnit::Seconds, query);
        ended.tick(monitor::IntervalUnit::Seconds, query);
    }
    ASSERT_TRUE(hostile::writeFile(folder() + "/zz-foreign.journal", "not a journal\n"));
    ASSERT_TRUE(hostile::writeFile(folder() + "/notes.txt", "x"));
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
    EXPECT_FALSE(offers[0].fileChanged);
    EXPECT_EQ(offers[0].savePath, dir / "r.csv");
    EXPECT_EQ(readAll(dir / "r.csv"),
              "时间,a.exe(内存使用),a.exe(线程计数),b.exe(内存使用),b.exe(线程计数),\r"
              "5,300,7,20,3,45,5,\r10,300,7,20,3,45,5,\r");
    EXPECT_EQ(journals(), std::vector<std::string>{"zz-foreign.journal"});
    EXPECT_EQ(readAll(folder() + "/notes.txt"), "x");
}

// The folder cannot be made, or the disk fills as the recording runs: the recording goes on in
// memory, the problem is told once, and what the journal holds is still a record.
TEST_F(SessionTest, AJournalFolderThatCannotBeMadeLeavesTheRecordingGoing) {
    ASSERT_TRUE(hostile::writeFile(dir / "plain", "x"));
    RecordingSession session(dir / "plain/state");
    ASSERT_TRUE(session.start(request(), "UTF-8", dir / "r.csv").started());
    std::optional<std::string> problem = session.takeJournalProblem();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("路径中有一部分不是文件夹"), std::string::npos) << *problem;
    EXPECT_FALSE(session.takeJournalProblem());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(session.tick(monitor::IntervalUnit::Seconds, query));
    EXPECT_FALSE(session.takeJournalProblem());
    EXPECT_EQ(session.recording().record().rowCount(), 3u);
    EXPECT_TRUE(session.save(dir / "r.csv").ok);
}

TEST_F(SessionTest, AClosedJournalFolderLeavesTheRecordingGoingForAnUnprivilegedUser) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "closed").c_str(), 0555), 0);
    ASSERT_EQ(::mkdir((dir / "open").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
    const std::string closed = dir / "closed/tessvane";
    const std::string record = dir / "open/r.csv";
    int status = hostile::runAsNobody([&] {
        RecordingSession session(closed);
        if (!session.start(request(), "UTF-8", record).started()) return 1;
        std::optional<std::string> problem = session.takeJournalProblem();
        if (!problem || problem->find("没有访问权限") == std::string::npos) return 2;
        for (int i = 0; i < 3; ++i) session.tick(monitor::IntervalUnit::Seconds, query);
        return session.save(record).ok && session.recording().record().rowCount() == 3 ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

// A journal says which file to write and what, so one planted in a folder that is not the user's
// alone is never offered, and none of ours goes there.
TEST_F(SessionTest, AFolderNotTheUsersAloneHoldsNoJournalAndOffersNone) {
    const bool root = ::geteuid() == 0;
    for (const bool othersWrite : {true, false}) {
        if (!othersWrite && !root) continue;  // only root can give a folder away
        SCOPED_TRACE(othersWrite ? "others may write" : "another user's");
        hostile::TempFolder place;
        const std::string folder = place / "tessvane";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // A journal a dead program would leave, as another user would plant it.
        {
            RecordingSession session(folder);
            ASSERT_TRUE(session.start(request(), "UTF-8", place / "victim.csv").started());
            session.tick(monitor::IntervalUnit::Seconds, query);
            ASSERT_FALSE(session.journalPath().empty());
            const std::string planted = place / "planted.journal";
            ASSERT_TRUE(hostile::writeFile(planted, readAll(session.journalPath())));
            session.discard();
            ASSERT_EQ(::rename(planted.c_str(), (folder + "/planted.journal").c_str()), 0);
        }
        ASSERT_EQ(monitor::findDeadJournals(folder).size(), 1u);
        if (othersWrite) {
            ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        } else {
            ASSERT_EQ(::chown(folder.c_str(), hostile::kNobody, hostile::kNobody), 0);
        }
        EXPECT_TRUE(monitor::findDeadJournals(folder).empty());

        RecordingSession session(folder);
        ASSERT_TRUE(session.start(request(), "UTF-8", place / "r.csv").started());
        std::optional<std::string> problem = session.takeJournalProblem();
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find("其他用户也可以写入"), std::string::npos) << *problem;
        EXPECT_EQ(hostile::namesIn(folder), std::vector<std::string>{"planted.journal"});
        EXPECT_TRUE(session.tick(monitor::IntervalUnit::Seconds, query));
        EXPECT_TRUE(session.save(place / "r.csv").ok);
    }
}

// Two journals never share a name: the second of one name fails, and the first stays whole.
TEST_F(SessionTest, AJournalIsNeverMadeOverAnotherOfTheSameName) {
    std::string error;
    auto first = monitor::createJournal(folder(), "same", "first\n", error);
    ASSERT_TRUE(first) << error;
    auto second = monitor::createJournal(folder(), "same", "second\n", error);
    EXPECT_FALSE(second);
    EXPECT_NE(error, "");
    EXPECT_EQ(readAll(first->path()), "first\n");
    EXPECT_EQ(journals(),
              std::vector<std::string>{"same-" + std::to_string(::getpid()) + ".journal"});
}

// Two programs that start in the same instant choose the same stem; each still gets a journal.
TEST_F(SessionTest, TwoProgramsStartingAtOnceEachGetAJournal) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        std::string error;
        auto journal =
            monitor::createJournal(folder(), "20261224T232212-000001-0", "child\n", error);
        char byte = journal ? 'y' : 'n';
        (void)::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    std::string error;
    auto mine = monitor::createJournal(folder(), "20261224T232212-000001-0", "parent\n", error);
    EXPECT_TRUE(mine) << error;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(journals().size(), 2u);
}

// Killed after 3 rows; a new recording saves 6 rows to the same file: the recovery keeps the 6
// and saves the 3 beside them, and says so.
TEST_F(SessionTest, RecoveryNeverWritesOverANewerRecord) {
    const std::string record = dir / "test.csv";
    abandon(record, 3);
    saveRecording(record, 6);
    const std::string newer = readAll(record);
    std::vector<RecoveryOffer> offers;
    std::vector<RecoveryOutcome> outcomes = saveAll(&offers);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(offers[0].fileChanged);
    EXPECT_NE(offers[0].savePath, record);
    ASSERT_EQ(outcomes[0].kind, RecoveryOutcome::Kind::Saved) << outcomes[0].error;
    EXPECT_EQ(outcomes[0].savedPath, offers[0].savePath);
    EXPECT_EQ(readAll(record), newer);
    EXPECT_EQ(rowsIn(readAll(outcomes[0].savedPath)), 3u);
    EXPECT_TRUE(journals().empty());
}

// A file that was there at Start and is so still takes the record, as the save would have.
TEST_F(SessionTest, RecoveryReplacesAFileUnchangedSinceStart) {
    const std::string record = dir / "test.csv";
    ASSERT_TRUE(hostile::writeFile(record, "an older record\r"));
    abandon(record, 2);
    std::vector<RecoveryOutcome> outcomes = saveAll();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, RecoveryOutcome::Kind::Saved) << outcomes[0].error;
    EXPECT_EQ(outcomes[0].savedPath, record);
    EXPECT_EQ(rowsIn(readAll(record)), 2u);
    EXPECT_EQ(hostile::namesIn(dir.path()), (std::vector<std::string>{"state", "test.csv"}));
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
    EXPECT_EQ(outcomes[0].savedPath, record) << "the older goes to the file, as it was absent";
    EXPECT_NE(outcomes[1].savedPath, record);
    EXPECT_EQ(rows, (std::vector<std::size_t>{5, 2}));
    EXPECT_TRUE(journals().empty());
}

// A journal of the version before says nothing of the file: one that is there is not replaced.
TEST_F(SessionTest, AnOldJournalNeverReplacesAFile) {
    const std::string record = dir / "test.csv";
    ASSERT_TRUE(hostile::writeFile(record, "keep me\r"));
    const std::string headerRow = "时间,a(内存使用),\r";
    ASSERT_EQ(::mkdir((dir / "state").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder().c_str(), 0700), 0);
    ASSERT_TRUE(
        hostile::writeFile(folder() + "/20261201T000000-000000-0.journal",
                           "tessvane-journal 1 " + record + " UTF-8 2026-12-01T00:00:00+0000 5s " +
                               std::to_string(headerRow.size()) + "\n" + headerRow + "5,300,\r"));
    std::vector<RecoveryOutcome> outcomes = saveAll();
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0].kind, RecoveryOutcome::Kind::Saved) << outcomes[0].error;
    EXPECT_EQ(outcomes[0].savedPath, dir / "test-recovered-20261201-000000.csv");
    EXPECT_EQ(readAll(record), "keep me\r");
    EXPECT_EQ(readAll(outcomes[0].savedPath), headerRow + "5,300,\r");
}

// Killed before its first row, a journal holds a header alone: it is removed with a word, and
// the file is left as it is.
TEST_F(SessionTest, AJournalWithoutARowOffersNothingAndGoes) {
    const std::string record = dir / "test.csv";
    ASSERT_TRUE(hostile::writeFile(record, "8 rows\r"));
    abandon(record, 0);
    std::vector<RecoveryOutcome> kept;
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
    const std::string before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        RecordingSession session(folder());
        ASSERT_TRUE(session.start(request(), "UTF-8", "rel.csv").started());
        session.tick(monitor::IntervalUnit::Seconds, query);
    }
    std::filesystem::current_path(before);
    EXPECT_EQ(offeredPaths(), std::vector<std::string>{dir / "rel.csv"});

    ASSERT_TRUE(hostile::writeFile(
        folder() + "/20261201T000000-000000-0.journal",
        "tessvane-journal 2 rel.csv UTF-8 2026-12-01T00:00:00+0000 5s 3 none ,\nh,\r5,\r"));
    std::vector<RecoveryOutcome> outcomes = saveAll();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].kind, RecoveryOutcome::Kind::Failed);
    EXPECT_NE(outcomes[0].error.find("路径不完整"), std::string::npos) << outcomes[0].error;
    EXPECT_EQ(outcomes[1].kind, RecoveryOutcome::Kind::Saved) << outcomes[1].error;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "rel.csv"));
    EXPECT_EQ(journals().size(), 1u) << "the journal that cannot be saved stays";
}

// A journal folder that is a link the user made to a private folder of their own serves.
TEST_F(SessionTest, AJournalFolderLinkedToAPrivateFolderServes) {
    ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "state").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), folder().c_str()), 0);
    {
        RecordingSession session(folder());
        ASSERT_TRUE(session.start(request(), "UTF-8", dir / "r.csv").started());
        EXPECT_FALSE(session.takeJournalProblem());
        session.tick(monitor::IntervalUnit::Seconds, query);
    }
    EXPECT_EQ(hostile::namesIn(dir / "elsewhere").size(), 1u);
    EXPECT_EQ(offeredPaths(), std::vector<std::string>{dir / "r.csv"});
}

TEST_F(SessionTest, ADiskThatFillsStopsTheJournalButNotTheRecording) {
    hostile::SmallTmpfs disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    RecordingSession session(disk / "tessvane");
    // Many instances make long rows, so the disk fills within a few dozen ticks.
    for (int i = 0; i < 200; ++i) query.add("a.exe", 1000 + i, 3);
    ASSERT_TRUE(session.start(request(), "UTF-8", dir / "r.csv").started());
    ASSERT_FALSE(session.takeJournalProblem());
    const std::string path = session.journalPath();
    int problems = 0;
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(session.tick(monitor::IntervalUnit::Seconds, query));
        if (std::optional<std::string> problem = session.takeJournalProblem()) {
            ++problems;
            EXPECT_NE(problem->find("磁盘空间不足"), std::string::npos) << *problem;
        }
    }
    EXPECT_EQ(problems, 1);
    EXPECT_EQ(session.recording().record().rowCount(), 60u);
    EXPECT_TRUE(session.journalBroken());
    // The journal stays this program's while it lives: no other copy is offered it.
    EXPECT_TRUE(monitor::findDeadJournals(disk / "tessvane").empty());
    auto content = monitor::readJournal(readAll(path));
    ASSERT_TRUE(content);
    EXPECT_GT(content->rows, 0u);
    EXPECT_LT(content->rows, 60u);
    const std::string& whole = session.recording().record().text();
    EXPECT_EQ(whole.substr(0, content->record.size()), content->record)
        << "the journal holds a record up to a whole row";
    EXPECT_EQ(session.journaledRows(), content->rows);
    EXPECT_TRUE(content->stopped) << "a recovery can tell that the record went on: "
                                  << readAll(path).substr(readAll(path).size() - 20);
    EXPECT_TRUE(session.save(dir / "r.csv").ok);
    // Saved, the record needs no journal: one left would offer its shorter rows over the file.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(monitor::findDeadJournals(disk / "tessvane").empty());
}

// Memory the process has held at its peak since `resetPeak`, in KiB, from /proc.
long peakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return -1;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A journal larger than a recovery may hold is copied to its file in pieces: the recovery's
// peak memory stays a small part of its size.
TEST_F(SessionTest, AHugeJournalIsSavedWithoutBeingHeld) {
    constexpr std::size_t kBytes = 96 << 20;
    const std::string record = dir / "big.csv";
    const std::string headerRow = "时间,a(内存使用),\r";
    JournalHeader h = header(record);
    h.headerRowBytes = headerRow.size();
    h.recordFileAtStart = {};
    ASSERT_EQ(::mkdir((dir / "state").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder().c_str(), 0700), 0);
    {
        std::FILE* out = std::fopen((folder() + "/20261201T000000-000000-0.journal").c_str(), "wb");
        ASSERT_TRUE(out);
        const std::string first = monitor::formatJournalLine(h) + headerRow;
        std::fwrite(first.data(), 1, first.size(), out);
        std::string rows;
        while (rows.size() < (1 << 20)) rows += "5,300,\r";
        for (std::size_t written = 0; written < kBytes; written += rows.size())
            std::fwrite(rows.data(), 1, rows.size(), out);
        ASSERT_EQ(std::fclose(out), 0);
    }
    pid_t child = ::fork();
    if (child == 0) {
        resetPeak();
        const long before = peakKiB();
        int saved = 0;
        monitor::recoverJournals(
            folder(), [](const RecoveryOffer&) { return RecoveryChoice::Save; },
            [&](const RecoveryOffer&, const RecoveryOutcome& outcome) {
                saved = outcome.kind == RecoveryOutcome::Kind::Saved;
            });
        const long grown = peakKiB() - before;
        std::fprintf(stderr, "recovery of %zu MiB grew the peak by %ld KiB\n", kBytes >> 20, grown);
        ::_exit(!saved ? 2 : before < 0 ? 4 : grown < 16 * 1024 ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: not saved, 3: the journal was held in memory, 4: no peak to read";
    struct stat st {};
    ASSERT_EQ(::stat(record.c_str(), &st), 0);
    EXPECT_GE(static_cast<std::size_t>(st.st_size), kBytes);
    EXPECT_TRUE(journals().empty());
}

// A recording killed at any moment leaves a journal that reads back as its record up to a
// whole row.
TEST_F(SessionTest, AKilledRecordingLeavesAJournalOfWholeRows) {
    for (int i = 0; i < 50; ++i) query.add("a.exe", 1000 + i, 3);
    for (int round = 0; round < 5; ++round) {
        pid_t child = ::fork();
        if (child == 0) {
            RecordingSession session(folder());
            session.start(request(), "UTF-8", dir / "r.csv");
            for (;;) session.tick(monitor::IntervalUnit::Seconds, query);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + 37 * round));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    std::vector<RecoveryOffer> offers;
    std::vector<RecoveryOutcome> outcomes = saveAll(&offers);
    // A kill before the first row leaves nothing to save; every other is saved, none over another.
    std::vector<std::string> files;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (offers[i].rows == 0) {
            EXPECT_EQ(outcomes[i].kind, RecoveryOutcome::Kind::Empty);
            continue;
        }
        ASSERT_EQ(outcomes[i].kind, RecoveryOutcome::Kind::Saved) << outcomes[i].error;
        EXPECT_EQ(rowsIn(readAll(outcomes[i].savedPath)), offers[i].rows);
        files.push_back(outcomes[i].savedPath);
    }
    EXPECT_EQ(outcomes.size(), 5u);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(std::unique(files.begin(), files.end()), files.end());
    ASSERT_FALSE(files.empty());
    const std::string saved = readAll(files.front());
    std::size_t rowStart = saved.find('\r') + 1;
    for (int elapsed = 5; rowStart < saved.size(); elapsed += 5) {
        std::size_t rowEnd = saved.find('\r', rowStart);
        ASSERT_NE(rowEnd, std::string::npos);
        std::string row = saved.substr(rowStart, rowEnd - rowStart);
        EXPECT_EQ(row.substr(0, row.find(',')), std::to_string(elapsed));
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 1 + 2 * 53) << row;
        rowStart = rowEnd + 1;
    }
}

}  // namespace
