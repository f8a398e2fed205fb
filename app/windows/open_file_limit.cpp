#include "app/open_file_limit.h"

#include <cstdio>
#include <initializer_list>

namespace app {

void raiseOpenFileLimit() {
    // Windows sets no limit of handles to raise; the C runtime caps its own streams at 512, so
    // that cap is raised to the most it allows, as servers do with their descriptors.
    for (int wanted : {8192, 2048}) {
        if (_setmaxstdio(wanted) == wanted) return;
    }
}

}  // namespace app
