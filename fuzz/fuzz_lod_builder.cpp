/*
 * Decodes the input bytes into a small animated triangle mesh, builds its collapse tables twice
 * and traps if a table fails its checks or the two builds disagree. The bytes are read strictly in
 * order, so moving, adding or dropping one read changes the meaning of each stored input after
 * that point. The range check looks at the first result alone, and the byte comparison then
 * carries its verdict over to the second.
 */
#include "editor/assets/lod_builder.h"
#include "fuzz/byte_input.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Compares raw memory, so element types need no equality operator, but padding bytes count as
// content too. The empty test comes first because data() of an empty vector may be null, which
// memcmp must not be given.
template <typename T> bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// A field added to the build result takes part in the repeatability check only once it is listed
// here.
bool same(const vc::compiler::LodBuildResult& a, const vc::compiler::LodBuildResult& b) {
    return sameBytes(a.triangles, b.triangles) && sameBytes(a.vertexRecords, b.vertexRecords) &&
           a.lodVertexCollapse == b.lodVertexCollapse && a.lodFaceSteps == b.lodFaceSteps &&
           sameBytes(a.lodFaces, b.lodFaces) && a.lodWedgeCollapse == b.lodWedgeCollapse &&
           sameBytes(a.lodWedges, b.lodWedges) && sameBytes(a.lodMaterials, b.lodMaterials) &&
           sameBytes(a.lodSpecialFaces, b.lodSpecialFaces) && a.frameVertexCount == b.frameVertexCount &&
           a.lodModelVertexCount == b.lodModelVertexCount && a.lodSpecialVertexCount == b.lodSpecialVertexCount;
}

// Every index of the tables points inside the table it names.
bool inBounds(const vc::compiler::LodBuildResult& r) {
    const size_t M = size_t(r.lodModelVertexCount);
    const size_t N = size_t(r.frameVertexCount);
    // The special vertices are counted on top of the model vertices: 10 model and 3 special ones
    // must give a frame of 13. The collapse table has one entry for each model vertex and none for
    // the special ones.
    if (N != M + size_t(r.lodSpecialVertexCount) || r.lodVertexCollapse.size() != M) return false;
    for (size_t i = 0; i < M; ++i)
        if (r.lodVertexCollapse[i] >= M) return false;
    // These tables run in parallel, and the loops below index one by the length of the other, so
    // the sizes must be compared first.
    if (r.lodFaceSteps.size() != r.lodFaces.size() || r.lodWedgeCollapse.size() != r.lodWedges.size()) return false;
    for (size_t f = 0; f < r.lodFaces.size(); ++f) {
        // A step lies from 1 to M inclusive, so 0 is refused and M itself is allowed, unlike the
        // indices, which must stay below their table's size.
        if (r.lodFaceSteps[f] < 1 || r.lodFaceSteps[f] > M || r.lodFaces[f].material >= r.lodMaterials.size())
            return false;
        for (uint16_t wedge : r.lodFaces[f].wedge)
            if (wedge >= r.lodWedges.size()) return false;
    }
    // Faces reach vertices through wedges, and a wedge may name model vertices only, hence M and
    // not N.
    for (size_t w = 0; w < r.lodWedges.size(); ++w)
        if (r.lodWedges[w].vertex >= M || r.lodWedgeCollapse[w] >= r.lodWedges.size()) return false;
    // Special faces count from the first special vertex: with 10 model and 3 special vertices
    // their corners are 0 to 2, not 10 to 12. The fourth value must be zero.
    for (const vc::LodSpecialFace& face : r.lodSpecialFaces)
        for (int c = 0; c < 3; ++c)
            if (face.values[c] >= size_t(r.lodSpecialVertexCount) || face.values[3] != 0) return false;
    for (const vc::MeshTriangle& triangle : r.triangles)
        for (uint16_t vertex : triangle.vertex)
            if (vertex >= N) return false;
    return true;
}

} // namespace

// Meshes of up to 40 vertices and 3 frames with any triangles, flags, styles
// and expected orders: the builder either throws one of its two stated errors
// or returns tables whose indices hold, the same on every run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteInput in{data, size, 1.0f};
    // Zero vertices is a legal outcome, which leaves the records empty.
    const int32_t vertexCount = in.byte() % 41;
    const int32_t frames = 1 + in.byte() % 3;
    const int32_t style = in.byte() & 0x3F;
    const int32_t lodFrame = in.byte() % 4; // now and then one too many
    const bool noTexture = in.byte() & 1;
    std::vector<vc::compiler::SourceVertex> records(size_t(vertexCount * frames));
    for (vc::compiler::SourceVertex& record : records)
        record = {int16_t(in.small() * 64), int16_t(in.small() * 64), int16_t(in.small() * (in.byte() & 64)), 0};
    static const uint32_t flags[] = {0, 0x1, 0x4, 0x100, 0x104, 0x40};
    std::vector<vc::MeshTriangle> triangles(in.byte() % 64);
    for (vc::MeshTriangle& triangle : triangles) {
        // The added one also keeps the divisor from being zero. With 40 vertices the index 40 is
        // the bad one; with none, each index is 0 and already out of range.
        for (uint16_t& vertex : triangle.vertex)
            vertex = uint16_t(in.byte() % (vertexCount + 1)); // now and then out of range
        for (auto& tex : triangle.tex)
            tex = {uint8_t(in.byte() & 0xF0), uint8_t(in.byte() & 0xF0)};
        triangle.flags = flags[in.byte() % (sizeof flags / sizeof *flags)];
        triangle.textureIndex = in.small() % 3;
    }
    std::vector<int32_t> expected;
    const bool checked = in.byte() & 1;
    // An odd byte takes the reversed order, an even one spends a second byte on a free value. With
    // 5 vertices the odd bytes give 4, 3, 2, 1, 0 by position, and the free values run from 0 to
    // 6, so 5 and 6 name no vertex.
    for (int32_t i = 0; checked && i < vertexCount; ++i)
        expected.push_back(in.byte() % 2 ? vertexCount - 1 - i : in.byte() % (vertexCount + 2));

    // Each run gets a fresh copy, so a change the builder makes to its argument cannot reach the
    // other run.
    auto run = [&](vc::compiler::LodOrderCheck* check) {
        std::vector<vc::MeshTriangle> copy = triangles;
        return vc::compiler::buildLodCollapseOrder(copy, records, vertexCount, frames, style, lodFrame, noTexture,
                                                   check);
    };
    try {
        // Two separate checks, so that the counters of one run are compared with those of the
        // other instead of adding up.
        vc::compiler::LodOrderCheck first(expected), second(expected);
        const vc::compiler::LodBuildResult a = run(checked ? &first : nullptr);
        const vc::compiler::LodBuildResult b = run(checked ? &second : nullptr);
        if (!inBounds(a) || !same(a, b) || first.ties != second.ties || first.mismatches != second.mismatches ||
            first.deadTargets != second.deadTargets)
            __builtin_trap();
        // Each frame holds its own record for each vertex: 3 frames of 13 vertices need 39
        // records.
        if (a.vertexRecords.size() != size_t(frames) * size_t(a.frameVertexCount)) __builtin_trap();
    } catch (const std::invalid_argument&) {
    } catch (const std::length_error&) {
    }
    return 0;
}
