// Stand-in for the physics step the world tick calls, until physics exists.

#include "engine/world/world.h"

namespace vc {

void performPhysics(UObject*, float) {}

} // namespace vc
