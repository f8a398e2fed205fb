#include "app/app_info.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
