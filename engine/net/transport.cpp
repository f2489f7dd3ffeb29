/*
 * Hands over the queued events, followed by the datagrams grouped by connection in the order of
 * the open handles. Datagrams for handles that are not open are dropped, and both queues end up
 * empty.
 */
#include "engine/net/transport.h"

namespace vc::net {

std::vector<TransportEvent> TransportEventQueue::take(const std::vector<uint32_t>& openHandles) {
    std::vector<TransportEvent> out = std::move(events_);
    events_.clear();
    if (data_.empty()) return out;

    // A counting sort by each handle's place among the open handles keeps
    // every connection's datagrams in arrival order.
    rank_.clear();
    for (size_t i = 0; i < openHandles.size(); ++i)
        rank_.emplace(openHandles[i], i);
    // Counts are stored one place up, so that the running sum turns them into start positions: 2
    // and 3 datagrams give 0, 2, 5.
    counts_.assign(openHandles.size() + 1, 0);
    for (const auto& [connection, bytes] : data_) {
        auto it = rank_.find(connection);
        if (it != rank_.end()) ++counts_[it->second + 1];
    }
    size_t total = 0;
    for (size_t i = 1; i < counts_.size(); ++i) {
        total += counts_[i];
        counts_[i] = total;
    }
    const size_t first = out.size();
    out.resize(first + total);
    for (auto& [connection, bytes] : data_) {
        auto it = rank_.find(connection);
        if (it == rank_.end()) continue;
        // The increment moves the connection's next datagram to the following slot.
        TransportEvent& event = out[first + counts_[it->second]++];
        event.kind = TransportEvent::Data;
        event.connection = connection;
        event.bytes = std::move(bytes);
    }
    data_.clear();
    return out;
}

} // namespace vc::net
