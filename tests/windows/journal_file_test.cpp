// The journal's files on Windows: the folder, the lock that tells a live journal from a dead one,
// and removal.

#include "monitor/journal_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/windows/wide_text.h"
#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Goes through the wide form because path.string() would give the ANSI code page on Windows, which
// may have no place for some characters.
std::string utf8(const fs::path& path) {
    return app::wide::toUtf8(path.wstring());
}

TEST(JournalFolderTest, IsTessvaneInTheLocalApplicationData) {
    wchar_t saved[MAX_PATH] = L"";
    // The variable belongs to the whole process, so its old value is kept for the tests that
    // follow. Zero is returned when it is not set, and the null pointer at the end then removes it
    // again.
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
    // Ends in a backslash and holds a non-ASCII character: the expected folder has a single
    // separator before its last part, and the name comes back as UTF-8.
    SetEnvironmentVariableW(L"LOCALAPPDATA", L"D:\\Users\\\u674e\\AppData\\Local\\");
    EXPECT_EQ(monitor::journalFolder(),
              app::wide::toUtf8(L"D:\\Users\\\u674e\\AppData\\Local\\tessvane"));
    SetEnvironmentVariableW(L"LOCALAPPDATA", length > 0 ? saved : nullptr);
}

TEST(JournalFileTest, ALiveJournalIsLockedAndADeadOneIsOfferedOnce) {
    testing_support::TempFolder folder;
    // The test makes neither of these two folders; createJournal is given a path that is two
    // levels deep.
    const std::string journals = utf8(folder.path() / "state" / "tessvane");
    std::string error;
    auto writer = monitor::createJournal(journals, "20261222T065500-1-0", "head\n", error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->append("row 1\r", error)) << error;
    EXPECT_TRUE(monitor::findDeadJournals(journals).empty()) << "its program still holds it";
    EXPECT_EQ(writer->path(), journals + "\\20261222T065500-1-0-" +
                                  std::to_string(GetCurrentProcessId()) + ".journal");

    // The program dies without removing it: its handle, and with it the lock, go.
    writer.reset();
    // The entries found are kept in dead until the end of the test, which is what keeps the second
    // search below from offering the journal again.
    auto dead = monitor::findDeadJournals(journals);
    ASSERT_EQ(dead.size(), 1u);
    char buffer[64] = {};
    int code = 0;
    // "head\n" is 5 bytes and "row 1\r" is 6, so the whole file is 11; offset 5 below is therefore
    // the start of the row.
    EXPECT_EQ(dead[0]->read(0, buffer, sizeof buffer, code), 11);
    EXPECT_EQ(std::string(buffer, 11), "head\nrow 1\r");
    EXPECT_EQ(dead[0]->read(5, buffer, 3, code), 3) << "read at an offset";
    EXPECT_EQ(std::string(buffer, 3), "row");
    EXPECT_EQ(dead[0]->read(11, buffer, sizeof buffer, code), 0) << "the end";
    EXPECT_TRUE(monitor::findDeadJournals(journals).empty())
        << "a second copy of the program starting meanwhile does not offer it too";

    EXPECT_TRUE(dead[0]->remove());
    // Lets go of the journal before the folder is looked at, since Windows can keep a deleted
    // file's name until its last handle is closed.
    dead.clear();
    EXPECT_TRUE(fs::is_empty(folder.path() / "state" / "tessvane"));
}

TEST(JournalFileTest, RemovingALiveJournalDeletesItAndFilesBesideAreLeftAlone) {
    testing_support::TempFolder folder;
    folder.write("notes.txt", "mine");
    // Neither of the two files ends in .journal, and the search below has to come back empty in
    // spite of them.
    folder.write(".20261222T000000-0-0.new", "staged by a program that died");
    std::string error;
    auto writer = monitor::createJournal(utf8(folder.path()), "20261222T070000-2-0", "x\n", error);
    ASSERT_TRUE(writer) << error;
    // Called while the writer still holds its file; the checks come after the reset, when the
    // handle is gone too.
    writer->remove();
    writer.reset();
    EXPECT_TRUE(monitor::findDeadJournals(utf8(folder.path())).empty());
    EXPECT_FALSE(fs::exists(folder.path() / ("20261222T070000-2-0-" +
                                             std::to_string(GetCurrentProcessId()) + ".journal")));
    EXPECT_TRUE(fs::exists(folder.path() / "notes.txt"));
}

TEST(JournalFileTest, AFolderThatCannotBeMadeSaysWhy) {
    testing_support::TempFolder folder;
    // A plain file stands where a parent folder is needed, so no folder can be made beneath it.
    folder.write("file", "in the way");
    std::string error;
    EXPECT_FALSE(
        monitor::createJournal(utf8(folder.path() / "file" / "tessvane"), "s", "x\n", error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
