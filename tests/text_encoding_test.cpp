#include "monitor/text_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/fixtures/encoding_cases.h"

namespace {

using monitor::encodeText;
using testing_support::caseName;
using testing_support::Encoding;
using testing_support::EncodingCase;
using testing_support::ProcessNameCase;
using testing_support::processNameCaseName;
using testing_support::ProcessNames;

// UTF-8 and sets no system knows are read alike everywhere; the sets of the system's own
// converter are tested in text_encoding_posix_test.cpp.

const std::string kHeader = "时间,a.exe(内存使用),\r";

INSTANTIATE_TEST_SUITE_P(Sets, Encoding,
                         testing::Values(EncodingCase{"Utf8Header", "UTF-8", kHeader, kHeader},
                                         EncodingCase{"Utf8OtherSpelling", "utf8", kHeader,
                                                      kHeader}),
                         caseName);

// Ill-formed UTF-8 cannot come from the lists, but it must not stop the save: each maximal
// ill-formed piece becomes one "?", whatever the set.
INSTANTIATE_TEST_SUITE_P(IllFormed, Encoding,
                         testing::Values(EncodingCase{"Surrogate", "UTF-8", "\xed\xa0\x80", "???"},
                                         EncodingCase{"AboveTheLastCodePoint", "UTF-8",
                                                      "\xf4\x90\x80\x80,", "????,"},
                                         EncodingCase{"LoneTrailBytesAndCutEnd", "UTF-8",
                                                      "\x80\xbf\xf0\x9f\x98", "???"}),
                         caseName);

TEST(Encoding, UnknownSetGivesNothing) {
    EXPECT_EQ(encodeText(kHeader, "NO-SUCH-CHARSET"), std::nullopt);
    EXPECT_EQ(encodeText(kHeader, ""), std::nullopt);
}

TEST(Decoding, ReadsNamesInTheSetAndMarksWhatDoesNotRead) {
    struct Case {
        std::string bytes;
        const char* codeset;
        std::string utf8;
    };
    const Case cases[] = {
        {"caf\xe9", "UTF-8", "caf\uFFFD"},
        {"你好", "NO-SUCH-SET", "你好"},
        {"", "UTF-8", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(monitor::decodeText(c.bytes, c.codeset), c.utf8) << c.codeset << " " << c.bytes;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, ProcessNames,
    testing::Values(ProcessNameCase{"Utf8Locale", "UTF-8", "测试", "测试", "测试"},
                    // Bytes the set does not read may be the name's own: kept both ways.
                    ProcessNameCase{"NotUtf8InAUtf8Locale", "UTF-8", "a\xe9", "a\xe9", "a\xe9"}),
    processNameCaseName);

}  // namespace
