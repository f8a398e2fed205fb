// Windows' side of the character sets, the executable's folder and paths.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/app_info.h"
#include "app/file_paths.h"
#include "app/windows/wide_text.h"
#include "monitor/recording.h"
#include "monitor/text_encoding.h"

namespace {

struct EncodeCase {
    const char* label;
    const char* codeset;
    std::string utf8;
    std::string encoded;
};

// The plain tests below use the same suite name; the table's cases are registered under
// "Table/CodePageEncodingTest", so the two kinds do not collide.
class CodePageEncodingTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(CodePageEncodingTest, WritesTheCodePagesBytesWithQuestionMarksForTheRest) {
    const EncodeCase& c = GetParam();
    // encodeText gives an optional: a refused set compares unequal to the expected string, so it
    // fails the case just as wrong bytes do.
    EXPECT_EQ(monitor::encodeText(c.utf8, c.codeset), c.encoded);
}

// One "?" stands for a whole character, not for a byte: e6 97 b6 gives one, and so does the cut
// pair e6 97 at the end. "NoBestFit" holds U+0100, for which Windows would otherwise offer a plain
// "A". The literal "a\xff" "b" is split because the hex escape would take the "b" as one more
// digit.
INSTANTIATE_TEST_SUITE_P(
    Table, CodePageEncodingTest,
    testing::Values(EncodeCase{"AsciiAsItIs", "CP1252", "\xe6\x97\xb6,1,\r", "?,1,\r"},
                    EncodeCase{"WesternAccent", "CP1252", "caf\xc3\xa9(\xe5\x86\x85)",
                               "caf\xe9(?)"},
                    EncodeCase{"NoBestFit", "CP1252", "\xc4\x80", "?"},
                    EncodeCase{"Chinese", "CP936", "\xe6\x97\xb6\xe9\x97\xb4", "\xca\xb1\xbc\xe4"},
                    EncodeCase{"ChineseLacksArabic", "cp936", "\xd8\xb3", "?"},
                    EncodeCase{"CyrillicPage", "CP1251", "\xd0\x96", "\xc6"},
                    EncodeCase{"Utf8AsItIs", "UTF-8", "\xe6\x97\xb6", "\xe6\x97\xb6"},
                    EncodeCase{"IllFormedInputIsAQuestionMark", "CP936",
                               "a\xff"
                               "b",
                               "a?b"},
                    EncodeCase{"CutCharacterAtTheEnd", "CP1252", "a\xe6\x97", "a?"}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.label); });

TEST(CodePageEncodingTest, SetsWindowsDoesNotKnowAreRefused) {
    // "GBK" is refused though page 936 is accepted as "CP936": a code page is named by "CP" and
    // its number. "CP12x" has a tail after its digits, and "CP99999" is well formed but no page
    // has that number.
    for (const char* unknown : {"GBK", "CP", "CP12x", "CP99999", ""})
        EXPECT_EQ(monitor::encodeText("a", unknown), std::nullopt) << unknown;
}

TEST(CodePageEncodingTest, DecodesTheCodePageAndMarksWhatDoesNotRead) {
    EXPECT_EQ(monitor::decodeText("\xca\xb1\xbc\xe4", "CP936"), "\xe6\x97\xb6\xe9\x97\xb4");
    EXPECT_EQ(monitor::decodeText("caf\xe9", "CP1252"), "caf\xc3\xa9");
    EXPECT_EQ(monitor::decodeText("a\xff", "UTF-8"), "a\xef\xbf\xbd");
    // Decoding falls back where encoding refuses: the same "GBK" gives nullopt in the test above.
    EXPECT_EQ(monitor::decodeText("a\xff", "GBK"), "a\xef\xbf\xbd")
        << "an unknown set reads as UTF-8";
}

TEST(SystemCodesetTest, TheFileIsInTheAnsiCodePageAndTheProgramTalksUtf8) {
    EXPECT_EQ(app::environmentCodeset(), "CP" + std::to_string(GetACP()));
    EXPECT_EQ(app::systemCodeset(), app::environmentCodeset());
    EXPECT_EQ(app::programCodeset(), "UTF-8");
    EXPECT_TRUE(monitor::encodeText("x", app::systemCodeset())) << "the set names a known page";
}

TEST(ExecutableFolderTest, IsTheFolderOfThisTestProgram) {
    wchar_t module[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
    ASSERT_GT(length, 0u);
    const std::string folder = app::executableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '\\');
    const std::string expected = app::wide::toUtf8(std::wstring_view(module, length));
    EXPECT_EQ(expected.substr(0, folder.size() + 1), folder + "\\");
    // No further backslash may follow, so the folder is the direct parent. For "C:\a\b\t.exe" the
    // folder "C:\a" would pass the prefix check above but fail here, at the backslash after "b".
    EXPECT_EQ(expected.find('\\', folder.size() + 1), std::string::npos);
    const std::wstring spinner = app::wide::fromUtf8(folder) + L"\\tvspinner.exe";
    EXPECT_NE(GetFileAttributesW(spinner.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the test child is built beside it";
}

struct PathCase {
    const char* path;
    bool absolute;
};

// "C:x.csv" starts from the current folder of drive C and "\x.csv" from the root of the current
// drive. Both depend on the state of the process, so neither counts as absolute.
TEST(WindowsPathsTest, TellsAbsolutePathsAndJoinsWithABackslash) {
    for (const PathCase& c :
         {PathCase{"C:\\x.csv", true}, PathCase{"c:/x.csv", true},
          PathCase{"\\\\server\\share\\x.csv", true}, PathCase{"//server/share/x.csv", true},
          PathCase{"C:x.csv", false}, PathCase{"\\x.csv", false}, PathCase{"x.csv", false},
          PathCase{"", false}})
        EXPECT_EQ(app::isAbsolutePath(c.path), c.absolute) << c.path;

    EXPECT_EQ(app::joinPath("C:\\tv", "x.csv"), "C:\\tv\\x.csv");
    EXPECT_EQ(app::joinPath("C:\\", "x.csv"), "C:\\x.csv");
    // A bare drive gets no backslash: "C:\x.csv" would lie in the drive's root, not in its current
    // folder.
    EXPECT_EQ(app::joinPath("C:", "x.csv"), "C:x.csv");
    EXPECT_EQ(app::joinPath("C:/tv/", "x.csv"), "C:/tv/x.csv");
    EXPECT_EQ(monitor::recordFilePath("", "D:\\tessvane"), "D:\\tessvane\\test.csv");
    EXPECT_EQ(monitor::recordFilePath("E:\\r.csv", "D:\\tessvane"), "E:\\r.csv");

    // Paths that are not there yet name one file when they differ in case or in separators.
    EXPECT_TRUE(app::samePath("C:\\tv-none\\R.CSV", "c:/tv-none/./r.csv"));
    EXPECT_FALSE(app::samePath("C:\\tv-none\\r.csv", "C:\\tv-none\\s.csv"));
}

}  // namespace
