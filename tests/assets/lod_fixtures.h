#pragma once

// Meshes for the level-of-detail builder: triangle lists and vertex records
// of one or more frames. Frame 0's records carry their own input index in
// their last word, so an output record tells where it came from.

#include "editor/assets/lod_builder.h"

#include <cstdint>
#include <vector>

namespace vc::test {

struct LodMesh {
    std::vector<MeshTriangle> triangles;
    std::vector<compiler::SourceVertex> records;
    int32_t vertexCount = 0;
    int32_t frameCount = 1;

    // Appends a vertex to frame 0 (one frame meshes only).
    int32_t vertex(int16_t x, int16_t y, int16_t z) {
        records.push_back({x, y, z, uint16_t(vertexCount)});
        return vertexCount++;
    }
    MeshTriangle& triangle(int32_t a, int32_t b, int32_t c, uint32_t flags = 0, int32_t texture = 0) {
        MeshTriangle t;
        t.vertex[0] = uint16_t(a);
        t.vertex[1] = uint16_t(b);
        t.vertex[2] = uint16_t(c);
        t.flags = flags;
        t.textureIndex = texture;
        triangles.push_back(t);
        return triangles.back();
    }
    // A second frame: every vertex moved by (dx, 0, 0), last word 0.
    void addShiftedFrame(int16_t dx) {
        for (int32_t i = 0; i < vertexCount; ++i) {
            const compiler::SourceVertex& at = records[size_t(i)];
            records.push_back({int16_t(at.X + dx), at.Y, at.Z, 0});
        }
        ++frameCount;
    }

    compiler::LodBuildResult build(int32_t style = 0, bool noTexture = false,
                                   compiler::LodOrderCheck* check = nullptr) const {
        std::vector<MeshTriangle> copy = triangles;
        return compiler::buildLodCollapseOrder(copy, records, vertexCount, frameCount, style, 0, noTexture, check);
    }
};

inline void setUv(MeshTriangle& t, uint8_t u0, uint8_t v0, uint8_t u1, uint8_t v1, uint8_t u2, uint8_t v2) {
    t.tex[0] = {u0, v0};
    t.tex[1] = {u1, v1};
    t.tex[2] = {u2, v2};
}

inline LodMesh tetrahedron() {
    LodMesh m;
    m.vertex(0, 0, 0);
    m.vertex(100, 0, 0);
    m.vertex(0, 100, 0);
    m.vertex(0, 0, 100);
    setUv(m.triangle(0, 2, 1), 0, 0, 0, 255, 255, 0);
    setUv(m.triangle(0, 1, 3), 0, 0, 255, 0, 0, 255);
    setUv(m.triangle(0, 3, 2), 0, 0, 0, 255, 255, 0);
    setUv(m.triangle(1, 2, 3), 255, 0, 0, 255, 128, 128);
    return m;
}

// A closed box with sides of different lengths, each quad split in two with
// its own texture coordinates.
inline LodMesh cube() {
    LodMesh m;
    for (int i = 0; i < 8; ++i)
        m.vertex(int16_t(i & 1 ? 60 : 0), int16_t(i & 2 ? 40 : 0), int16_t(i & 4 ? 30 : 0));
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (int q = 0; q < 6; ++q) {
        const int* c = quads[q];
        setUv(m.triangle(c[0], c[1], c[2], 0, q % 2), 0, 0, 64, 0, 64, 64);
        setUv(m.triangle(c[0], c[2], c[3], 0, q % 2), 0, 0, 64, 64, 0, 64);
    }
    return m;
}

// A rolling grid of columns × rows vertices: the left half texture 0, the
// right half texture 1 with its own coordinates along the seam.
inline LodMesh grid(int columns, int rows) {
    LodMesh m;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            m.vertex(int16_t(x * 16), int16_t(y * 16), int16_t((x * 7 + y * 13) % 11 + (x * x) % 5));
    for (int y = 0; y + 1 < rows; ++y)
        for (int x = 0; x + 1 < columns; ++x) {
            const int a = y * columns + x;
            const int texture = x < columns / 2 ? 0 : 1;
            const uint8_t u = uint8_t(x * 8), v = uint8_t(y * 8);
            setUv(m.triangle(a, a + 1, a + columns + 1, 0, texture), u, v, uint8_t(u + 8), v, uint8_t(u + 8),
                  uint8_t(v + 8));
            setUv(m.triangle(a, a + columns + 1, a + columns, 0, texture), u, v, uint8_t(u + 8), uint8_t(v + 8),
                  u, uint8_t(v + 8));
        }
    return m;
}

// A strip of quads whose second half is transparent (flag 0x4) and two-sided (0x100).
inline LodMesh transparentStrip() {
    LodMesh m;
    for (int x = 0; x < 6; ++x) {
        m.vertex(int16_t(x * 20), 0, int16_t(x % 2 * 5));
        m.vertex(int16_t(x * 20), 30, int16_t(x % 3 * 4));
    }
    for (int x = 0; x < 5; ++x) {
        const uint32_t flags = x < 2 ? 0 : 0x104;
        setUv(m.triangle(2 * x, 2 * x + 2, 2 * x + 3, flags), uint8_t(x * 10), 0, uint8_t(x * 10 + 10), 0,
              uint8_t(x * 10 + 10), 30);
        setUv(m.triangle(2 * x, 2 * x + 3, 2 * x + 1, flags), uint8_t(x * 10), 0, uint8_t(x * 10 + 10), 30,
              uint8_t(x * 10), 30);
    }
    return m;
}

} // namespace vc::test
