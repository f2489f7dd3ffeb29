#pragma once

// Mesh source files written back out: the byte builders of the animation
// and data files that the importer reads, the key by which command lines
// share a data file, and the file pair of a plain mesh.

#include "editor/assets/asset_context.h"
#include "editor/assets/mesh_import.h"
#include "editor/assets/mesh_order.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vc {
class UMesh;
class ULodMesh;
class UObject;
} // namespace vc

namespace vc::compiler {

// One LodMesh written as part of a data file that several meshes share.
struct SourceMeshPart {
    // Its own animation file; the data file is shared with the other parts.
    MeshImportParams params;
    // The package whose class scripts hold the line and which holds the mesh; not owned.
    UObject* package = nullptr;
    // What the line's file names are relative to.
    std::filesystem::path directory;
    // Not owned.
    ULodMesh* mesh = nullptr;
    // Every frame's vertices, frame after frame.
    std::vector<SourceVertex> sourceVertices;
    // Per vertex of this mesh, the matching vertex of the first part.
    std::vector<int32_t> vertexMap;
};

// The parts that share one data file (the line's own mesh first) and where
// their messages go.
struct SourceMesh {
    std::vector<SourceMeshPart> parts;
    std::function<void(const std::string&)> log;
    // How the export check imports the written files again: the real import
    // unless a test puts another in.
    std::function<void(const AssetContext&, const MeshImportParams&)> reimport = importMesh;
};

// Writes the pair of a plain mesh where an import of the line reads them
// (assetFilePath). False, nothing written, when a name climbs above the
// package folders (with a warning), when a triangle's flags have no type byte, a
// count does not fit 16 bits, a triangle names a vertex beyond a frame or the
// vertices do not hold every frame; both files are replaced together or not
// at all.
bool exportPlainMesh(const AssetContext& context, const MeshImportParams& params, const UMesh& mesh);

// A data file. The triangle at position i goes to position order[i] of
// sortTriangleOrder, so that the importer's sort brings back the list's
// order. `textureNumbers` is empty or gives each triangle's texture number;
// `vertexNumbers` gives the number written for each vertex. `ok` is cleared
// (never set) when a triangle's flags have no type byte or it names a vertex
// outside `vertexNumbers`.
std::vector<uint8_t> buildDataFile(const std::vector<MeshTriangle>& triangles,
                                   const std::vector<int32_t>& textureNumbers,
                                   const std::vector<int32_t>& vertexNumbers, int32_t vertexCount,
                                   const MeshImportParams& params, bool& ok);

// The type byte of poly flags; `ok` is cleared when they have none.
uint8_t meshTypeByte(uint32_t flags, bool& ok);

// An animation file: written vertex j of frame f is entry f × V + order[j]
// (a zero record where that lies outside the list); fields cut, not clamped.
std::vector<uint8_t> buildAnimFile(const std::vector<SourceVertex>& vertices, int32_t vertexCount,
                                   int32_t frameCount, const std::vector<int32_t>& order, bool unmirror,
                                   bool wide);

// Every vertex coordinate truncated toward zero, its low 16 bits kept (NaN gives 0).
std::vector<SourceVertex> meshSourceVertices(const UMesh& mesh);

// The shared-file key: backslashes in `fileName` become slashes (in the
// caller's text too), then the directory joined with it, lexically
// normalised, lower-cased.
std::string dataFileKey(const std::filesystem::path& directory, std::string& fileName);

} // namespace vc::compiler
