#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "monitor/record_file.h"
#include "monitor/record_table.h"
#include "monitor/recording_session.h"
#include "tests/fixtures/files.h"
#include "tests/fixtures/journal_session.h"
#include "tests/fixtures/temp_folder.h"

namespace {

using monitor::TableSave;
using testing_support::readAll;
using testing_support::writeFile;

const std::string kTableStart = "\xEF\xBB\xBF经过秒数,时刻\r\n";

TableSave saveTableBeside(const std::string& record) {
    const std::vector<std::string> pieces{kTableStart};
    return monitor::saveTable(record, {true, {}}, monitor::TableRecording{},
                              monitor::Overwrite::Allowed, {}, &pieces, {});
}

// A link planted at the table's name, to a file of someone else's or to nowhere, is neither
// followed nor replaced; a second link of another file is not written through either. The table
// goes beside them.
TEST(TablePlacePosix, ALinkAtTheTablesNameIsNeitherFollowedNorReplaced) {
    for (const std::string kind : {"symlink", "dangling", "hard link"}) {
        testing_support::TempFolder dir;
        ASSERT_TRUE(dir.ok());
        const std::string secret = dir / "secret";
        ASSERT_TRUE(writeFile(secret, "root's own\n"));
        ::chmod(secret.c_str(), 0600);
        const std::string name = dir / "run.instances.csv";
        int planted = 0;
        if (kind == "symlink") planted = ::symlink(secret.c_str(), name.c_str());
        if (kind == "dangling") planted = ::symlink((dir / "none").c_str(), name.c_str());
        if (kind == "hard link") planted = ::link(secret.c_str(), name.c_str());
        ASSERT_EQ(planted, 0) << kind;
        const TableSave table = saveTableBeside(dir / "run.csv");
        ASSERT_EQ(table.kind, TableSave::Kind::Written) << kind << ": " << table.error;
        EXPECT_EQ(table.path, dir / "run.instances-2.csv") << kind;
        EXPECT_EQ(readAll(secret), "root's own\n") << kind;
        EXPECT_FALSE(std::filesystem::exists(dir / "none")) << kind;
        struct stat st {};
        ASSERT_EQ(::lstat(name.c_str(), &st), 0) << kind;
        EXPECT_EQ(S_ISLNK(st.st_mode), kind != "hard link") << kind;
    }
}

// A folder whose entries another user may rename takes no table: its owner is another, or it
// may be written by others without the sticky bit. The record is the caller's to save there.
TEST(TablePlacePosix, AFolderOthersMayChangeTakesNoTable) {
    struct Folder {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool takes;
    };
    const bool root = ::geteuid() == 0;
    const std::vector<Folder> folders = {
        {"own", 0755, ::geteuid(), true},
        {"writable by all", 0777, ::geteuid(), false},
        {"writable by its group", 0775, ::geteuid(), false},
        {"sticky, as tmp is", 01777, ::geteuid(), true},
        {"another user's", 0777, 65534, false},
    };
    testing_support::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    for (const Folder& f : folders) {
        if (f.owner != ::geteuid() && !root) continue;  // only root can give a folder away
        const std::string folder = dir / f.name;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        if (f.owner != ::geteuid()) {
            ASSERT_EQ(::chown(folder.c_str(), f.owner, f.owner), 0);
        }
        ASSERT_EQ(::chmod(folder.c_str(), f.mode), 0);
        const TableSave table = saveTableBeside(folder + "/r.csv");
        EXPECT_EQ(table.kind == TableSave::Kind::Written, f.takes) << f.name << ": " << table.error;
        EXPECT_EQ(std::filesystem::exists(folder + "/r.instances.csv"), f.takes) << f.name;
        if (!f.takes) {
            EXPECT_NE(table.error.find("其他用户可以改动这个文件夹"), std::string::npos) << f.name;
        }
    }
}

// A record file no one may write (mode 0444) is the user's "leave this alone", for root too:
// a save is refused with the reason and the file stays as it was.
TEST(RecordFilePosix, AReadOnlyRecordIsNotReplaced) {
    testing_support::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "kept.csv";
    ASSERT_TRUE(writeFile(path, "时间,a(内存使用),\r5,1,\r"));
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const monitor::SaveResult saved = monitor::writeRecordFile(path, "new\r");
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.error.find("只读"), std::string::npos) << saved.error;
    EXPECT_EQ(readAll(path), "时间,a(内存使用),\r5,1,\r");
}

