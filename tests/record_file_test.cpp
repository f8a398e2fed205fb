/*
 * Saves records with writeRecordFile onto ordinary files, links, pipes, a device and nearly full
 * disks, and checks the returned result as well as what is left in the folder. For ordinary files
 * the rule is that the whole record arrives, or the save fails with a reason and the old bytes
 * stay. Two ways of writing are told apart: a new file takes the old one's place and has another
 * inode, or the old file is written in place and keeps its inode and its other names. Saves that
 * need another user or a sudden death run in child processes, which answer through their exit
 * status.
 */
#include "monitor/record_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "fixtures/hostile_disk.h"

namespace {

using hostile::namesIn;
using hostile::readAll;
using hostile::writeFile;
using monitor::writeRecordFile;

const std::string kOld = "old,\r1,\r";

// lstat does not follow a symbolic link, so a link is reported as itself. When the call fails, the
// result stays all zero and matches no file type.
struct stat statOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Builds "0,\r1,\r2,\r…" and cuts it to the exact size: 5 bytes give "0,\r1,". As the numbers
// differ, a lost, repeated or swapped stretch shows in a comparison, which a single repeated
// letter would hide.
std::string record(std::size_t size) {
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t i = 0; bytes.size() < size; ++i) bytes += std::to_string(i) + ",\r";
    bytes.resize(size);
    return bytes;
}

TEST(RecordFileTest, ReplacesAnExistingFileEntirelyAndLeavesNothingBeside) {
    hostile::TempFolder dir;
    const std::string path = dir / "r.csv";
    // The old file is far longer than the nine new bytes, so any old tail left behind makes the
    // comparison fail.
    ASSERT_TRUE(writeFile(path, std::string(10000, 'x')));
    // These bytes are not valid UTF-8 and must reach the file unchanged.
    const std::string bytes("\xca\xb1\xbc\xe4,\r5,\r", 9);
    monitor::SaveResult r = writeRecordFile(path, bytes);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(readAll(path), bytes);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"r.csv"});
}

TEST(RecordFileTest, KeepsTheModeOwnerAndGroupOfTheFileItReplaces) {
    hostile::TempFolder dir;
    const std::string path = dir / "r.csv";
    ASSERT_TRUE(writeFile(path, kOld));
    // 0604 differs from the 0644 a new file gets under the common umask 022, so finding it
    // afterwards shows that the mode was carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    const bool root = ::geteuid() == 0;
    // Giving a file away needs root, so owner and group are checked only then.
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), hostile::kNobody, hostile::kNobody), 0);
    }
    const ino_t before = statOf(path).st_ino;

    ASSERT_TRUE(writeRecordFile(path, "new,\r").ok);
    struct stat after = statOf(path);
    EXPECT_NE(after.st_ino, before) << "the file was not replaced by a new one";
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    if (root) {
        EXPECT_EQ(after.st_uid, hostile::kNobody);
        EXPECT_EQ(after.st_gid, hostile::kNobody);
    }
}

TEST(RecordFileTest, ANewFileTakesTheModeTheUmaskAllows) {
    hostile::TempFolder dir;
    // 0666 without the bits of 027 leaves 0640. The umask belongs to the whole process, so it is
    // put back before the first assertion, which could otherwise leave it changed for later tests.
    const mode_t old = ::umask(027);
    monitor::SaveResult r = writeRecordFile(dir / "new.csv", "a,\r");
    ::umask(old);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(statOf(dir / "new.csv").st_mode & 07777, 0640u);
}

TEST(RecordFileTest, RefusalsGiveTheReasonInChinese) {
    hostile::TempFolder dir;
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    EXPECT_EQ(writeRecordFile(dir / "none/r.csv", "a,\r").error, "文件夹不存在");
    EXPECT_EQ(writeRecordFile(dir / "folder", "a,\r").error, "这是一个文件夹，不是文件");
    EXPECT_EQ(writeRecordFile("", "a,\r").error, "文件夹不存在");
    // An ordinary file in the middle of a path is a different failure from a missing folder and
    // has its own text.
    ASSERT_TRUE(writeFile(dir / "plain", "x"));
    EXPECT_EQ(writeRecordFile(dir / "plain/r.csv", "a,\r").error, "路径中有一部分不是文件夹");
}

