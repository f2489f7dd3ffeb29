#pragma once

// Saving the level being edited as a map package: which objects become
// exports, how references and export flags are written, and the native data
// of the saved classes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vc {
class PackageWriter;
class UModel;
class UObject;
class ULevel;
class UPolys;
class UPrimitive;
class UStruct;
class UTexture;
class Writer;
struct Mip;
} // namespace vc

namespace vc::mapwriter {

// Writes the level and everything of its map package that it still uses to
// `path`, through a temporary file moved over the path only when complete.
// False with the failure in `error` ("no level", or the package writer's
// message) when nothing was written at the path.
bool saveMap(ULevel* level, const std::filesystem::path& path, std::string* error = nullptr);

// Registers with the writer, in admission order, the level and every object
// of its map package that it still uses; returns the map package.
UObject* admitExports(PackageWriter& writer, ULevel* level);

// The package name a map saved at `path` gets: the file name without its
// last extension.
std::string packageNameFor(const std::filesystem::path& path);

// Calls `function` for every object stored in the object and class
// properties of the block, into structs and static arrays, but not through
// dynamic arrays, maps, fixed arrays, pointers, nor native or transient
// properties.
void forEachObjectReference(const UStruct* layout, const uint8_t* block, const std::function<void(UObject*)>& function);

// The hooks saveMap installs on its package writer.
// Whether a referenced object that is not an export may be imported.
bool allowReference(UObject* mapPackage, UObject* object);
// The export-table flags of an object with these flags.
uint32_t exportFlags(uint32_t objectFlags, bool isLevel);
// The native data after an export's tagged properties.
void writeNative(PackageWriter& package, UObject* object, Writer& out);

// Native data of the saved classes.
void writeLevel(PackageWriter& package, const ULevel& level, Writer& out);
void writeModel(PackageWriter& package, const UModel& model, Writer& out);
void writePolys(PackageWriter& package, const UPolys& polys, Writer& out);
void writePrimitive(const UPrimitive& primitive, Writer& out);
void writeMips(PackageWriter& package, const std::vector<Mip>& mips, Writer& out);
void writeTexture(PackageWriter& package, const UTexture& texture, Writer& out);

// The number of zone entries a saved model keeps: the highest zone that an
// entry, a leaf or a node uses, at most the 64 held.
size_t savedZoneCount(const UModel& model);
// The actor list a saved level keeps: none, pending-kill and non-exported
// actors dropped, except at positions 0 and 1, which become None.
std::vector<UObject*> savedActorList(const PackageWriter& package, const ULevel& level);

} // namespace vc::mapwriter
