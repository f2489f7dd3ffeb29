// Stand-ins for the destroying and physics entry points the
// world tick calls, until those exist.

#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <algorithm>

namespace vc {

bool World::destroyActor(UObject* actor) {
    if (!actor) return false;
    if (actor->pendingKill) return true;
    writeBoolField(actor, offsets::Actor::bDeleteMe, true);
    objects::markPendingKill(actor);
    std::replace(actors.begin(), actors.end(), actor, static_cast<UObject*>(nullptr));
    deletedActors.push_back(actor);
    purgePending = true;
    return true;
}

void performPhysics(UObject*, float) {}

} // namespace vc