TEST(RecordFileTest, ASymbolicLinkKeepsPointingAtTheFileThatTakesTheRecord) {
    hostile::TempFolder dir;
    ASSERT_TRUE(writeFile(dir / "real.csv", kOld));
    ASSERT_EQ(::symlink((dir / "real.csv").c_str(), (dir / "link.csv").c_str()), 0);
    ASSERT_TRUE(writeRecordFile(dir / "link.csv", "new,\r").ok);
    // Had the new file been put in the link's place, this would be a regular file and real.csv
    // would still hold the old record.
    EXPECT_TRUE(S_ISLNK(statOf(dir / "link.csv").st_mode));
    EXPECT_EQ(readAll(dir / "real.csv"), "new,\r");
}

TEST(RecordFileTest, EveryHardLinkGetsTheNewRecord) {
    hostile::TempFolder dir;
    ASSERT_TRUE(writeFile(dir / "a.csv", std::string(9000, 'o')));
    // Both names share one inode. A new file put in place of a.csv would leave b.csv with the 9000
    // old bytes, so the save has to write into the existing inode and also shorten it.
    ASSERT_EQ(::link((dir / "a.csv").c_str(), (dir / "b.csv").c_str()), 0);
    const ino_t inode = statOf(dir / "a.csv").st_ino;
    ASSERT_TRUE(writeRecordFile(dir / "a.csv", "new,\r").ok);
    EXPECT_EQ(readAll(dir / "a.csv"), "new,\r");
    EXPECT_EQ(readAll(dir / "b.csv"), "new,\r");
    EXPECT_EQ(statOf(dir / "a.csv").st_ino, inode);
}

TEST(RecordFileTest, APipeIsWrittenThroughAndStaysAPipe) {
    hostile::TempFolder dir;
    const std::string fifo = dir / "pipe.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Nobody reading: refused at once, rather than holding the window until someone does.
    monitor::SaveResult alone = writeRecordFile(fifo, "a,\r");
    EXPECT_FALSE(alone.ok);
    EXPECT_EQ(alone.error, "没有程序在读取这个管道或设备");

    const std::string bytes = record(200000);  // more than a pipe holds at once
    std::string received;
    // Opening a pipe for reading normally waits for a writer, and there is none yet. The flag
    // avoids that wait and is cleared afterwards, so that the reads themselves do wait for data.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETFL, 0);
    // A read from a pipe that no one holds open for writing ends at once: the test holds it
    // open until the save is done, so the reader waits for the save's bytes instead.
    int held = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    // The reading needs its own thread: once the pipe is full, the save blocks until someone takes
    // bytes out.
    std::thread drain([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0) received.append(buffer, n);
    });
    monitor::SaveResult r = writeRecordFile(fifo, bytes);
    ::close(held);
    // `held` has to be closed before this: while a writing end is open, an empty pipe makes read
    // wait instead of returning 0, and the thread would never finish.
    drain.join();
    ::close(reader);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(received, bytes);
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
}

TEST(RecordFileTest, APipeWhoseReaderLeavesIsAFailureNotTheEndOfTheProgram) {
    hostile::TempFolder dir;
    const std::string fifo = dir / "pipe.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // One MiB is more than a pipe holds by default and nobody reads, so the save is still waiting
    // in the middle of the record when the reader closes.
    const std::string bytes = record(1 << 20);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::thread leave([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(reader);
    });
    monitor::SaveResult r = writeRecordFile(fifo, bytes);
    leave.join();
    // Writing to a pipe without readers raises SIGPIPE, which ends a process by default. Reaching
    // this line already shows that the save kept the signal from doing so.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "读取方已关闭管道");
}

TEST(RecordFileTest, ACharacterDeviceIsWrittenThroughAndStaysADevice) {
    hostile::TempFolder dir;
    const std::string device = dir / "null.csv";
    // Making a device node needs privileges, so the test is skipped where that is refused.
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    monitor::SaveResult r = writeRecordFile(device, record(50000));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(S_ISCHR(statOf(device).st_mode));
}

