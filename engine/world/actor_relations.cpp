#include "engine/world/actor_relations.h"

#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_classes.h"
#include "engine/world/world.h"

namespace vc {

namespace {

bool flag(const UObject* actor, int64_t offset) {
    return readBoolField(actor, offset);
}

bool isPlayer(const UObject* actor) {
    return actor->isA(actorClasses().playerPawn) && readField<UObject*>(actor, offsets::PlayerPawn::Player);
}

} // namespace

bool blocksActor(const UObject* a, const UObject* b) {
    const World* world = currentWorld();
    if (world && b == world->levelInfo) return flag(a, offsets::Actor::bCollideWorld);
    const bool aPlayer = isPlayer(a);
    const bool bPlayer = isPlayer(b);
    const UClass* brush = actorClasses().brush;
    if (b->isA(brush))
        return flag(a, offsets::Actor::bCollideWorld) &&
               flag(b, aPlayer ? offsets::Actor::bBlockPlayers : offsets::Actor::bBlockActors);
    if (a->isA(brush))
        return flag(b, offsets::Actor::bCollideWorld) &&
               flag(a, bPlayer ? offsets::Actor::bBlockPlayers : offsets::Actor::bBlockActors);
    const UClass* projectile = actorClasses().projectile;
    const bool bAgrees =
        flag(b, aPlayer || a->isA(projectile) ? offsets::Actor::bBlockPlayers : offsets::Actor::bBlockActors);
    const bool aAgrees =
        flag(a, bPlayer || b->isA(projectile) ? offsets::Actor::bBlockPlayers : offsets::Actor::bBlockActors);
    return bAgrees && aAgrees;
}

bool isInOwnerChain(const UObject* actor, const UObject* other) {
    if (!actor || !other) return false;
    const UObject* owner = readField<UObject*>(actor, offsets::Actor::Owner);
    for (int link = 0; link < 64 && owner; ++link) {
        if (owner == other) return true;
        owner = readField<UObject*>(owner, offsets::Actor::Owner);
    }
    return false;
}

} // namespace vc
