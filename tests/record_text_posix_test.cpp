/*
 * Puts the process under a German locale, where printf shows 1.5 as "1,5", and checks that
 * kilobyte figures and a whole row still come out with a point.
 */
#include "monitor/record_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <memory>

#include "tests/fixtures/generated_locale.h"
#include "tests/fixtures/record_rows.h"

namespace {

using monitor::Metric;
using testing_support::instance;
using testing_support::rowFor;

constexpr Metric kMemory = Metric::Memory;
constexpr Metric kPeak = Metric::PeakMemory;
constexpr Metric kThreads = Metric::Threads;

// A locale whose decimal separator is a comma must not split a figure into two cells.
class CommaDecimalLocale : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        locale_ = std::make_unique<testlocale::GeneratedLocale>("de_DE", "UTF-8", "de_DE.UTF-8");
    }
    static void TearDownTestSuite() { locale_.reset(); }

    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine that
        // cannot supply the locale reports a skip instead of a failure.
        if (!locale_->ok()) GTEST_SKIP() << locale_->error();
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
        std::locale::global(std::locale("de_DE.UTF-8"));
        // Without this proof the test could pass under a locale that prints a point and show
        // nothing.
        char printed[16];
        std::snprintf(printed, sizeof printed, "%g", 1.5);
        ASSERT_STREQ(printed, "1,5") << "the locale is not in force";
    }
    void TearDown() override {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }

    static std::unique_ptr<testlocale::GeneratedLocale> locale_;
};

std::unique_ptr<testlocale::GeneratedLocale> CommaDecimalLocale::locale_;

TEST_F(CommaDecimalLocale, WritesAPoint) {
    EXPECT_EQ(monitor::formatKilobytes(1.5 * 1024), "1.5");
    EXPECT_EQ(monitor::formatKilobytes(1234567.25 * 1024), "1234567.25");
    // 1000 bytes give 0.9765625 and 2560 bytes give 2.5; the leading 5 is the row's time.
    EXPECT_EQ(rowFor({kMemory, kPeak, kThreads}, instance(1000, 12, 2048 + 512)),
              "5,0.9765625,2.5,12,\r");
}

}  // namespace
