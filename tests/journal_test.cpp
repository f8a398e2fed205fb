#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/hostile_disk.h"
#include "monitor/journal.h"
#include "monitor/journal_file.h"
#include "monitor/recording_session.h"
#include "tests/fake_process_query.h"

namespace {

using hostile::readAll;
using monitor::JournalHeader;
using monitor::RecordingSession;
using monitor::RecoveryChoice;
using monitor::RecoveryOffer;
using testing_support::FakeQuery;

JournalHeader header(std::string path) {
    return {std::move(path), "GBK", "2026-12-22T06:55:00+0000", 5, 's', 23};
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
          "tessvane-journal 1 /a UTF%00-8 t 5s 9"}) {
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

TEST(ReadJournal, WithoutItsWholeHeaderRowOrFirstLineItIsNothing) {
    const std::string headerRow = "时间,a(内存使用),\r";
    EXPECT_FALSE(monitor::readJournal(journalFile(headerRow.substr(0, 8), headerRow.size())));
    EXPECT_FALSE(monitor::readJournal("tessvane-journal 1 /a UTF-8 t 5s 9"));
    EXPECT_FALSE(monitor::readJournal("a,b,c\r1,2,3\r"));
}

monitor::StartRequest request() {
    return {{"a.exe", "b.exe"}, {"内存使用", "线程计数"}, "5", "秒(<65)", {}};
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
            [](const RecoveryOffer&, const monitor::SaveResult&) { ADD_FAILURE(); });
        return offered;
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
            ASSERT_TRUE(session.tick("秒(<65)", query));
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
    session.tick("秒(<65)", query);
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
    ASSERT_TRUE(
        session.start({{"a.exe"}, {"线程计数"}, "5", "秒(<65)", {}}, "GB18030", dir / "r.csv")
            .started());
    session.tick("秒(<65)", query);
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
    {
        RecordingSession ended(folder());
        ASSERT_TRUE(ended.start(request(), "UTF-8", dir / "ended.csv").started());
        ended.tick("秒(<65)", query);
    }
    EXPECT_EQ(offeredPaths(), std::vector<std::string>{dir / "ended.csv"});
    running.reset();
    EXPECT_EQ(offeredPaths(), (std::vector<std::string>{dir / "running.csv", dir / "ended.csv"}));
}

TEST_F(SessionTest, RecoveryWritesTheRecordAndLeavesForeignFilesAlone) {
    {
        RecordingSession ended(folder());
        ASSERT_TRUE(ended.start(request(), "UTF-8", dir / "r.csv").started());
        ended.tick("秒(<65)", query);
        ended.tick("秒(<65)", query);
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
        [](const RecoveryOffer&, const monitor::SaveResult&) { ADD_FAILURE(); });
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].rows, 2u);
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
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(session.tick("秒(<65)", query));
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
        for (int i = 0; i < 3; ++i) session.tick("秒(<65)", query);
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
            session.tick("秒(<65)", query);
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
        EXPECT_TRUE(session.tick("秒(<65)", query));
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
    EXPECT_EQ(journals(), std::vector<std::string>{"same.journal"});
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
        ASSERT_TRUE(session.tick("秒(<65)", query));
        if (std::optional<std::string> problem = session.takeJournalProblem()) {
            ++problems;
            EXPECT_NE(problem->find("磁盘空间不足"), std::string::npos) << *problem;
        }
    }
    EXPECT_EQ(problems, 1);
    EXPECT_EQ(session.recording().record().rowCount(), 60u);
    // The journal stays this program's while it lives: no other copy is offered it.
    EXPECT_TRUE(monitor::findDeadJournals(disk / "tessvane").empty());
    auto content = monitor::readJournal(readAll(path));
    ASSERT_TRUE(content);
    EXPECT_GT(content->rows, 0u);
    EXPECT_LT(content->rows, 60u);
    const std::string& whole = session.recording().record().text();
    EXPECT_EQ(whole.substr(0, content->record.size()), content->record)
        << "the journal holds a record up to a whole row";
    EXPECT_TRUE(session.save(dir / "r.csv").ok);
    // Saved, the record needs no journal: one left would offer its shorter rows over the file.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(monitor::findDeadJournals(disk / "tessvane").empty());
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
            for (;;) session.tick("秒(<65)", query);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + 37 * round));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    std::size_t offered = 0;
    monitor::recoverJournals(
        folder(),
        [&](const RecoveryOffer& offer) {
            ++offered;
            EXPECT_GT(offer.rows, 0u);
            return RecoveryChoice::Save;
        },
        [](const RecoveryOffer&, const monitor::SaveResult& r) { ADD_FAILURE() << r.error; });
    EXPECT_EQ(offered, 5u);
    const std::string saved = readAll(dir / "r.csv");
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