// A folder the user may not write to, holding a file the user may: the file takes the record.
TEST(RecordFileTest, AClosedFolderKeepsItsFileWhenItCannotBeWrittenAndReplacesItWhenItCan) {
    hostile::TempFolder dir;
    // The other user has to be able to pass through the outer folder to reach the one inside.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string locked = dir / "locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    const std::string path = locked + "/r.csv";
    ASSERT_TRUE(writeFile(path, kOld));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);

    // Saves as the other user in a child process. The status is 0 for the expected outcome, 1 for
    // a save that should have been refused, and 2 for a failure with another reason than the
    // expected one.
    auto save = [&](const std::string& bytes, const std::string& expectedError) {
        return hostile::runAsNobody([&] {
            monitor::SaveResult r = writeRecordFile(path, bytes);
            if (r.ok) return expectedError.empty() ? 0 : 1;
            return r.error == expectedError ? 0 : 2;
        });
    };
    EXPECT_EQ(save("new,\r", "没有访问权限"), 0);
    EXPECT_EQ(readAll(path), kOld);

    // The folder still takes no new file, so the record can get in only through the existing one,
    // which anybody may now write.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    EXPECT_EQ(save("replaced,\r", ""), 0);
    EXPECT_EQ(readAll(path), "replaced,\r");
    EXPECT_EQ(namesIn(locked), std::vector<std::string>{"r.csv"});

    // A file the user may write but not read is written in place all the same.
    ASSERT_EQ(::chmod(path.c_str(), 0222), 0);
    EXPECT_EQ(save("written,\r", ""), 0);
    // Reading is allowed again so that the check below also works when the test does not run as
    // root.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(readAll(path), "written,\r");
}

