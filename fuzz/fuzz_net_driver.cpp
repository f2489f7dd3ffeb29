#include "fuzz/net_driver_fuzz.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Raw transport events into a server or client driver on the sample map:
// connections opening and closing, datagrams of any bytes for any of four
// handles, and ticks of any length. Nothing may crash, and the connection
// limit and receive budgets must hold.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vc::fuzz::NetDriverFuzzWorld fuzzWorld;
    vc::fuzz::InputReader in{data, data + size};
    auto driver = fuzzWorld.driver(in.byte() & 1);
    while (!in.done()) {
        const uint8_t op = in.byte();
        const uint32_t handle = uint32_t(op >> 2 & 3) + 1;
        switch (op & 3) {
        case 0:
            fuzzWorld.transport.events.push_back({vc::net::TransportEvent::Connected, handle, {}});
            break;
        case 1:
            fuzzWorld.transport.events.push_back({vc::net::TransportEvent::Closed, handle, {}});
            break;
        case 2: {
            const size_t length = std::min<size_t>(in.word(), in.left());
            fuzzWorld.transport.events.push_back(
                {vc::net::TransportEvent::Data, handle, vc::net::Bytes(in.at, in.at + length)});
            in.at += length;
            break;
        }
        default:
            driver->tick(float(in.byte()) / 8.0f);
            if (!vc::fuzz::NetDriverFuzzWorld::sound(*driver)) __builtin_trap();
            break;
        }
    }
    fuzzWorld.finish(std::move(driver));
    return 0;
}
