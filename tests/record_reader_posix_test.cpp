#include "monitor/record_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/fixtures/hostile_disk.h"

namespace {

using monitor::ReadRecord;

const std::string kWorkedHeader =
    "时间,a.exe(内存使用),a.exe(线程计数),b.exe(内存使用),b.exe(线程计数),\r";

// Files that are no record to read are refused without being read: a pipe with no writer would
// wait for ever, a device never ends.
TEST(ReadRecordFile, APipeIsRefusedWithoutWaitingForAWriter) {
    hostile::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string fifo = folder / "pipe.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer that closes at once: a reader that opened the pipe reads it empty instead.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) ::close(fd);
    });
    const ReadRecord r = monitor::readRecordFile(fifo, "UTF-8");
    // Releases the writer when the reader never opened the pipe.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (release >= 0) ::close(release);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("不是普通文件"), std::string::npos) << r.error;
}

TEST(ReadRecordFile, ADeviceIsRefused) {
    for (const char* device : {"/dev/zero", "/dev/null"}) {
        const ReadRecord r = monitor::readRecordFile(device, "UTF-8");
        EXPECT_FALSE(r.ok) << device;
        EXPECT_NE(r.error.find("不是普通文件"), std::string::npos) << device << ": " << r.error;
    }
}

// As a user who may not read it: the test runs as root, who reads everything, so the read runs
// in a child that has become nobody.
TEST(ReadRecordFile, AFileTheUserMayNotReadSaysSo) {
    hostile::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder / "r.csv";
    ASSERT_TRUE(hostile::writeFile(path, kWorkedHeader));
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    }
    const int status = hostile::runAsNobody([&] {
        const ReadRecord r = monitor::readRecordFile(path, "UTF-8");
        if (r.ok) return 1;
        return r.error == "没有访问权限" ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "1: read anyway, 2: another reason, 99: could not become nobody";
}

}  // namespace
