#pragma once

namespace vc {

class UObject;

// Whether a and b block each other; both must be given.
bool blocksActor(const UObject* a, const UObject* b);

// Whether `other` is `actor`'s Owner, that one's Owner and so on, up to 64
// links.
bool isInOwnerChain(const UObject* actor, const UObject* other);

} // namespace vc
