/*
 * Lets a test drive several transports from one thread, then count and check what arrived.
 */
#include "tests/support/transport_checks.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace vc::test {

bool pollUntil(const std::vector<net::Transport*>& transports,
               std::vector<std::vector<net::TransportEvent>>& events, const std::function<bool()>& done,
               std::chrono::milliseconds deadline) {
    // Events already in the lists stay, so repeated calls accumulate.
    events.resize(transports.size());
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        for (size_t i = 0; i < transports.size(); ++i) {
            for (net::TransportEvent& event : transports[i]->poll())
                events[i].push_back(std::move(event));
        }
        // Tested after a full round and before the clock, so even a zero deadline polls each
        // transport once.
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

size_t countKind(const std::vector<net::TransportEvent>& events, uint8_t kind) {
    size_t n = 0;
    for (const net::TransportEvent& event : events)
        n += event.kind == kind ? 1 : 0;
    return n;
}

net::Bytes patterned(size_t size, uint8_t tag) {
    net::Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = uint8_t(tag + i * 31 + (i >> 8));
    return out;
}

// The port left at zero makes bind choose one. The socket is closed before returning, so the port
// is not reserved; 0 means failure.
int freePort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) close(fd);
        return 0;
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace vc::test
