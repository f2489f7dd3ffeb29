#pragma once

#include <filesystem>

namespace vc::test {

// The fresh temporary directory of the running test: HOME and XDG_DATA_HOME
// point into it, and it is removed when the test ends.
const std::filesystem::path& sandboxDir();

// The sample game data the build made (KELVOX_GAME_DATA as the test process
// found it, before each test's sandbox cleared it); empty when unset. Read
// only: a test that writes copies it into its sandbox first.
const std::filesystem::path& kitGameDataDir();

} // namespace vc::test
