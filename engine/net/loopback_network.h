#pragma once

// An in-memory network for driver tests: one listening transport and any
// number of client transports, with the event rules of the real transport and
// its fault simulation, on a manual clock and a fixed seed.

#include "engine/net/transport.h"

#include <cstdint>
#include <memory>

namespace vc::net {

class LoopbackNetwork {
public:
    explicit LoopbackNetwork(uint64_t seed = 1);
    ~LoopbackNetwork();

    // The manual clock every fault simulation of this network reads, in milliseconds.
    double nowMs() const;
    void advance(double ms);

    // The listening transport; null when one is already alive.
    std::unique_ptr<Transport> listen();
    // A client transport whose one connection is open at once; both sides get
    // their connected event at their next poll. Null when nothing listens.
    std::unique_ptr<Transport> connect();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace vc::net
