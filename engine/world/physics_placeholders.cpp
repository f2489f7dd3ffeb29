// The modes whose movement is not built yet: they move nothing.
#include "engine/world/physics.h"

namespace vc {

void swimmingPhysics(UObject*, float) {}
void flyingPhysics(UObject*, float) {}
void spiderPhysics(UObject*, float) {}
bool findSpiderFloor(UObject*, const Vector&, int32_t, float, float) {
    return false;
}
void interpolatingPhysics(UObject*, float) {}
void rollingPhysics(UObject*, float) {}
void projectileStep(UObject*, float) {}
void interpolationStep(UObject*, float) {}
void moverKeyframeStep(UObject*, float) {}
void trailerStep(UObject*, float) {}

} // namespace vc
