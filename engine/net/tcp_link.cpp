/*
 * Runs TCP connections for script link objects. Natives bind, listen, connect, close and queue
 * bytes, while TcpLinkSocket::tick accepts, finishes connects, sends, receives and raises most of
 * the script events. The state lives in the link's own LinkState property, not in its record, and
 * moves from Initial through Ready to Listening or Connecting, then Connected, ClosePending and
 * back to Initial. Script events may destroy the link or its world, so code after one checks
 * before touching the record. Buffered bytes count against one budget for all links and another
 * for each listener's connections.
 */
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/math_types.h"
#include "engine/core/object.h"
#include "engine/net/internet_links.h"
#include "engine/vm/native_args.h"
#include "engine/vm/out_params.h"
#include "engine/vm/registry.h"
#include "engine/world/world.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace vc {

namespace {

// Stored as a byte in the link's property, so the numbers are explicit and 5 is simply not used
// here.
enum LinkState : uint8_t { Initial = 0, Ready = 1, Listening = 2, Connecting = 3, Connected = 4, ClosePending = 6 };
// Read from the link at each use, so a script can change the mode in mid-connection. Line mode
// adds a line ending to sent text and splits received bytes into lines.
enum LinkMode : uint8_t { Text = 0, Line = 1, Binary = 2 };

const Name& stateName() {
    static const Name name("LinkState");
    return name;
}
const Name& modeName() {
    static const Name name("LinkMode");
    return name;
}
const Name& portName() {
    static const Name name("Port");
    return name;
}
const Name& remoteName() {
    static const Name name("RemoteAddr");
    return name;
}

// What the send and line buffers of every record hold, as counted by
// countBuffers; plain, so that records freed at exit can still give theirs back.
size_t allBuffered = 0;
// Starts at 1 because 0 marks a record that belongs to no listener's group.
uint64_t nextListener = 1;

// What the buffers of each listener's connections hold, while not 0; never
// destroyed, for the same reason.
std::unordered_map<uint64_t, size_t>& listenerBuffered() {
    static auto* buffered = new std::unordered_map<uint64_t, size_t>();
    return *buffered;
}

// A listener of 0 holds nothing, so records outside a group always pass the listener budget.
size_t listenerHolds(uint64_t listener) {
    if (listener == 0) return 0;
    auto found = listenerBuffered().find(listener);
    return found == listenerBuffered().end() ? 0 : found->second;
}

// A buffer keeps no more room than it needs: a drained one none, one that the
// socket has mostly drained about what it holds.
void trimBuffer(std::string& buffer) {
    // Swapping with a temporary frees the storage, which clear() would keep. The other branch
    // shrinks a large buffer only when less than a quarter of it is in use, so small changes in
    // size cause no reallocation.
    if (buffer.empty())
        std::string().swap(buffer);
    else if (buffer.capacity() > links::kTcpStepBytes && buffer.capacity() / 4 > buffer.size())
        buffer.shrink_to_fit();
}

// True for errors that mean "try again in a later tick". EINPROGRESS is the usual answer of a
// non-blocking connect, and after EINTR a connect carries on in the background.
bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == EINTR;
}

// Gives -1 for a link without the property, which equals no LinkState, so every state test on such
// a link fails.
int32_t stateOf(UObject* link) {
    const uint8_t* state = linkByteProperty(link, stateName());
    return state ? *state : -1;
}

void setState(UObject* link, uint8_t value) {
    if (uint8_t* state = linkByteProperty(link, stateName())) *state = value;
}

// Binds the record's socket and marks the link ready; false when the search fails.
bool bindRecord(TcpLinkSocket& record, int32_t port, bool search) {
    // The record must be closed on entry, or its old descriptor would be overwritten and lost. The
    // port stored is the one actually bound, which can differ from the requested one.
    int32_t bound = 0;
    const int s = bindLinkSocket(true, port, search, bound);
    if (s < 0) return false;
    record.socket = s;
    record.open = true;
    record.port = bound;
    if (int32_t* p = linkIntProperty(record.link, portName())) *p = bound;
    setState(record.link, Ready);
    return true;
}

bool hasTcpProperties(UObject* link) {
    return linkByteProperty(link, stateName()) && linkIntProperty(link, portName());
}

