#include "app/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace app {

void raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // An unlimited hard limit is not a number to take: a million is plenty, and beyond it the
    // kernel's own nr_open refuses.
    const rlim_t cap = rlim_t{1} << 20;
    rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? cap : limit.rlim_max;
    if (wanted <= limit.rlim_cur) return;
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace app
