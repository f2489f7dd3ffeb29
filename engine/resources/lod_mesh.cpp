// Native data of level-of-detail meshes (both directions) and their triangle
// lists at full detail and at a reduced vertex count.

#include "engine/core/package_reader.h"
#include "engine/core/package_writer.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

#include <cmath>

namespace vc {

namespace {

constexpr size_t FaceSize = 8;
constexpr size_t WedgeSize = 4;
constexpr size_t MaterialSize = 8;
constexpr size_t SpecialFaceSize = 8;

// A texel coordinate moved part of the way toward another: rounded to the
// nearest integer (ties to even), low 8 bits kept.
uint8_t morphCoordinate(uint8_t from, uint8_t to, float weight) {
    double moved = std::nearbyint(double(from) + (double(to) - double(from)) * double(weight));
    // The usual case, a weight in [0, 1], needs no wrapping.
    if (moved >= 0.0 && moved < 256.0) return uint8_t(moved);
    if (!std::isfinite(moved)) return from;
    return uint8_t(int64_t(std::fmod(moved, 256.0)) & 0xFF);
}

} // namespace

void ULodMesh::load(PackageReader& reader, Linker& linker) {
    UMesh::load(reader, linker);
    collapsePoints = readMeshWordArray(reader);
    faceLevels = readMeshWordArray(reader);
    readList(
        reader, faces, FaceSize,
        [&](LodFace& face) {
            for (uint16_t& wedge : face.wedge)
                wedge = reader.readU16();
            face.material = reader.readU16();
        },
        NegativeInMesh);
    collapseWedges = readMeshWordArray(reader);
    readList(
        reader, wedges, WedgeSize,
        [&](LodWedge& wedge) {
            wedge.vertex = reader.readU16();
            wedge.U = reader.readU8();
            wedge.V = reader.readU8();
        },
        NegativeInMesh);
    readList(
        reader, materials, MaterialSize,
        [&](LodMaterial& material) {
            material.flags = reader.readU32();
            material.textureIndex = reader.readI32();
        },
        NegativeInMesh);
    readList(
        reader, specialFaces, SpecialFaceSize,
        [&](LodSpecialFace& face) {
            for (uint16_t& value : face.values)
                value = reader.readU16();
        },
        NegativeInMesh);
    lodVertexCount = reader.readU32();
    leadingVertexCount = reader.readU32();
    sizeFactor = reader.readFloat();
    lodHysteresis = reader.readFloat();
    lodStrength = reader.readFloat();
    lodMinVerts = reader.readU32();
    lodMorph = reader.readFloat();
    lodZDisp = reader.readFloat();
    remapTable = readMeshWordArray(reader);
    extraValue = reader.readU32();
}

void writeLodMeshData(PackageWriter& package, Writer& out, const ULodMesh& mesh, bool triangles) {
    writeMeshData(package, out, mesh, triangles);
    writeMeshWordArray(out, mesh.collapsePoints);
    writeMeshWordArray(out, mesh.faceLevels);
    writeList(out, mesh.faces, [&](const LodFace& face) {
        for (uint16_t wedge : face.wedge)
            out.writeU16(wedge);
        out.writeU16(face.material);
    });
    writeMeshWordArray(out, mesh.collapseWedges);
    writeList(out, mesh.wedges, [&](const LodWedge& wedge) {
        out.writeU16(wedge.vertex);
        out.writeU8(wedge.U);
        out.writeU8(wedge.V);
    });
    writeList(out, mesh.materials, [&](const LodMaterial& material) {
        out.writeU32(material.flags);
        out.writeI32(material.textureIndex);
    });
    writeList(out, mesh.specialFaces, [&](const LodSpecialFace& face) {
        for (uint16_t value : face.values)
            out.writeU16(value);
    });
    out.writeU32(mesh.lodVertexCount);
    out.writeU32(mesh.leadingVertexCount);
    out.writeFloat(mesh.sizeFactor);
    out.writeFloat(mesh.lodHysteresis);
    out.writeFloat(mesh.lodStrength);
    out.writeU32(mesh.lodMinVerts);
    out.writeFloat(mesh.lodMorph);
    out.writeFloat(mesh.lodZDisp);
    writeMeshWordArray(out, mesh.remapTable);
    out.writeU32(mesh.extraValue);
}

int32_t ULodMesh::remapVertex(uint32_t lodVertex) const {
    const uint64_t index = uint64_t(leadingVertexCount) + lodVertex;
    if (index < remapTable.size()) return remapTable[size_t(index)];
    return int32_t(uint32_t(index));
}

std::vector<DrawTriangle> ULodMesh::buildTriangles() const {
    std::vector<DrawTriangle> out;
    out.reserve(faces.size());
    for (const LodFace& face : faces) {
        if (face.material >= materials.size()) continue;
        if (face.wedge[0] >= wedges.size() || face.wedge[1] >= wedges.size() ||
            face.wedge[2] >= wedges.size())
            continue;
        DrawTriangle& drawn = out.emplace_back();
        for (int k = 0; k < 3; ++k) {
            const LodWedge& wedge = wedges[face.wedge[k]];
            drawn.vertex[k] = remapVertex(wedge.vertex);
            drawn.U[k] = wedge.U;
            drawn.V[k] = wedge.V;
        }
        drawn.flags = materials[face.material].flags;
        drawn.textureIndex = materials[face.material].textureIndex;
    }
    return out;
}

void ULodMesh::buildLodFaces(uint32_t lodCount, bool morph, uint32_t morphStart,
                             const std::vector<float>& morphWeights, std::vector<DrawTriangle>& out) const {
    const size_t wedgeCount = wedges.size();
    // Every wedge is resolved once before the faces are walked: resolving
    // each at its first use inside the face loop mispredicts at every one.
    // A chain is walked once whatever number of wedges lead into it: each
    // wedge keeps where its chain ends, so a file's long or circular chains
    // cost time in proportion to the wedges, not to their square.
    constexpr int64_t Unvisited = -1, OnWalk = -2, Dropped = -3;
    chainEnds_.assign(wedgeCount, Unvisited);
    for (size_t e = 0; e < wedgeCount; ++e) {
        if (chainEnds_[e] != Unvisited) continue;
        // The walk ends at a wedge that stays, at a chain that leaves the
        // list, at a wedge resolved before, or at one already on this walk
        // (a circle, which ends where it closes).
        int64_t end = 0;
        for (size_t w = e;;) {
            const int64_t mark = chainEnds_[w];
            if (mark == OnWalk) {
                end = int64_t(w);
                break;
            }
            if (mark != Unvisited) {
                end = mark;
                break;
            }
            chainEnds_[w] = OnWalk;
            if (wedges[w].vertex < lodCount || w >= collapseWedges.size()) {
                end = int64_t(w);
                break;
            }
            const size_t next = collapseWedges[w];
            if (next >= wedgeCount) {
                end = Dropped;
                break;
            }
            w = next;
        }
        for (size_t w = e; chainEnds_[w] == OnWalk;) {
            chainEnds_[w] = end;
            if (w >= collapseWedges.size() || collapseWedges[w] >= wedgeCount) break;
            w = collapseWedges[w];
        }
    }
    resolved_.resize(wedgeCount);
    for (size_t e = 0; e < wedgeCount; ++e) {
        ResolvedWedge& corner = resolved_[e];
        const bool dropped = chainEnds_[e] == Dropped;
        const size_t w = dropped ? e : size_t(chainEnds_[e]);
        uint16_t vertex = wedges[w].vertex;
        uint8_t u = wedges[w].U;
        uint8_t v = wedges[w].V;
        // A wedge whose chain leaves the list drops the faces that use it.
        corner.resolved = !dropped;
        if (dropped) continue;
        if (morph && morphStart < vertex && vertex < morphWeights.size() && w < collapseWedges.size()) {
            const float weight = morphWeights[vertex];
            const size_t next = collapseWedges[w];
            if (weight != 0.0f && next < wedgeCount && next != w &&
                (wedges[next].U != u || wedges[next].V != v)) {
                u = morphCoordinate(u, wedges[next].U, weight);
                v = morphCoordinate(v, wedges[next].V, weight);
            }
        }
        corner.vertex = vertex;
        corner.U = u;
        corner.V = v;
    }

    // Each triangle is written in its place in the list: one built aside and copied in stalls on the copy.
    out.resize(faces.size());
    size_t kept = 0;
    for (size_t i = 0; i < faces.size(); ++i) {
        const LodFace& face = faces[i];
        if (i < faceLevels.size() && lodCount < faceLevels[i]) continue;
        if (face.material >= materials.size()) continue;
        if (face.wedge[0] >= wedgeCount || face.wedge[1] >= wedgeCount || face.wedge[2] >= wedgeCount) continue;
        const ResolvedWedge* corners[3] = {&resolved_[face.wedge[0]], &resolved_[face.wedge[1]],
                                           &resolved_[face.wedge[2]]};
        if (!corners[0]->resolved || !corners[1]->resolved || !corners[2]->resolved) continue;
        DrawTriangle& drawn = out[kept++];
        for (int k = 0; k < 3; ++k) {
            drawn.vertex[k] = remapVertex(corners[k]->vertex);
            drawn.U[k] = corners[k]->U;
            drawn.V[k] = corners[k]->V;
        }
        drawn.flags = materials[face.material].flags;
        drawn.textureIndex = materials[face.material].textureIndex;
    }
    out.resize(kept);
}

} // namespace vc
