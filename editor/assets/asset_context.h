#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace vc {

class UObject;

namespace compiler {

// What an asset command handler receives for one command line. Handlers use
// it during the call only.
struct AssetContext {
    // The package the command works on; not owned, never null.
    UObject* package = nullptr;
    // Relative file paths of the line (FILE= and the like) are resolved against it.
    std::filesystem::path directory;
    // Takes one message line, without a line end.
    std::function<void(const std::string&)> log;
};

} // namespace compiler
} // namespace vc
