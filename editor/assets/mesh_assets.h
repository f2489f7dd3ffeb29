#pragma once

// Mesh objects for the asset tools: the mesh handler, the native data a
// saved package holds for meshes, the lookup of a mesh in a package, and
// whether a package's meshes follow the measured texture-LOD style of the
// game-data package of the same name.

#include "editor/assets/asset_handlers.h"

#include <string>

namespace vc {
class PackageFile;
class PackageWriter;
class UMesh;
class UObject;
class Writer;
} // namespace vc

namespace vc::compiler {

AssetHandler meshHandler();

// The native data of a Mesh or a LodMesh (a LodMesh with an empty triangle
// list: its faces live in its LOD tables); false, nothing written, for
// anything else.
bool writeMeshPayload(PackageWriter& writer, UObject* object, Writer& out);

// The first mesh in object-list order, not pending kill, whose outermost
// object is the package and whose name equals the text in any case; null
// when there is none.
UMesh* findPackageMesh(UObject* package, const std::string& name);

// Counts of the file's meshes without tagged properties whose textureLod
// values are all whole numbers above 0, and of those with other values
// (empty lists count as neither). Files of version 61 or below have none.
// Data that ends early throws the package reader's error.
struct TextureLodStyles {
    int whole = 0;
    int measured = 0;
};
TextureLodStyles countTextureLodStyles(const PackageFile& file);

// True when the game-data package System/<name>.v (any case) has more
// measured meshes than whole ones; false without such a file. The answer is
// kept for the life of the process, by package name in any case.
bool packageUsesMeasuredTextureLod(UObject* package);

} // namespace vc::compiler
