/*
 * Gives script links their sockets, name lookups and events. Natives and link code put records
 * into the tables of internetLinkTables, each naming its link object without owning it, and
 * tickInternetLinks then delivers lookup results and lets the UDP and TCP records do their work,
 * calling script through callLinkEvent. Objects may be erased in the middle of a tick, so
 * forgetErasedLinks and closeAllLinks drop records and raise a generation count that the tick
 * watches. Addresses are kept in host byte order outside the socket calls.
 */
#include "engine/net/internet_links.h"

#include "engine/core/class.h"
#include "engine/core/erasure.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/object.h"
#include "engine/core/opcodes.h"
#include "engine/core/property.h"
#include "engine/vm/native_args.h"
#include "engine/vm/out_params.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vc {

template <> struct OutParamTraits<IpAddr> {
    static constexpr const char* kTypeName = "IpAddr";
    static bool accepts(const UProperty& p) {
        static const Name name("IpAddr");
        // Name and size must both match, because the parameter's bytes are then used as an IpAddr.
        return holdsStruct(p, name, sizeof(IpAddr));
    }
};

namespace {

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Returns null unless the class has a property of that name which passes fits. The pointer leads
// into the object's own storage and is good only as long as the object.
template <typename T> T* typedProperty(UObject* object, Name name, bool (*fits)(const UProperty&)) {
    if (!object || !object->objectClass) return nullptr;
    UProperty* property = object->objectClass->findProperty(name);
    if (!property || !fits(*property)) return nullptr;
    return reinterpret_cast<T*>(object->propertyValue(name, 0));
}

bool isStringProperty(const UProperty& p) { return OutParamTraits<std::string>::accepts(p); }

// Whether the parameter takes the argument as callLinkEvent passes it.
bool parameterTakes(const UProperty& p, LinkArg::Kind kind) {
    switch (kind) {
    case LinkArg::Kind::Int:
        return p.propertyType == PropertyType::IntProperty && p.arrayDim == 1;
    case LinkArg::Kind::Bool:
        return p.propertyType == PropertyType::BoolProperty && p.arrayDim == 1;
    case LinkArg::Kind::String:
        return isStringProperty(p) && p.arrayDim == 1;
    case LinkArg::Kind::Addr:
        return OutParamTraits<IpAddr>::accepts(p) && p.arrayDim == 1;
    case LinkArg::Kind::Bytes:
        // The array must have exactly 255 elements, the most callLinkEvent copies into it.
        return p.propertyType == PropertyType::ByteProperty && p.arrayDim == 255;
    }
    return false;
}

void closeSocket(int socket) {
    if (socket >= 0) ::close(socket);
}

// Takes address and port in host order. The port is cut to 16 bits, so 65537 would become 1;
// bindLinkSocket checks its range first.
sockaddr_in socketAddress(uint32_t address, int32_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(uint16_t(port));
    return sa;
}

bool anyLiveRecords() {
    const InternetLinkTables& t = internetLinkTables();
    return !t.udpSockets.empty() || !t.tcpLinks.empty() || !t.pendingResolutions.empty() || !t.resolving.empty();
}

// InternetLink natives.

void nativeResolve(UObject* self, Frame& frame, void*) {
    const std::string host = vm::readArg<std::string>(frame);
    // The arguments are consumed even without a self, so that the script goes on at the right
    // place.
    frame.endParms();
    if (!self) return;
    uint32_t address = 0;
    const bool ok = resolveHostAddress(host, address);
    // The lookup runs inside the call, but its outcome is queued, so Resolved or ResolveFailed
    // reaches script from tickInternetLinks and not from within Resolve.
    internetLinkTables().pendingResolutions.push_back({self, {int32_t(ok ? address : 0), 0}, ok});
}

void nativeIpAddrToString(UObject*, Frame& frame, void* result) {
    const IpAddr address = readIpAddrArg(frame);
    frame.endParms();
    vm::writeResult(result, ipAddrToString(address));
}

void nativeStringToIpAddr(UObject*, Frame& frame, void* result) {
    const std::string text = vm::readArg<std::string>(frame);
    IpAddr& out = readIpAddrOutParam(frame);
    frame.endParms();
    uint32_t address = 0;
    const bool ok = parseDottedAddress(text, address);
    // On failure the caller's variable keeps its value; on success only addr changes, not port.
    if (ok) out.addr = int32_t(address);
    vm::writeResult(result, ok);
}

void nativeGetLocalIP(UObject*, Frame& frame, void*) {
    IpAddr& out = readIpAddrOutParam(frame);
    frame.endParms();
    out = {int32_t(localIpAddress()), 0};
}

} // namespace

