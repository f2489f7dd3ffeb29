#pragma once

#include "engine/core/name.h"
#include "engine/core/registry.h"

#include <cstddef>
#include <cstdint>
#include <unordered_set>

namespace vc {

class UObject;

namespace objects {

// Killing: a destroyed actor stays registered but gives up its own values.

// Counts the object as destroyed and sets its pendingKill; nothing for null.
void markPendingKill(UObject* object);
// How many objects were ever marked; only grows.
uint64_t pendingKillCount();
// Replaces a pending-kill object's own values by its class's shared block of
// class defaults and frees its state frame. Nothing happens unless the object
// is pending kill, not killed yet, has values and a class, and the class has
// a default object with values.
void killObject(UObject* object);

// Erasure: the only way registered objects leave memory.

// Appends a listener that hears of every set before anything of it is
// touched; throws std::bad_function_call for an empty one.
void addEraseListener(EraseListener listener);
// Tells the listeners, clears every reference to the set held by surviving
// objects, script types, the VM and the linkers, unregisters the objects and
// destroys them, instances before the types that describe them. A class's
// default object goes with its class.
void eraseObjects(const std::unordered_set<UObject*>& set);
// eraseObjects for a set that no surviving object's values refer to (the
// collector has just walked them all), which spares walking them again.
void eraseUnreferenced(const std::unordered_set<UObject*>& set);
// Marks the object pending kill and erases it with others once enough wait:
// for objects that nothing may reach any more but that a running game makes
// and drops again and again (destroyed spawned actors once killed, the player
// objects of logins), so that their memory, slots and names are given back
// without a walk over every object for each one. Until then it stays
// registered; an erasure of it by other means takes it off the batch.
void eraseInBatch(UObject* object);
// How many objects wait for their batch.
size_t batchedForErasure();
// Erases a detached package: its package object, everything inside it, every
// instance of its classes elsewhere, and what derives from its types; frees its
// retired linkers. 0 (and nothing done) while the package has an open linker
// or no retired one. Objects of `alongWith` (ones that outlived the package's
// world, say) go in the same erasure, with what depends on them, which spares
// a second walk over every live object. Returns the number of objects erased.
size_t erasePackageObjects(Name packageName, const std::unordered_set<UObject*>& alongWith = {});

} // namespace objects
} // namespace vc