// Answers the bound port, or 0 when the bind fails or the link already has an open socket.
// Arguments must be read in declaration order, before endParms.
void nativeBindPort(UObject* self, Frame& frame, void* result) {
    const int32_t port = vm::readOptionalArg<int32_t>(frame, 0);
    const bool search = vm::readOptionalArg<uint32_t>(frame, 0) != 0;
    frame.endParms();
    int32_t answer = 0;
    if (self && hasTcpProperties(self)) {
        TcpLinkSocket& record = tcpLinkSocketFor(self);
        if (!record.open && bindRecord(record, port, search)) answer = record.port;
    }
    vm::writeResult(result, answer);
}

// Needs a record that an earlier call made. If its socket was closed, as Close does to a listener,
// the record's last port is bound again. Calling it while already listening succeeds without doing
// anything.
void nativeListen(UObject* self, Frame& frame, void* result) {
    frame.endParms();
    bool ok = false;
    TcpLinkSocket* record = self && hasTcpProperties(self) ? findTcpLinkSocket(self) : nullptr;
    if (record && !record->accepted && (record->open || bindRecord(*record, record->port, false))) {
        const int32_t state = stateOf(self);
        if (state == Listening) {
            ok = true;
        } else if (state == Ready && ::listen(record->socket, 16) == 0) {
            setState(self, Listening);
            ok = true;
        }
    }
    vm::writeResult(result, ok);
}

// Starts a connect and returns at once; true means only that the attempt began. The outcome comes
// from tick as an Opened or Closed event. An unbound link is first bound with port 0 requested.
void nativeOpen(UObject* self, Frame& frame, void* result) {
    const IpAddr address = readIpAddrArg(frame);
    frame.endParms();
    bool ok = false;
    if (self && hasTcpProperties(self) && linkAddrProperty(self, remoteName())) {
        TcpLinkSocket& record = tcpLinkSocketFor(self);
        if ((record.open || bindRecord(record, 0, false)) && stateOf(self) == Ready) {
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(uint32_t(address.addr));
            sa.sin_port = htons(uint16_t(address.port));
            if (::connect(record.socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ||
                wouldBlock(errno)) {
                *linkAddrProperty(self, remoteName()) = address;
                // Even a connect that succeeds at once goes through Connecting, so Opened is
                // raised from tick and not inside this call.
                setState(self, Connecting);
                ok = true;
            } else {
                // The script learns of this failure from the false result, so no Closed event is
                // raised.
                record.closeQuietly();
                setState(self, Initial);
            }
        }
    }
    vm::writeResult(result, ok);
}

// What happens depends on the state: a listener stops and returns to Ready, a connection drains
// first, and a pending connect ends at once. In other states an open socket is left alone, yet the
// answer is still true.
void nativeClose(UObject* self, Frame& frame, void* result) {
    frame.endParms();
    bool ok = false;
    TcpLinkSocket* record = self && hasTcpProperties(self) ? findTcpLinkSocket(self) : nullptr;
    if (record && record->open) {
        ok = true;
        switch (stateOf(self)) {
        case Listening:
            record->closeQuietly();
            setState(self, Ready);
            break;
        case Connected:
            // The socket stays open so that tick can send what is queued; tick closes it once the
            // buffer is empty or the deadline has passed.
            setState(self, ClosePending);
            record->closeDeadline = linkNow() + links::kCloseLinger;
            break;
        case Connecting:
            // Runs the Closed event inside this call, so the record must not be used afterwards.
            record->closeAndNotify();
            break;
        default:
            break;
        }
    }
    vm::writeResult(result, ok);
}

// A link in ClosePending already counts as not connected, though its socket is still open.
void nativeIsConnected(UObject* self, Frame& frame, void* result) {
    frame.endParms();
    vm::writeResult(result, self && stateOf(self) == Connected);
}

int32_t queueFor(UObject* self, std::string_view bytes) {
    TcpLinkSocket* record = self ? findTcpLinkSocket(self) : nullptr;
    return record ? record->queueText(bytes) : 0;
}

// The line ending counts towards both the room needed and the result: "abc" in Line mode queues
// and returns 5.
void nativeSendText(UObject* self, Frame& frame, void* result) {
    std::string text = vm::readArg<std::string>(frame);
    frame.endParms();
    const uint8_t* mode = self ? linkByteProperty(self, modeName()) : nullptr;
    if (mode && *mode == Line) text += "\r\n";
    vm::writeResult(result, mode ? queueFor(self, text) : 0);
}

void nativeSendBinary(UObject* self, Frame& frame, void* result) {
    const int32_t count = vm::readArg<int32_t>(frame);
    std::string bytes = readByteArrayArg(frame);
    frame.endParms();
    // Sends exactly the clamped count: 300 becomes 255, a negative count becomes 0 and queues
    // nothing, and an array shorter than the count is padded with zero bytes.
    bytes.resize(size_t(std::clamp(count, 0, 255)), '\0');
    vm::writeResult(result, bytes.empty() ? 0 : queueFor(self, bytes));
}

// Checks the property's type before the cast, and falls back to a default Vector when the property
// is absent or of another type.
Vector locationOf(UObject* link) {
    static const Name name("Location");
    UProperty* p = link->objectClass ? link->objectClass->findProperty(name) : nullptr;
    if (!p || !OutParamTraits<Vector>::accepts(*p)) return {};
    return *reinterpret_cast<const Vector*>(link->propertyValue(name, 0));
}

// The link that takes an accepted connection, or null.
UObject* takerFor(UObject* listener, UObject* acceptClass) {
    // Without an accept class the listener itself becomes the connection and stops listening.
    if (!acceptClass) return listener;
    auto* cls = dynamic_cast<UClass*>(acceptClass);
    World* world = currentWorld();
    static const Name actorName("Actor");
    if (!cls || !world || !listener->isAName(actorName)) return nullptr;
    UObject* actor = world->spawnActor(cls, listener, Name(), locationOf(listener), Rotator{}, nullptr, true);
    static const Name tcpName("TcpLink");
    if (!actor || actor->pendingKill || !actor->isAName(tcpName)) return nullptr;
    // The tick writes Port and RemoteAddr through unchecked pointers, so a spawned actor lacking
    // either is turned away here.
    if (!hasTcpProperties(actor) || !linkAddrProperty(actor, remoteName())) return nullptr;
    return actor;
}

} // namespace