InternetLinkTables& internetLinkTables() {
    static InternetLinkTables tables;
    return tables;
}

void internetLinkTablesInit() {
    (void)internetLinkTables();
}

LinkSystem defaultLinkSystem() {
    LinkSystem system;
    system.now = monotonicSeconds;
    system.lookup = ::getaddrinfo;
    system.freeLookup = ::freeaddrinfo;
    return system;
}

// Returned by reference so the functions can be swapped; lookup and freeLookup belong together,
// since one frees what the other made.
LinkSystem& linkSystem() {
    static LinkSystem system = defaultLinkSystem();
    return system;
}

double linkNow() {
    return linkSystem().now();
}

std::string ipAddrToString(IpAddr address) {
    const uint32_t a = uint32_t(address.addr);
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF) + ":" + std::to_string(address.port);
}

bool parseDottedAddress(const std::string& text, uint32_t& address) {
    // A NUL inside would end the text early for inet_pton and let a suffix through.
    if (text.find('\0') != std::string::npos) return false;
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    address = ntohl(parsed.s_addr);
    return true;
}

uint32_t localIpAddress() {
    // Loopback is the answer when there is no socket or no route.
    uint32_t address = 0x7F000001u;
    const int s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0) return address;
    // A documentation address and the discard port: connect only picks the
    // outgoing interface, nothing is sent.
    const sockaddr_in remote = socketAddress(0xC0000201u, 9);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_addr.s_addr != 0)
        address = ntohl(local.sin_addr.s_addr);
    ::close(s);
    return address;
}

bool resolveHostAddress(const std::string& host, uint32_t& address) {
    // Dotted text needs no lookup. Everything else blocks until the lookup returns.
    if (parseDottedAddress(host, address)) return true;
    address = 0;
    if (host.find('\0') != std::string::npos) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const LinkSystem& system = linkSystem();
    if (system.lookup(host.c_str(), nullptr, &hints, &found) != 0) return false;
    bool ok = false;
    // Family and length are checked before the cast below; the list is freed either way.
    if (found && found->ai_addr && found->ai_family == AF_INET &&
        found->ai_addrlen >= socklen_t(sizeof(sockaddr_in))) {
        address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
        ok = true;
    }
    if (found) system.freeLookup(found);
    return ok;
}

// Returns a non-blocking socket that the caller must close, or -1 with nothing left open and
// boundPort untouched.
int bindLinkSocket(bool tcp, int32_t port, bool search, int32_t& boundPort) {
    const int s = tcp ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0) return -1;
    // For TCP, lets a port be bound again while old connections on it linger; for UDP, permits
    // sending to broadcast addresses.
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, tcp ? SO_REUSEADDR : SO_BROADCAST, &one, sizeof one);
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
        ::close(s);
        return -1;
    }
    // With search, 7777 tries 7777 to 7876; port 0 leaves the choice to the system, so the real
    // port is read back with getsockname.
    const int tries = search ? 100 : 1;
    bool bound = false;
    for (int i = 0; i < tries && !bound; ++i) {
        const int64_t candidate = int64_t(port) + i;
        // Ports outside 0..65535 would wrap to another port in the socket call.
        if (candidate < 0 || candidate > 65535) break;
        const sockaddr_in sa = socketAddress(0, int32_t(candidate));
        bound = ::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (!bound || ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(s);
        return -1;
    }
    boundPort = ntohs(local.sin_port);
    return s;
}

// Tries to bind a throwaway socket to the address; port 0 keeps a busy port from spoiling the
// answer. Both outcomes are cached, and a full cache is emptied as a whole.
bool isLocalAddress(uint32_t address) {
    auto& cache = internetLinkTables().localAddresses;
    if (auto it = cache.find(address); it != cache.end()) return it->second;
    bool local = false;
    const int s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s >= 0) {
        const sockaddr_in sa = socketAddress(address, 0);
        local = ::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
        ::close(s);
    }
    // Spoofed senders must not grow the cache without bound.
    if (cache.size() >= links::kLocalAddressCacheLimit) cache.clear();
    cache[address] = local;
    return local;
}

uint8_t* linkByteProperty(UObject* link, Name name) {
    return typedProperty<uint8_t>(link, name, [](const UProperty& p) {
        return p.propertyType == PropertyType::ByteProperty;
    });
}

int32_t* linkIntProperty(UObject* link, Name name) {
    return typedProperty<int32_t>(link, name, [](const UProperty& p) {
        return p.propertyType == PropertyType::IntProperty;
    });
}

