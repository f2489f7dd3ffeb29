#pragma once

// A started kit engine with a world, the link classes of the kit's Links
// package and test subclasses whose events note what they get.

#include "engine/core/function.h"
#include "engine/net/internet_links.h"
#include "engine/vm/script_call.h"
#include "tests/support/kit_scripts.h"
#include "tests/world/map_fixture.h"

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vc::test {

// One call of a test link's Note native.
struct LinkNote {
    UObject* on = nullptr;
    std::string event;
    std::string text;
    int32_t count = 0;
    IpAddr addr;
};

std::vector<LinkNote>& linkNotes();
// Note( name EventName, optional string Text, optional int Count, optional IpAddr Addr )
void nativeLinkNote(UObject* self, Frame& frame, void* result);

// The test package's sources.
const std::vector<ClassSource>& linkTestSources();

// A socket of the test's own on 127.0.0.1; closed when it goes.
struct TestSocket {
    int fd = -1;
    TestSocket() = default;
    explicit TestSocket(int f) : fd(f) {}
    TestSocket(TestSocket&& other) noexcept : fd(other.fd) { other.fd = -1; }
    TestSocket& operator=(TestSocket&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~TestSocket() {
        if (fd >= 0) ::close(fd);
    }
};

// A TCP socket listening on 127.0.0.1 at a port the system picks (or `port`).
TestSocket listenOn(int32_t& port, int32_t wanted = 0);
// A blocking TCP connection to 127.0.0.1:port.
TestSocket connectTo(int32_t port);
// Accepts one connection, waiting at most five seconds.
TestSocket acceptFrom(const TestSocket& listener);
// Reads what the socket has within `seconds` (up to `limit` bytes).
std::string readSome(const TestSocket& socket, size_t limit, double seconds = 2.0);
void writeAll(const TestSocket& socket, const std::string& bytes);

// The body runs in a child process in a network namespace of its own that
// has only loopback; it returns "" when all is well, else what went wrong.
// "skip" when the system forbids such namespaces.
std::string inLoopbackNamespace(const std::function<std::string()>& body);

// A test link connected to a peer socket of the test.
struct ConnectedLink {
    TestSocket server, peer;
    UObject* link = nullptr;
};

class LinkTest : public MapTest {
protected:
    void SetUp() override;
    void TearDown() override;

    UObject* spawn(const char* className);
    // Calls the script function or native of the object by name.
    ScriptCall call(UObject* object, const char* function);
    int32_t callInt(UObject* object, const char* function);
    bool callBool(UObject* object, const char* function);

    // A new LinkTestTcp in the mode, opened to a listener of the test and
    // connected (the link null when it did not connect in time).
    ConnectedLink connectLink(uint8_t linkMode);
    // Link ticks until `done` holds or five seconds of wall time passed.
    bool tickUntil(const std::function<bool()>& done, double seconds = 5.0);
    // Link ticks for a short while (for what must not happen).
    void tickFor(double seconds);
    std::vector<std::string> eventsOn(const UObject* link) const;
    std::vector<LinkNote> notesOn(const UObject* link, const std::string& event) const;

    uint8_t& state(UObject* link) { return value<uint8_t>(link, "LinkState"); }
    uint8_t& mode(UObject* link) { return value<uint8_t>(link, "LinkMode"); }
    int32_t& port(UObject* link) { return value<int32_t>(link, "Port"); }
    IpAddr& addrOf(UObject* link, const char* property) { return value<IpAddr>(link, property); }

    std::unique_ptr<World> world;
    // The clock the links read when a test sets `fakeClock`.
    static double fakeNow;
    static int lookups;
    void useFakeClock(double start);
};

} // namespace vc::test
