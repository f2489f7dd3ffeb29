#pragma once

// Simulated network faults for testing a game over a clean network: loss,
// lag, reordering and duplication of data datagrams, set through the
// VC_NET_LOSS, VC_NET_LAG, VC_NET_REORDER and VC_NET_DUP variables. A
// transport runs one instance on what it sends and one on what it receives.

#include "engine/net/message.h"
#include "engine/net/transport.h"

#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace vc::net {

struct FaultSettings {
    float lossPercent = 0.0f;
    int32_t lagMs = 0;
    float reorderPercent = 0.0f;
    int32_t reorderTimeMs = 0; // how much longer a reordered datagram is held
    float dupPercent = 0.0f;
    int32_t dupTimeMaxMs = 0; // a copy follows within this time

    bool any() const { return lossPercent > 0.0f || lagMs > 0 || reorderPercent > 0.0f || dupPercent > 0.0f; }
};

// Reads each of the four variables that is set into the process-wide
// settings, which keep what earlier calls read, and returns them.
FaultSettings readFaultSettings();

namespace detail {
// Forgets what earlier reads of the variables stored (tests only).
void resetFaultSettings();
} // namespace detail

class FaultSim {
public:
    // Milliseconds, from any fixed origin.
    using Clock = std::function<double()>;

    // Reads the variables (readFaultSettings); without a clock, the steady clock.
    explicit FaultSim(uint64_t seed, Clock clock = {});

    const FaultSettings& settings() const { return settings_; }
    double now() const { return clock_(); }

    // Passes a datagram of a connection into the simulation: dropped, held, or
    // (with no fault set) due at once.
    void submit(uint32_t connection, Bytes datagram);
    // Moves the datagrams due by now into out, earliest first (equal times in
    // the order they were submitted).
    void release(std::vector<std::pair<uint32_t, Bytes>>& out);
    // The same, as data events of a transport that received them.
    void release(TransportEventQueue& events);
    // Drops the held datagrams of a closed connection.
    void dropConnection(uint32_t connection);
    size_t heldCount() const { return held_.size(); }

private:
    struct Held {
        double due;
        uint64_t order;
        uint32_t connection;
        Bytes bytes;
    };
    template <typename Sink> void releaseTo(Sink&& sink);
    bool chance(float percent);
    void hold(double due, uint32_t connection, Bytes bytes);

    FaultSettings settings_;
    Clock clock_;
    std::mt19937_64 random_;
    uint64_t order_ = 0;
    std::vector<Held> held_; // a min-heap by due time, then order
};

} // namespace vc::net
