#pragma once

#include "editor/geometry/level_rebuild.h"
#include "engine/core/math_types.h"
#include "engine/resources/resource_classes.h"

#include <cstdint>

namespace vc {

class UClass;
class UObject;

// Object flags of the objects made for a brush actor (the actor, its model and
// its polygon list) and for a mover.
inline constexpr uint32_t kBrushObjectFlags = 0x370001;
inline constexpr uint32_t kMoverObjectFlags = 0x70001;

// A copy of the builder brush as a new Brush actor at the end of the level's
// actor list, cut into the level model at once by the operation; null when
// the level, the source or a needed object or class is missing.
UObject* addBrush(ULevel* level, UObject* source, uint8_t operation, int32_t polyFlags);
// A copy of the builder brush as a mover of the class (Engine.Mover when the
// class is null or no Mover) with its own tree, put at its current key and
// appended; the level model is left alone. Null as addBrush.
UObject* addMover(ULevel* level, UObject* source, UClass* moverClass);
// A new model in the package with a deep copy of the source actor's polygons
// (brushPoly -1, missing textures the current texture), its bounds and no
// tree; null when the source has no polygons or an object cannot be made.
UModel* duplicateBrushModel(UObject* source, UObject* package, int32_t objectFlags);
// Location, Rotation, PrePivot and both scale records, sheer included.
void copyBrushTransform(UObject* destination, const UObject* source);
// Replaces the builder brush's polygons by their intersection (or, with the
// flag, de-intersection) with the level's geometry; the level model stays.
// True when the CSG ran.
bool intersectBuilderBrush(ULevel* level, UObject* builderBrush, bool deintersect);
// The editor's rebuild: geometry, BSP or both as the options ask; with both,
// the brush count of the geometry pass and every other count of the BSP pass.
BuildStats rebuildCommand(ULevel* level, const RebuildOptions& options);
// The class Engine.<name>, else the intrinsic class of that name; null for a
// missing or empty name.
UClass* findEngineClass(const char* name);
// The zone of the leaf holding the point.
uint8_t pointZone(const UModel& model, const Vector& point);

namespace geometry {

// The model's bounding box and sphere, recomputed from its polygons.
void refreshBounds(UModel& model);
// True when the point lies in solid space: walks the tree from node 0, an
// out-of-range child ending the walk as a missing one does.
bool pointInSolid(const UModel& model, const Vector& point);

} // namespace geometry
} // namespace vc