IpAddr* linkAddrProperty(UObject* link, Name name) {
    return typedProperty<IpAddr>(link, name, OutParamTraits<IpAddr>::accepts);
}

// Class and object properties both hold a UObject pointer, so either fits.
UObject** linkClassProperty(UObject* link, Name name) {
    return typedProperty<UObject*>(link, name, [](const UProperty& p) {
        return p.propertyType == PropertyType::ClassProperty || p.propertyType == PropertyType::ObjectProperty;
    });
}

std::string* linkStringProperty(UObject* link, Name name) {
    return typedProperty<std::string>(link, name, isStringProperty);
}

// Returns true only if the event ran. Count and kinds are checked in full before any argument is
// written, because the copies below go straight into parameter memory and would overrun or garble
// one of another type.
bool callLinkEvent(UObject* object, Name name, std::initializer_list<LinkArg> args) {
    if (!object || object->pendingKill) return false;
    ScriptCall call = ScriptCall::forEvent(object, name);
    if (!call.valid()) return false;
    const UFunction* function = call.function();
    if (function->parameters.size() != args.size()) return false;
    size_t index = 0;
    for (const LinkArg& arg : args)
        if (!parameterTakes(*function->parameters[index++], arg.kind)) return false;
    for (const LinkArg& arg : args) {
        switch (arg.kind) {
        case LinkArg::Kind::Int:
            call.addInt(arg.number);
            break;
        case LinkArg::Kind::Bool:
            call.addBool(arg.number != 0);
            break;
        case LinkArg::Kind::String:
            call.addString(std::string(arg.text));
            break;
        case LinkArg::Kind::Addr:
            // Written in place, so the call has to be told to step past the parameter.
            std::memcpy(call.paramAddress(call.nextParam()), &arg.addr, sizeof arg.addr);
            call.skipParam();
            break;
        case LinkArg::Kind::Bytes:
            std::memcpy(call.paramAddress(call.nextParam()), arg.text.data(), std::min<size_t>(arg.text.size(), 255));
            call.skipParam();
            break;
        }
    }
    call.invoke();
    return true;
}

IpAddr readIpAddrArg(Frame& frame) {
    // Evaluated through the out-parameter reader, which checks that a
    // variable argument really is an IpAddr before its bytes are taken.
    return readIpAddrOutParam(frame);
}

IpAddr& readIpAddrOutParam(Frame& frame) {
    return readOutParam<IpAddr>(frame);
}

std::string readByteArrayArg(Frame& frame) {
    // An element expression names one byte of an array; only a whole array
    // variable gives all of its bytes.
    const bool element = frame.nextIs(uint8_t(vm::Opcode::ArrayElement)) ||
                         frame.nextIs(uint8_t(vm::Opcode::DynamicArrayElement));
    uint8_t first = 0;
    // Cleared so that an expression which names no variable cannot be taken for the variable of an
    // earlier one.
    frame.lastLvalue = nullptr;
    frame.lastLvalueProperty = nullptr;
    frame.step(frame.object, &first);
    const UProperty* p = frame.lastLvalueProperty;
    // A whole array gives its raw bytes, zeros included, up to 255; otherwise the result is the
    // single byte evaluated.
    if (!element && frame.lastLvalue && p && p->propertyType == PropertyType::ByteProperty && p->arrayDim > 1)
        return std::string(reinterpret_cast<const char*>(frame.lastLvalue), size_t(std::min(p->arrayDim, 255)));
    return std::string(1, char(first));
}

void registerLinkNatives() {
    internetLinkTablesInit();
    // Registration may run again, but the listener is added once.
    static bool listening = false;
    if (!listening) {
        objects::addEraseListener(forgetErasedLinks);
        listening = true;
    }
    registerUdpLinkNatives();
    static constexpr vm::NamedNativeEntry natives[] = {
        {"Links.InternetLink", "Resolve", "void(string)", nativeResolve},
        {"Links.InternetLink", "IpAddrToString", "string(IpAddr)", nativeIpAddrToString},
        {"Links.InternetLink", "StringToIpAddr", "bool(string, out IpAddr)", nativeStringToIpAddr},
        {"Links.InternetLink", "GetLocalIP", "void(out IpAddr)", nativeGetLocalIP},
    };
    vm::registerNamedNatives(natives);
    registerTcpLinkNatives();
}

