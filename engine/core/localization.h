#pragma once

#include "engine/core/config_file.h"

#include <string>
#include <string_view>

namespace vc {

namespace config {

// The localisation file of a package: System/<package>.int, else every file of
// the System directory whose name matches that ignoring case, merged in
// listing order. Read once and cached; an empty file when there is none, when
// the System folder is unset or cannot be listed, or when the package name is
// not a plain file name. Never throws for a missing folder.
ConfigFile& localizationFile(std::string_view package);

} // namespace config

// The localised text of key in section of package's localisation file, without
// the double quotes that enclose it; "<?int?package.section.key?>" when missing.
std::string localize(std::string_view section, std::string_view key, std::string_view package);

} // namespace vc
