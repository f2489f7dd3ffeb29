/*
 * Offers command lines, exports and package payloads to the asset handlers by handing dispatchOver
 * a pointer to the wanted callback slot, and runs whole commands on a package. A command goes
 * through loading, dispatch, the finish steps and the unsupported warning, with its messages
 * gathered in a list of its own until the end.
 */
#include "editor/assets/asset_handlers.h"

#include "editor/assets/audio_assets.h"
#include "editor/assets/mesh_assets.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/object_paths.h"
#include "engine/core/package_file.h"
#include "engine/core/registry.h"

namespace vc::compiler {

const std::vector<AssetHandler>& assetHandlers() {
    // Built at the first call. The order decides which handler sees a line first, and with it
    // which one wins when two would take the same line.
    static const std::vector<AssetHandler> handlers = {textureHandler(), audioHandler(), meshHandler()};
    return handlers;
}

void finishOver(const std::vector<AssetHandler>& handlers, const AssetContext& context) {
    for (const AssetHandler& handler : handlers)
        if (handler.finish) handler.finish(context);
}

bool dispatchAssetCommand(const AssetContext& context, const std::string& line) {
    return dispatchOver(assetHandlers(), &AssetHandler::runCommand, context, line);
}

bool dispatchExportSources(const AssetContext& context, const std::string& line) {
    return dispatchOver(assetHandlers(), &AssetHandler::exportSources, context, line);
}

bool dispatchExportObject(UObject* object, const std::string& type, const std::filesystem::path& target) {
    return dispatchOver(assetHandlers(), &AssetHandler::exportObject, object, type, target);
}

bool dispatchWritePayload(PackageWriter& writer, UObject* object, Writer& out) {
    return dispatchOver(assetHandlers(), &AssetHandler::writePayload, writer, object, out);
}

void finishAssetCommands(const AssetContext& context) {
    finishOver(assetHandlers(), context);
}

bool runAssetCommandWith(const std::vector<AssetHandler>& handlers, UObject* package,
                         const std::filesystem::path& directory, const std::string& line,
                         std::vector<std::string>& log) {
    loadPackageContents(package);
    // A separate list lets the result depend on this run alone, even when `log` already holds
    // messages of earlier commands.
    std::vector<std::string> messages;
    AssetContext context{package, directory, [&messages](const std::string& text) { messages.push_back(text); }};
    const bool handled = dispatchOver(handlers, &AssetHandler::runCommand, context, line);
    // Finish steps run for an unhandled line too, and may still log through the context, so they
    // come before the messages are counted.
    finishOver(handlers, context);
    if (!handled) messages.push_back("Warning: unsupported command " + line);
    log.insert(log.end(), messages.begin(), messages.end());
    return messages.empty();
}

bool runAssetCommand(UObject* package, const std::filesystem::path& directory, const std::string& line,
                     std::vector<std::string>& log) {
    return runAssetCommandWith(assetHandlers(), package, directory, line, log);
}

} // namespace vc::compiler
