/*
 * Builds the script classes, socket helpers and per-test setup that exercise the network links
 * against real loopback sockets. Script events call the Note native, which appends a record to one
 * process-wide list; tests then filter that list by object and event name. SetUp empties the list,
 * installs a counting lookup hook, compiles the script classes and loads a map, so spawning and
 * calling only work after it. Links advance only while tickUntil or tickFor runs, which is where
 * control passes from the test to the link code and back.
 */
#include "tests/net/link_fixture.h"

#include "engine/core/opcodes.h"
#include "engine/vm/native_args.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

namespace vc::test {

// Static so that the captureless lambdas put into linkSystem() can reach it. SetUp leaves it
// alone; useFakeClock sets it.
double LinkTest::fakeNow = 0.0;
int LinkTest::lookups = 0;

// Further notes may reallocate the vector, so don't hold a reference to an element across a tick
// or a script call.
std::vector<LinkNote>& linkNotes() {
    static std::vector<LinkNote> notes;
    return notes;
}

// Arguments are taken from the frame in declaration order, so these reads must follow the script
// signature. An omitted optional one becomes an empty string, 0 or an empty address.
void nativeLinkNote(UObject* self, Frame& frame, void*) {
    LinkNote note;
    note.on = self;
    note.event = vm::readNameArg(frame).toString();
    note.text = vm::readOptionalArg<std::string>(frame, std::string());
    note.count = vm::readOptionalArg<int32_t>(frame, 0);
    note.addr = vm::readOptionalArg<IpAddr>(frame, IpAddr{});
    frame.endParms();
    linkNotes().push_back(note);
}

namespace {

// Must agree with the signature string SetUp registers for the TCP and UDP classes.
const char* const kNote =
    "native final function Note( name EventName, optional string Text, optional int Count, optional IpAddr Addr );\n";

// Both arguments are script expressions pasted in as text: "A" and "P" give "local IpAddr X;
// X.Addr = A; X.Port = P;". It holds a local declaration, so it goes first in a function body.
std::string addrFrom(const char* a, const char* p) {
    return std::string("local IpAddr X; X.Addr = ") + a + "; X.Port = " + p + ";";
}

} // namespace

// ReceivedBinary packs the first and last byte into the noted address. SendBytes(3) sends 1, 2, 3,
// so a peer echoing them yields Count 3, Addr 1, Port 3. Resolved clears ResolveAgain before it
// calls Resolve again, which limits the nested lookup to one even if the event fires at once.
const std::vector<ClassSource>& linkTestSources() {
    static const std::vector<ClassSource> sources = {
        {"LinkTestTcp",
         std::string("class LinkTestTcp expands TcpLink;\n"
                     "var IpAddr Stored;\n"
                     "var int ResolveAgain;\n") +
             kNote +
             "event Accepted() { Note('Accepted'); }\n"
             "event Opened() { Note('Opened'); }\n"
             "event Closed() { Note('Closed'); }\n"
             "event ReceivedText( string Text ) { Note('ReceivedText', Text); }\n"
             "event ReceivedLine( string Line ) { Note('ReceivedLine', Line); }\n"
             "event ReceivedBinary( int Count, byte B[255] ) { local IpAddr Ends; Ends.Addr = B[0]; "
             "Ends.Port = B[Count - 1]; Note('ReceivedBinary', \"\", Count, Ends); }\n"
             "event Resolved( IpAddr Addr ) { Note('Resolved', \"\", 0, Addr); if ( ResolveAgain > 0 ) { "
             "ResolveAgain = 0; Resolve(\"10.0.0.2\"); } }\n"
             "event ResolveFailed() { Note('ResolveFailed'); }\n"
             "function int BindDefault() { return BindPort(); }\n"
             "function int BindAt( int P, bool bSearch ) { return BindPort( P, bSearch ); }\n"
             "function bool Parse( string S ) { return StringToIpAddr( S, Stored ); }\n"
             "function LocalIP() { GetLocalIP( Stored ); }\n"
             "function string Show( int A, int P ) { " +
             addrFrom("A", "P") +
             " return IpAddrToString( X ); }\n"
             "function bool OpenTo( int A, int P ) { " +
             addrFrom("A", "P") +
             " return Open( X ); }\n"
             "function int SendBytes( int N ) { local byte B[255]; local int i; for ( i = 0; i < 255; i++ ) "
             "B[i] = byte( i + 1 ); return SendBinary( N, B ); }\n"},
        // Not a link: the link events by name, with other parameters.
        {"LinkTestOdd", std::string("class LinkTestOdd expands Actor;\n"
                                           "native final function Note( name EventName, optional string Text );\n") +
                               "event ReceivedLine( string Line, int Extra ) { Note('OddLine', Line); }\n"
                               "event Closed( int Why ) { Note('OddClosed'); }\n"},
        {"LinkTestUdp",
         std::string("class LinkTestUdp expands UdpLink;\n") + kNote +
             "event ReceivedText( IpAddr Addr, string Text ) { Note('ReceivedText', Text, Len(Text), Addr); }\n"
             "event ReceivedLine( IpAddr Addr, string Line ) { Note('ReceivedLine', Line, Len(Line), Addr); }\n"
             "event ReceivedBinary( IpAddr Addr, int Count, byte B[255] ) { Note('ReceivedBinary', \"\", Count, "
             "Addr); }\n"
             "function int BindAt( int P, bool bSearch ) { return BindPort( P, bSearch ); }\n"
             "function int BindDefault() { return BindPort(); }\n"
             "function bool SendTo( int A, int P, string S ) { " +
             addrFrom("A", "P") + " return SendText( X, S ); }\n"},
    };
    return sources;
}

namespace {

sockaddr_in loopback(int32_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(uint16_t(port));
    return sa;
}

// True also on hang-up or a socket error, so it means the next call won't block, not that data is
// there. A timeout or a failed poll gives false.
bool waitFor(int fd, short events, double seconds) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, int(seconds * 1000)) > 0;
}

} // namespace

