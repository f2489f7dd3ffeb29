#pragma once

#include "compiler/class_index.h"
#include "editor/assets/asset_context.h"
#include "engine/core/name.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vc {
class UClass;
class UObject;
} // namespace vc

namespace vc::compiler {

using LogSink = std::function<void(const std::string&)>;

// What one package compile keeps: the per-class compile reaches it through
// the compiler record.
struct PackageCompilerState {
    UObject* package = nullptr;
    LogSink log;
    ClassIndex classIndex;
    // The default-properties block of each class, lines ending in CR LF.
    std::unordered_map<UClass*, std::string> defaultsText;
    std::unordered_map<UClass*, std::filesystem::path> sourcePaths;
    std::vector<Name> nativeClassNames;
    // #exec command lines in the order the parse pass met them.
    std::vector<std::pair<UClass*, std::string>> execLines;
    // Runs an #exec line other than OBJ LOAD (true when a command took it),
    // and the finish steps once after the last: the asset handlers'
    // dispatchers, which PackageCompiler puts here, unless its caller watches
    // them. While empty, such a line is unsupported and no finish step runs.
    std::function<bool(const AssetContext& context, const std::string& line)> assetCommand;
    std::function<void(const AssetContext& context)> assetFinish;
    int32_t errorCount = 0;

    void logLine(const std::string& line) const {
        if (log) log(line);
    }
};

// Compiles the script class sources of one package: addClass for each
// source, one compile, then read the result.
class PackageCompiler {
public:
    PackageCompiler(UObject* package, LogSink log);
    ~PackageCompiler();
    PackageCompiler(const PackageCompiler&) = delete;
    PackageCompiler& operator=(const PackageCompiler&) = delete;

    // Registers the class a source declares; null after a bad class definition.
    UClass* addClass(const std::string& text, const std::filesystem::path& path);
    // Parses and compiles every class; true only when all went through.
    bool compile();
    int32_t errorCount() const;
    void setNativeClassNames(std::vector<Name>&& names);

    PackageCompilerState& state() { return *state_; }

private:
    // Runs the #exec lines the parse pass recorded, then forgets them.
    void runExecLines();
    // An #exec line other than OBJ LOAD, through the asset handlers, with
    // the directory of its class's source.
    void runAssetLine(const std::filesystem::path& directory, const std::string& text);
    // The asset handlers' finish steps, once after the compile walk.
    void finishAssetLines();

    std::unique_ptr<PackageCompilerState> state_;
};

// A class source split as addClass reads it: the text outside the
// defaultproperties block, the block's lines, and the names the header gives
// (empty when it gives none).
struct ClassSourceParts {
    std::string body;
    std::string defaults;
    std::string className;
    std::string parentName;
};
ClassSourceParts readClassSource(std::string_view text);

// The word at `position` after blanks, up to the next blank.
std::string wordAt(std::string_view line, size_t position);
// The first position of `word` in `text`, ignoring ASCII case; npos when absent.
size_t findIgnoreCase(std::string_view text, std::string_view word);

} // namespace vc::compiler
