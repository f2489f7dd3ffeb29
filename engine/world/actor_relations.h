#pragma once

#include <cstdint>

namespace vc {

class UObject;

// The slots of an actor's Touching array.
inline constexpr int32_t TouchingSlots = 4;

// Null, pending kill or bDeleteMe: dead for every world operation.
bool isDeletedActor(const UObject* actor);
// Raises the event with one object argument on the target, when there is one.
void raiseActorEvent(UObject* target, const char* event, UObject* argument);

// The actor when it is a PlayerPawn with a Player; null otherwise.
UObject* localPlayerPawn(UObject* actor);
// The actor when it is a PlayerPawn played on this machine (its Player is a Viewport).
UObject* viewportPlayerPawn(UObject* actor);

// Whether a and b block each other; both must be given.
bool blocksActor(const UObject* a, const UObject* b);
// Whether a stands on b, directly or through up to 63 links of bases.
bool isBasedOn(const UObject* a, const UObject* b);
// Whether the collision cylinders of two non-brush actors overlap (strictly).
bool cylindersOverlap(const UObject* a, const UObject* b);

// Whether `other` is `actor`'s Owner, that one's Owner and so on, up to 64
// links.
bool isInOwnerChain(const UObject* actor, const UObject* other);

// Exchanges Role and RemoteRole (an actor seen from the other end of a link).
void swapRoles(UObject* actor);

// Sets Owner; LostChild on the old owner and GainedChild on the new one, even
// when they are the same.
void setOwner(UObject* actor, UObject* owner);
// Sets Base (refusing cycles), keeping StandingCount and raising Detach and
// Attach; the LevelInfo is never counted. BaseChange on the actor with notify.
void setBase(UObject* actor, UObject* base, bool notify);

// Clears the touch on both sides with UnTouch, on the actor only unless quiet.
void endTouch(UObject* actor, UObject* other, bool quietForActor);
// Records other in a Touching slot (making room by the list's rules) and
// raises Touch; true when other is in the list afterwards or was refused
// without a touch.
bool beginTouch(UObject* actor, UObject* other);
void beginTouchBoth(UObject* actor, UObject* other);

// Sets the three flags and updates the current world's collision hash.
void setCollisionFlags(UObject* actor, bool collideActors, bool blockActors, bool blockPlayers);
// Bases the actor on what lies up to 8 units below it.
void findBase(UObject* actor);
void setPhysics(UObject* actor, uint8_t mode, UObject* base);
// Resting decorations, inventory and pawns without a base that collide with
// the world look for a floor below (findBase); true when they looked.
bool findRestingBase(UObject* actor);
// The base step of begin play: AttachTag, else a base found below for the
// resting decorations, inventory and pawns that collide with the world.
void beginPlayBase(UObject* actor);

} // namespace vc
