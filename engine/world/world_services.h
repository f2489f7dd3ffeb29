#pragma once

#include <functional>

// What the world asks of the floors above it when an actor goes: the network
// driver and the audio system install these (the first driver made, the audio
// system when it is first used), so the world needs neither. An empty slot
// does nothing: no driver was made, or no sound can be playing.
namespace vc {

class UObject;

namespace net {
class NetDriver;
}

struct WorldServices {
    // Whether the attached driver lets this side destroy the actor.
    std::function<bool(net::NetDriver& driver, UObject* actor)> mayDestroyLocally;
    // Runs `destroy` while the driver takes every destroy as one of its own:
    // a spawn takes back what it made, whatever the actor's role.
    std::function<void(net::NetDriver& driver, const std::function<void()>& destroy)> destroyAsDriver;
    // The actor has left the world: the driver closes its channels.
    std::function<void(net::NetDriver& driver, UObject* actor)> actorDestroyed;
    // The actor has left the world: its sounds lose their source.
    std::function<void(UObject* actor)> stopActorSounds;
};

WorldServices& worldServices();

} // namespace vc