class TableJournalTest : public testing_support::SessionTest {};

// A save killed once its record is in place and while its table is written leaves the journal,
// which brings back both: the table is never lost for good.
TEST_F(TableJournalTest, ASaveKilledWhileItsTableIsWrittenKeepsTheJournal) {
    for (int i = 0; i < 200; ++i) query.add("a.exe", 1000 + i, 3);
    const std::string record = dir / "r.csv";
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    pid_t child = ::fork();
    if (child == 0) {
        monitor::RecordingSession session(folder());
        session.start(testing_support::request(), "UTF-8", record);
        for (int row = 0; row < 400; ++row) session.tick(monitor::IntervalUnit::Seconds, query);
        session.stop();
        ::_exit(session.save(record).ok ? 0 : 1);
    }
    // Killed the moment the table's new file appears beside the record.
    alignas(inotify_event) char events[4096];
    bool seen = false;
    while (!seen) {
        const ssize_t got = ::read(watch, events, sizeof events);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len && std::string(event->name).starts_with(".r.instances.csv.")) seen = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(watch);
    ASSERT_TRUE(seen) << "the save wrote no table";
    ASSERT_TRUE(std::filesystem::exists(record));
    const bool tableWhole = std::filesystem::exists(dir / "r.instances.csv");
    EXPECT_TRUE(tableWhole || !journals().empty())
        << "the record is saved, its table is not, and the journal that would bring it back is gone";
}

// Two recordings to one file: the one saved later never replaces the record saved after its own
// Start, nor that record's table; it goes beside them under its start time and says so.
TEST_F(TableJournalTest, ARecordWrittenAfterStartIsNotReplaced) {
    const std::string record = dir / "two.csv";
    monitor::RecordingSession first(folder());
    monitor::RecordingSession second(folder());
    first.start(testing_support::request(), "UTF-8", record);
    second.start(testing_support::request(), "UTF-8", record);
    for (int row = 0; row < 3; ++row) first.tick(monitor::IntervalUnit::Seconds, query);
    for (int row = 0; row < 6; ++row) second.tick(monitor::IntervalUnit::Seconds, query);
    second.stop();
    const monitor::RecordSave later = second.save(record);
    ASSERT_TRUE(later.ok) << later.error;
    EXPECT_EQ(later.path, record);
    EXPECT_EQ(monitor::recordPlaceNote(later, [](std::string_view s) { return std::string(s); }),
              "");
    const std::string six = readAll(record);
    const std::string sixTable = readAll(dir / "two.instances.csv");
    first.stop();
    const monitor::RecordSave earlier = first.save(record);
    ASSERT_TRUE(earlier.ok) << earlier.error;
    EXPECT_EQ(readAll(record), six) << "the later save replaced the record saved after its Start";
    EXPECT_EQ(readAll(dir / "two.instances.csv"), sixTable);
    EXPECT_NE(earlier.path, record);
    EXPECT_EQ(earlier.changedSinceStart, record);
    EXPECT_EQ(readAll(earlier.path), first.recording().record().text());
    EXPECT_EQ(earlier.table.kind, TableSave::Kind::Written) << earlier.table.error;
    const std::string note =
        monitor::recordPlaceNote(earlier, [](std::string_view s) { return std::string(s); });
    EXPECT_NE(note.find("“" + earlier.path + "”"), std::string::npos) << note;
}

}  // namespace
