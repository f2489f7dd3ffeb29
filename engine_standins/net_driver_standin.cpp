// Stand-in for the net driver's calls from the world until replication
// exists: the destroy rule is answered from the actor, and closing channels is
// only counted for the world tests.

#include "engine/net/net_driver.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_role.h"

#include <cstddef>
#include <vector>

namespace vc::net {

constexpr size_t kKeptCalls = 1024;

std::vector<UObject*>& actorDestroyedCalls();
std::vector<UObject*>& actorDestroyedCalls() {
    static std::vector<UObject*> calls;
    return calls;
}

bool NetDriver::mayDestroyLocally(UObject* actor) {
    return isServer || removingActors ||
           readField<uint8_t>(actor, offsets::Actor::Role) == ActorRole::Authority ||
           readBoolField(actor, offsets::Actor::bNetTemporary);
}

void NetDriver::actorDestroyed(UObject* actor) {
    // Long runs (the demo, benchmarks) destroy actors without end: keep only
    // the recent calls the tests look at.
    auto& calls = actorDestroyedCalls();
    if (calls.size() >= kKeptCalls) calls.erase(calls.begin(), calls.begin() + kKeptCalls / 2);
    calls.push_back(actor);
}

} // namespace vc::net