// A folder the user may write to but not read: the new name is made durable through the file
// system instead of the folder, and the save is whole.
TEST(RecordFileTest, AFolderThatCannotBeReadIsStillSavedInto) {
    hostile::TempFolder dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
    const std::string blind = dir / "blind";
    ASSERT_EQ(::mkdir(blind.c_str(), 0700), 0);
    ASSERT_EQ(::chown(blind.c_str(), hostile::kNobody, hostile::kNobody), 0);
    // Write and search without read: names can be made in the folder, but the folder itself cannot
    // be opened for reading, as syncing it would need.
    ASSERT_EQ(::chmod(blind.c_str(), 0300), 0);
    const std::string path = blind + "/r.csv";
    const int status = hostile::runAsNobody([&] {
        monitor::SaveResult r = writeRecordFile(path, "saved,\r");
        return r.ok ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // The test runs as root here, so the folder's mode does not stop it from reading the file.
    EXPECT_EQ(readAll(path), "saved,\r");
}

struct FullDiskCase {
    std::size_t freeKiB;
    std::size_t recordBytes;
};

class FullDiskTest : public testing::TestWithParam<FullDiskCase> {
  protected:
    // A skip here also skips the test body. The old file is written before the disk is filled, so
    // the free space set afterwards does not include the page it takes up.
    void SetUp() override {
        if (!disk_.mounted()) GTEST_SKIP() << disk_.error();
        ASSERT_TRUE(writeFile(disk_ / "r.csv", kOld));
        ASSERT_TRUE(disk_.leaveFree(GetParam().freeKiB * 1024));
    }
    hostile::SmallTmpfs disk_;
};

// Whatever the size, the record is saved whole or refused with the old file as it was; a save
// is never reported done while the file is cut short.
TEST_P(FullDiskTest, SavesTheWholeRecordOrRefusesAndKeepsTheOldFile) {
    const std::string path = disk_ / "r.csv";
    const std::string bytes = record(GetParam().recordBytes);
    // The new file lies beside the old one until it is complete, so the record must fit into the
    // free space alone: with 8 KiB free, 8192 bytes fit and 8193 need a third page.
    const bool fits = GetParam().recordBytes <= GetParam().freeKiB * 1024;
    monitor::SaveResult r = writeRecordFile(path, bytes);
    if (fits) {
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(readAll(path), bytes);
    } else {
        ASSERT_FALSE(r.ok) << "reported saved; the file holds " << readAll(path).size() << " of "
                           << bytes.size() << " bytes";
        EXPECT_EQ(r.error, "磁盘空间不足");
        EXPECT_EQ(readAll(path), kOld);
    }
    // `.filler` is what takes up the rest of the disk. No temporary file may remain, whether the
    // save succeeded or was refused.
    EXPECT_EQ(namesIn(disk_.path()), (std::vector<std::string>{".filler", "r.csv"}));
}

// The same, for a file written in place: one with a second hard link, and one in a folder the
// user may not write to.
TEST_P(FullDiskTest, WritesInPlaceOnlyOnceTheSpaceIsReserved) {
    const std::string path = disk_ / "r.csv";
    // The second name forces the save to write in place, as in the hard link test above.
    ASSERT_EQ(::link(path.c_str(), (disk_ / "twin.csv").c_str()), 0);
    const std::string bytes = record(GetParam().recordBytes);
    // The file's own page is reused in place.
    const bool fits = GetParam().recordBytes <= GetParam().freeKiB * 1024 + 4096;
    // With 8 KiB free the limit is now 12288 bytes, so a record of 8193 is saved here although the
    // test above expects it to be refused. With 4 KiB free, 60000 bytes are too many both ways.
    monitor::SaveResult r = writeRecordFile(path, bytes);
    EXPECT_EQ(r.ok, fits) << r.error;
    // A refused save must leave the old record under both names, so a lack of space has to be
    // found before the first old byte is overwritten.
    EXPECT_EQ(readAll(disk_ / "twin.csv"), fits ? bytes : kOld);
    EXPECT_EQ(readAll(path), fits ? bytes : kOld);
}

TEST_P(FullDiskTest, AClosedFolderOnAFullDiskKeepsTheOldFile) {
    ASSERT_EQ(::mkdir((disk_ / "locked").c_str(), 0755), 0);
    const std::string path = disk_ / "locked/r.csv";
    ASSERT_EQ(::rename((disk_ / "r.csv").c_str(), path.c_str()), 0);
    // The other user may write the file but add nothing to the folder, which leaves writing in
    // place as the only way and gives the same limit as with the hard link.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod((disk_ / "locked").c_str(), 0555), 0);
    const std::string bytes = record(GetParam().recordBytes);
    const bool fits = GetParam().recordBytes <= GetParam().freeKiB * 1024 + 4096;
    int status = hostile::runAsNobody([&] {
        monitor::SaveResult r = writeRecordFile(path, bytes);
        // Status 1 means the save succeeded or failed against the reckoning, 2 that it failed as
        // expected but for another reason.
        if (r.ok != fits) return 1;
        return r.ok || r.error == "磁盘空间不足" ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readAll(path), fits ? bytes : kOld);
}

// The sizes lie on and next to the limits: 8192 and 8193 with 8 KiB free for a new file, 16384
// with 12 KiB free for one written in place. An empty record has to be saved even with nothing
// free.
INSTANTIATE_TEST_SUITE_P(SizesAroundTheFreeSpace, FullDiskTest,
                         testing::Values(FullDiskCase{8, 4096}, FullDiskCase{8, 8192},
                                         FullDiskCase{8, 8193}, FullDiskCase{8, 12000},
                                         FullDiskCase{16, 16383}, FullDiskCase{16, 16384},
                                         FullDiskCase{16, 16385}, FullDiskCase{12, 16384},
                                         FullDiskCase{0, 1}, FullDiskCase{0, 0},
                                         FullDiskCase{4, 60000}),
                         [](const testing::TestParamInfo<FullDiskCase>& info) {
                             // Gives names such as Free8KiB_Record8193Bytes, made of the letters,
                             // digits and underscores GoogleTest accepts.
                             return "Free" + std::to_string(info.param.freeKiB) + "KiB_Record" +
                                    std::to_string(info.param.recordBytes) + "Bytes";
                         });

// A save killed at any moment leaves the file with either its old record or the new one.
TEST(RecordFileTest, ASaveKilledAtAnyMomentLeavesTheOldRecordOrTheNewOne) {
    hostile::TempFolder dir;
    const std::string path = dir / "r.csv";
    constexpr std::size_t kSize = 4 << 20;
    ASSERT_TRUE(writeFile(path, std::string(kSize, 'a')));
    // The fixed seed repeats the same delays in each run, though where the child stands when it is
    // killed still varies.
    std::mt19937 random(12345);
    char previous = 'a';
    for (int round = 1; round <= 12; ++round) {
        // Each round writes its own letter, from 'b' to 'm', so the content alone tells which save
        // it came from.
        const char next = static_cast<char>('a' + round);
        pid_t child = ::fork();
        // The child leaves with _exit, so it runs neither the destructor of `dir`, which belongs
        // to the parent, nor the rest of the tests.
        if (child == 0) {
            const std::string bytes(kSize, next);
            ::_exit(writeRecordFile(path, bytes).ok ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        // The child is waited for before the file is read, so nothing can change it during the
        // check.
        int status = 0;
        ::waitpid(child, &status, 0);

        const std::string content = readAll(path);
        ASSERT_EQ(content.size(), kSize) << "round " << round;
        // The file is whole when one letter fills it; a second letter would mean that two records
        // were mixed.
        const bool whole = content.find_first_not_of(content[0]) == std::string::npos;
        ASSERT_TRUE(whole && (content[0] == previous || content[0] == next))
            << "round " << round << ": a mixed or foreign file";
        // A killed save may have left the older letter, so the next round compares with what was
        // found and not with what was meant to be written.
        previous = content[0];
    }
}

// A record handed in pieces is written whole; a piece that cannot be read fails the save and
// leaves the old file as it was.
TEST(RecordFileTest, ARecordInPiecesIsWrittenWholeOrNotAtAll) {
    hostile::TempFolder dir;
    const std::string path = dir / "r.csv";
    ASSERT_TRUE(writeFile(path, kOld));
    const std::vector<std::string> pieces = {"时间,a(内存使用),\r", "5,300,\r", "10,301,\r"};
    const std::uint64_t size = pieces[0].size() + pieces[1].size() + pieces[2].size();
    // Makes a record that states its full size and hands its pieces to the sink in turn, stopping
    // at the first error. `failAt` is captured by value because the inner function runs after this
    // one has returned.
    const auto bytesFailingAt = [&](std::size_t failAt) {
        return monitor::RecordBytes{
            size, [&pieces, failAt](const std::function<int(std::string_view)>& sink) {
                for (std::size_t i = 0; i < pieces.size(); ++i) {
                    if (i == failAt) return EIO;
                    if (int error = sink(pieces[i])) return error;
                }
                return 0;
            }};
    };
    // Piece 0 has been handed over when piece 1 fails, so the save must drop bytes it has already
    // taken.
    monitor::SaveResult failed = writeRecordFile(path, bytesFailingAt(1));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(readAll(path), kOld);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"r.csv"});
    // An index past the last piece is never reached, so the same function now delivers the whole
    // record.
    monitor::SaveResult saved = writeRecordFile(path, bytesFailingAt(pieces.size()));
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(readAll(path), pieces[0] + pieces[1] + pieces[2]);
}

// A save that may not take another file's place refuses any name that is taken, a dangling
// link included, and makes the file where the name is free.
TEST(RecordFileTest, WithoutOverwritingATakenNameIsRefused) {
    hostile::TempFolder dir;
    ASSERT_TRUE(writeFile(dir / "taken.csv", kOld));
    // The link leads to a file that does not exist. A check that follows links would take the name
    // for free.
    ASSERT_EQ(::symlink((dir / "nowhere.csv").c_str(), (dir / "dangling.csv").c_str()), 0);
    for (const char* name : {"taken.csv", "dangling.csv"}) {
        monitor::SaveResult r = writeRecordFile(dir / name, monitor::RecordBytes::of("new,\r"),
                                                monitor::Overwrite::Never);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_NE(r.error.find("已存在"), std::string::npos) << name << ": " << r.error;
    }
    EXPECT_EQ(readAll(dir / "taken.csv"), kOld);
    // Nothing may have been created through the link either.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.csv"));
    monitor::SaveResult made = writeRecordFile(dir / "free.csv", monitor::RecordBytes::of("new,\r"),
                                               monitor::Overwrite::Never);
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_EQ(readAll(dir / "free.csv"), "new,\r");
}

// Sets both times back without following links. The assertion leaves only this helper, so the
// calling test goes on and reports the failure.
void ageFile(const std::string& path, int seconds) {
    const timespec when[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : namesIn(folder))
        if (name.find(".tvsave-") != std::string::npos) found.push_back(name);
    return found;
}

// A save killed midway leaves its temporary file; the next save beside it removes it, and only
// what it can tell is such a file: of its naming and its user, unlocked and not new.
TEST(RecordFileTest, TheNextSaveRemovesWhatAKilledSaveLeft) {
    hostile::TempFolder dir;
    const std::string path = dir / "r.csv";
    ASSERT_TRUE(writeFile(path, kOld));
    std::string left;
    // The kill can come too late, after the save is finished, so up to 20 attempts are made to
    // catch one midway.
    for (int round = 0; round < 20 && left.empty(); ++round) {
        pid_t child = ::fork();
        // 64 MiB keep the save busy long enough for its temporary file to be seen.
        if (child == 0) ::_exit(writeRecordFile(path, std::string(64 << 20, 'n')).ok ? 0 : 1);
        // Waits until a temporary file appears or the child has ended by itself, so a quick save
        // cannot hold up the loop.
        while (temporariesIn(dir.path()).empty() && ::waitpid(child, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The folder is read again after the kill, since the save may have finished between the
        // sighting and the signal.
        if (!temporariesIn(dir.path()).empty()) left = temporariesIn(dir.path()).front();
        ASSERT_TRUE(writeFile(path, kOld));
    }
    ASSERT_FALSE(left.empty()) << "no save was caught midway";
    // The lock of the killed save went with its process; an hour of age makes the file old enough
    // to be removed.
    ageFile(dir / left, 3600);

    // Beside it: one just made (a save that has yet to lock it), one a live save holds, and
    // files of other making.
    ASSERT_TRUE(writeFile(dir / ".r.csv.tvsave-fresh1", "x"));
    ASSERT_TRUE(writeFile(dir / ".r.csv.tvsave-held01", "x"));
    ASSERT_TRUE(writeFile(dir / ".r.csv.Ab12Cd", "x"));
    ASSERT_TRUE(writeFile(dir / "r.csv.tvsave-nodot1", "x"));
    // These three are aged too, so that being new is not what spares them. The fresh one keeps its
    // present time, which is its one protection.
    for (const char* name : {".r.csv.tvsave-held01", ".r.csv.Ab12Cd", "r.csv.tvsave-nodot1"})
        ageFile(dir / name, 3600);
    int locked[2];
    ASSERT_EQ(::pipe(locked), 0);
    // The lock needs a living process of its own: the child takes it and then sleeps until it is
    // killed after the save.
    pid_t holder = ::fork();
    if (holder == 0) {
        int fd = ::open((dir / ".r.csv.tvsave-held01").c_str(), O_RDONLY);
        char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)::write(locked[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // The read waits for the child's answer, so the save starts only once the lock is known to be
    // held.
    ASSERT_EQ(::read(locked[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    monitor::SaveResult r = writeRecordFile(path, "new,\r");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(locked[0]);
    ::close(locked[1]);
    ASSERT_TRUE(r.ok) << r.error;
    // `left` is the one name missing: it fits the naming, is old and is not locked. The other four
    // beside r.csv each lack one of these.
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{".r.csv.Ab12Cd", ".r.csv.tvsave-fresh1",
                                        ".r.csv.tvsave-held01", "r.csv", "r.csv.tvsave-nodot1"}));
}

}  // namespace
