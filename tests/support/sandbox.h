#pragma once

#include <filesystem>
#include <functional>

namespace vc::test {

// The fresh temporary directory of the running test: HOME and XDG_DATA_HOME
// point into it, and it is removed when the test ends.
const std::filesystem::path& sandboxDir();

// The sample game data the build made (KELVOX_GAME_DATA as the test process
// found it, before each test's sandbox cleared it); empty when unset. Read
// only: a test that writes copies it into its sandbox first.
const std::filesystem::path& kitGameDataDir();

// Runs `body` in a new process of this test binary, which starts the test
// over and runs only the body: for a test that boots a Core of its own or
// installs packages under names other tests use, since the engine keeps its
// object tables for the whole process. The test fails when the body does.
void inFreshProcess(const std::function<void()>& body);

} // namespace vc::test
