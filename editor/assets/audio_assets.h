#pragma once

// Sounds imported as the untouched bytes of their files with a format name,
// written back out as files, and the native data of Sound and Music objects
// in saved packages.

#include "editor/assets/asset_context.h"
#include "editor/assets/asset_handlers.h"
#include "engine/core/name.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vc {
class PackageWriter;
class UObject;
class Writer;
} // namespace vc

namespace vc::compiler {

// Larger sound files are refused: the payload stores the size as a 32-bit
// signed count, and one of 2 GiB or more would save a package that cannot load.
inline constexpr uint64_t MaxSoundFileBytes = uint64_t(256) << 20;

// The parameters of one AUDIO IMPORT line.
struct AudioImport {
    // FILE= as written.
    std::string file;
    // The package or the GROUP= group; null when the group is missing and may not be made.
    UObject* outer = nullptr;
    // NAME=, else the stem of FILE=.
    Name name;
};

AssetHandler audioHandler();

// False when the line is not AUDIO IMPORT. A missing FILE= is logged and
// ends the parse (true, the other fields as the caller gave them).
bool parseAudioImport(const AssetContext& context, const std::string& line, AudioImport& import,
                      bool createGroups);
// Runs AUDIO IMPORT: the file's bytes into the Sound of that name, made when
// missing; problems are logged. False only for other lines.
bool runAudioCommand(const AssetContext& context, const std::string& line);
// Writes the Sound an AUDIO IMPORT line made back to the file the line
// imports from (assetFilePath); a FILE= above the package folders is refused
// with a warning.
bool exportAudioSources(const AssetContext& context, const std::string& line);
// A Sound as "wav" (whatever its format), a Music under its own format name.
bool exportSoundObject(UObject* object, const std::string& type, const std::filesystem::path& target);
// The native data of a Sound or a Music; false for anything else.
bool writeSoundPayload(PackageWriter& writer, UObject* object, Writer& out);

} // namespace vc::compiler
