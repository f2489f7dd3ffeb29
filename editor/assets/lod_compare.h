#pragma once

// Level-of-detail data compared between meshes: what the export of a LodMesh
// needs to write files whose import rebuilds it, and to write one data file
// that several LodMeshes imported from it all come back from. Nothing here
// writes files or messages.
//
// Every function expects tables that hold together (lodTablesConsistent):
// a face names wedges and a material that exist, and every wedge vertex and
// special-face index lies within a frame.

#include "editor/assets/mesh_export.h"
#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vc::compiler {

// Whether the mesh's LOD tables and vertices hold together: face wedges and
// materials within their lists, special vertex + wedge vertex and special
// indices below frameVertexCount, special and LOD vertex counts within it,
// and frameCount × frameVertexCount vertices.
bool lodTablesConsistent(const ULodMesh& mesh);

// One triangle per LOD face, then one per special face (last first, flags
// 0x101, texture the last texture slot unless a face uses it or a later
// one, then 0), stably sorted in the triangle order.
std::vector<MeshTriangle> lodTrianglesFromFaces(const ULodMesh& mesh);

// Per face k of a re-import of the mesh written with `textures` (one per
// face), the face of the mesh it comes from. Empty for a mesh without faces.
std::vector<int32_t> predictReimportFaceOrder(const ULodMesh& mesh, const std::vector<int32_t>& textures);

// For each face of `a`, the texture number that `b` gives the same texture
// coordinates. False when `a` has special faces (list untouched), when one
// coordinate key of `b` carries two textures, or a key of `a` is missing.
bool transferFaceTextures(const ULodMesh& a, const ULodMesh& b, std::vector<int32_t>& out);

// Fills `other.vertexMap`: every vertex of its mesh to a distinct vertex of
// the reference's mesh, through faces that match (u mirrored when the
// parts' UNMIRROR differ). False when the meshes do not correspond.
bool matchLodVertices(const SourceMeshPart& reference, SourceMeshPart& other, const std::vector<int32_t>& textures);

// The nodes first .. count − 1 ordered so that every pair's first comes
// before its second, smallest ready node first. Shorter than count − first
// when pairs form a cycle; empty when a pair names a node outside 0 .. count − 1.
std::vector<int32_t> topologicalOrder(int32_t count, int32_t first,
                                      const std::vector<std::pair<int32_t, int32_t>>& pairs);

// Triangles that carry the part's wedges missing from `reimport` (in runs of
// up to three) with the materials no face uses, one run per spare material.
// Empty when the counts differ or a run is longer than three.
std::vector<MeshTriangle> fillerTriangles(const SourceMeshPart& part, const ULodMesh& reimport);

} // namespace vc::compiler
