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
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/journal.h"
#include "monitor/journal_file.h"
#include "monitor/recording_session.h"
#include "tests/fixtures/hostile_disk.h"
#include "tests/fixtures/journal_session.h"

namespace {

using hostile::readAll;
using monitor::JournalHeader;
using monitor::RecordingSession;
using monitor::RecoveryChoice;
using monitor::RecoveryOffer;
using monitor::RecoveryOutcome;
using testing_support::header;
using testing_support::request;
using testing_support::SessionTest;

// Linux lets anyone who may read a live journal read it; Windows locks it to its program
// (windows/journal_file_test.cpp), so what a live journal holds is read here.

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
        // Beside the record's bytes, only the line that names the first row's instances.
        std::string bytes = file.substr(file.find('\n') + 1);
        if (tick > 0) {
            const std::string layout = "#=100:5000;101:5001,102:5002\n";
            ASSERT_NE(bytes.find("\r" + layout), std::string::npos) << "tick " << tick;
            bytes.erase(bytes.find(layout), layout.size());
        }
        EXPECT_EQ(bytes, session.recording().record().text());
        EXPECT_EQ(content->rows, static_cast<std::size_t>(tick));
        EXPECT_EQ(content->header.recordPath, dir / "r.csv");
    }
    EXPECT_EQ(session.recording().record().text(),
              "时间,a.exe(内存使用),a.exe(线程计数),b.exe(内存使用),b.exe(线程计数),\r"
              "5,300,7,20,3,45,5,\r10,300,7,20,3,45,5,\r15,300,7,20,3,45,5,\r"
              "20,300,7,20,3,45,5,\r");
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

// The offset a journal's start time carries is worked out by hand; it is the one the C
// library's %z gives, west and east, on the half and quarter hour, in summer time and before 1970.
TEST(JournalStartTime, TheOffsetIsTheZonesInEveryZone) {
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> tz = saved ? std::optional<std::string>(saved) : std::nullopt;
    const std::time_t moments[] = {-86400 * 400, 0, 1751000000, 1766618532, 1782000000};
    for (const char* zone :
         {"America/St_Johns", "Asia/Kolkata", "Australia/Lord_Howe", "Pacific/Chatham",
          "America/New_York", "Pacific/Kiritimati", "Etc/GMT+12", "Europe/Dublin", "UTC"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        for (const std::time_t when : moments) {
            char expected[40];
            std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S%z", std::localtime(&when));
            EXPECT_EQ(monitor::iso8601At(when), expected) << zone << " " << when;
            // The table's clock time: the same with the offset's colon, and read back exact.
            std::string extended = expected;
            extended.insert(extended.size() - 2, ":");
            EXPECT_EQ(monitor::clockTimeAt(when), extended) << zone << " " << when;
            EXPECT_EQ(monitor::epochOfIso8601(extended), std::int64_t(when)) << extended;
            EXPECT_EQ(monitor::epochOfIso8601(expected), std::int64_t(when)) << expected;
        }
    }
    if (tz) {
        ::setenv("TZ", tz->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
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
