#pragma once

// The game program's transport: datagrams over UDP through ENet, with the
// fault simulation of engine/net on both directions.

#include "engine/net/transport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vc::net {

inline constexpr uint16_t kDefaultPort = 7777;

// A server's transport listening on every local IPv4 address; null when the
// port is outside 1 to 65535, in use, or the network library does not start.
std::unique_ptr<Transport> listenTransport(int32_t port);

// A client's transport with one connection under way to "host" or
// "host:port" (7777 by default); the host is a dotted IPv4 address or a name
// resolved to IPv4. Null when the text, the name or the start fails.
std::unique_ptr<Transport> connectTransport(std::string_view address);

struct HostAndPort {
    std::string host;
    uint16_t port = kDefaultPort;
};

// Splits "host[:port]"; refuses an empty host, a port that is not 1 to 65535
// in decimal digits, a host holding a NUL, and any text with two or more
// colons (IPv6 is not carried).
std::optional<HostAndPort> splitHostPort(std::string_view address);

struct ConnectTarget {
    uint32_t ipv4 = 0; // network byte order
    uint16_t port = kDefaultPort;
};

// Where connectTransport connects for an address text: a dotted IPv4 host as
// it stands, any other name through the resolver; nullopt when the text does
// not split or the name does not resolve.
std::optional<ConnectTarget> connectTarget(std::string_view address);

namespace detail {
// Test seams: how the network library is started, and how a name resolves
// (to an IPv4 address in network byte order).
extern int (*startNetworkLibrary)();
extern std::optional<uint32_t> (*resolveIPv4)(const std::string& host);
// The bytes one peer may have received and not yet handed over by a poll,
// each packet charged kPacketOverhead beyond its payload; a peer past it is
// disconnected. 4 MiB by default.
extern size_t peerQueueBudget;
// What one received packet costs in queues beyond its payload: the library's
// packet and command records, the copy's buffer and its event. A one-byte
// packet was measured at about 170 bytes; rounded up.
inline constexpr size_t kPacketOverhead = 256;
// The packets one peer may hand one poll; a peer past it is disconnected.
extern size_t peerEventLimit;
// The packets one poll takes in all; the rest wait in the library for the
// next poll, so a flood cannot hold the caller.
extern size_t pollEventLimit;
} // namespace detail

} // namespace vc::net
