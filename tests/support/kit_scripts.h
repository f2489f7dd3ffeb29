#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vc {
class UObject;
}

namespace vc::test {

// One class source: (class name, text).
using ClassSource = std::pair<std::string, std::string>;

// Compiles the sources into a script package of that name in memory, against
// the packages of the started engine (startEngine on the kit first). Returns
// the package; on failure the test fails with the compiler's log and the
// result is null. A test binary that calls it links kelvox_compiler.
UObject* compileScriptPackage(const std::string& packageName, const std::vector<ClassSource>& sources);

} // namespace vc::test
