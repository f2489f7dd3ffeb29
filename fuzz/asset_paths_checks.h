#pragma once

#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/object_paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// A source folder whose names collide ignoring case (Textures and textures,
// x and X, a and A) and holds two links back to itself (l and L), beside a
// file outside it. Every FILE= value must resolve below the folder, in at
// most the components it names, each equal to the written one ignoring case.
namespace vc::fuzzing {

namespace fs = std::filesystem;

inline void touchFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    FILE* file = std::fopen(path.c_str(), "w");
    if (file) std::fclose(file);
}

// Made once per process under TMPDIR.
inline const fs::path& assetTree() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "asset-paths-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        fs::path top = pattern;
        touchFile(top / "outside.pcx");
        fs::path src = top / "src";
        touchFile(src / "Textures/Wood/floor.PCX");
        touchFile(src / "textures/wood/Bark.pcx");
        touchFile(src / "A/b.txt");
        fs::create_directories(src / "a");
        fs::create_directories(src / "x/X");
        fs::create_directories(src / "X/x");
        touchFile(src / "X/x/deep.txt");
        fs::create_directory_symlink(".", src / "l");
        fs::create_directory_symlink(".", src / "L");
        return src;
    }();
    return root;
}

// The components a FILE= value names, read as the resolver promises, written apart from it.
inline std::vector<std::string> expectedComponents(std::string_view text) {
    std::vector<std::string> out;
    std::string part;
    auto finish = [&] {
        if (part == "..") {
            if (!out.empty()) out.pop_back();
        } else if (!part.empty() && part != ".") {
            out.push_back(part);
        }
        part.clear();
    };
    for (char c : text) {
        if (c == '/' || c == '\\') finish();
        else part += c;
    }
    finish();
    return out;
}

inline void checkResolved(const std::string& text) {
    const fs::path& root = assetTree();
    const fs::path found = compiler::resolvePathNoCase(root, text);
    const fs::path relative = found.lexically_relative(root);
    const std::vector<std::string> expected = expectedComponents(text);
    std::vector<std::string> got;
    if (relative != ".")
        for (const fs::path& part : relative)
            got.push_back(part.string());
    // Inside the folder, in as many components as were named, each one of them in some case.
    if (got.size() != expected.size()) __builtin_trap();
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] == ".." || !equalsIgnoreCase(got[i], expected[i])) __builtin_trap();
    std::error_code error;
    if (fs::exists(found, error)) {
        const fs::path real = fs::canonical(found, error);
        if (error || real.lexically_relative(fs::canonical(root)).native().starts_with("..")) __builtin_trap();
    }
}

// An asset line of the package A run from src/A: ".." climbs as far as src
// (the folder holding the package folders) and never above it; a name that
// would is refused, one that stays is found below src in the components it names.
inline void checkAssetPath(const std::string& text) {
    static UObject package;
    package.name = Name("a");
    const fs::path& root = assetTree();
    std::vector<std::string> expected{"A"};
    bool climbsOut = false;
    std::string part;
    auto finish = [&] {
        if (part == "..") {
            if (expected.empty()) climbsOut = true;
            else expected.pop_back();
        } else if (!part.empty() && part != ".") {
            expected.push_back(part);
        }
        part.clear();
    };
    for (char c : text) {
        if (c == '/' || c == '\\') finish();
        else part += c;
    }
    finish();
    fs::path found;
    if (compiler::assetFilePath(root / "A", &package, text, found) == climbsOut) __builtin_trap();
    if (climbsOut) return;
    const fs::path relative = found.lexically_relative(root);
    std::vector<std::string> got;
    if (relative != ".")
        for (const fs::path& component : relative)
            got.push_back(component.string());
    if (got.size() != expected.size()) __builtin_trap();
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] == ".." || !equalsIgnoreCase(got[i], expected[i])) __builtin_trap();
}

} // namespace vc::fuzzing
