#include <langinfo.h>
#include <locale.h>

#include "app/app_info.h"

namespace app {

std::string environmentCodeset() {
    // The locale the environment names is opened on its own, so the process's locale, which Qt
    // switches to UTF-8, is left alone. A locale that is not installed leaves the C locale.
    std::string codeset = "ANSI_X3.4-1968";
    if (locale_t environment = newlocale(LC_CTYPE_MASK, "", locale_t(0))) {
        codeset = nl_langinfo_l(CODESET, environment);
        freelocale(environment);
    }
    return codeset;
}

std::string programCodeset() {
    return systemCodeset();
}

}  // namespace app