TcpLinkSocket* findTcpLinkSocket(const UObject* link) {
    const auto& index = internetLinkTables().tcpByLink;
    const auto found = index.find(link);
    return found == index.end() ? nullptr : found->second;
}

// Finds or creates the link's record, so a link has at most one. The vector owns the records
// through unique_ptr, which keeps the index's raw pointers valid when the vector grows.
TcpLinkSocket& tcpLinkSocketFor(UObject* link) {
    if (TcpLinkSocket* found = findTcpLinkSocket(link)) return *found;
    InternetLinkTables& t = internetLinkTables();
    t.tcpLinks.push_back(std::make_unique<TcpLinkSocket>());
    t.tcpLinks.back()->link = link;
    t.tcpByLink.emplace(link, t.tcpLinks.back().get());
    return *t.tcpLinks.back();
}

size_t tcpBufferedBytes() {
    return allBuffered;
}

// Emptying the buffers first makes countBuffers see zero and give back everything this record had
// counted.
TcpLinkSocket::~TcpLinkSocket() {
    sendBuffer.clear();
    lineBuffer.clear();
    countBuffers();
}

// Replaces this record's last counted size with its present one in both totals. With 300 bytes in
// the group, 100 counted before and 40 now, the group becomes 240. Call it after each change to a
// buffer; the result is false while either budget is exceeded.
bool TcpLinkSocket::countBuffers() {
    const size_t now = sendBuffer.size() + lineBuffer.size();
    allBuffered = allBuffered - counted + now;
    if (listener != 0 && now != counted) {
        const size_t group = listenerHolds(listener) - counted + now;
        if (group == 0)
            listenerBuffered().erase(listener);
        else
            listenerBuffered()[listener] = group;
    }
    counted = now;
    return allBuffered <= links::kAllLinksBufferBudget && listenerHolds(listener) <= links::kListenerBufferBudget;
}

