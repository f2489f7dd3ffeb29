#pragma once

// The geometry of the lighting build: the shadow model into which movers'
// polygons are filtered, the segment test from a light to a sample point, and
// the shadow bitmaps of one light-map entry.

#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <vector>

namespace vc {

class UObject;

// One shadow model: a working copy of a level's BSP that movers' polygons are
// filtered into, so that they cast shadows. Lives for one step of a build.
class LightBuild {
public:
    // The surface made for one polygon of a mover's model.
    struct MoverSurface {
        UObject* mover = nullptr;
        int32_t iPoly = -1;
        int32_t iSurf = -1;
    };

    // Copies the level model's vectors, points, nodes, surfaces, vertex pool
    // and root-outside flag; the model is constructed directly, never
    // registered or saved. Of the nodes' links it keeps only the tree reached
    // from the root: a link out of range, or to a node reached already (a
    // loop in a damaged map), counts as none.
    explicit LightBuild(const UModel& level);

    // Adds the polygons of the mover's model, moved to where the mover stands,
    // as surfaces and, when occluding, filters them into the tree. Nothing
    // for a mover whose Brush is not a model with a polygon object.
    void addMover(UObject* mover, bool occlude);
    // Filters one polygon down from the node: fragments that end in empty
    // space become nodes, those in solid space are dropped.
    void filterPoly(int32_t iNode, int32_t iCoplanar, const Poly& poly, bool outside);
    // Adds the polygon as a new node: on the chain of iCoplanar when that is
    // not negative, else as the parent's child on the side (0 back, 1 front).
    void addNode(int32_t iParent, int32_t iCoplanar, int side, const Poly& poly);

    UModel model;
    std::vector<MoverSurface> moverSurfaces;
    Vector currentNormal{};
    int32_t currentSurf = -1;
};

// How far a light reaches: (LightRadius + 1) × 25 units.
float lightReach(const UObject* light);

// The node flags given to the nodes of a mover polygon with these poly flags
// (before the transient 0x20 is cleared).
uint8_t moverNodeFlags(uint32_t polyFlags);

namespace services {

// Ray flags: the node-flag mask of faces that do not block, plus this bit,
// which lets a sample inside solid space count as clear.
inline constexpr uint32_t kSampleInSolidClear = 0x10;

// One top-level segment query; the parts of the segment share its flag.
struct ShadowRay {
    bool reachedEmpty = false;
};

// True when the segment from the light `from` to the sample point `to` is
// clear, starting at the node with the solid/empty state `outside`. Leaves are
// met from the sample toward the light: once the path has entered empty space
// any solid leaf blocks it; solid leaves before that block unless `flags` has
// kSampleInSolidClear. A walk longer than the model's node count (a damaged
// tree) answers blocked.
bool shadowRayClear(const UModel& model, ShadowRay& query, int32_t iNode, bool outside, uint32_t flags,
                    const Vector& from, const Vector& to);

// One top-level query from the root of the model with a fresh flag, counted.
bool castShadowRay(const UModel& model, uint32_t flags, const Vector& from, const Vector& to);
// The top-level queries cast by this thread so far.
uint64_t shadowRaysCast();

} // namespace services

// Writes the shadow bitmaps of one entry into `model` for each light that
// lights a sample, testing visibility in the build's model, then ends the
// entry's light run with a null. A sample grid that is not finite (texture
// axes parallel or zero, a vertex at infinity) gets the run with no light.
void lightSurface(const LightBuild& build, UModel& model, LightMapEntry& entry, uint32_t polyFlags,
                  const std::vector<UObject*>& lights, const Vector& base, const Vector& normal,
                  const Vector& axisU, const Vector& axisV);

} // namespace vc
