#pragma once

#include "compiler/asset_context.h"

#include <functional>
#include <string>

namespace vc {
class PackageWriter;
class UObject;
class Writer;
} // namespace vc

namespace vc::compiler {

// What the compiler asks of the asset tools, which sit above it. Whoever
// compiles or saves packages with assets installs them once (the content
// tool, the editor, the tests and fuzz targets that do). While a slot is
// empty, an #exec line other than OBJ LOAD is unsupported, no finish step
// runs, and an object that is no script object is saved without native data.
struct AssetCommandHooks {
    // Runs one #exec line on the context's package; false when nothing took
    // it. Problems go to the context's log; an exception may leave.
    std::function<bool(const AssetContext& context, const std::string& line)> runCommand;
    // The finish steps, once after a compile's #exec lines.
    std::function<void(const AssetContext& context)> finish;
    // The native data of an exported object after its tagged properties;
    // false when nothing wrote any.
    std::function<bool(PackageWriter& writer, UObject* object, Writer& out)> writePayload;
};

AssetCommandHooks& assetCommandHooks();

} // namespace vc::compiler