// Returns an empty socket on failure and then leaves `port` untouched.
TestSocket listenOn(int32_t& port, int32_t wanted) {
    TestSocket s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in sa = loopback(wanted);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s.fd, 16) != 0) return {};
    socklen_t length = sizeof sa;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&sa), &length);
    // With `wanted` 0 the real port is known only after bind, hence the getsockname call.
    port = ntohs(sa.sin_port);
    return s;
}

// The kernel completes the handshake from the listener's backlog, so one thread can connect first
// and accept afterwards.
TestSocket connectTo(int32_t port) {
    TestSocket s(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in sa = loopback(port);
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return {};
    return s;
}

TestSocket acceptFrom(const TestSocket& listener) {
    if (!waitFor(listener.fd, POLLIN, 5.0)) return {};
    return TestSocket(::accept(listener.fd, nullptr, nullptr));
}

// Ends early at `limit` bytes or when the peer closes; what was read until then is returned.
std::string readSome(const TestSocket& socket, size_t limit, double seconds) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buffer[4096];
    while (got.size() < limit && std::chrono::steady_clock::now() < end) {
        // Short waits of 50 ms let the loop recheck the deadline.
        if (!waitFor(socket.fd, POLLIN, 0.05)) continue;
        // Never asks for more than is still wanted, so surplus bytes stay queued for the next
        // call: a limit of 5000 asks for 4096, then 904 if the first read was full.
        const ssize_t n = ::recv(socket.fd, buffer, std::min(sizeof buffer, limit - got.size()), 0);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    return got;
}

void writeAll(const TestSocket& socket, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        // send may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(socket.fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += size_t(n);
    }
}

// Forking keeps the namespace change out of the test process. Memory changes and test assertions
// made by the body stay in the child, so only the returned string reaches the caller.
std::string inLoopbackNamespace(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string answer = "skip";
        // The new user namespace grants the rights needed to create and configure the network one.
        // It requires a single-threaded process, which the forked child is.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
            const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
            ifreq request{};
            // Loopback starts out down in a new network namespace.
            std::strcpy(request.ifr_name, "lo");
            request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
            if (s >= 0 && ::ioctl(s, SIOCSIFFLAGS, &request) == 0)
                answer = body();
            else
                answer = "cannot bring lo up";
            if (s >= 0) ::close(s);
        }
        (void)!::write(pipeFds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // With the parent's write end closed, read reaches end of file once the child exits. Draining
    // before waitpid keeps a long answer from blocking the child on a full pipe.
    std::string answer;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A crash in the body discards whatever answer arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
    return answer;
}

