#include "app/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// A process that starts with a low soft limit gets the hard one, so that the files a recording
// holds never leave a dialog short.
TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 64)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    app::raiseOpenFileLimit();
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    const rlim_t expected = saved.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : saved.rlim_max;
    EXPECT_EQ(now.rlim_cur, expected);
    EXPECT_EQ(now.rlim_max, saved.rlim_max);
    setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
