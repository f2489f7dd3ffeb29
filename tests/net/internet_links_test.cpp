/*
 * Drives script TCP and UDP links over real loopback sockets and checks their states, events and
 * buffers. A native mostly just starts or queues work; tickInternetLinks then connects, accepts,
 * reads, sends and calls the script events, so the tests alternate calls with ticks. Events are
 * recorded in linkNotes() and picked out by object and name. A TCP link's state reads 0 when
 * unbound or closed, 1 bound, 2 listening, 3 connecting, 4 connected and 6 closing with the end
 * still to be notified. Tests about deadlines and budgets swap in a fake clock.
 */
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/garbage_collection.h"
#include "engine/vm/registry.h"
#include "tests/net/link_fixture.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vc::test {
namespace {

using Strings = std::vector<std::string>;

// A link's record can outlast its socket, for example after Close, so having a record is not
// enough: the socket number counts only while the record is open.
int32_t recordSocket(UObject* link) {
    TcpLinkSocket* record = findTcpLinkSocket(link);
    return record && record->open ? record->socket : -1;
}

// If the system call fails, the value stays 0 and a comparison with 1 fails too.
int optionOf(int socket, int option) {
    int value = 0;
    socklen_t length = sizeof value;
    ::getsockopt(socket, SOL_SOCKET, option, &value, &length);
    return value;
}

TEST_F(LinkTest, AddressTextsBothWays) {
    UObject* link = spawn("LinkTest.LinkTestTcp");
    const struct {
        int32_t addr, port;
        const char* text;
    } shown[] = {{-1, -1, "255.255.255.255:-1"}, {0, 0, "0.0.0.0:0"}, {0x7F000001, 7777, "127.0.0.1:7777"}};
    for (const auto& c : shown) {
        ScriptCall show = call(link, "Show");
        show.addInt(c.addr).addInt(c.port).invoke();
        EXPECT_EQ(show.returnAs<std::string>().value_or("?"), c.text);
    }
    // Only four dotted numbers of at most 255 are accepted; a port, a leading blank, a missing
    // part or a host name makes the parse fail.
    const struct {
        const char* text;
        bool ok;
        int32_t addr;
    } parsed[] = {{"10.0.0.1", true, 0x0A000001},  {"127.0.0.1:7777", false, 0}, {" 10.0.0.1", false, 0},
                  {"10.0.0", false, 0},            {"256.1.1.1", false, 0},      {"localhost", false, 0}};
    for (const auto& c : parsed) {
        // The preset values show what gets written: success replaces the address but leaves the
        // port, and failure leaves both.
        addrOf(link, "Stored") = {0x11111111, 4321};
        ScriptCall parse = call(link, "Parse");
        parse.addString(c.text).invoke();
        EXPECT_EQ(parse.returnAs<bool>(), c.ok) << c.text;
        EXPECT_EQ(addrOf(link, "Stored").addr, c.ok ? c.addr : 0x11111111) << c.text;
        EXPECT_EQ(addrOf(link, "Stored").port, 4321) << c.text;
    }
    // The C calls would stop at a NUL and take the text before it.
    ScriptCall nul = call(link, "Parse");
    // The length is given because the literal would otherwise end at its NUL: 8 characters, the
    // NUL and 4 more make 13.
    nul.addString(std::string("10.0.0.1\0junk", 13)).invoke();
    EXPECT_EQ(nul.returnAs<bool>(), false);
}

TEST_F(LinkTest, NativesAreRegisteredByClassAndName) {
    // TCP and UDP links each have their own BindPort and SendText under their class, while the
    // address functions are registered once, under InternetLink.
    const char* const names[] = {"links.udplink.bindport",
                                 "links.udplink.sendtext",
                                 "links.internetlink.resolve",
                                 "links.internetlink.ipaddrtostring",
                                 "links.internetlink.stringtoipaddr",
                                 "links.internetlink.getlocalip",
                                 "links.tcplink.bindport",
                                 "links.tcplink.listen",
                                 "links.tcplink.open",
                                 "links.tcplink.close",
                                 "links.tcplink.isconnected",
                                 "links.tcplink.sendtext",
                                 "links.tcplink.sendbinary"};
    for (const char* name : names) EXPECT_EQ(vm::registry().namedNatives.count(name), 1u) << name;
}

TEST_F(LinkTest, ResolveAnswersOnTheNextTickInCallOrder) {
    UObject* link = spawn("LinkTest.LinkTestTcp");
    UObject* killed = spawn("LinkTest.LinkTestTcp");
    testing::internal::CaptureStderr();
    call(link, "Resolve").addString("10.0.0.1").invoke();
    call(link, "Resolve").addString("10.0.0.3").invoke();
    call(killed, "Resolve").addString("10.0.0.1").invoke();
    EXPECT_TRUE(linkNotes().empty()) << "nothing arrives inside the native";
    // The request of a destroyed link is still pending at this point; the tick has to drop it
    // without calling an event.
    world->destroyActor(killed);
    // Makes the link's Resolved handler call Resolve once more, which adds to the pending requests
    // while they are being answered.
    value<int32_t>(link, "ResolveAgain") = 1;
    tickInternetLinks();
    ASSERT_EQ(notesOn(link, "Resolved").size(), 2u);
    EXPECT_EQ(notesOn(link, "Resolved")[0].addr.addr, 0x0A000001);
    EXPECT_EQ(notesOn(link, "Resolved")[1].addr.addr, 0x0A000003);
    EXPECT_EQ(notesOn(link, "Resolved")[0].addr.port, 0);
    EXPECT_TRUE(eventsOn(killed).empty());
    // The Resolve made inside the first Resolved is answered a tick later.
    tickInternetLinks();
    ASSERT_EQ(notesOn(link, "Resolved").size(), 3u);
    EXPECT_EQ(notesOn(link, "Resolved")[2].addr.addr, 0x0A000002);
    // Dotted addresses are answered without asking the system's resolver.
    EXPECT_EQ(lookups, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LinkTest, NamesAndLocalAddressInAnIsolatedNamespace) {
    UObject* link = spawn("LinkTest.LinkTestTcp");
    // The body reports by its return value: empty for success, otherwise what went wrong. "skip"
    // comes back when the namespace cannot be made.
    const std::string answer = inLoopbackNamespace([&]() -> std::string {
        linkNotes().clear();
        // Neither number is a right answer, so both the address and the port must have been
        // written by the native.
        addrOf(link, "Stored") = {1, 99};
        call(link, "LocalIP").invoke();
        if (addrOf(link, "Stored").addr != 0x7F000001 || addrOf(link, "Stored").port != 0)
            return "GetLocalIP gave " + ipAddrToString(addrOf(link, "Stored"));
        call(link, "Resolve").addString("localhost").invoke();
        // An empty name fails, but it does so through an event on the tick, in its place after the
        // first request.
        call(link, "Resolve").addString("").invoke();
        tickInternetLinks();
        const Strings events = eventsOn(link);
        if (events != Strings{"Resolved", "ResolveFailed"}) return "events: " + std::to_string(events.size());
        if (notesOn(link, "Resolved")[0].addr.addr != 0x7F000001) return "localhost is not 127.0.0.1";
        if (lookups < 1) return "no lookup counted";
        return "";
    });
    if (answer == "skip") GTEST_SKIP() << "the system forbids network namespaces";
    EXPECT_EQ(answer, "");
}

TEST_F(LinkTest, PortSearchAndSocketOptions) {
    int32_t busy = 0;
    // Holds a port open, so that binding to the same one must fail or move on.
    TestSocket blocker = listenOn(busy);
    ASSERT_GE(blocker.fd, 0);
    UObject* tcp = spawn("LinkTest.LinkTestTcp");
    ScriptCall plain = call(tcp, "BindAt");
    // Without the search flag a busy port gives 0 and leaves the link unbound, so the same link
    // can try again below.
    plain.addInt(busy).addBool(false).invoke();
    EXPECT_EQ(plain.returnAs<int32_t>(), 0);
    EXPECT_EQ(state(tcp), 0);
    ScriptCall search = call(tcp, "BindAt");
    search.addInt(busy).addBool(true).invoke();
    const int32_t found = search.returnAs<int32_t>().value_or(0);
    // The search tries the ports after the busy one, up to 99 further, and the port found is both
    // returned and stored on the link.
    EXPECT_GT(found, busy);
    EXPECT_LE(found, busy + 99);
    EXPECT_EQ(port(tcp), found);
    EXPECT_EQ(state(tcp), 1);
    const int s = recordSocket(tcp);
    EXPECT_EQ(optionOf(s, SO_REUSEADDR), 1);
    // Links are served from the tick, where a blocking socket would stop everything else.
    EXPECT_TRUE(::fcntl(s, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(callInt(tcp, "BindDefault"), 0) << "a bound link does not bind again";
    // A port past 65535 would wrap to another port in the socket call.
    UObject* wide = spawn("LinkTest.LinkTestTcp");
    ScriptCall far = call(wide, "BindAt");
    far.addInt(65536 + busy).addBool(true).invoke();
    EXPECT_EQ(far.returnAs<int32_t>(), 0);

    UObject* udp = spawn("LinkTest.LinkTestUdp");
    // No port is named here, so the system chooses one, and the link has to report which.
    const int32_t system = callInt(udp, "BindDefault");
    EXPECT_GT(system, 0);
    EXPECT_EQ(port(udp), system);
    const int u = findUdpLinkSocket(udp)->socket;
    // The system refuses to send to the broadcast address on a socket without this option.
    EXPECT_EQ(optionOf(u, SO_BROADCAST), 1);
    EXPECT_TRUE(::fcntl(u, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(callInt(udp, "BindDefault"), 0);
}

TEST_F(LinkTest, ListenCloseAndListenAgain) {
    UObject* link = spawn("LinkTest.LinkTestTcp");
    EXPECT_FALSE(callBool(link, "Listen")) << "never bound";
    const int32_t bound = callInt(link, "BindDefault");
    ASSERT_GT(bound, 0);
    EXPECT_TRUE(callBool(link, "Listen"));
    EXPECT_EQ(state(link), 2);
    // Sending is for connected links. A listener has no peer, so the bytes are turned down, not
    // kept for later.
    ScriptCall listening = call(link, "SendBytes");
    listening.addInt(3).invoke();
    EXPECT_EQ(listening.returnAs<int32_t>(), 0) << "nothing queued while listening";
    // Listening twice succeeds and changes nothing.
    EXPECT_TRUE(callBool(link, "Listen"));
    // Closing a listener takes effect at once: the state drops to 1 and the socket is gone, but
    // the port number stays on the link, and the next Listen opens a new socket on it. No Closed
    // event follows, since there was no connection.
    EXPECT_TRUE(callBool(link, "Close"));
    EXPECT_EQ(state(link), 1);
    EXPECT_EQ(recordSocket(link), -1);
    EXPECT_TRUE(callBool(link, "Listen"));
    EXPECT_EQ(state(link), 2);
    EXPECT_EQ(port(link), bound);
    TestSocket client = connectTo(bound);
    EXPECT_GE(client.fd, 0) << "listening on the same port again";
    EXPECT_TRUE(eventsOn(link).empty());
}

// With no descriptor left for an accepted socket, the peer waits in the
// system's backlog and the link keeps listening; it is taken once one is free.
TEST_F(LinkTest, ListeningWithoutDescriptorsLeftWaits) {
    UObject* link = spawn("LinkTest.LinkTestTcp");
    const int32_t bound = callInt(link, "BindDefault");
    ASSERT_GT(bound, 0);
    ASSERT_TRUE(callBool(link, "Listen"));
    TestSocket client = connectTo(bound);
    ASSERT_GE(client.fd, 0);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // dup returns the lowest free descriptor number. Closing it again frees that number, which
    // then serves as the limit: descriptors in use go on working, but a new one would need a
    // number at or above the limit and fails.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit none = old;
    none.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    for (int i = 0; i < 5; ++i)
        tickInternetLinks();
    // The state is only noted here and checked once the old limit is back, so that the checks
    // themselves run with descriptors available.
    const int32_t stateWhileFull = state(link);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(stateWhileFull, 2);
    EXPECT_TRUE(eventsOn(link).empty());
    ASSERT_TRUE(tickUntil([&] { return state(link) == 4; }));
    EXPECT_EQ(eventsOn(link), Strings{"Accepted"});
}

TEST_F(LinkTest, OpenConnectsInALaterTickAndQueuesOnlyWhenConnected) {
    int32_t serverPort = 0;
    TestSocket server = listenOn(serverPort);
    UObject* link = spawn("LinkTest.LinkTestTcp");
    // Returns the count of bytes queued, with -1 for a call that returned nothing, which differs
    // from the 0 of a refused send.
    const auto sendText = [&](const std::string& text) {
        ScriptCall c = call(link, "SendText");
        c.addString(text).invoke();
        return c.returnAs<int32_t>().value_or(-1);
    };
    EXPECT_EQ(sendText("x"), 0) << "state 0";
    callInt(link, "BindDefault");
    EXPECT_EQ(sendText("x"), 0) << "state 1";
    ScriptCall open = call(link, "OpenTo");
    // The native records the remote address and moves to state 3, but the link counts as connected
    // only after a tick has seen the connection complete.
    open.addInt(0x7F000001).addInt(serverPort).invoke();
    EXPECT_EQ(open.returnAs<bool>(), true);
    EXPECT_EQ(state(link), 3);
    EXPECT_EQ(addrOf(link, "RemoteAddr").port, serverPort);
    EXPECT_EQ(sendText("x"), 0) << "state 3";
    EXPECT_TRUE(eventsOn(link).empty());
    ASSERT_TRUE(tickUntil([&] { return state(link) == 4; }));
    EXPECT_EQ(eventsOn(link), Strings{"Opened"});
    EXPECT_TRUE(callBool(link, "IsConnected"));

    mode(link) = 1;
    // Mode 1 adds a line end to the text, so three characters queue five bytes.
    EXPECT_EQ(sendText("abc"), 5);
    ScriptCall many = call(link, "SendBytes");
    // One call sends at most 255 bytes, so 300 is cut to that, and a negative count sends none.
    many.addInt(300).invoke();
    EXPECT_EQ(many.returnAs<int32_t>(), 255);
    ScriptCall none = call(link, "SendBytes");
    none.addInt(-1).invoke();
    EXPECT_EQ(none.returnAs<int32_t>(), 0);
    TestSocket peer = acceptFrom(server);
    tickInternetLinks();
    // 5 bytes of text and 255 of binary data make 260. The data counts up from 1, so the first
    // byte after the line end is 1 and the last is 255.
    const std::string got = readSome(peer, 260);
    ASSERT_EQ(got.size(), 260u);
    EXPECT_EQ(got.substr(0, 5), "abc\r\n");
    EXPECT_EQ(uint8_t(got[5]), 1);
    EXPECT_EQ(uint8_t(got[259]), 255);

    // Close with nothing queued: Closed in the next step.
    EXPECT_TRUE(callBool(link, "Close"));
    // A connected link does not close inside the call: it waits in state 6, where it takes no more
    // data, and a tick finishes the job.
    EXPECT_EQ(state(link), 6);
    EXPECT_EQ(sendText("x"), 0) << "state 6";
    tickInternetLinks();
    EXPECT_EQ(state(link), 0);
    EXPECT_EQ(eventsOn(link), (Strings{"Opened", "Closed"}));
    EXPECT_EQ(readSome(peer, 10, 0.5), "") << "the peer sees the end";
}

TEST_F(LinkTest, OpenToAClosedPortAndCloseWhileConnecting) {
    // Binding a socket and letting it go yields a port number on which nothing listens.
    int32_t closedPort = 0;
    { TestSocket gone = listenOn(closedPort); }
    UObject* link = spawn("LinkTest.LinkTestTcp");
    ScriptCall open = call(link, "OpenTo");
    open.addInt(0x7F000001).addInt(closedPort).invoke();
    // The system may report the refusal inside the call or only later. In the first case OpenTo
    // returns false and no event comes; in the second the link gets Closed without Opened.
    if (open.returnAs<bool>() == true) {
        ASSERT_TRUE(tickUntil([&] { return state(link) == 0; }));
        EXPECT_EQ(eventsOn(link), Strings{"Closed"});
    } else {
        EXPECT_EQ(state(link), 0);
        EXPECT_TRUE(eventsOn(link).empty());
    }

    // The connect completes only in a later step: Close before it notifies at once.
    int32_t livePort = 0;
    TestSocket live = listenOn(livePort);
    UObject* early = spawn("LinkTest.LinkTestTcp");
    call(early, "OpenTo").addInt(0x7F000001).addInt(livePort).invoke();
    ASSERT_EQ(state(early), 3);
    // While connecting there is nothing to send, so Close ends the link and calls Closed within
    // the call. The tick afterwards must not call it again.
    EXPECT_TRUE(callBool(early, "Close"));
    EXPECT_EQ(state(early), 0);
    EXPECT_EQ(eventsOn(early), Strings{"Closed"});
    tickInternetLinks();
    EXPECT_EQ(eventsOn(early), Strings{"Closed"});
}

TEST_F(LinkTest, CloseGivesUpOnAPeerThatStopsReading) {
    // Time now moves only where the test adds to fakeNow, so the deadline can be approached
    // exactly.
    useFakeClock(1000.0);
    const ConnectedLink c = connectLink(0);
    UObject* link = c.link;
    ASSERT_NE(link, nullptr);
    // More than the two socket buffers hold, offered a piece a step while the
    // send buffer has room.
    const std::string chunk(65536, 'z');
    // 160 pieces of 64 KiB offer 10 MiB to a peer that reads nothing. Once the socket buffers are
    // full, the rest stays in the link's own buffer, which the next check requires.
    for (int i = 0; i < 160; ++i) {
        call(link, "SendText").addString(chunk).invoke();
        tickInternetLinks();
    }
    ASSERT_FALSE(findTcpLinkSocket(link)->sendBuffer.empty());
    EXPECT_TRUE(callBool(link, "Close"));
    // Close with data still queued allows 10 seconds to deliver it. At exactly 10 the link still
    // waits; just after, it closes and throws the remaining data away.
    fakeNow += 10.0;
    tickInternetLinks();
    EXPECT_EQ(state(link), 6) << "not yet past the deadline";
    fakeNow += 0.01;
    tickInternetLinks();
    EXPECT_EQ(state(link), 0);
    EXPECT_EQ(eventsOn(link), (Strings{"Opened", "Closed"}));
    EXPECT_TRUE(findTcpLinkSocket(link)->sendBuffer.empty());
}

// A peer that never reads holds at most the send buffer's limit: a text that
// does not fit whole is refused with 0 and queues nothing.
TEST_F(LinkTest, SendBufferHoldsAtMostItsLimit) {
    const ConnectedLink c = connectLink(0);
    UObject* link = c.link;
    ASSERT_NE(link, nullptr);
    const auto sendText = [&](const std::string& text) {
        ScriptCall call_ = call(link, "SendText");
        call_.addString(text).invoke();
        return call_.returnAs<int32_t>().value_or(-1);
    };
    const std::string chunk(links::kSendBufferLimit / 4, 'q');
    // No tick runs between these rows, so nothing drains. Three quarters and a quarter less one
    // byte leave room for a single byte: 2 bytes are refused whole, 1 fits and fills the buffer,
    // and the next 1 is refused.
    struct Row {
        size_t bytes;
        int32_t queued;
    } rows[] = {{chunk.size(), int32_t(chunk.size())}, {chunk.size(), int32_t(chunk.size())},
                {chunk.size(), int32_t(chunk.size())}, {chunk.size() - 1, int32_t(chunk.size() - 1)},
                {2, 0}, {1, 1}, {1, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(sendText(chunk.substr(0, row.bytes)), row.queued) << row.bytes;
        EXPECT_LE(findTcpLinkSocket(link)->sendBuffer.size(), links::kSendBufferLimit);
    }
    EXPECT_EQ(findTcpLinkSocket(link)->sendBuffer.size(), links::kSendBufferLimit);
    // Over many steps the system takes what it can and the buffer stays bounded.
    size_t offered = 0;
    // A whole quarter is offered in each round, so it is accepted only after the system has taken
    // at least that much from the buffer.
    for (int i = 0; i < 200; ++i) {
        offered += size_t(sendText(chunk));
        tickInternetLinks();
        ASSERT_LE(findTcpLinkSocket(link)->sendBuffer.size(), links::kSendBufferLimit);
    }
    EXPECT_GT(offered, 0u) << "room comes back as the system takes bytes";
    EXPECT_EQ(state(link), 4);
}

// Peers that each keep within one link's limits add up to no more than the
// budget of the listener that accepted them, nor all links past theirs: what
// does not fit is refused (queued text) or closed (an unfinished line).
TEST_F(LinkTest, ListenersAndAllLinksBufferWithinTheirBudgets) {
    const std::string block(links::kSendBufferLimit, 'b');
    // One byte short of the send limit and without a line end, so in mode 1 the link has to keep
    // all of it while waiting for the rest of the line.
    const std::string unfinished(links::kSendBufferLimit - 1, 'u');
    // In the first two rows the links are offered more than the budget and exactly the budget is
    // queued. In the third, nine peers send unfinished lines: eight fit, and the link of the ninth
    // is closed.
    struct Row {
        const char* what;
        int listeners, peersEach;
        bool peersSend;
        size_t buffered;
        int closed;
    } rows[] = {
        {"queued for one listener's peers", 1, 10, false, links::kListenerBufferBudget, 0},
        {"queued for five listeners' peers", 5, 8, false, links::kAllLinksBufferBudget, 0},
        {"lines from one listener's peers", 1, 9, true, 8 * unfinished.size(), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        linkNotes().clear();
        std::vector<UObject*> listeners, taken;
        std::vector<TestSocket> peers;
        for (int i = 0; i < row.listeners; ++i) {
            UObject* listener = spawn("LinkTest.LinkTestTcp");
            value<UObject*>(listener, "AcceptClass") = cls("LinkTest.LinkTestTcp");
            const int32_t listenPort = callInt(listener, "BindDefault");
            ASSERT_TRUE(callBool(listener, "Listen"));
            for (int j = 0; j < row.peersEach; ++j) peers.push_back(connectTo(listenPort));
            listeners.push_back(listener);
        }
        // Each accepted peer leaves one note, and the note's object is the new link. A listener
        // takes only a few connections per step, so this can need several ticks.
        ASSERT_TRUE(tickUntil([&] { return linkNotes().size() == peers.size(); }));
        for (const LinkNote& n : linkNotes()) taken.push_back(n.on);
        size_t queued = 0;
        for (UObject* link : taken) {
            if (row.peersSend) {
                // Switched before the peers write, so that their bytes are collected as a line and
                // not delivered as text straight away.
                mode(link) = 1;
                continue;
            }
            ScriptCall send = call(link, "SendText");
            send.addString(block).invoke();
            queued += size_t(send.returnAs<int32_t>().value_or(0));
        }
        if (row.peersSend) {
            // Each peer writes whenever its socket takes more; the links read as they tick.
            std::vector<size_t> written(peers.size(), 0);
            size_t closed = 0;
            tickUntil([&] {
                for (size_t i = 0; i < peers.size(); ++i) {
                    // One thread plays both sides: a send that blocked would keep the links from
                    // being ticked. Without MSG_NOSIGNAL, writing to the link that gets closed
                    // would end the process with a signal.
                    const ssize_t n = ::send(peers[i].fd, unfinished.data() + written[i],
                                             unfinished.size() - written[i], MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n > 0) written[i] += size_t(n);
                }
                closed = 0;
                for (UObject* link : taken) closed += state(link) == 0;
                // Finished when every peer is accounted for, by bytes held in a buffer or by a
                // closed link. With nine peers that is eight full lines plus one closed link.
                return tcpBufferedBytes() + closed * unfinished.size() >= peers.size() * unfinished.size();
            });
            EXPECT_EQ(closed, size_t(row.closed));
        } else {
            EXPECT_EQ(queued, row.buffered);
        }
        EXPECT_EQ(tcpBufferedBytes(), row.buffered);
        // Destroyed links give their bytes back at the next tick. The count has to return to zero,
        // or the next row would start with part of the budget used.
        for (UObject* link : taken) world->destroyActor(link);
        for (UObject* link : listeners) world->destroyActor(link);
        tickInternetLinks();
        EXPECT_EQ(tcpBufferedBytes(), 0u);
    }
}

// A buffer the socket drained gives back its room as well as its count.
TEST_F(LinkTest, ADrainedSendBufferKeepsNoRoom) {
    const ConnectedLink c = connectLink(0);
    ASSERT_NE(c.link, nullptr);
    const std::string text(links::kSendBufferLimit / 2, 'd');
    ScriptCall send = call(c.link, "SendText");
    send.addString(text).invoke();
    ASSERT_EQ(send.returnAs<int32_t>(), int32_t(text.size()));
    std::string got;
    ASSERT_TRUE(tickUntil([&] {
        // Asks only for the bytes still missing, with a short wait, so the ticks in between can go
        // on draining the link.
        got += readSome(c.peer, text.size() - got.size(), 0.01);
        return got.size() == text.size() && findTcpLinkSocket(c.link)->sendBuffer.empty();
    }));
    // Clearing a string normally keeps its memory, here half the limit for each link. A capacity
    // below 64 shows that the memory was released and only a string's small built-in space is
    // left.
    EXPECT_LT(findTcpLinkSocket(c.link)->sendBuffer.capacity(), 64u);
    EXPECT_EQ(tcpBufferedBytes(), 0u);
}

TEST_F(LinkTest, ReceivingByMode) {
    ConnectedLink line = connectLink(1);
    ASSERT_NE(line.link, nullptr);
    // Both line ends count and are removed, and two in a row give an empty line. "thr" has no end
    // yet, so it is held back until "ee" and a newline complete it as "three".
    writeAll(line.peer, "one\r\ntwo\n\nthr");
    ASSERT_TRUE(tickUntil([&] { return notesOn(line.link, "ReceivedLine").size() == 3; }));
    writeAll(line.peer, "ee\n");
    ASSERT_TRUE(tickUntil([&] { return notesOn(line.link, "ReceivedLine").size() == 4; }));
    Strings lines;
    for (const LinkNote& n : notesOn(line.link, "ReceivedLine")) lines.push_back(n.text);
    EXPECT_EQ(lines, (Strings{"one", "two", "", "three"}));

    ConnectedLink binary = connectLink(2);
    ASSERT_NE(binary.link, nullptr);
    std::string bytes(600, '\0');
    // The values run from 1 to 251 and repeat with a period that differs from the chunk size, so a
    // chunk that starts at the wrong place shows other bytes.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i % 251 + 1);
    writeAll(binary.peer, bytes);
    ASSERT_TRUE(tickUntil([&] {
        int32_t total = 0;
        for (const LinkNote& n : notesOn(binary.link, "ReceivedBinary")) total += n.count;
        return total == 600;
    }));
    const std::vector<LinkNote> chunks = notesOn(binary.link, "ReceivedBinary");
    // How the bytes are split depends on how they arrive. Only when 600 bytes came as three chunks
    // are their sizes fixed at 255, 255 and 90; otherwise the total already checked is what
    // counts.
    if (chunks.size() == 3) {
        EXPECT_EQ(chunks[0].count, 255);
        EXPECT_EQ(chunks[1].count, 255);
        EXPECT_EQ(chunks[2].count, 90);
        // The test script stores a chunk's first and last byte in the note's address and port. The
        // third chunk starts at byte 510, after two of 255, and ends at 599.
        EXPECT_EQ(chunks[2].addr.addr, uint8_t(bytes[510]));
        EXPECT_EQ(chunks[2].addr.port, uint8_t(bytes[599]));
    }

    ConnectedLink text = connectLink(0);
    ASSERT_NE(text.link, nullptr);
    // Text with a NUL inside must arrive with its full length, so the length is given here as
    // well.
    writeAll(text.peer, std::string("a\0b", 3));
    ASSERT_TRUE(tickUntil([&] { return !notesOn(text.link, "ReceivedText").empty(); }));
    EXPECT_EQ(notesOn(text.link, "ReceivedText")[0].text, std::string("a\0b", 3));
    // Replacing the socket closes the peer's end, which the link notices on a later tick. The
    // extra ticks after that show that Closed is not repeated.
    text.peer = TestSocket();
    ASSERT_TRUE(tickUntil([&] { return state(text.link) == 0; }));
    tickFor(0.05);
    EXPECT_EQ(notesOn(text.link, "Closed").size(), 1u);

}

TEST_F(LinkTest, EventsDeclaredWithOtherParametersAreNotCalled) {
    UObject* odd = spawn("LinkTest.LinkTestOdd");
    // The event is matched by its parameters as well as its name. This class declares ReceivedLine
    // with a string and an int, so one string alone does not call it, while both together do. A
    // mismatch and a missing event both return false and run no script.
    EXPECT_FALSE(callLinkEvent(odd, Name("ReceivedLine"), {stringArg("x")}));
    EXPECT_FALSE(callLinkEvent(odd, Name("Closed"), {}));
    EXPECT_FALSE(callLinkEvent(odd, Name("Missing"), {}));
    EXPECT_TRUE(linkNotes().empty());
    EXPECT_TRUE(callLinkEvent(odd, Name("ReceivedLine"), {stringArg("x"), intArg(1)}));
    EXPECT_EQ(eventsOn(odd), Strings{"OddLine"});
}

TEST_F(LinkTest, AStepStopsReadingAfter16KiB) {
    const ConnectedLink c = connectLink(0);
    UObject* link = c.link;
    ASSERT_NE(link, nullptr);
    // More than one step may take, so the first tick has to leave some for later ones. The pause
    // after it gives the system time to deliver the data, so that the step stops at its limit and
    // not for lack of input.
    writeAll(c.peer, std::string(40000, 'q'));
    ::usleep(100000);
    tickInternetLinks();
    size_t first = 0;
    for (const LinkNote& n : notesOn(link, "ReceivedText")) first += n.text.size();
    EXPECT_GE(first, 16384u);
    // The limit is tested between reads, so the last read may carry the total past 16384, but by
    // less than 4096.
    EXPECT_LT(first, 16384u + 4096u);
    ASSERT_TRUE(tickUntil([&] {
        size_t all = 0;
        for (const LinkNote& n : notesOn(link, "ReceivedText")) all += n.text.size();
        return all == 40000;
    }));
}

TEST_F(LinkTest, AcceptingByAcceptClass) {
    // None: the listener takes the first connection and stops listening.
    UObject* self = spawn("LinkTest.LinkTestTcp");
    const int32_t selfPort = callInt(self, "BindDefault");
    ASSERT_TRUE(callBool(self, "Listen"));
    TestSocket first = connectTo(selfPort);
    ASSERT_TRUE(tickUntil([&] { return state(self) == 4; }));
    // The listener itself becomes the connection: it keeps its port, takes the peer's address and
    // gets the event.
    EXPECT_EQ(eventsOn(self), Strings{"Accepted"});
    EXPECT_EQ(addrOf(self, "RemoteAddr").addr, 0x7F000001);
    EXPECT_EQ(port(self), selfPort);
    EXPECT_LT(connectTo(selfPort).fd, 0) << "no longer listening";

    // A TcpLink subclass: a new actor per connection, at most 8 a step.
    UObject* listener = spawn("LinkTest.LinkTestTcp");
    // A position that differs from the origin, to show that accepted actors are placed where the
    // listener is.
    writeField(listener, offsets::Actor::Location, Vector{16, 32, 48});
    value<UObject*>(listener, "AcceptClass") = cls("LinkTest.LinkTestTcp");
    const int32_t listenPort = callInt(listener, "BindDefault");
    ASSERT_TRUE(callBool(listener, "Listen"));
    std::vector<TestSocket> clients;
    for (int i = 0; i < 10; ++i) clients.push_back(connectTo(listenPort));
    // Clears what the first part recorded, so the Accepted notes counted below belong to this
    // listener alone.
    linkNotes().clear();
    ::usleep(50000);
    tickInternetLinks();
    std::vector<UObject*> taken;
    for (const LinkNote& n : linkNotes())
        if (n.event == "Accepted") taken.push_back(n.on);
    // Ten clients are waiting: eight are taken in this step and the other two in the next.
    EXPECT_EQ(taken.size(), 8u);
    ASSERT_FALSE(taken.empty());
    UObject* child = taken[0];
    EXPECT_NE(child, listener);
    EXPECT_EQ(state(child), 4);
    EXPECT_EQ(port(child), listenPort);
    EXPECT_EQ(addrOf(child, "RemoteAddr").addr, 0x7F000001);
    // The listener owns the new link and goes on listening, in contrast to the case without an
    // AcceptClass.
    EXPECT_EQ(readField<UObject*>(child, offsets::Actor::Owner), listener);
    EXPECT_EQ(readField<Vector>(child, offsets::Actor::Location).X, 16.0f);
    EXPECT_EQ(state(listener), 2);
    tickInternetLinks();
    size_t accepted = 0;
    for (const LinkNote& n : linkNotes()) accepted += n.event == "Accepted";
    EXPECT_EQ(accepted, 10u);

    // An accepted link past 1 MiB is closed; that read is not delivered.
    TestSocket& sender = clients[0];
    UObject* receiver = taken[0];
    const std::string block(65536, 'm');
    // 17 blocks of 64 KiB are 1114112 bytes, just over the limit of 1048576. In this mode text is
    // delivered as it is read, so the limit applies to the total received and not to what is
    // waiting.
    for (int i = 0; i < 17; ++i) writeAll(sender, block);
    ASSERT_TRUE(tickUntil([&] { return state(receiver) == 0; }));
    size_t delivered = 0;
    for (const LinkNote& n : notesOn(receiver, "ReceivedText")) delivered += n.text.size();
    EXPECT_LE(delivered, 1048576u);
    EXPECT_EQ(notesOn(receiver, "Closed").size(), 1u);

    // Any other class: the connection is closed, the listener keeps listening.
    UObject* picky = spawn("LinkTest.LinkTestTcp");
    // This class is no kind of TCP link, so no actor can take the connection. The client sees it
    // end without data.
    value<UObject*>(picky, "AcceptClass") = cls("EngineTest.MapTestActor");
    const int32_t pickyPort = callInt(picky, "BindDefault");
    ASSERT_TRUE(callBool(picky, "Listen"));
    TestSocket refused = connectTo(pickyPort);
    tickFor(0.05);
    EXPECT_EQ(readSome(refused, 1, 1.0), "");
    EXPECT_EQ(state(picky), 2);
    EXPECT_TRUE(eventsOn(picky).empty());
}

TEST_F(LinkTest, AnOutgoingLineWithoutEndIsCutAt1MiB) {
    // Mode 1 on a link that opened the connection itself. Here the limit applies to a single
    // unfinished line, which stays in the line buffer because the peer sends no newline.
    const ConnectedLink c = connectLink(1);
    UObject* link = c.link;
    ASSERT_NE(link, nullptr);
    // The peer writes whenever its socket takes more; the link reads as it ticks.
    const std::string block(65536, 'n');
    size_t written = 0;
    const bool closed = tickUntil([&] {
        // Must not block, because the link is read only when this same thread ticks it.
        const ssize_t n = ::send(c.peer.fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) written += size_t(n);
        return state(link) == 0;
    }, 60.0);
    // The link may close only after more than a full buffer was sent, so an early close fails
    // here.
    EXPECT_GT(written, links::kLineBufferLimit);
    ASSERT_TRUE(closed) << findTcpLinkSocket(link)->lineBuffer.size() << " " << int(state(link));
    EXPECT_EQ(eventsOn(link), (Strings{"Opened", "Closed"}));
    EXPECT_TRUE(findTcpLinkSocket(link)->lineBuffer.empty());
}

TEST_F(LinkTest, UdpSendReceiveAndBudgets) {
    useFakeClock(50.0);
    UObject* sender = spawn("LinkTest.LinkTestUdp");
    UObject* receiver = spawn("LinkTest.LinkTestUdp");
    const auto sendTo = [&](UObject* from, int32_t addr, int32_t toPort, const std::string& text) {
        ScriptCall c = call(from, "SendTo");
        c.addInt(addr).addInt(toPort).addString(text).invoke();
        return c.returnAs<bool>().value_or(false);
    };
    EXPECT_FALSE(sendTo(sender, 0x7F000001, 9, "x")) << "not bound";
    callInt(sender, "BindDefault");
    const int32_t to = callInt(receiver, "BindDefault");

    const std::string full(4096, 'u');
    // The budget for one destination covers four datagrams of 4096 bytes, and the fifth is
    // refused.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(sendTo(sender, 0x7F000001, to, full)) << i;
    EXPECT_FALSE(sendTo(sender, 0x7F000001, to, full));
    // The budget refills with time: half a second is too short for another 4096 bytes, and just
    // over a second is enough. The refused attempts do not set it back.
    fakeNow += 0.5;
    EXPECT_FALSE(sendTo(sender, 0x7F000001, to, full));
    fakeNow += 0.51;
    EXPECT_TRUE(sendTo(sender, 0x7F000001, to, full));
    ASSERT_TRUE(tickUntil([&] { return notesOn(receiver, "ReceivedText").size() == 5; }));
    const LinkNote first = notesOn(receiver, "ReceivedText")[0];
    EXPECT_EQ(first.count, 4096);
    EXPECT_EQ(first.addr.addr, 0x7F000001);
    EXPECT_EQ(first.addr.port, port(sender));

    // Budgets: the full ones go at most once a second.
    auto& budgets = internetLinkTables().udpBudgets;
    // An entry that is full again carries no information and can be removed. The clock has not
    // moved since the last purge, so the first tick must leave it; 1.5 seconds later the purge is
    // due.
    budgets[0x0A000009] = {links::kUdpCap, fakeNow};
    tickInternetLinks();
    EXPECT_EQ(budgets.count(0x0A000009), 1u) << "purged less than a second ago";
    fakeNow += 1.5;
    tickInternetLinks();
    EXPECT_EQ(budgets.count(0x0A000009), 0u);

    linkNotes().clear();
    fakeNow += 10.0;
    const std::string big(5000, 'b');
    // The receiver sends to its own port here. Of 5000 bytes only 4096 arrive, as one event.
    ASSERT_TRUE(sendTo(receiver, 0x7F000001, to, big));
    ASSERT_TRUE(tickUntil([&] { return !linkNotes().empty(); }));
    EXPECT_EQ(linkNotes()[0].count, 4096);

    // A datagram gives one event in every mode. Line mode hands over all 8 characters, line ends
    // included, without splitting them. The binary modes pass on the first 255 of 600 bytes, and
    // no second event brings the rest.
    const struct {
        uint8_t mode;
        const char* event;
        int32_t count;
    } modes[] = {{1, "ReceivedLine", 8}, {2, "ReceivedBinary", 255}, {3, "ReceivedBinary", 255}};
    for (const auto& m : modes) {
        linkNotes().clear();
        mode(receiver) = m.mode;
        // Moves the clock so that the budget for this destination has room again.
        fakeNow += 10.0;
        ASSERT_TRUE(sendTo(sender, 0x7F000001, to, m.mode == 1 ? "a\r\nb\nc\r\n" : std::string(600, 'x')));
        ASSERT_TRUE(tickUntil([&] { return !linkNotes().empty(); }));
        ASSERT_EQ(linkNotes().size(), 1u);
        EXPECT_EQ(linkNotes()[0].event, m.event);
        EXPECT_EQ(linkNotes()[0].count, m.count);
        if (m.mode == 1) {
            EXPECT_EQ(linkNotes()[0].text, "a\r\nb\nc\r\n");
        }
    }

    // At most 32 datagrams a step.
    linkNotes().clear();
    mode(receiver) = 0;
    fakeNow += 10.0;
    // 40 datagrams against a limit of 32 leave 8 for the second tick.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(sendTo(sender, 0x7F000001, to, "d"));
    ::usleep(50000);
    tickInternetLinks();
    EXPECT_EQ(linkNotes().size(), 32u);
    tickInternetLinks();
    EXPECT_EQ(linkNotes().size(), 40u);
}

TEST_F(LinkTest, BroadcastReachesTheMachineThroughLoopback) {
    UObject* sender = spawn("LinkTest.LinkTestUdp");
    UObject* receiver = spawn("LinkTest.LinkTestUdp");
    const std::string answer = inLoopbackNamespace([&]() -> std::string {
        linkNotes().clear();
        callInt(sender, "BindDefault");
        const int32_t to = callInt(receiver, "BindDefault");
        if (to <= 0) return "no bind";
        ScriptCall c = call(sender, "SendTo");
        // The address -1 has all bits set and means broadcast. The receiver is bound on the same
        // machine, so it should get the datagram through loopback.
        c.addInt(-1).addInt(to).addString("hello").invoke();
        if (c.returnAs<bool>() != true) return "broadcast refused";
        // Budgets are kept per destination address, and a broadcast must not create an entry.
        if (!internetLinkTables().udpBudgets.empty()) return "a broadcast was charged";
        if (!tickUntil([&] { return !linkNotes().empty(); })) return "nothing arrived";
        const LinkNote& got = linkNotes()[0];
        if (got.on != receiver || got.text != "hello") return "wrong datagram";
        if (got.addr.addr != 0x7F000001 || got.addr.port != port(sender)) return "sender " + ipAddrToString(got.addr);
        return "";
    });
    if (answer == "skip") GTEST_SKIP() << "the system forbids network namespaces";
    EXPECT_EQ(answer, "");
}

TEST_F(LinkTest, LocalAddressCacheStaysBounded) {
    auto& cache = internetLinkTables().localAddresses;
    EXPECT_TRUE(isLocalAddress(0x7F000001));
    // Every address asked about is a new one and may add an entry, so the size is checked after
    // each lookup and not just at the end. Loopback must still be recognised afterwards, whether
    // or not its entry was kept.
    for (uint32_t i = 0; i < 1100; ++i) {
        EXPECT_FALSE(isLocalAddress(0xC6336400u + i)) << i;
        ASSERT_LE(cache.size(), links::kLocalAddressCacheLimit);
    }
    EXPECT_TRUE(isLocalAddress(0x7F000001));
}

TEST_F(LinkTest, WorldsKillsAndErasureDropRecords) {
    const ConnectedLink c = connectLink(0);
    UObject* connected = c.link;
    ASSERT_NE(connected, nullptr);
    UObject* udp = spawn("LinkTest.LinkTestUdp");
    callInt(udp, "BindDefault");
    UObject* killed = spawn("LinkTest.LinkTestTcp");
    callInt(killed, "BindDefault");
    // Leaves the link with both a socket and a pending request, so that the kill has to clean up
    // two tables.
    call(killed, "Resolve").addString("10.0.0.1").invoke();
    linkNotes().clear();

    // Pending kill: gone at the next tick, without events.
    const int killedSocket = recordSocket(killed);
    world->destroyActor(killed);
    tickInternetLinks();
    EXPECT_EQ(findTcpLinkSocket(killed), nullptr);
    // Asking for the flags of a closed descriptor fails with -1. No new descriptor may be opened
    // in between, or the number could be in use again.
    EXPECT_EQ(::fcntl(killedSocket, F_GETFD), -1) << "socket closed";
    EXPECT_TRUE(eventsOn(killed).empty());

    // A world going empties every table, without Closed.
    world.reset();
    // A reference, so the checks at the end of the test see the tables as they are then.
    const InternetLinkTables& t = internetLinkTables();
    EXPECT_TRUE(t.tcpLinks.empty());
    EXPECT_TRUE(t.udpSockets.empty());
    EXPECT_TRUE(t.pendingResolutions.empty());
    EXPECT_EQ(state(connected), 4);
    EXPECT_TRUE(linkNotes().empty());

    // A link erased by the collector before the tick leaves nothing behind.
    UObject* loose = objects::constructObject(cls("LinkTest.LinkTestUdp"), objects::findOrCreatePackage(Name("Loose")),
                                              Name(), 0);
    ASSERT_NE(loose, nullptr);
    // Registered with the collector but belonging to no world, so the link has to be cleaned up by
    // the erasure itself.
    objects::addScriptObject(loose);
    callInt(loose, "BindDefault");
    call(loose, "Resolve").addString("10.0.0.1").invoke();
    ASSERT_NE(findUdpLinkSocket(loose), nullptr);
    // Nothing refers to the link, so this erases it. Its records must go in the same call, since
    // the tick that follows would otherwise reach for an object that no longer exists.
    objects::collectScriptObjects();
    EXPECT_TRUE(t.udpSockets.empty());
    EXPECT_TRUE(t.pendingResolutions.empty());
    tickInternetLinks();
}

} // namespace
} // namespace vc::test
