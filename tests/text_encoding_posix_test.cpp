#include "monitor/text_encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>

#include <clocale>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "app/app_info.h"
#include "tests/fixtures/encoding_cases.h"
#include "tests/fixtures/generated_locale.h"

namespace {

using monitor::encodeText;
using testing_support::caseName;
using testing_support::Encoding;
using testing_support::EncodingCase;
using testing_support::ProcessNameCase;
using testing_support::processNameCaseName;
using testing_support::ProcessNames;

// The sets of the system's converter (iconv), the locale and the environment; UTF-8 and sets no
// system knows are tested in text_encoding_test.cpp.

const std::string kHeader = "时间,a.exe(内存使用),\r";
// Split so that "??)" is not read as a trigraph.
const std::string kHeaderAscii =
    "??,a.exe(????"
    "),\r";
const std::string kHeaderGbk = "\xca\xb1\xbc\xe4,a.exe(\xc4\xda\xb4\xe6\xca\xb9\xd3\xc3),\r";

INSTANTIATE_TEST_SUITE_P(
    Sets, Encoding,
    testing::Values(EncodingCase{"GbkHeader", "GBK", kHeader, kHeaderGbk},
                    EncodingCase{"AsciiHeader", "ANSI_X3.4-1968", kHeader, kHeaderAscii},
                    EncodingCase{"Latin1WithoutEuro", "ISO-8859-1", "é€,", "\xe9?,"},
                    // Outside the basic plane: not in GBK, a surrogate pair in UTF-16.
                    EncodingCase{"GbkOutsideBasicPlane", "GBK",
                                 "a\xf0\x9f\x98\x80"
                                 "b,",
                                 "a?b,"},
                    EncodingCase{"Utf16SurrogatePair", "UTF-16LE", "时,\r\xf0\x9f\x98\x80",
                                 std::string("\xf6\x65,\0\r\0\x3d\xd8\x00\xde", 10)},
                    // A set with shift states returns to ASCII before the ASCII bytes.
                    EncodingCase{"ShiftStatesEndBeforeAscii", "ISO-2022-JP", "a日本b",
                                 "a\x1b$BF|K\\\x1b(Bb"},
                    EncodingCase{"Empty", "GBK", "", ""}),
    caseName);

// Ill-formed UTF-8 cannot come from the lists, but it must not stop the save: each maximal
// ill-formed piece becomes one "?", whatever the set.
INSTANTIATE_TEST_SUITE_P(
    IllFormed, Encoding,
    testing::Values(EncodingCase{"StrayByte", "GBK",
                                 "a\xff"
                                 "b",
                                 "a?b"},
                    EncodingCase{"CutAtTheEnd", "GBK", "\xe6\x97", "?"},
                    EncodingCase{"CutBeforeAscii", "GBK", "\xe6\x97,\xe6\x97\xb6", "?,\xca\xb1"},
                    EncodingCase{"CutBeforeACharacter", "GBK", "\xe6\x97\xe6\x97\xb6", "?\xca\xb1"},
                    EncodingCase{"Overlong", "GBK", "\xc0\xaf", "??"},
                    EncodingCase{"StrayByteInUtf16", "UTF-16LE", "a\xff",
                                 std::string("a\0?\0", 4)}),
    caseName);

std::string iconvWhole(const std::string& text, const char* codeset) {
    iconv_t cd = iconv_open(codeset, "UTF-8");
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* to = out.data();
    std::size_t toLeft = out.size();
    const bool whole = iconv(cd, &in, &inLeft, &to, &toLeft) != static_cast<std::size_t>(-1) &&
                       iconv(cd, nullptr, nullptr, &to, &toLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    EXPECT_TRUE(whole) << "the text holds only characters of " << codeset;
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

// A long record where Chinese text and figures alternate in runs of every length, as one
// conversion of the whole text by iconv gives it.
TEST(Decoding, ReadsNamesInTheConvertersSetsAndMarksWhatDoesNotRead) {
    struct Case {
        std::string bytes;
        const char* codeset;
        std::string utf8;
    };
    const Case cases[] = {
        {"\xc4\xe3\xba\xc3.exe", "GBK", "你好.exe"}, {"caf\xe9", "ISO-8859-1", "caf\u00e9"},
        {"a\xff\xc4", "GBK", "a\uFFFD\uFFFD"},  // a byte GBK has no use for, and a cut character
        {"plain", "ANSI_X3.4-1968", "plain"},        {"", "GBK", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(monitor::decodeText(c.bytes, c.codeset), c.utf8) << c.codeset << " " << c.bytes;
    }
}

TEST(Encoding, LongMixedTextMatchesOneWholeConversion) {
    const char* pieces[] = {"时", "间", "内存使用", "线程计数", "1", ",", "\r", "300", "a.exe("};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::string text;
    while (text.size() < 200'000) text += pieces[pick(random)];

    for (const char* codeset : {"GBK", "UTF-8", "UTF-16LE", "GB18030"}) {
        SCOPED_TRACE(codeset);
        const std::optional<std::string> encoded = encodeText(text, codeset);
        ASSERT_TRUE(encoded.has_value());
        EXPECT_TRUE(*encoded == iconvWhole(text, codeset));
    }
}

// The program reads the character set from the environment at start-up; these tests set the
// environment, read the set the same way, and put back what they found.
class StartUpSet : public testing::Test {
  protected:
    void SetUp() override {
        for (Variable& variable : saved_) {
            if (const char* value = getenv(variable.name)) variable.value = value;
            unsetenv(variable.name);
        }
    }
    void TearDown() override {
        for (const Variable& variable : saved_) {
            if (variable.value) {
                setenv(variable.name, variable.value->c_str(), 1);
            } else {
                unsetenv(variable.name);
            }
        }
        std::setlocale(LC_ALL, "C");
        app::captureSystemCodeset();
    }

    // The set as the program finds it when started in the environment the test set.
    static std::string startUpCodeset() {
        app::captureSystemCodeset();
        return app::systemCodeset();
    }

  private:
    struct Variable {
        const char* name;
        std::optional<std::string> value;
    };
    Variable saved_[3] = {{"LC_ALL", {}}, {"LC_CTYPE", {}}, {"LANG", {}}};
};

// ASCII holds no Chinese, so the C locale would write every header cell as "?". A locale that is
// not installed leaves the C locale too.
TEST_F(StartUpSet, TheCLocaleWritesUtf8) {
    struct Case {
        const char* variable;
        const char* value;
    };
    for (const Case& c :
         {Case{"LC_ALL", "C"}, Case{"LC_CTYPE", "POSIX"}, Case{"LANG", "xx_XX.NOSUCH"}}) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        setenv(c.variable, c.value, 1);
        const std::string codeset = startUpCodeset();
        unsetenv(c.variable);
        EXPECT_EQ(codeset, "UTF-8");
        EXPECT_EQ(encodeText(kHeader, codeset), kHeader);
    }
}

// The whole way from a GBK locale to the bytes.
class LocaleSet : public StartUpSet {
  protected:
    static void SetUpTestSuite() {
        locale_ = std::make_unique<testlocale::GeneratedLocale>("zh_CN", "GBK", "zh_CN.GBK");
    }
    static void TearDownTestSuite() { locale_.reset(); }

    void SetUp() override {
        StartUpSet::SetUp();
        if (!locale_->ok()) GTEST_SKIP() << locale_->error();
    }

    static std::unique_ptr<testlocale::GeneratedLocale> locale_;
};

std::unique_ptr<testlocale::GeneratedLocale> LocaleSet::locale_;

TEST_F(LocaleSet, GbkLocaleWritesGbk) {
    setenv("LANG", "zh_CN.GBK", 1);
    const std::string codeset = startUpCodeset();
    EXPECT_EQ(codeset, "GBK");
    EXPECT_EQ(encodeText(kHeader + "\xf0\x9f\x98\x80,", codeset), kHeaderGbk + "?,");
}

INSTANTIATE_TEST_SUITE_P(
    Sets, ProcessNames,
    testing::Values(ProcessNameCase{"GbkName", "GBK", "\xb2\xe2\xca\xd4", "测试",
                                    "\xb2\xe2\xca\xd4"},
                    ProcessNameCase{"Ascii", "GBK", "nginx", "nginx", "nginx"},
                    // Bytes the set does not read may be the name's own: kept both ways.
                    ProcessNameCase{"NotGbk", "GBK", "x\xff", "x\xff", "x\xff"},
                    ProcessNameCase{"Latin1", "ISO-8859-1", "caf\xe9", "café", "caf\xe9"}),
    processNameCaseName);

// What GBK cannot hold is shown as "?"; the list shows a name that is not UTF-8 as the set reads
// it.
TEST(ProcessNames, ShowWhatTheSetCannotHoldAsAQuestionMark) {
    EXPECT_EQ(monitor::processNameToLocale("a\xf0\x9f\x98\x80", "GBK"), "a?");
    EXPECT_EQ(monitor::processNameLabel("测试", "GBK"), "测试");
    EXPECT_EQ(monitor::processNameLabel("\xc4\xe3\xba\xc3", "GBK"), "你好");
}

}  // namespace
