#pragma once

#include <cstdint>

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
    // The ping of the connection whose actor is the pawn (the server
    // connection on a client); 0 when there is none.
    virtual int32_t pingOf(UObject* pawn);
    // The packet-loss percent of that connection; 0 when there is none.
    virtual int32_t packetLossOf(UObject* pawn);

    bool isServer = false;
    // Set while the driver removes actors a server dropped.
    bool removingActors = false;
};

} // namespace vc::net
