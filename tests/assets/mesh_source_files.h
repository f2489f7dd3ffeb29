#pragma once

// Mesh source file pairs written byte by byte from the layout of the two
// formats, independent of the project's own writers: the animation file
// (frame count, frame size, then the frames) and the data file (triangle
// count, vertex count, 44 unread bytes, 16 bytes per triangle). Bytes the
// importer must not read are filled with 0xA5.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vc::test {

struct SourceTriangleRecord {
    uint16_t vertex[3] = {};
    uint8_t type = 0;
    uint8_t uv[3][2] = {};
    uint8_t texture = 0;
};

using SourcePoint = std::array<int, 3>;

inline void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

inline void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

inline std::vector<uint8_t> dataFileBytes(uint16_t triangleCount, uint16_t vertexCount,
                                          const std::vector<SourceTriangleRecord>& triangles) {
    std::vector<uint8_t> out(48, 0xA5);
    out[0] = uint8_t(triangleCount), out[1] = uint8_t(triangleCount >> 8);
    out[2] = uint8_t(vertexCount), out[3] = uint8_t(vertexCount >> 8);
    for (const SourceTriangleRecord& t : triangles) {
        for (uint16_t vertex : t.vertex)
            put16(out, vertex);
        out.push_back(t.type);
        out.push_back(0xA5); // colour
        for (const auto& uv : t.uv) {
            out.push_back(uv[0]);
            out.push_back(uv[1]);
        }
        out.push_back(t.texture);
        out.push_back(0xA5); // flags
    }
    return out;
}

// X in bits 0–10, Y in 11–21, Z in 22–31, each cut to its width.
inline uint32_t packedRecord(int x, int y, int z) {
    return (uint32_t(x) & 0x7FF) | ((uint32_t(y) & 0x7FF) << 11) | ((uint32_t(z) & 0x3FF) << 22);
}

inline std::vector<uint8_t> packedFrame(const std::vector<SourcePoint>& points) {
    std::vector<uint8_t> out;
    for (const SourcePoint& p : points)
        put32(out, packedRecord(p[0], p[1], p[2]));
    return out;
}

inline std::vector<uint8_t> wideFrame(const std::vector<SourcePoint>& points) {
    std::vector<uint8_t> out;
    for (const SourcePoint& p : points) {
        put16(out, uint32_t(p[0]) & 0xFFFF);
        put16(out, uint32_t(p[1]) & 0xFFFF);
        put16(out, uint32_t(p[2]) & 0xFFFF);
        put16(out, 0xA5A5);
    }
    return out;
}

