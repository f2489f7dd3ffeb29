// Stand-in for the net driver's destroy rule until the receiving side of
// replication exists: the rule is answered from the actor.

#include "engine/net/net_driver.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_role.h"

namespace vc::net {

bool NetDriver::mayDestroyLocally(UObject* actor) {
    return isServer || removingActors ||
           readField<uint8_t>(actor, offsets::Actor::Role) == ActorRole::Authority ||
           readBoolField(actor, offsets::Actor::bNetTemporary);
}

} // namespace vc::net
