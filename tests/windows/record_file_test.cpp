// The record file's writer on Windows: the replace, the errors, links and devices.

#include "monitor/record_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/windows/wide_text.h"
#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps carriage returns and non-ASCII bytes as they are on disk. A file that cannot
// be opened reads as an empty string, so a comparison with expected content fails rather than
// passes.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Paths go to the writer as UTF-8, converted from the wide form. `path.string()` would go through
// the ANSI code page, which cannot hold every name.
std::string utf8(const fs::path& path) {
    return app::wide::toUtf8(path.wstring());
}

// The files in the folder: a temporary file left behind would show here.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RecordFileWindowsTest, ReplacesAnExistingFileWholeAndLeavesNothingBeside) {
    testing_support::TempFolder folder;
    // The old file is far longer than the 11 bytes saved over it: a write that did not truncate
    // would leave 99,989 old bytes at the end.
    const fs::path file = folder.write("record.csv", std::string(100000, 'o'));
    const std::wstring wide = file.wstring();
    // Attributes stay with the file, as the mode does on Linux.
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN));

    // Bytes above 0x7F and bare carriage returns must reach the disk untouched; a character or
    // newline conversion would show in the comparison.
    const std::string record = "\xca\xb1\xbc\xe4,\r1,2,\r";
    const monitor::SaveResult saved = monitor::writeRecordFile(utf8(file), record);
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(readAll(file), record) << "shorter than before, and nothing of the old content";
    EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"record.csv"});
    // The hidden flag is the one that tells: Windows sets the archive flag on new files by itself.
    EXPECT_TRUE(GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

// A read-only file (attrib +r) is the user's "leave this alone": the save is refused with the
// reason, and the file and its attribute stay.
TEST(RecordFileWindowsTest, AReadOnlyFileIsNotReplaced) {
    testing_support::TempFolder folder;
    const fs::path file = folder.write("kept.csv", "old");
    const std::wstring wide = file.wstring();
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
    const monitor::SaveResult saved = monitor::writeRecordFile(utf8(file), "new");
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.error.find("只读"), std::string::npos) << saved.error;
    EXPECT_EQ(readAll(file), "old");
    EXPECT_TRUE(GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_READONLY);
    // Windows does not delete a read-only file through a plain DeleteFileW, so the flag is cleared
    // before `folder` goes out of scope, and only after the check above has seen it.
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(RecordFileWindowsTest, WritesANewFileUnderANonAsciiName) {
    testing_support::TempFolder folder;
    const fs::path file = folder.path() / L"\u8bb0\u5f55-\u00e9.csv";
    const std::string record(300000, '7');
    const monitor::SaveResult saved = monitor::writeRecordFile(utf8(file), record);
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(readAll(file), record);
    EXPECT_EQ(fs::directory_iterator(folder.path())->path(), file) << "nothing else was left";
}

TEST(RecordFileWindowsTest, AFailedSaveLeavesTheOldFileAsItWasAndSaysWhy) {
    testing_support::TempFolder folder;
    const fs::path file = folder.write("held.csv", "old");
    // Another program holds the file open and shares it with no writer.
    HANDLE held = CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const monitor::SaveResult saved = monitor::writeRecordFile(utf8(file), "new");
    // Until this point the handle denies others both write and delete access, which blocks writing
    // in place as well as renaming over the file. It is closed before the checks, so none of them
    // runs while the file is held.
    CloseHandle(held);
    EXPECT_FALSE(saved.ok);
    EXPECT_FALSE(saved.error.empty());
    EXPECT_EQ(readAll(file), "old");
    EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"held.csv"});
}

TEST(RecordFileWindowsTest, RefusesFoldersAndMissingFoldersInChinese) {
    testing_support::TempFolder folder;
    monitor::SaveResult saved = monitor::writeRecordFile(utf8(folder.path()), "x");
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.error, "这是一个文件夹，不是文件");

    saved = monitor::writeRecordFile(utf8(folder.path() / "missing" / "x.csv"), "x");
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.error, "文件夹不存在");

    // For an empty path only the refusal is checked, not its wording.
    saved = monitor::writeRecordFile("", "x");
    EXPECT_FALSE(saved.ok);
}

TEST(RecordFileWindowsTest, AFileWithOtherLinksIsWrittenInPlaceForEveryLink) {
    testing_support::TempFolder folder;
    const fs::path file = folder.write("a.csv", "old content");
    const fs::path link = folder.path() / "b.csv";
    // Both names now lead to one file. Renaming a new file over a.csv would split them and leave
    // b.csv with the old text, while writing in place without truncating would leave "new content"
    // in both.
    ASSERT_TRUE(CreateHardLinkW(link.wstring().c_str(), file.wstring().c_str(), nullptr));
    const monitor::SaveResult saved = monitor::writeRecordFile(utf8(file), "new");
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(readAll(file), "new");
    EXPECT_EQ(readAll(link), "new");
}

TEST(RecordFileWindowsTest, ADeviceIsWrittenThrough) {
    // NUL discards what it is given, so there is nothing to read back and only the reported result
    // is checked.
    const monitor::SaveResult saved = monitor::writeRecordFile("NUL", std::string(70000, 'x'));
    EXPECT_TRUE(saved.ok) << saved.error;
}

}  // namespace
