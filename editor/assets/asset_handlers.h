#pragma once

// The asset command runner and the fixed registry of asset handlers: one
// record per asset kind, offered command lines, exports and package payloads
// in registry order. The script compiler, above, runs its #exec lines and
// writes package payloads through the dispatchers below.

#include "editor/assets/asset_context.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vc {
class PackageWriter;
class UObject;
class Writer;
} // namespace vc

namespace vc::compiler {

// One asset kind's callbacks; any slot may be empty.
struct AssetHandler {
    // True when the line is this handler's command (it has then run it);
    // problems go to the context's log, not into the result.
    bool (*runCommand)(const AssetContext& context, const std::string& line) = nullptr;
    // Writes back the source file that the line imports; true when written.
    bool (*exportSources)(const AssetContext& context, const std::string& line) = nullptr;
    // Writes the object as a file of the type (extension without the dot).
    bool (*exportObject)(UObject* object, const std::string& type, const std::filesystem::path& target) = nullptr;
    // The native data of an exported object after its tagged properties.
    bool (*writePayload)(PackageWriter& writer, UObject* object, Writer& out) = nullptr;
    // Runs after command lines, whichever handler took them.
    void (*finish)(const AssetContext& context) = nullptr;
};

// The three records: textures (with palettes and fonts), audio, meshes.
// Built once, never changed.
const std::vector<AssetHandler>& assetHandlers();
AssetHandler textureHandler();
AssetHandler meshHandler();

// The rule of every dispatcher: each handler's slot in order, empty slots
// skipped, the first true ends the walk.
template <typename Slot, typename... Args>
bool dispatchOver(const std::vector<AssetHandler>& handlers, Slot AssetHandler::*slot, Args&&... args) {
    for (const AssetHandler& handler : handlers)
        if (handler.*slot && (handler.*slot)(args...)) return true;
    return false;
}
// Every finish slot in order; none stops the others.
void finishOver(const std::vector<AssetHandler>& handlers, const AssetContext& context);

bool dispatchAssetCommand(const AssetContext& context, const std::string& line);
bool dispatchExportSources(const AssetContext& context, const std::string& line);
bool dispatchExportObject(UObject* object, const std::string& type, const std::filesystem::path& target);
bool dispatchWritePayload(PackageWriter& writer, UObject* object, Writer& out);
void finishAssetCommands(const AssetContext& context);

// Runs one command line on the package: loads its contents, offers the line,
// runs the finish steps, and appends the run's messages to `log` ("Warning:
// unsupported command <line>" when no handler took it). True when the run
// produced no message. Catches nothing: an exception leaves at once, the log
// untouched.
bool runAssetCommand(UObject* package, const std::filesystem::path& directory, const std::string& line,
                     std::vector<std::string>& log);
// The same over another list of handlers.
bool runAssetCommandWith(const std::vector<AssetHandler>& handlers, UObject* package,
                         const std::filesystem::path& directory, const std::string& line,
                         std::vector<std::string>& log);

} // namespace vc::compiler
