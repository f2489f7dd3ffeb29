/*
 * Gives script links their UDP sockets: one native binds a port, another sends text, and receive
 * turns waiting datagrams into script events. Binding adds a record to the shared udpSockets
 * table, and sending looks the link up there, so a link must bind before SendText can succeed.
 * Sends to ordinary addresses also draw on a budget kept per destination address, which all links
 * share.
 */
#include "engine/core/frame.h"
#include "engine/core/object.h"
#include "engine/net/internet_links.h"
#include "engine/vm/native_args.h"
#include "engine/vm/registry.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vc {

namespace {

const Name& portName() {
    static const Name name("Port");
    return name;
}

bool sendDatagram(int socket, uint32_t address, int32_t port, const std::string& text) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(uint16_t(port));
    return ::sendto(socket, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) >= 0;
}

// Charges the destination's budget; false when the text does not fit.
bool chargeBudget(uint32_t address, size_t length) {
    const double now = linkNow();
    auto& budgets = internetLinkTables().udpBudgets;
    // A new destination starts with a full budget and a refill time of now, so the refill below
    // adds nothing to it on this first call.
    auto [it, fresh] = budgets.try_emplace(address, UdpSendBudget{links::kUdpCap, now});
    UdpSendBudget& budget = it->second;
    (void)fresh;
    budget.tokens = std::min(links::kUdpCap, budget.tokens + (now - budget.refillTime) * links::kUdpRate);
    budget.refillTime = now;
    // A refused text costs nothing, but the refill above stands. A text longer than kUdpCap never
    // fits, however long the wait.
    if (double(length) > budget.tokens) return false;
    budget.tokens -= double(length);
    return true;
}

void nativeBindPort(UObject* self, Frame& frame, void* result) {
    const int32_t port = vm::readOptionalArg<int32_t>(frame, 0);
    const bool search = vm::readOptionalArg<uint32_t>(frame, 0) != 0;
    frame.endParms();
    int32_t answer = 0;
    int32_t* portProperty = self ? linkIntProperty(self, portName()) : nullptr;
    // A link holds at most one socket: binding again answers 0 and leaves the first socket and the
    // Port property as they were.
    if (portProperty && !findUdpLinkSocket(self)) {
        int32_t bound = 0;
        const int s = bindLinkSocket(false, port, search, bound);
        if (s >= 0) {
            internetLinkTables().udpSockets.push_back({self, s});
            *portProperty = bound;
            answer = bound;
        }
    }
    vm::writeResult(result, answer);
}

void nativeSendText(UObject* self, Frame& frame, void* result) {
    const IpAddr address = readIpAddrArg(frame);
    const std::string text = vm::readArg<std::string>(frame);
    frame.endParms();
    bool ok = false;
    const UdpLinkSocket* record = self ? findUdpLinkSocket(self) : nullptr;
    if (record) {
        const uint32_t to = uint32_t(address.addr);
        if (to == kBroadcastAddress) {
            // Both sends run before the results are combined; joining the calls directly with ||
            // would skip the loopback copy whenever the broadcast succeeded.
            const bool first = sendDatagram(record->socket, to, address.port, text);
            const bool second = sendDatagram(record->socket, 0x7F000001u, address.port, text);
            ok = first || second;
        } else if (chargeBudget(to, text.size())) {
            ok = sendDatagram(record->socket, to, address.port, text);
        }
    }
    vm::writeResult(result, ok);
}

} // namespace

// The result points into the table's vector, so it must not be kept across a bind, which may move
// the records.
const UdpLinkSocket* findUdpLinkSocket(const UObject* link) {
    for (const UdpLinkSocket& record : internetLinkTables().udpSockets)
        if (record.link == link) return &record;
    return nullptr;
}

void UdpLinkSocket::receive() const {
    static const Name modeName("LinkMode"), textName("ReceivedText"), lineName("ReceivedLine"),
        binaryName("ReceivedBinary");
    const InternetLinkTables& tables = internetLinkTables();
    const uint64_t generation = tables.generation;
    UObject* const self = link;
    char buffer[links::kUdpDatagram];
    // The event handlers run script, which may change the socket table that holds this record. The
    // generation is therefore compared before the socket member is read again, and the link is
    // reached through the local copy.
    for (int i = 0; i < links::kUdpPerStep && tables.generation == generation && !self->pendingKill; ++i) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got =
            ::recvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got <= 0) break;
        const uint32_t fromAddress = ntohl(from.sin_addr.s_addr);
        const IpAddr sender{int32_t(isLocalAddress(fromAddress) ? 0x7F000001u : fromAddress), ntohs(from.sin_port)};
        const std::string_view bytes(buffer, size_t(got));
        // Read afresh for each datagram, since the previous handler may have changed it. Without
        // the property the mode counts as 0, text. In binary mode the reported count stops at 255,
        // even for a 300-byte datagram.
        const uint8_t* mode = linkByteProperty(self, modeName);
        const uint8_t m = mode ? *mode : 0;
        if (m == 0)
            callLinkEvent(self, textName, {addrArg(sender), stringArg(bytes)});
        else if (m == 1)
            callLinkEvent(self, lineName, {addrArg(sender), stringArg(bytes)});
        else
            callLinkEvent(self, binaryName,
                          {addrArg(sender), intArg(int32_t(std::min<size_t>(bytes.size(), 255))), bytesArg(bytes)});
    }
}

void registerUdpLinkNatives() {
    // Each signature lists the parameters in the order its function reads them from the frame;
    // change the two together.
    static constexpr vm::NamedNativeEntry natives[] = {
        {"Links.UdpLink", "BindPort", "int(int, bool)", nativeBindPort},
        {"Links.UdpLink", "SendText", "bool(IpAddr, string)", nativeSendText},
    };
    vm::registerNamedNatives(natives);
}

} // namespace vc
