#pragma once

#include "engine/core/name.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct addrinfo;

// The script links to the internet: InternetLink (addresses, name
// resolution), TcpLink and UdpLink. Sockets are IPv4 and non-blocking, owned
// by process-wide tables that point at their script objects; whatever comes
// from the network reaches a script only as an event raised by the link tick.
namespace vc {

class UObject;
struct Frame;

// The script struct IpAddr: address and port, both in host order.
struct IpAddr {
    int32_t addr = 0;
    int32_t port = 0;
};

constexpr uint32_t kBroadcastAddress = 0xFFFFFFFFu;

// One bound UdpLink.
struct UdpLinkSocket {
    UObject* link = nullptr;
    int socket = -1;
    // Delivers up to 32 waiting datagrams as events on the link.
    void receive() const;
};

// The socket and buffers of one TcpLink.
struct TcpLinkSocket {
    UObject* link = nullptr;
    int socket = -1;
    bool open = false;
    bool accepted = false;
    int32_t port = 0;
    uint64_t receivedTotal = 0;
    double closeDeadline = 0.0;
    std::string sendBuffer;
    std::string lineBuffer;
    // The listening link whose budget the buffers count against: its record
    // and those of the connections it accepted share the number (0 for none,
    // as for a link that only opens connections).
    uint64_t listener = 0;
    // The sizes of both buffers as last counted against the budgets.
    size_t counted = 0;

    TcpLinkSocket() = default;
    TcpLinkSocket(const TcpLinkSocket&) = delete;
    TcpLinkSocket& operator=(const TcpLinkSocket&) = delete;
    // Gives its buffered bytes back to the budgets.
    ~TcpLinkSocket();

