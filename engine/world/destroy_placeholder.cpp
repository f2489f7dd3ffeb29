// Stands in for destroying until the spawning and destroying code arrives:
// the actor is only marked dead and leaves the collision hash.
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_relations.h"
#include "engine/world/world.h"

namespace vc {

bool World::destroyActor(UObject* actor) {
    if (!actor) return false;
    if (isDeletedActor(actor)) return true;
    writeBoolField(actor, offsets::Actor::bDeleteMe, true);
    actor->pendingKill = true;
    collisionHash.removeActor(actor);
    return true;
}

} // namespace vc