int32_t TcpLinkSocket::queueText(std::string_view bytes) {
    // Only Connected accepts data, so nothing can be added once a close is pending.
    if (!open || stateOf(link) != Connected) return 0;
    // The room is the smallest of three remainders. The totals are capped before subtracting
    // because received lines can push them past a budget, and an unsigned difference would then
    // wrap to a huge value.
    size_t room = std::min(links::kSendBufferLimit - sendBuffer.size(),
                           links::kAllLinksBufferBudget - std::min(allBuffered, links::kAllLinksBufferBudget));
    room = std::min(room, links::kListenerBufferBudget -
                              std::min(listenerHolds(listener), links::kListenerBufferBudget));
    // All or nothing: a text cut short would corrupt what the peer reads.
    if (bytes.size() > room) return 0;
    sendBuffer.append(bytes);
    countBuffers();
    return int32_t(bytes.size());
}

// Can be called on a closed record. It leaves the state to the caller and keeps the port, which
// lets Listen bind the same one again.
void TcpLinkSocket::closeQuietly() {
    if (open) ::close(socket);
    open = false;
    socket = -1;
    std::string().swap(sendBuffer);
    std::string().swap(lineBuffer);
    countBuffers();
}

// The state is set before the event so that the handler sees a closed link and may reuse it.
// Nothing of the record is touched after the event.
void TcpLinkSocket::closeAndNotify() {
    closeQuietly();
    setState(link, Initial);
    static const Name closed("Closed");
    callLinkEvent(link, closed, {});
}

