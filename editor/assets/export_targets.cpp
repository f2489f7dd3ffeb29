#include "editor/assets/export_targets.h"

#include "engine/core/name.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace vc::compiler {
namespace {

fs::path absoluteNormal(const fs::path& path) {
    std::error_code ignored; // without a working directory the path stays relative and matches nothing
    fs::path absolute = fs::absolute(path, ignored);
    if (absolute.empty()) absolute = path;
    absolute = absolute.lexically_normal();
    // "a/b/" and "a/b" name one folder.
    if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path())
        absolute = absolute.parent_path();
    return absolute;
}

} // namespace

fs::path exportRoot(const fs::path& directory) {
    fs::path folder = absoluteNormal(directory);
    if (equalsIgnoreCase(folder.filename().string(), "Classes")) folder = folder.parent_path();
    return folder.parent_path();
}

bool exportTarget(const fs::path& directory, const std::string& fileText, fs::path& target) {
    std::string file = fileText;
    std::replace(file.begin(), file.end(), '\\', '/');
    const fs::path root = exportRoot(directory);
    target = absoluteNormal(directory / file);
    if (!file.empty() && file.front() == '/') return false;
    // Inside means below the root: every component of the root, then at least one more.
    auto [rootEnd, targetAt] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    return rootEnd == root.end() && targetAt != target.end();
}

} // namespace vc::compiler
