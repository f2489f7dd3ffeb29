#pragma once

namespace vc {
class UObject;
}

namespace vc::net {

// What the world asks of the net driver attached to it. The engine stand-ins
// define the calls until the driver itself exists; tests derive refusing
// doubles from it.
class NetDriver {
public:
    NetDriver() = default;
    NetDriver(const NetDriver&) = delete;
    NetDriver& operator=(const NetDriver&) = delete;
    virtual ~NetDriver() = default;

    // Whether this side may destroy the actor: on a server, while the driver
    // itself removes actors, for authority actors and for temporary net
    // actors.
    virtual bool mayDestroyLocally(UObject* actor);
    // Closes the actor's channels and forgets its net id.
    virtual void actorDestroyed(UObject* actor);

    bool isServer = false;
    // Set while the driver removes actors a server dropped.
    bool removingActors = false;
};

} // namespace vc::net
