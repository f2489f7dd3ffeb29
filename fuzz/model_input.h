#pragma once

// Reads the parts of a small model from fuzz bytes; past the end every read
// gives zeros.

#include "engine/core/math_types.h"
#include "engine/resources/resource_classes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vc::fuzz {

class ModelInput {
public:
    ModelInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    int32_t int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(byte()) << (8 * i);
        return int32_t(v);
    }
    float real() {
        const uint32_t bits = uint32_t(int32());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // Mostly small values around a list's size, sometimes any 32-bit value.
    int32_t index() {
        const uint8_t b = byte();
        return b < 240 ? int32_t(b % 80) - 8 : int32();
    }
    Vector vector() { return {real(), real(), real()}; }
    // A small-integer vector, so that most bases are usable.
    Vector smallVector() {
        return {float(int8_t(byte())) / 8.0f, float(int8_t(byte())) / 8.0f, float(int8_t(byte())) / 8.0f};
    }
    Vector anyVector() { return byte() & 1 ? vector() : smallVector(); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Mostly points on a grid of 8 units, now and then any floats.
inline Vector gridPoint(ModelInput& in) {
    if (in.byte() < 16) return in.vector();
    const Vector v = in.smallVector();
    return {v.X * 64.0f, v.Y * 64.0f, v.Z * 64.0f};
}

// Empties the model's tree, leaf, light and lightmap records and reads the
// points, vectors, surfaces, vertex pool and nodes anew, as a damaged map
// could hold them: any index may be out of range and links may form cycles.
inline void readTreeRecords(ModelInput& in, UModel& model) {
    model.points.clear();
    model.vectors.clear();
    model.surfaces.clear();
    model.vertexPool.clear();
    model.nodes.clear();
    model.leaves.clear();
    model.lights.clear();
    model.lightMaps.clear();
    model.lightBits.clear();
    for (int i = in.byte() % 24; i > 0; --i)
        model.points.push_back(gridPoint(in));
    for (int i = in.byte() % 16; i > 0; --i)
        model.vectors.push_back(in.byte() < 200 ? in.smallVector() : in.vector());
    for (int i = in.byte() % 12; i > 0; --i) {
        BspSurf surface;
        surface.base = in.index();
        surface.normal = in.index();
        surface.textureU = in.index();
        surface.textureV = in.index();
        surface.polyFlags = uint32_t(in.byte()) << 16 | uint32_t(in.byte()) << 8 | in.byte();
        surface.lightMap = in.index();
        model.surfaces.push_back(surface);
    }
    for (int i = in.byte() % 48; i > 0; --i)
        model.vertexPool.push_back({in.index(), in.index()});
    for (int i = in.byte() % 16; i > 0; --i) {
        BspNode node;
        const Vector n = in.smallVector();
        node.plane = {n.X, n.Y, n.Z, float(int8_t(in.byte())) * 8.0f};
        node.nodeFlags = in.byte();
        node.firstVertex = in.index();
        node.vertexCount = in.byte() % 8;
        node.surface = in.index();
        node.back = in.index();
        node.front = in.index();
        node.coplanar = in.index();
        node.zone[0] = in.byte();
        node.zone[1] = in.byte();
        node.leaf[0] = in.index();
        node.leaf[1] = in.index();
        model.nodes.push_back(node);
    }
}

} // namespace vc::fuzz
