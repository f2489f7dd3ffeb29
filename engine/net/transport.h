#pragma once

// The datagram transport beneath the net driver: connection handles, byte
// buffers and three kinds of connection event. Reliability, order and pacing
// are the reliable channel's business, not the transport's.

#include "engine/net/message.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vc::net {

struct TransportEvent {
    static constexpr uint8_t Connected = 0;
    static constexpr uint8_t Closed = 1;
    static constexpr uint8_t Data = 2;

    uint8_t kind = Connected;
    uint32_t connection = 0; // never 0 for a real connection
    Bytes bytes;             // the datagram, for kind Data only
};

class Transport {
public:
    virtual ~Transport() = default;
    // Sends one datagram, unreliably; a lost or refused datagram is the caller's business.
    virtual void send(uint32_t connection, const Bytes& bytes) = 0;
    // Closes the connection; no closed event follows on this side.
    virtual void disconnect(uint32_t connection) = 0;
    // Everything since the last poll: connection events as they happened, then
    // the data of each open connection in the order the connections became known.
    virtual std::vector<TransportEvent> poll() = 0;
    // "a.b.c.d:port", or empty text for an unknown connection.
    virtual std::string remoteAddress(uint32_t connection) = 0;
    virtual int ping(uint32_t connection) = 0;
    virtual int packetLossPercent(uint32_t connection) = 0;
};

// Gathers one transport's events between polls and hands them over in poll order.
class TransportEventQueue {
public:
    void connected(uint32_t connection) { events_.push_back({TransportEvent::Connected, connection, {}}); }
    void closed(uint32_t connection) { events_.push_back({TransportEvent::Closed, connection, {}}); }
    void data(uint32_t connection, Bytes bytes) { data_.emplace_back(connection, std::move(bytes)); }

    // Connection events first, then data grouped by connection in the order of
    // openHandles; data of a connection that is no longer open is dropped.
    std::vector<TransportEvent> take(const std::vector<uint32_t>& openHandles);

private:
    std::vector<TransportEvent> events_;
    std::vector<std::pair<uint32_t, Bytes>> data_;
    std::unordered_map<uint32_t, size_t> rank_;
    std::vector<size_t> counts_;
};

} // namespace vc::net
