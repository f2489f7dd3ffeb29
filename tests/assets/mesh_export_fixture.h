#pragma once

// The mesh source export sandbox: the package folder root/MyPackage as the
// lines' directory, classes whose script texts hold the exec lines, and
// mesh pairs for level-of-detail groups (flat grids whose collapse costs
// tie, shapes that two meshes share through one data file).

#include "editor/assets/lod_compare.h"
#include "editor/assets/mesh_source_export.h"
#include "engine/core/class_lookup.h"
#include "tests/assets/mesh_source_fixture.h"
#include "tests/assets/script_class.h"

namespace vc::test {

// A grid of columns × rows vertices moving through the frames; `flat` keeps
// it in one plane with even spacing, so that many collapse costs tie, and
// `mirrored` negates X (what UNMIRROR=1 turns back). Corners
// 1 and 2 of every triangle share their coordinates, so a mirrored import
// keeps the coordinate keys of its faces.
inline SourcePair sharedGridPair(const std::string& name, int columns, int rows, int frames, bool flat,
                                 bool mirrored = false) {
    std::vector<SourceTriangleRecord> triangles;
    for (int y = 0; y + 1 < rows; ++y)
        for (int x = 0; x + 1 < columns; ++x) {
            const int a = y * columns + x;
            const uint8_t texture = x < columns / 2 ? 0 : 1;
            for (int half = 0; half < 2; ++half) {
                SourceTriangleRecord t = half ? sourceTriangle(a, a + columns + 1, a + columns, 0, texture, 0)
                                              : sourceTriangle(a, a + 1, a + columns + 1, 0, texture, 0);
                const uint8_t u = uint8_t(x * 20 + half * 9), v = uint8_t(y * 20);
                t.uv[0][0] = u, t.uv[0][1] = v;
                t.uv[1][0] = t.uv[2][0] = uint8_t(u + 7);
                t.uv[1][1] = t.uv[2][1] = uint8_t(v + 5);
                triangles.push_back(t);
            }
        }
    std::vector<std::vector<uint8_t>> frameBytes;
    for (int f = 0; f < frames; ++f) {
        std::vector<SourcePoint> points;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                points.push_back({(x * 16 - 40 + f * 3) * (mirrored ? -1 : 1), y * 16 - 30 + (f % 3) * 5,
                                  flat ? f : (x * 7 + y * 13 + f) % 11 + (x * x) % 5 + f * 2});
        frameBytes.push_back(packedFrame(points));
    }
    const int V = columns * rows;
    return {name, animFileBytes(uint16_t(frames), uint16_t(V * 4), frameBytes),
            dataFileBytes(uint16_t(triangles.size()), uint16_t(V), triangles)};
}

class MeshExportTest : public MeshSourceTest {
protected:
    void SetUp() override {
        MeshSourceTest::SetUp();
        directory = root / "MyPackage";
    }

    static UClass* addClass(UObject* outer, const std::string& name, const std::string& text) {
        return addScriptClass(outer, name, text);
    }

    bool exportLine(const std::string& line) {
        log.clear();
        return compiler::exportMeshSources(context(), line);
    }

    // The meshes made in the scratch package, by name.
    static std::vector<ULodMesh*> scratchMeshes(const std::string& name) {
        std::vector<ULodMesh*> found;
        UObject* scratch = objects::findOrCreatePackage(Name("KelvoxExportCheck"));
        for (UObject* object : objects::allObjects())
            if (auto* mesh = dynamic_cast<ULodMesh*>(object); mesh && mesh->outer == scratch &&
                                                              equalsIgnoreCase(mesh->name.toString(), name))
                found.push_back(mesh);
        return found;
    }

    compiler::SourceMeshPart partOf(ULodMesh* mesh, const std::string& line) {
        compiler::SourceMeshPart part;
        EXPECT_TRUE(compiler::parseMeshImport(line, part.params)) << line;
        part.package = package;
        part.directory = directory;
        part.mesh = mesh;
        part.sourceVertices = compiler::meshSourceVertices(*mesh);
        return part;
    }
};

// Everything the import builds for the level of detail, and the vertices in
// order (`a`'s frames `kept`[k] against `b`'s frames k, all when empty).
inline void expectSameLodMesh(const ULodMesh& a, const ULodMesh& b, const std::string& what,
                              const std::vector<size_t>& kept = {}) {
    EXPECT_EQ(a.frameVertexCount, b.frameVertexCount) << what;
    EXPECT_EQ(a.lodVertexCount, b.lodVertexCount) << what;
    EXPECT_EQ(a.leadingVertexCount, b.leadingVertexCount) << what;
    EXPECT_EQ(a.collapsePoints, b.collapsePoints) << what;
    EXPECT_EQ(a.faceLevels, b.faceLevels) << what;
    EXPECT_EQ(a.collapseWedges, b.collapseWedges) << what;
    ASSERT_EQ(a.faces.size(), b.faces.size()) << what;
    for (size_t i = 0; i < a.faces.size(); ++i)
        EXPECT_EQ(std::memcmp(&a.faces[i], &b.faces[i], sizeof(LodFace)), 0) << what << " face " << i;
    ASSERT_EQ(a.wedges.size(), b.wedges.size()) << what;
    for (size_t i = 0; i < a.wedges.size(); ++i)
        EXPECT_EQ(std::memcmp(&a.wedges[i], &b.wedges[i], sizeof(LodWedge)), 0) << what << " wedge " << i;
    ASSERT_EQ(a.materials.size(), b.materials.size()) << what;
    for (size_t i = 0; i < a.materials.size(); ++i) {
        EXPECT_EQ(a.materials[i].flags, b.materials[i].flags) << what;
        EXPECT_EQ(a.materials[i].textureIndex, b.materials[i].textureIndex) << what;
    }
    ASSERT_EQ(a.specialFaces.size(), b.specialFaces.size()) << what;
    const size_t V = size_t(b.frameVertexCount);
    std::vector<size_t> frames = kept;
    if (frames.empty()) {
        EXPECT_EQ(a.frameCount, b.frameCount) << what;
        for (size_t f = 0; f < size_t(b.frameCount); ++f)
            frames.push_back(f);
    }
    ASSERT_EQ(frames.size(), size_t(b.frameCount)) << what;
    ASSERT_EQ(b.vertices.size(), frames.size() * V) << what;
    for (size_t k = 0; k < frames.size(); ++k) {
        ASSERT_LE((frames[k] + 1) * V, a.vertices.size()) << what;
        for (size_t i = 0; i < V; ++i) {
            const Vector& p = a.vertices[frames[k] * V + i];
            const Vector& q = b.vertices[k * V + i];
            ASSERT_TRUE(p.X == q.X && p.Y == q.Y && p.Z == q.Z) << what << " frame " << k << " vertex " << i;
        }
    }
}

} // namespace vc::test
