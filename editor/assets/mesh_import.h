#pragma once

// Mesh source files and their import. An animation file (name_a.3d) holds
// the vertex positions of every frame, a data file (name_d.3d) the triangle
// list; MESH IMPORT reads the pair into a new Mesh or LodMesh of the running
// command's package.
//
// Animation file, little-endian: frame count F (u16), frame size S (u16),
// then frame f at 4 + f × S: one record per vertex, 8 bytes (X, Y, Z as i16,
// 2 bytes unread) when V > 0 and S ≥ 8 × V, else 4 bytes (one u32: X in bits
// 0–10, Y in bits 11–21, Z in bits 22–31, two's complement).
//
// Data file, little-endian: triangle count T (u16), vertex count V (u16), 44
// unread bytes, then 16 bytes per triangle: three vertex indices (u16), type,
// colour, u and v of corners 0, 1, 2, texture number, flags.

#include "editor/assets/asset_context.h"
#include "editor/assets/mesh_order.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vc::compiler {

// One MESH IMPORT line's parameters, with the defaults of a line that does
// not give them.
struct MeshImportParams {
    std::string meshName;
    std::string animFile;
    std::string dataFile;
    bool unmirror = false;
    bool zeroTextures = false;
    // The raw texture number whose u values are mirrored too; −1 for none.
    int32_t unmirrorTexture = -1;
    // A LodMesh, else a plain Mesh.
    bool lod = true;
    int32_t lodStyle = 0;
    int32_t lodFrame = 0;
    bool lodNoTexture = false;
};

// The frame counts times vertex counts above this are refused before
// anything is allocated: 2^24 vertex records.
inline constexpr uint64_t MaxImportedVertexRecords = uint64_t(1) << 24;

// MESH=, ANIVFILE=, DATAFILE= (false at the first one missing), then the
// optional keys; an absent UNMIRRORTEX= resets it to −1.
bool parseMeshImport(std::string_view text, MeshImportParams& params);

// Reads both files and builds the mesh in the context's package, replacing
// a live mesh of the class and name (marked pending kill once the new one is
// complete). Problems go to the log; the package is then unchanged.
void importMesh(const AssetContext& context, const MeshImportParams& params);

// The file's bytes, at most `limit` of them; empty when it cannot be opened.
std::vector<uint8_t> readFileBytes(const std::filesystem::path& path,
                                   size_t limit = std::numeric_limits<size_t>::max());

// The poly flags of a data file's type byte.
uint32_t meshTypeFlags(uint8_t type);

// One animation-file vertex record: 4 bytes packed or 8 wide; X negated
// within its width when unmirrored (the most negative value stays).
SourceVertex decodePackedVertex(uint32_t value, bool unmirror);
SourceVertex decodeWideVertex(const uint8_t* record, bool unmirror);

struct MeshSphere {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
    float radius = 0.0f;
};

// Centre of the points' box, radius the farthest distance from it × 1.001
// (measured: 1.001 in double; otherwise the float nearest 1.001).
MeshSphere meshBoundingSphere(const Vector* points, size_t count, bool measured);

} // namespace vc::compiler
