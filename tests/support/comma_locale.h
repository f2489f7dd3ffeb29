#pragma once

#include "tests/support/sandbox.h"

#include <clocale>
#include <cstdlib>
#include <string>

namespace vc::test {

// Sets LC_NUMERIC to a locale whose decimal mark is a comma: an installed one,
// else one built into the sandbox. False when neither works.
inline bool useCommaLocale() {
    for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, candidate) && std::strtod("1,5", nullptr) == 1.5) return true;
    }
    const std::string dir = sandboxDir().string();
    const std::string build = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) return false;
    setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && std::strtod("1,5", nullptr) == 1.5;
}

} // namespace vc::test
