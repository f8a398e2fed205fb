/*
 * Runs app::toWholeNumber over a table of texts and checks the error each one gives, and the value
 * where the conversion is to succeed. A row of the table is one Case, which the parameterized test
 * takes from GetParam. The test's name is built from the same row by caseName through spelled, so
 * two rows must not come to the same name: Google Test refuses duplicates.
 */
#include "app/whole_number.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

using app::NumberError;

struct Case {
    const char* text;
    // Compared only when error is None; the rows that expect an error carry 0 as a filler.
    std::int32_t value;
    NumberError error;
};

// Google Test finds this by argument-dependent lookup and prints the quoted text for a failing row
// instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << testing::PrintToString(std::string(c.text));
}

// Text spelled out, since most of the characters that matter here cannot stand in a name:
// "  65\t" is "SpaceSpace65Tab".
std::string spelled(std::string_view text) {
    std::string name;
    for (const char ch : text) {
        // Plain char may be signed, and a byte such as 0xEF would then reach %02X as a negative
        // int and print as FFFFFFEF. As unsigned, the full-width five becomes _EF_BC_95.
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            name += ch;
        } else if (c == ' ') {
            name += "Space";
        } else if (c == '\t') {
            name += "Tab";
        } else if (c == '-') {
            name += "Minus";
        } else if (c == '+') {
            name += "Plus";
        } else if (c == '.') {
            name += "Point";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "_%02X", c);
            name += hex;
        }
    }
    return name.empty() ? "Empty" : name;
}

// The text and what it gives: "Minus2Point5_IsMinus2", "5s_NotANumber".
std::string caseName(const testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    switch (c.error) {
        case NumberError::None:
            return spelled(c.text) + "_Is" + spelled(std::to_string(c.value));
        case NumberError::NotANumber:
            return spelled(c.text) + "_NotANumber";
        case NumberError::OutOfRange:
            return spelled(c.text) + "_OutOfRange";
    }
    // Reached only by an error value outside the enumerators above.
    return spelled(c.text);
}

class WholeNumberTest : public testing::TestWithParam<Case> {};

TEST_P(WholeNumberTest, Converts) {
    const Case& c = GetParam();
    app::WholeNumber n = app::toWholeNumber(c.text);
    EXPECT_EQ(n.error, c.error) << '"' << c.text << '"';
    if (c.error == NumberError::None) {
        EXPECT_EQ(n.value, c.value) << '"' << c.text << '"';
    }
}

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, while 2.50000001 is past the half
// and gives 3. The range is judged after rounding, so 2147483647.4 fits and 2147483647.5, which
// would become 2147483648, does not. The lowest value is written as -2147483647 - 1 because
// 2147483648 alone does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Table, WholeNumberTest,
    testing::Values(Case{"5", 5, NumberError::None}, Case{"  65\t", 65, NumberError::None},
                    Case{"-3", -3, NumberError::None}, Case{"+7", 7, NumberError::None},
                    Case{"2.5", 2, NumberError::None}, Case{"3.5", 4, NumberError::None},
                    Case{"-2.5", -2, NumberError::None}, Case{"-3.5", -4, NumberError::None},
                    Case{"2.50000001", 3, NumberError::None}, Case{"2.4999", 2, NumberError::None},
                    Case{"0.5", 0, NumberError::None}, Case{".7", 1, NumberError::None},
                    Case{"6.", 6, NumberError::None}, Case{"007", 7, NumberError::None},
                    Case{"2147483647", 2147483647, NumberError::None},
                    Case{"-2147483648", -2147483647 - 1, NumberError::None},
                    Case{"2147483647.4", 2147483647, NumberError::None},
                    Case{"2147483647.5", 0, NumberError::OutOfRange},
                    Case{"2147483648", 0, NumberError::OutOfRange},
                    Case{"-2147483649", 0, NumberError::OutOfRange},
                    Case{"99999999999999999999", 0, NumberError::OutOfRange},
                    Case{"", 0, NumberError::NotANumber}, Case{"   ", 0, NumberError::NotANumber},
                    Case{"abc", 0, NumberError::NotANumber}, Case{"5s", 0, NumberError::NotANumber},
                    Case{"1 2", 0, NumberError::NotANumber}, Case{"-", 0, NumberError::NotANumber},
                    Case{".", 0, NumberError::NotANumber},
                    Case{"1.2.3", 0, NumberError::NotANumber},
                    Case{"1e3", 0, NumberError::NotANumber},
                    Case{"５", 0, NumberError::NotANumber}),
    caseName);

}  // namespace
