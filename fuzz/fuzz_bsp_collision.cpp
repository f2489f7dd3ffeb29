/*
 * Turns the input bytes into a BSP model, a line, a box extent and an actor frame, then runs the
 * engine's collision walks over them. Nodes are read first, then the hull list, then the query
 * values, and all walks share the one model. Only line checks that report a hit have their outputs
 * tested; the other calls just have to return.
 */
#include "engine/resources/resource_classes.h"
#include "engine/world/bsp_collision.h"
#include "fuzz/byte_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Any tree and hull data a package may carry (child indices anywhere, loops,
// hulls naming missing nodes or running off the end) must let every walk end
// without reading outside the model; a reported time lies in [0, 1].
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteInput in{data, size, 8.0f};
    vc::UModel model;
    model.outside = in.byte() & 1;
    size_t nodeCount = in.byte() % 48;
    model.nodes.resize(nodeCount);
    for (vc::BspNode& node : model.nodes) {
        float nx = float(in.small()), ny = float(in.small()), nz = float(in.small());
        float length = std::sqrt(nx * nx + ny * ny + nz * nz);
        // A zero vector stays zero, as dividing would give not-a-number; (3, 0, 4) becomes (0.6,
        // 0, 0.8).
        if (length > 0) nx /= length, ny /= length, nz /= length;
        node.plane = {nx, ny, nz, in.value()};
        node.front = in.small() % 52;
        node.back = in.small() % 52;
        node.nodeFlags = in.byte();
        node.vertexCount = in.byte() & 7;
        node.collisionHull = in.small() % 40;
    }
    size_t hullCount = in.byte() % 40;
    for (size_t i = 0; i < hullCount; ++i) {
        uint8_t kind = in.byte();
        // Kind 60 gives 8, and kind 130 gives 26 with bit 30 set; 160 to 223 give -1, and from 224
        // on the entry holds a float's bits.
        int32_t value = kind < 160 ? int32_t(kind % 52) | (kind & 0x80 ? 0x40000000 : 0) : -1;
        if (kind >= 224) {
            float f = in.value();
            std::memcpy(&value, &f, 4);
        }
        model.leafHulls.push_back(value);
    }
    vc::Vector start = in.vector(), end = in.vector(), extent = in.vector();
    extent = {std::abs(extent.X), std::abs(extent.Y), std::abs(extent.Z)};
    vc::ActorFrame frame =
        vc::makeActorFrame(in.vector(), {in.small() * 512, in.small() * 512, in.small() * 512},
                           {1.0f + in.byte() % 3, 1.0f, 0.5f}, in.vector());
    uint8_t options = in.byte();

    vc::lineClearNode(model, 0, model.outside != 0, start, end);
    vc::boxCheck(&model, start, extent);
    for (const vc::ActorFrame* f :
         {static_cast<const vc::ActorFrame*>(nullptr), static_cast<const vc::ActorFrame*>(&frame)}) {
        for (vc::Vector e : {vc::Vector{}, extent}) {
            // Starts out of range, so a reported hit that leaves the time unset traps below.
            float time = -1.0f;
            vc::Vector normal;
            int32_t node = -1;
            if (vc::lineCheckModel(&model, f, start, end, e, time, normal, node, options)) {
                if (!(time >= 0.0f && time <= 1.0f)) __builtin_trap();
                if (node >= int32_t(nodeCount)) __builtin_trap();
            }
        }
    }
    return 0;
}