    // Appends to the send buffer when the link is connected and the bytes fit
    // in links::kSendBufferLimit and in the budgets of its listener and of all
    // links; the count queued (0 when not).
    int32_t queueText(std::string_view bytes);
    // Counts the buffers' sizes as they are now against the budgets; false
    // when that puts a budget over.
    bool countBuffers();
    // Closes the socket, empties the buffers, LinkState 0 and Closed.
    void closeAndNotify();
    // Closes the socket when open and empties the buffers; no event.
    void closeQuietly();
    // One step of socket work by LinkState.
    void tick();
};

struct ResolveResult {
    UObject* link = nullptr;
    IpAddr address;
    bool success = false;
};

// Tokens in bytes, refilled at 4096 a second up to 16384.
struct UdpSendBudget {
    double tokens = 0.0;
    double refillTime = 0.0;
};

struct InternetLinkTables {
    std::vector<UdpLinkSocket> udpSockets;
    // In creation order, which is the tick's order; tcpByLink finds a link's
    // record without a walk, since a listener may accept many peers.
    std::vector<std::unique_ptr<TcpLinkSocket>> tcpLinks;
    std::unordered_map<const UObject*, TcpLinkSocket*> tcpByLink;
    std::vector<ResolveResult> pendingResolutions;
    // The resolutions the tick is answering; an erased link's entry loses its link.
    std::vector<ResolveResult> resolving;
    std::unordered_map<uint32_t, UdpSendBudget> udpBudgets;
    std::unordered_map<uint32_t, bool> localAddresses;
    double lastBudgetPurge = 0.0;
    // Grows whenever records are dropped outside the tick's own purge (a world
    // going, an erasure), so a step that raised an event can tell that its
    // record may be gone.
    uint64_t generation = 0;
};

namespace links {
constexpr double kUdpRate = 4096.0;
constexpr double kUdpCap = 16384.0;
constexpr size_t kUdpDatagram = 4096;
constexpr int kUdpPerStep = 32;
constexpr size_t kTcpRead = 4096;
constexpr size_t kTcpStepBytes = 16384;
constexpr int kAcceptsPerStep = 8;
constexpr uint64_t kAcceptedLimit = 1048576;
// The most bytes a line buffer holds without a line feed.
constexpr size_t kLineBufferLimit = 1048576;
// The most bytes queued for a peer and not yet taken by its socket, as much
// as an accepted peer may send: a peer that never reads holds no more.
constexpr size_t kSendBufferLimit = 1048576;
// The most bytes the send and line buffers hold together over every
// connection one listening link accepted, and over all TCP links: peers that
// each stay within the limits above cannot add up to more.
constexpr size_t kListenerBufferBudget = size_t(8) << 20;
constexpr size_t kAllLinksBufferBudget = size_t(32) << 20;
constexpr size_t kLocalAddressCacheLimit = 1024;
constexpr double kCloseLinger = 10.0;
} // namespace links

// Created empty on first use, destroyed at exit.
InternetLinkTables& internetLinkTables();
void internetLinkTablesInit();

// What the links ask of the system, replaceable by tests: the monotonic
// clock in seconds and the name lookup (getaddrinfo's signature and its free).
struct LinkSystem {
    double (*now)() = nullptr;
    int (*lookup)(const char* host, const char* service, const struct addrinfo* hints,
                  struct addrinfo** result) = nullptr;
    void (*freeLookup)(struct addrinfo* result) = nullptr;
};
LinkSystem& linkSystem();
// The system's own clock and lookup.
LinkSystem defaultLinkSystem();
double linkNow();

// Address texts.
std::string ipAddrToString(IpAddr address);
// Exactly four dotted decimal numbers of 0 to 255; the address in host order.
bool parseDottedAddress(const std::string& text, uint32_t& address);
// 127.0.0.1, or the address of the interface that would reach outside.
uint32_t localIpAddress();
// A dotted address as it stands, else the first IPv4 answer of a lookup.
bool resolveHostAddress(const std::string& host, uint32_t& address);

// The port search of both link kinds: a non-blocking socket bound to the
// port, or with `search` the first of the next 99 that binds. The socket, or
// -1; the bound port goes to `boundPort`.
int bindLinkSocket(bool tcp, int32_t port, bool search, int32_t& boundPort);
// Whether the address (host order) belongs to this machine; cached.
bool isLocalAddress(uint32_t address);

// The splitter of line mode: every complete line in `buffer` (CR before the
// LF dropped) goes to `line` and leaves the buffer, while `keepGoing` allows.
template <typename Line, typename KeepGoing>
void splitLines(std::string& buffer, Line&& line, KeepGoing&& keepGoing) {
    size_t start = 0;
    while (keepGoing()) {
        const size_t end = buffer.find('\n', start);
        if (end == std::string::npos) break;
        size_t length = end - start;
        if (length > 0 && buffer[end - 1] == '\r') --length;
        std::string text = buffer.substr(start, length);
        start = end + 1;
        line(text);
    }
    buffer.erase(0, start);
}

// Script property access by name, looked up each time; null when the object
// lacks the property or holds it with another type.
uint8_t* linkByteProperty(UObject* link, Name name);
int32_t* linkIntProperty(UObject* link, Name name);
IpAddr* linkAddrProperty(UObject* link, Name name);
UObject** linkClassProperty(UObject* link, Name name);
std::string* linkStringProperty(UObject* link, Name name);

// One argument of a script event or function call.
struct LinkArg {
    enum class Kind { Int, Bool, String, Addr, Bytes } kind;
    int32_t number = 0;
    std::string_view text;
    IpAddr addr;
};
inline LinkArg intArg(int32_t value) { return {LinkArg::Kind::Int, value, {}, {}}; }
inline LinkArg boolArg(bool value) { return {LinkArg::Kind::Bool, value ? 1 : 0, {}, {}}; }
inline LinkArg stringArg(std::string_view value) { return {LinkArg::Kind::String, 0, value, {}}; }
inline LinkArg addrArg(IpAddr value) { return {LinkArg::Kind::Addr, 0, {}, value}; }
// Up to 255 bytes into a 255-byte array.
inline LinkArg bytesArg(std::string_view value) { return {LinkArg::Kind::Bytes, 0, value, {}}; }

// Calls the event or function `name` of the object with exactly these
// parameters; false (and nothing called) when the object is pending kill or
// lacks a function of that name whose parameters are these.
bool callLinkEvent(UObject* object, Name name, std::initializer_list<LinkArg> args);

// Native helpers shared with the web natives.
IpAddr readIpAddrArg(Frame& frame);
IpAddr& readIpAddrOutParam(Frame& frame);
// A `byte B[255]` argument: the bytes of the array the argument names, or of
// the single value it gives; at most 255.
std::string readByteArrayArg(Frame& frame);

// The natives.
void registerLinkNatives();
void tickInternetLinks();
void closeAllLinks();
// The erase listener: drops the records and resolutions of erased links.
void forgetErasedLinks(const std::unordered_set<UObject*>& objects);

// The TCP and UDP natives (tcp_link.cpp, udp_link.cpp).
void registerTcpLinkNatives();
void registerUdpLinkNatives();
TcpLinkSocket* findTcpLinkSocket(const UObject* link);
// The bytes the send and line buffers of all TCP link records hold.
size_t tcpBufferedBytes();
TcpLinkSocket& tcpLinkSocketFor(UObject* link);
const UdpLinkSocket* findUdpLinkSocket(const UObject* link);

} // namespace vc
