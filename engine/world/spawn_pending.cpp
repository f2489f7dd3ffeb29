#include "engine/world/world.h"

namespace vc {

// Stand-in until the spawning code lands: nothing can be spawned yet.
UObject* World::spawnActor(UClass*, UObject*, Name, const Vector&, const Rotator&, UObject*, bool, UObject*,
                           bool) {
    return nullptr;
}

} // namespace vc