void LinkTest::SetUp() {
    MapTest::SetUp();
    linkNotes().clear();
    lookups = 0;
    // Starts from the defaults so that no hook of an earlier test survives; the lookup below
    // counts and still resolves for real.
    linkSystem() = defaultLinkSystem();
    linkSystem().lookup = [](const char* host, const char* service, const addrinfo* hints, addrinfo** result) {
        ++lookups;
        return ::getaddrinfo(host, service, hints, result);
    };
    for (const char* cls : {"LinkTestTcp", "LinkTestUdp"})
        vm::registerNamedNative(cls, "Note", "void(name, string, int, IpAddr)", nativeLinkNote);
    // It stops reading where the shorter declaration's arguments end.
    vm::registerNamedNative("LinkTestOdd", "Note", "void(name, string)", nativeLinkNote);
    // The test classes extend the kit's link classes, so check for those before compiling.
    ASSERT_NE(cls("Links.TcpLink"), nullptr);
    ASSERT_NE(compileScriptPackage("LinkTest", linkTestSources()), nullptr);
    TestMapBuilder& map = newMap("LinkMap");
    write(map);
    world = std::make_unique<World>();
    ASSERT_TRUE(world->loadMap("LinkMap"));
}

// The world goes first, while the hooks its links ran with are still in place.
void LinkTest::TearDown() {
    world.reset();
    linkSystem() = defaultLinkSystem();
}

// Time stands still until the test changes fakeNow. The purge time is reset because one taken from
// another clock could lie ahead of `start`.
void LinkTest::useFakeClock(double start) {
    fakeNow = start;
    internetLinkTables().lastBudgetPurge = 0.0;
    linkSystem().now = [] { return fakeNow; };
}

UObject* LinkTest::spawn(const char* className) {
    UClass* c = cls(className);
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
    EXPECT_NE(c, nullptr) << className;
    return c ? world->spawnActor(c, nullptr, Name(), Vector{0, 0, 100}, Rotator{}, nullptr, true) : nullptr;
}

ScriptCall LinkTest::call(UObject* object, const char* function) {
    return ScriptCall::forEvent(object, Name(function));
}

int32_t LinkTest::callInt(UObject* object, const char* function) {
    ScriptCall c = call(object, function);
    c.invoke();
    // -12345 marks a call that gave no int, to tell it from a real 0.
    return c.returnAs<int32_t>().value_or(-12345);
}

bool LinkTest::callBool(UObject* object, const char* function) {
    ScriptCall c = call(object, function);
    c.invoke();
    // A call without a bool result also reads as false.
    return c.returnAs<bool>().value_or(false);
}

ConnectedLink LinkTest::connectLink(uint8_t linkMode) {
    ConnectedLink c;
    int32_t p = 0;
    c.server = listenOn(p);
    c.link = spawn("LinkTest.LinkTestTcp");
    mode(c.link) = linkMode;
    call(c.link, "OpenTo").addInt(0x7F000001).addInt(p).invoke();
    if (!tickUntil([&] { return state(c.link) == 4; })) c.link = nullptr;
    c.peer = acceptFrom(c.server);
    return c;
}

// Ticks before each check, so `done` sees the effect of at least one tick. The deadline uses the
// steady clock and so still expires under a frozen fake clock.
bool LinkTest::tickUntil(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        tickInternetLinks();
        if (done()) return true;
        ::usleep(1000);
    }
    return false;
}

void LinkTest::tickFor(double seconds) {
    tickUntil([] { return false; }, seconds);
}

// Names come in the order the events fired, repeats included.
std::vector<std::string> LinkTest::eventsOn(const UObject* link) const {
    std::vector<std::string> names;
    for (const LinkNote& note : linkNotes())
        if (note.on == link) names.push_back(note.event);
    return names;
}

std::vector<LinkNote> LinkTest::notesOn(const UObject* link, const std::string& event) const {
    std::vector<LinkNote> found;
    for (const LinkNote& note : linkNotes())
        if (note.on == link && note.event == event) found.push_back(note);
    return found;
}

} // namespace vc::test
