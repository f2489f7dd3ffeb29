#pragma once

// Where an export named by a command line may write. Command lines come from
// the #exec lines of any script package, so a FILE= text may only name a
// place inside the folder that holds the package folders.

#include <filesystem>
#include <string>

namespace vc::compiler {

// The folder that holds the package folders, for the directory a command
// resolves against: #exec lines resolve against <root>/<Package>/Classes,
// other callers against a folder beside the package folders (a package's own
// folder, System).
std::filesystem::path exportRoot(const std::filesystem::path& directory);

// The directory joined with the file text (backslashes as slashes), made
// absolute and lexically normal. False when that lies outside
// exportRoot(directory) or the text is an absolute path; `target` then still
// holds the joined path, for the message.
bool exportTarget(const std::filesystem::path& directory, const std::string& fileText,
                  std::filesystem::path& target);

} // namespace vc::compiler
