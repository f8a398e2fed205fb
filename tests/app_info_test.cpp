#include "app/app_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/file_paths.h"
#include "tests/fixtures/temp_folder.h"

namespace {

struct CodesetCase {
    const char* locale;  // the set the locale names
    const char* text;    // the set the record is written in
};

void PrintTo(const CodesetCase& c, std::ostream* os) {
    *os << c.locale;
}

std::string caseName(const testing::TestParamInfo<CodesetCase>& info) {
    std::string name = info.param.locale;
    if (name.empty()) return "Empty";
    for (char& c : name) {
        const bool plain =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!plain) c = '_';
    }
    return name;
}

class TextCodeset : public testing::TestWithParam<CodesetCase> {};

TEST_P(TextCodeset, KeepsTheLocaleSetUnlessItIsAscii) {
    EXPECT_EQ(app::textCodeset(GetParam().locale), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, TextCodeset,
    testing::Values(
        // ASCII, as the C and POSIX locales name it in glibc, musl, the BSDs, Solaris.
        CodesetCase{"ANSI_X3.4-1968", "UTF-8"}, CodesetCase{"ansi_x3.4-1968", "UTF-8"},
        CodesetCase{"ASCII", "UTF-8"}, CodesetCase{"US-ASCII", "UTF-8"},
        CodesetCase{"646", "UTF-8"}, CodesetCase{"", "UTF-8"},
        // Every other set is kept as the locale names it.
        CodesetCase{"UTF-8", "UTF-8"}, CodesetCase{"GBK", "GBK"}, CodesetCase{"GB18030", "GB18030"},
        CodesetCase{"ISO-8859-1", "ISO-8859-1"}, CodesetCase{"ISO-8859-15", "ISO-8859-15"}),
    caseName);

struct SamePathCase {
    const char* name;
    const char* first;  // in a folder holding r.csv, s.csv and sub/
    const char* second;
    bool same;
};

class SamePath : public testing::TestWithParam<SamePathCase> {
  protected:
    std::string in(const char* name) const { return app::joinPath(dir.path().string(), name); }
    testing_support::TempFolder dir;
};

TEST_P(SamePath, TellsWhetherTwoPathsNameOneFile) {
    dir.write("r.csv", "record");
    dir.write("s.csv", "summary");
    std::filesystem::create_directory(dir.path() / "sub");
    EXPECT_EQ(app::samePath(in(GetParam().first), in(GetParam().second)), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SamePath,
    testing::Values(SamePathCase{"OneFile", "r.csv", "r.csv", true},
                    SamePathCase{"ThroughTheFolderItself", "./r.csv", "r.csv", true},
                    SamePathCase{"ThroughAFolderAndBack", "sub/../r.csv", "r.csv", true},
                    SamePathCase{"DoubledSeparator", "sub//x.json", "sub/x.json", true},
                    SamePathCase{"TwoFiles", "r.csv", "s.csv", false},
                    SamePathCase{"OneThatIsNotThereYet", "new.json", "./new.json", true},
                    SamePathCase{"TwoThatAreNotThereYet", "new.json", "other.json", false},
                    SamePathCase{"OneThereOneNot", "r.csv", "new.json", false}),
    [](const testing::TestParamInfo<SamePathCase>& info) { return std::string(info.param.name); });

// Every link of a file names it, so a summary on a second link would replace the record.
TEST(SamePathLinks, AHardLinkNamesTheSameFile) {
    testing_support::TempFolder dir;
    const std::filesystem::path record = dir.write("r.csv", "record");
    std::error_code error;
    std::filesystem::create_hard_link(record, dir.path() / "link.csv", error);
    if (error) GTEST_SKIP() << "no hard links here: " << error.message();
    EXPECT_TRUE(app::samePath(record.string(), (dir.path() / "link.csv").string()));
}

}  // namespace
