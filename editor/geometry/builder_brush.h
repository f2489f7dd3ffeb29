#pragma once

#include "engine/core/math_types.h"
#include "engine/core/name.h"
#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vc {

class UObject;

// One polygon as a brush builder describes it.
struct BuilderPoly {
    // Indices into the builder's vertex list, in polygon order.
    std::vector<int32_t> indices;
    // Negative reverses the index order when the brush is written.
    int32_t direction = 0;
    Name itemName;
    int32_t polyFlags = 0;
};

// The editor's grid.
struct GridSettings {
    bool snapLocation = false;
    Vector gridSize{16, 16, 16};
    bool snapRotation = false;
    // Pitch, yaw and roll steps in units of 65536 a turn.
    Rotator rotationGrid{1024, 1024, 1024};
};

// The one grid record of the editor, for reading and changing.
GridSettings& editorGrid();

// Replaces the builder brush's polygons with the builder's, records the group,
// snaps its location and rotation to the grid, folds its pivot into its
// location, optionally merges coplanar polygons and links them. False, with
// the brush unchanged, when the brush is null, has no model or the model has
// no polygon object.
bool writeBuilderBrush(UObject* brush, std::span<const Vector> vertices, std::vector<BuilderPoly> polys,
                       Name group, bool mergeCoplanars);

namespace geometry {

// Appends one polygon per face to out (a face of more than 16 indices as a fan
// of polygons of at most 16 vertices, each starting at the face's first
// vertex), finished by finalize and appended even when degenerate. Indices
// outside the vertex list are left out as if absent. Every polygon gets the
// texture, links -1 and the face's item name and flags.
void appendBuilderPolys(std::vector<Poly>& out, std::span<const Vector> vertices,
                        std::vector<BuilderPoly> faces, UObject* texture);

// The test of the link scan: p lies in head's plane, faces its way and has its texture.
bool joinsLinkGroup(const Poly& head, const Poly& p);

// Unless the model is linked already and force is off, gives every polygon
// the index of the lowest earlier group head it joins (its own when none) and
// marks the model linked; then rebuilds the model's bounding box and sphere.
void linkCoplanarPolys(UModel& model, bool force);

// Polygons just read from a brush file, with the flags added: each linked to
// itself, or with `merge`, neighbouring coplanar ones merged (texture axes not
// compared) and then linked anew.
void finishImportedPolys(UModel& model, uint32_t flags, bool merge);

} // namespace geometry
} // namespace vc