void TcpLinkSocket::tick() {
    const InternetLinkTables& tables = internetLinkTables();
    const uint64_t generation = tables.generation;
    UObject* const self = link;
    // After any event this record may be gone with its link (a world went, or
    // the link was erased): nothing of it may be touched then.
    const auto alive = [&] { return tables.generation == generation && open && !self->pendingKill; };
    const int32_t state = stateOf(self);

    if (state == Listening) {
        // Every connection this link accepts buffers within one budget.
        if (listener == 0) listener = nextListener++;
        const uint64_t group = listener;
        static const Name acceptName("AcceptClass");
        UObject** acceptSlot = linkClassProperty(self, acceptName);
        UObject* const acceptClass = acceptSlot ? *acceptSlot : nullptr;
        // A connection that is turned away also uses up one of the step's attempts.
        for (int i = 0; i < links::kAcceptsPerStep && alive() && stateOf(self) == Listening; ++i) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            // No connection, or none can be taken (descriptors exhausted, among
            // others): the rest wait in the system's backlog for a later step,
            // and the link keeps listening.
            const int s = ::accept(socket, reinterpret_cast<sockaddr*>(&peer), &length);
            if (s < 0) break;
            const int flags = ::fcntl(s, F_GETFL, 0);
            // An accepted socket does not inherit non-blocking mode on Linux, and a blocking one
            // would stall the tick in recv.
            if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
                ::close(s);
                continue;
            }
            // Copied before takerFor, since spawning can run code that affects this record.
            const int32_t listenPort = port;
            UObject* taker = takerFor(self, acceptClass);
            if (!taker || tables.generation != generation) {
                ::close(s);
                continue;
            }
            TcpLinkSocket& record = tcpLinkSocketFor(taker);
            // Drops whatever the taker had open and returns its counted bytes to its old group,
            // which has to happen before listener changes. When the taker is the listener itself,
            // this closes the listening socket.
            record.closeQuietly();
            record.socket = s;
            record.open = true;
            record.accepted = true;
            record.port = listenPort;
            record.receivedTotal = 0;
            record.listener = group;
            *linkIntProperty(taker, portName()) = listenPort;
            *linkAddrProperty(taker, remoteName()) = {int32_t(ntohl(peer.sin_addr.s_addr)), ntohs(peer.sin_port)};
            setState(taker, Connected);
            static const Name accepted("Accepted");
            callLinkEvent(taker, accepted, {});
            // This record's socket is now the connection, so there is nothing left to accept on.
            if (taker == self) break;
        }
        return;
    }

    if (state == Connecting) {
        // The zero timeout makes this a mere check; a connect still in progress is looked at again
        // in the next tick.
        pollfd p{socket, POLLOUT, 0};
        if (::poll(&p, 1, 0) <= 0) return;
        int error = 0;
        socklen_t length = sizeof error;
        // A failed connect also makes the socket report ready, so only SO_ERROR tells success from
        // failure.
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            closeAndNotify();
            return;
        }
        setState(self, Connected);
        static const Name opened("Opened");
        callLinkEvent(self, opened, {});
        return;
    }

    if (state != Connected && state != ClosePending) return;
    while (!sendBuffer.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process.
        const ssize_t sent = ::send(socket, sendBuffer.data(), sendBuffer.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            sendBuffer.erase(0, size_t(sent));
            continue;
        }
        // After a hard error the queued bytes can't be delivered. Dropping them also lets a
        // pending close finish below.
        if (sent < 0 && !wouldBlock(errno)) sendBuffer.clear();
        break;
    }
    trimBuffer(sendBuffer);
    countBuffers();
    if (state == ClosePending) {
        // The deadline keeps a peer that stops reading from holding the link in ClosePending
        // forever.
        if (sendBuffer.empty() || linkNow() > closeDeadline) closeAndNotify();
        return;
    }

    static const Name textName("ReceivedText"), lineName("ReceivedLine"), binaryName("ReceivedBinary");
    char buffer[links::kTcpRead];
    size_t stepCount = 0;
    // Tested anew for each read, because a handler may have closed the link or called Close.
    while (alive() && stateOf(self) == Connected) {
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got < 0 && wouldBlock(errno)) break;
        // Zero means that the peer has finished sending; it ends the link just as an error does.
        if (got <= 0) {
            closeAndNotify();
            break;
        }
        const size_t count = size_t(got);
        stepCount += count;
        receivedTotal += count;
        // The limit covers the whole life of an accepted connection, and the read that crosses it
        // is not delivered.
        if (accepted && receivedTotal > links::kAcceptedLimit) {
            closeAndNotify();
            break;
        }
        const std::string_view bytes(buffer, count);
        const uint8_t* mode = linkByteProperty(self, modeName());
        const uint8_t m = mode ? *mode : uint8_t(Text);
        if (m == Binary) {
            // Each event carries at most 255 bytes, so a read of 600 arrives as 255, 255 and 90.
            for (size_t at = 0; at < count && alive(); at += 255)
                if (!callLinkEvent(self, binaryName,
                                   {intArg(int32_t(std::min<size_t>(255, count - at))), bytesArg(bytes.substr(at, 255))}))
                    break;
        } else if (m == Line) {
            lineBuffer.append(bytes);
            // Only a read with a line feed can end a line; without one the
            // bytes just wait, so a long line costs no rescans.
            if (bytes.find('\n') != std::string_view::npos) {
                // Working on a local string keeps the text valid if a handler closes or destroys
                // this link. What is left in it afterwards goes back in front of anything buffered
                // meanwhile, which keeps the bytes in order.
                std::string pending;
                pending.swap(lineBuffer);
                splitLines(
                    pending, [&](const std::string& line) { callLinkEvent(self, lineName, {stringArg(line)}); },
                    alive);
                if (!alive()) break;
                if (lineBuffer.empty())
                    lineBuffer = std::move(pending);
                else
                    lineBuffer.insert(0, pending);
            }
            trimBuffer(lineBuffer);
            // A peer that never ends its line must not grow the buffer
            // without bound, nor many peers together the budgets.
            if (!countBuffers() || lineBuffer.size() > links::kLineBufferLimit) {
                closeAndNotify();
                break;
            }
        } else {
            // One event per read: TCP keeps no message boundaries, so a peer's text may arrive
            // split or joined.
            callLinkEvent(self, textName, {stringArg(bytes)});
        }
        // Ends the step so that one busy peer can't hold up the tick; unread bytes wait in the
        // socket.
        if (stepCount >= links::kTcpStepBytes) break;
    }
}

void registerTcpLinkNatives() {
    // Each signature lists the parameters in the order in which its native reads them from the
    // frame.
    static constexpr vm::NamedNativeEntry natives[] = {
        {"Links.TcpLink", "BindPort", "int(int, bool)", nativeBindPort},
        {"Links.TcpLink", "Listen", "bool()", nativeListen},
        {"Links.TcpLink", "Open", "bool(IpAddr)", nativeOpen},
        {"Links.TcpLink", "Close", "bool()", nativeClose},
        {"Links.TcpLink", "IsConnected", "bool()", nativeIsConnected},
        {"Links.TcpLink", "SendText", "int(string)", nativeSendText},
        {"Links.TcpLink", "SendBinary", "int(int, byte[255])", nativeSendBinary},
    };
    vm::registerNamedNatives(natives);
}

} // namespace vc
