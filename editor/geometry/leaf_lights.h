#pragma once
// The zone build's light step: for every leaf, the static lights that reach it
// through the openings between leaves and the volumetric lights whose sphere
// touches it, as null-ended runs of the model's lights.

#include "editor/geometry/zone_build.h"

namespace vc {

// The light step; after the actor step, which sets the Regions it reads. Does
// nothing unless the level is a ULevel.
void buildLeafLists(UObject* level, ZoneBuildState& state);

} // namespace vc
