#pragma once

#include <filesystem>

namespace vc::test {

// The fresh temporary directory of the running test: HOME and XDG_DATA_HOME
// point into it, and it is removed when the test ends.
const std::filesystem::path& sandboxDir();

} // namespace vc::test
