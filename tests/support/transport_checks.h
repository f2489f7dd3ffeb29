#pragma once

// Helpers for tests of transports: polling with a deadline and datagrams that
// say where they came from.

#include "engine/net/transport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace vc::test {

// Polls every transport (in the order given), appending each one's events to
// its list, until done() holds or the deadline passes; returns done().
bool pollUntil(const std::vector<net::Transport*>& transports,
               std::vector<std::vector<net::TransportEvent>>& events, const std::function<bool()>& done,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));

size_t countKind(const std::vector<net::TransportEvent>& events, uint8_t kind);

// A datagram of the given size whose bytes follow from a tag, so a receiver can check it whole.
net::Bytes patterned(size_t size, uint8_t tag);

// A UDP port that was free a moment ago, found by letting the system pick one.
int freePort();

} // namespace vc::test