namespace {

// Closes and drops the TCP records that match, keeping the index in step.
template <class Match>
void dropTcpRecords(InternetLinkTables& t, Match match) {
    std::erase_if(t.tcpLinks, [&](const std::unique_ptr<TcpLinkSocket>& r) {
        if (!match(*r)) return false;
        if (r->open) closeSocket(r->socket);
        // The index entry goes first, as the link pointer is read from the record that is about to
        // be freed.
        t.tcpByLink.erase(r->link);
        return true;
    });
}

} // namespace

// Runs while objects are being erased, so link pointers are only compared and not followed.
void forgetErasedLinks(const std::unordered_set<UObject*>& objects) {
    if (objects.empty() || !anyLiveRecords()) return;
    InternetLinkTables& t = internetLinkTables();
    const auto erased = [&objects](const UObject* link) { return objects.count(const_cast<UObject*>(link)) != 0; };
    const size_t before = t.udpSockets.size() + t.tcpLinks.size();
    std::erase_if(t.udpSockets, [&](const UdpLinkSocket& r) {
        if (!erased(r.link)) return false;
        closeSocket(r.socket);
        return true;
    });
    dropTcpRecords(t, [&](const TcpLinkSocket& r) { return erased(r.link); });
    std::erase_if(t.pendingResolutions, [&](const ResolveResult& r) { return erased(r.link); });
    // tickInternetLinks may be walking this list by index, so entries are emptied in place and not
    // removed.
    for (ResolveResult& r : t.resolving)
        if (erased(r.link)) r.link = nullptr;
    // Tells a running tick that its copies of the socket records may be stale.
    if (t.udpSockets.size() + t.tcpLinks.size() != before) ++t.generation;
}

void tickInternetLinks() {
    InternetLinkTables& t = internetLinkTables();
    std::erase_if(t.udpSockets, [](const UdpLinkSocket& r) {
        if (!r.link->pendingKill) return false;
        closeSocket(r.socket);
        return true;
    });
    dropTcpRecords(t, [](const TcpLinkSocket& r) { return r.link->pendingKill; });

    const double now = linkNow();
    if (now - t.lastBudgetPurge >= 1.0) {
        t.lastBudgetPurge = now;
        // Once a second, drops budgets that would be full again by now, so idle ones do not pile
        // up.
        std::erase_if(t.udpBudgets, [now](const auto& entry) {
            return entry.second.tokens + (now - entry.second.refillTime) * links::kUdpRate >= links::kUdpCap;
        });
    }

    // Results queued by the events below go into the emptied pending list and wait for the next
    // tick, so a link that resolves again in its event cannot keep this loop going.
    t.resolving.clear();
    t.resolving.swap(t.pendingResolutions);
    for (size_t i = 0; i < t.resolving.size(); ++i) {
        const ResolveResult r = t.resolving[i];
        if (!r.link || r.link->pendingKill) continue;
        if (r.success)
            callLinkEvent(r.link, Name("Resolved"), {addrArg(r.address)});
        else
            callLinkEvent(r.link, Name("ResolveFailed"), {});
    }

    // Events can add or close sockets, so a copy is walked. Once the generation has changed, its
    // sockets may be closed and its links gone; the rest waits for the next tick.
    const std::vector<UdpLinkSocket> udp = t.udpSockets;
    const uint64_t generation = t.generation;
    for (const UdpLinkSocket& record : udp) {
        if (t.generation != generation) break;
        // A record whose link an event has killed keeps its socket until the
        // next tick but receives nothing more.
        if (record.link->pendingKill) continue;
        record.receive();
    }

    std::vector<UObject*> tcp;
    tcp.reserve(t.tcpLinks.size());
    for (const auto& r : t.tcpLinks) tcp.push_back(r->link);
    for (UObject* link : tcp) {
        // Looked up anew each time, because an earlier tick may have dropped the record. The
        // record is tested before link is followed, since the link may be erased by then.
        TcpLinkSocket* record = findTcpLinkSocket(link);
        if (!record || !record->open || link->pendingKill) continue;
        record->tick();
    }
}

void closeAllLinks() {
    InternetLinkTables& t = internetLinkTables();
    for (const UdpLinkSocket& r : t.udpSockets) closeSocket(r.socket);
    t.udpSockets.clear();
    t.pendingResolutions.clear();
    // A tick may be further up the stack: emptied results and the new generation make it stop
    // using what is closed here.
    for (ResolveResult& r : t.resolving) r.link = nullptr;
    dropTcpRecords(t, [](const TcpLinkSocket&) { return true; });
    t.udpBudgets.clear();
    ++t.generation;
}

} // namespace vc