// Each frame padded with 0xA5 to `frameSize` bytes.
inline std::vector<uint8_t> animFileBytes(uint16_t frameCount, uint16_t frameSize,
                                          const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> out;
    put16(out, frameCount);
    put16(out, frameSize);
    for (std::vector<uint8_t> frame : frames) {
        frame.resize(frameSize, 0xA5);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

struct SourcePair {
    std::string name;
    std::vector<uint8_t> anim;
    std::vector<uint8_t> data;
};

inline SourceTriangleRecord sourceTriangle(int a, int b, int c, uint8_t type, uint8_t texture, uint8_t seed) {
    SourceTriangleRecord t;
    t.vertex[0] = uint16_t(a);
    t.vertex[1] = uint16_t(b);
    t.vertex[2] = uint16_t(c);
    t.type = type;
    t.texture = texture;
    for (int corner = 0; corner < 3; ++corner) {
        t.uv[corner][0] = uint8_t(seed * 7 + corner * 31);
        t.uv[corner][1] = uint8_t(seed * 3 + corner * 57);
    }
    return t;
}

// A rolling grid of columns × rows vertices, two triangles per cell on two
// textures, the vertices moving from frame to frame.
inline SourcePair gridPair(const std::string& name, int columns, int rows, int frames, bool wide) {
    std::vector<SourceTriangleRecord> triangles;
    for (int y = 0; y + 1 < rows; ++y)
        for (int x = 0; x + 1 < columns; ++x) {
            const int a = y * columns + x;
            const uint8_t texture = x < columns / 2 ? 0 : 1;
            triangles.push_back(sourceTriangle(a, a + 1, a + columns + 1, 0, texture, uint8_t(a)));
            triangles.push_back(sourceTriangle(a, a + columns + 1, a + columns, 0, texture, uint8_t(a + 1)));
        }
    std::vector<std::vector<uint8_t>> frameBytes;
    for (int f = 0; f < frames; ++f) {
        std::vector<SourcePoint> points;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                points.push_back(
                    {x * 16 - 512 + f % 7, y * 16 - 512, (x * 7 + y * 13 + f) % 11 + (x * x) % 5});
        frameBytes.push_back(wide ? wideFrame(points) : packedFrame(points));
    }
    const int V = columns * rows;
    return {name, animFileBytes(uint16_t(frames), uint16_t(V * (wide ? 8 : 4)), frameBytes),
            dataFileBytes(uint16_t(triangles.size()), uint16_t(V), triangles)};
}

// Pairs that every plain-mesh path is tried on: packed (with and without
// padding behind each frame), wide with values beyond the packed fields,
// every type byte once, and triangles that compare equal in long runs.
inline std::vector<SourcePair> fixturePairs() {
    std::vector<SourcePair> pairs;
    {
        const std::vector<SourceTriangleRecord> triangles = {
            sourceTriangle(0, 1, 2, 0x02, 1, 1), sourceTriangle(1, 3, 2, 0x00, 0, 2),
            sourceTriangle(2, 3, 4, 0x11, 2, 3), sourceTriangle(4, 4, 0, 0x00, 0, 4)};
        std::vector<std::vector<uint8_t>> frames;
        for (int f = 0; f < 3; ++f)
            frames.push_back(
                packedFrame({{0, 0, f}, {100, -3, 7}, {-1024, 1023, -512}, {5 * f, 60, 511}, {-1, -1, -1}}));
        pairs.push_back({"Packed", animFileBytes(3, 20, frames), dataFileBytes(4, 5, triangles)});
        pairs.push_back({"Padded", animFileBytes(3, 37, frames), dataFileBytes(4, 5, triangles)});
    }
    {
        const std::vector<SourceTriangleRecord> triangles = {sourceTriangle(0, 1, 2, 0x01, 0, 5),
                                                             sourceTriangle(3, 2, 1, 0x04, 3, 6)};
        const std::vector<std::vector<uint8_t>> frames = {
            wideFrame({{3000, -20000, 4}, {-32768, 32767, 0}, {1, 2, 3}, {-5, 700, -9000}}),
            wideFrame({{3001, -20001, 5}, {-32767, 32766, 1}, {2, 3, 4}, {-6, 701, -9001}})};
        pairs.push_back({"Wide", animFileBytes(2, 32, frames), dataFileBytes(2, 4, triangles)});
    }
    {
        std::vector<SourceTriangleRecord> triangles;
        for (int type = 0; type < 256; ++type)
            triangles.push_back(sourceTriangle(type % 6, (type + 1) % 6, (type + 3) % 6, uint8_t(type),
                                               uint8_t(type % 4), uint8_t(type)));
        std::vector<std::vector<uint8_t>> frames = {
            packedFrame({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}, {10, 10, 0}, {3, 4, 5}})};
        pairs.push_back({"Types", animFileBytes(1, 24, frames), dataFileBytes(256, 6, triangles)});
    }
    {
        // Two sort keys only: ties everywhere, in runs above the short-range sort.
        std::vector<SourceTriangleRecord> triangles;
        for (int t = 0; t < 40; ++t)
            triangles.push_back(
                sourceTriangle(t % 7, (t + 2) % 7, (t + 5) % 7, t % 3 == 0 ? 0x02 : 0x00, 0, uint8_t(t)));
        std::vector<SourcePoint> points;
        for (int i = 0; i < 7; ++i)
            points.push_back({i * 9, 80 - i * 11, i * i});
        pairs.push_back(
            {"Ties", animFileBytes(1, 28, {packedFrame(points)}), dataFileBytes(40, 7, triangles)});
    }
    pairs.push_back(gridPair("Grid", 6, 5, 4, false));
    return pairs;
}

} // namespace vc::test
