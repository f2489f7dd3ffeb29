/*
 * Compares the LOD tables of meshes through the texture coordinates and vertices of their faces,
 * and turns those tables back into triangles. Table lookups are not bounds-checked, so
 * lodTablesConsistent has to hold before a mesh goes to the functions that index its faces, wedges
 * and materials. The list from transferFaceTextures has one texture per face, the form
 * predictReimportFaceOrder takes; matchLodVertices uses that prediction to pair the faces of two
 * meshes and derives a vertex map from the pairs. topologicalOrder works on plain node numbers and
 * checks its own input.
 */
#include "editor/assets/lod_compare.h"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <set>
#include <tuple>

namespace vc::compiler {
namespace {

using UvKey = std::array<uint8_t, 6>;

// The corner order is part of the key: corners (1,2), (3,4), (5,6) give {1,2,3,4,5,6}, and the
// same face started from another corner gives a different key.
UvKey faceUvKey(const ULodMesh& mesh, const LodFace& face) {
    UvKey key{};
    for (int corner = 0; corner < 3; ++corner) {
        const LodWedge& wedge = mesh.wedges[face.wedge[corner]];
        key[size_t(2 * corner)] = wedge.U;
        key[size_t(2 * corner + 1)] = wedge.V;
    }
    return key;
}

// The triangle of three wedges with a material's flags and texture.
MeshTriangle wedgeTriangle(const ULodMesh& mesh, const std::array<size_t, 3>& wedges, const LodMaterial& material) {
    MeshTriangle triangle;
    for (int corner = 0; corner < 3; ++corner) {
        const LodWedge& wedge = mesh.wedges[wedges[size_t(corner)]];
        // Wedge vertices are numbered from after the leading ones: with 3 leading vertices, wedge
        // vertex 5 is frame vertex 8.
        triangle.vertex[corner] = uint16_t(mesh.leadingVertexCount + wedge.vertex);
        triangle.tex[corner] = {wedge.U, wedge.V};
    }
    triangle.flags = material.flags;
    triangle.textureIndex = material.textureIndex;
    return triangle;
}

} // namespace

bool lodTablesConsistent(const ULodMesh& mesh) {
    const int64_t V = mesh.frameVertexCount;
    const int64_t F = mesh.frameCount;
    // Negative counts are refused first because the casts to unsigned would turn them into huge
    // values; the product of two 32-bit counts then fits in 64 bits.
    if (V < 0 || F < 0 || uint64_t(mesh.vertices.size()) != uint64_t(V) * uint64_t(F)) return false;
    if (int64_t(mesh.leadingVertexCount) + mesh.lodVertexCount > V) return false;
    for (const LodFace& face : mesh.faces) {
        if (face.material >= mesh.materials.size()) return false;
        for (uint16_t wedge : face.wedge)
            if (wedge >= mesh.wedges.size()) return false;
    }
    for (const LodWedge& wedge : mesh.wedges)
        if (int64_t(mesh.leadingVertexCount) + wedge.vertex >= V) return false;
    // Special-face indices already count from the start of the frame, so leadingVertexCount is not
    // added as it is for wedges.
    for (const LodSpecialFace& face : mesh.specialFaces)
        for (int corner = 0; corner < 3; ++corner)
            if (face.values[corner] >= V) return false;
    return true;
}

std::vector<MeshTriangle> lodTrianglesFromFaces(const ULodMesh& mesh) {
    std::vector<MeshTriangle> triangles;
    triangles.reserve(mesh.faces.size() + mesh.specialFaces.size());
    // With four textures this starts at slot 3, and one LOD face on texture 3 moves the special
    // faces to slot 0. The scan of the faces has to finish before the special faces take the
    // value.
    int32_t special = mesh.textures.empty() ? 0 : int32_t(mesh.textures.size()) - 1;
    for (const LodFace& face : mesh.faces) {
        triangles.push_back(
            wedgeTriangle(mesh, {face.wedge[0], face.wedge[1], face.wedge[2]}, mesh.materials[face.material]));
        if (triangles.back().textureIndex >= special) special = 0;
    }
    for (auto face = mesh.specialFaces.rbegin(); face != mesh.specialFaces.rend(); ++face) {
        MeshTriangle triangle;
        for (int corner = 0; corner < 3; ++corner)
            triangle.vertex[corner] = face->values[corner];
        triangle.flags = 0x101; // invisible, two-sided
        triangle.textureIndex = special;
        triangles.push_back(triangle);
    }
    std::stable_sort(triangles.begin(), triangles.end(),
                     [](const MeshTriangle& a, const MeshTriangle& b) { return compareMeshTriangles(a, b) < 0; });
    return triangles;
}

// Runs the writer's sort on the mesh's own textures and then the importer's sort on the new ones,
// with triangles that carry only flags and texture, and follows each face through both.
std::vector<int32_t> predictReimportFaceOrder(const ULodMesh& mesh, const std::vector<int32_t>& textures) {
    const size_t n = mesh.faces.size();
    std::vector<MeshTriangle> own(n);
    for (size_t i = 0; i < n; ++i) {
        const LodMaterial& material = mesh.materials[mesh.faces[i].material];
        own[i].flags = material.flags;
        own[i].textureIndex = material.textureIndex;
    }
    // Where the data-file writer puts each face.
    std::vector<int32_t> placed(n);
    std::iota(placed.begin(), placed.end(), 0);
    sortTriangleOrder(placed.data(), n, own);
    std::vector<MeshTriangle> written(n);
    std::vector<int32_t> face(n);
    for (size_t i = 0; i < n; ++i) {
        // placed[i] is the slot that face i goes to, and `face` is the inverse. With placed {2, 0,
        // 1}, `face` becomes {1, 2, 0}; if the second sort then leaves the slots in order, the
        // result is {1, 2, 0} as well.
        const size_t at = size_t(placed[i]);
        written[at].flags = own[i].flags;
        // A list shorter than the face count leaves the remaining faces with their own texture.
        written[at].textureIndex = i < textures.size() ? textures[i] : own[i].textureIndex;
        face[at] = int32_t(i);
    }
    // The order in which the importer's sort takes the written triangles.
    std::vector<int32_t> taken(n);
    std::iota(taken.begin(), taken.end(), 0);
    sortTriangleOrder(taken.data(), n, written);
    std::vector<int32_t> result(n);
    for (size_t k = 0; k < n; ++k)
        result[k] = face[size_t(taken[k])];
    return result;
}

bool transferFaceTextures(const ULodMesh& a, const ULodMesh& b, std::vector<int32_t>& out) {
    if (!a.specialFaces.empty()) return false;
    std::map<UvKey, int32_t> textureOf;
    for (const LodFace& face : b.faces) {
        const int32_t texture = b.materials[face.material].textureIndex;
        // emplace keeps the first texture stored for a key, so a repeated key passes only with
        // that same texture.
        const auto [at, added] = textureOf.emplace(faceUvKey(b, face), texture);
        if (!added && at->second != texture) return false;
    }
    // Cleared only once `b` has passed, so a conflict there leaves the list as it was; a key of
    // `a` missing below leaves it partly filled.
    out.clear();
    for (const LodFace& face : a.faces) {
        const auto found = textureOf.find(faceUvKey(a, face));
        if (found == textureOf.end()) return false;
        out.push_back(found->second);
    }
    return true;
}

bool matchLodVertices(const SourceMeshPart& reference, SourceMeshPart& other, const std::vector<int32_t>& textures) {
    const ULodMesh& mr = *reference.mesh;
    const ULodMesh& mp = *other.mesh;
    const bool mirrored = reference.params.unmirror != other.params.unmirror;
    if (mr.faces.size() != mp.faces.size() || mr.specialFaces.size() != mp.specialFaces.size() ||
        mr.frameVertexCount != mp.frameVertexCount || mr.leadingVertexCount != mp.leadingVertexCount)
        return false;
    std::vector<int32_t> correspondence;
    if (textures.empty() || other.params.zeroTextures) {
        correspondence.resize(mp.faces.size());
        std::iota(correspondence.begin(), correspondence.end(), 0);
    } else {
        correspondence = predictReimportFaceOrder(mr, textures);
    }
    const int32_t S = int32_t(mp.leadingVertexCount);
    std::vector<int32_t>& map = other.vertexMap;
    // -1 marks a vertex without a partner. From here on, a false return leaves the map partly
    // filled.
    map.assign(size_t(std::max(mp.frameVertexCount, 0)), -1);
    for (size_t i = 0; i < mp.faces.size(); ++i) {
        const LodFace& f = mr.faces[size_t(correspondence[i])];
        const LodFace& g = mp.faces[i];
        for (int corner = 0; corner < 3; ++corner) {
            // Mirroring reverses the winding, so corners 1 and 2 trade places (3 - 1 = 2, 3 - 2 =
            // 1) while corner 0 stays.
            const int paired = mirrored && corner > 0 ? 3 - corner : corner;
            const LodWedge& a = mr.wedges[f.wedge[corner]];
            const LodWedge& b = mp.wedges[g.wedge[paired]];
            // A mirrored U of 10 is 245; an unchanged U is accepted between mirrored parts too.
            if (a.V != b.V || !(a.U == b.U || (mirrored && b.U == 255 - a.U))) return false;
            const int32_t target = S + a.vertex;
            int32_t& entry = map[size_t(S + b.vertex)];
            // Faces share vertices, so an entry may be reached several times, but it has to lead
            // to the same reference vertex each time.
            if (entry != -1 && entry != target) return false;
            entry = target;
        }
    }
    for (size_t j = 0; j < mp.specialFaces.size(); ++j) {
        const uint16_t* r = mr.specialFaces[j].values;
        const uint16_t* p = mp.specialFaces[j].values;
        map[p[0]] = r[0];
        map[p[mirrored ? 2 : 1]] = r[1];
        map[p[mirrored ? 1 : 2]] = r[2];
    }
    // Vertices that no face reached take the unused reference vertices in ascending order: {2, -1,
    // 0, -1} becomes {2, 1, 0, 3}. `lowest` never moves back, so one pass is enough.
    std::vector<bool> taken(size_t(std::max(mr.frameVertexCount, 0)), false);
    for (int32_t entry : map)
        if (entry >= 0) taken[size_t(entry)] = true;
    size_t lowest = 0;
    for (int32_t& entry : map) {
        if (entry != -1) continue;
        while (lowest < taken.size() && taken[lowest])
            ++lowest;
        if (lowest == taken.size()) return false;
        entry = int32_t(lowest);
        taken[lowest] = true;
    }
    return true;
}

std::vector<int32_t> topologicalOrder(int32_t count, int32_t first,
                                      const std::vector<std::pair<int32_t, int32_t>>& pairs) {
    if (count <= 0) return {};
    for (const auto& [before, after] : pairs)
        if (before < 0 || before >= count || after < 0 || after >= count) return {};
    std::vector<std::set<int32_t>> successors(static_cast<size_t>(count));
    std::vector<int32_t> predecessors(size_t(count), 0);
    // A repeated pair counts once, to match the single decrement its successor gets below.
    for (const auto& [before, after] : pairs)
        if (successors[size_t(before)].insert(after).second) ++predecessors[size_t(after)];
    const int32_t start = std::max(first, 0);
    // The ordered set yields the smallest ready node. With four nodes and the pairs (2,0) and
    // (3,1) it starts as {2, 3}; taking 2 frees 0, which goes ahead of 3, and the order is 2, 0,
    // 3, 1. Nodes on a cycle never get down to zero predecessors, so they never enter.
    std::set<int32_t> ready;
    for (int32_t node = start; node < count; ++node)
        if (predecessors[size_t(node)] == 0) ready.insert(node);
    std::vector<int32_t> order;
    while (!ready.empty()) {
        const int32_t node = *ready.begin();
        ready.erase(ready.begin());
        order.push_back(node);
        for (int32_t next : successors[size_t(node)])
            // A node below the first one is never written in this order.
            if (--predecessors[size_t(next)] == 0 && next >= start) ready.insert(next);
    }
    return order;
}

std::vector<MeshTriangle> fillerTriangles(const SourceMeshPart& part, const ULodMesh& reimport) {
    const ULodMesh& mesh = *part.mesh;
    // Counted rather than just listed: each re-imported wedge cancels one equal wedge of the part,
    // so a wedge held twice here and once there is missing once.
    std::map<std::tuple<uint16_t, uint8_t, uint8_t>, size_t> pool;
    for (const LodWedge& wedge : reimport.wedges)
        ++pool[{wedge.vertex, wedge.U, wedge.V}];
    std::vector<std::vector<size_t>> runs;
    for (size_t i = 0; i < mesh.wedges.size(); ++i) {
        const LodWedge& wedge = mesh.wedges[i];
        const auto found = pool.find({wedge.vertex, wedge.U, wedge.V});
        if (found != pool.end() && found->second > 0) {
            --found->second;
            continue;
        }
        if (!runs.empty() && runs.back().back() + 1 == i)
            runs.back().push_back(i);
        else
            runs.push_back({i});
    }
    std::vector<bool> used(mesh.materials.size(), false);
    for (const LodFace& face : mesh.faces)
        used[face.material] = true;
    std::vector<size_t> spare;
    for (size_t m = 0; m < used.size(); ++m)
        if (!used[m]) spare.push_back(m);
    // Runs and spare materials pair by position, both ascending, so the counts have to agree.
    if (runs.size() != spare.size()) return {};
    std::vector<MeshTriangle> triangles;
    for (size_t r = 0; r < runs.size(); ++r) {
        const std::vector<size_t>& run = runs[r];
        if (run.size() > 3) return {};
        // Short runs repeat their last wedge: wedges {4, 5} give the triangle (4, 5, 5) and {9}
        // gives (9, 9, 9).
        const size_t second = run.size() > 1 ? run[1] : run[0];
        triangles.push_back(wedgeTriangle(mesh, {run[0], second, run.size() > 2 ? run[2] : second},
                                          mesh.materials[spare[r]]));
    }
    return triangles;
}

} // namespace vc::compiler
