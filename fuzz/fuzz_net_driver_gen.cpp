#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/net/message.h"
#include "engine/net/reliable_channel.h"
#include "fuzz/net_driver_fuzz.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Well-formed traffic into a server or client driver on the sample map: for
// up to three peers, hellos, map URLs, logins and failures built from URL
// pieces (class options among them), object names of known paths, actor,
// close and remote call messages with small ids and value bytes of any kind, each framed by a peer's own reliable channel so that it reaches the
// driver's routing, reliably or not; ticks and the client's own login go in
// between. Nothing may crash, the connection limit and receive budgets must
// hold, no class's defaults may become a replicated actor, and no login's
// player object outlives its connection or the driver.
namespace {

using vc::net::Bytes;

std::string urlText(vc::fuzz::InputReader& in) {
    static const char* const pieces[] = {"Sample",          "?Name=P",          "?Class=",
                                         "?class=",         "Gorvane.TMale1",   "Gorvane.GorvanePlayer",
                                         "Engine.Pawn",     "Nowhere.Missing",  "EngineTest.MapTestPlayer",
                                         "?Speed=1.2",      "?",                "=",
                                         "Class",           ".",                "#Portal",
                                         "?Game=X"};
    std::string text;
    for (int n = in.byte() % 8; n > 0; --n) {
        const uint8_t pick = in.byte();
        if (pick < 224)
            text += pieces[pick % (sizeof pieces / sizeof *pieces)];
        else
            text += char(in.byte());
    }
    return text;
}

Bytes message(vc::fuzz::InputReader& in) {
    const uint8_t kind = in.byte() % 10;
    if (kind == 9) return {};
    Bytes out{kind};
    switch (kind) {
    case 1: {
        static const uint32_t versions[] = {2, 3, 0, 0x7FFFFFFF};
        vc::net::writePacked(out, versions[in.byte() % 4]);
        break;
    }
    case 2:
    case 3:
    case 4:
        vc::net::writeString(out, urlText(in));
        break;
    case 5: {
        // An object name: a small index and a class or object path, bare
        // names and class defaults among them.
        static const char* const paths[] = {"EngineTest.NetCallPawn", "EngineTest.NetLayoutActor",
                                            "EngineTest.MoveTestMover", "Engine.Canvas",
                                            "Gorvane.TMale1", "Engine.LevelInfo", "Sample.LevelInfo0",
                                            "Nowhere.Missing", "Default__NetCallPawn", "NetCallPawn",
                                            "EngineTest.Default__NetCallPawn", "Default__LevelInfo",
                                            "Engine.Default__Pawn", "LevelInfo0"};
        vc::net::writePacked(out, in.byte() % 8);
        out.push_back(in.byte() & 1);
        vc::net::writeString(out, paths[in.byte() % (sizeof paths / sizeof *paths)]);
        break;
    }
    case 6: {
        // An actor message: a small net id, its flags, a head as the flags
        // ask, then records of small wire numbers with value bytes of any kind.
        static const uint8_t flagChoices[] = {0, 1, 3, 2};
        vc::net::writePacked(out, in.byte() % 16);
        const uint8_t flags = in.byte() < 240 ? flagChoices[in.byte() % 4] : in.byte();
        out.push_back(flags);
        if (flags & 1) {
            out.push_back(in.byte() % 3);
            vc::net::writePacked(out, in.byte() % 8);
            if (!(flags & 2))
                for (int i = 0; i < 24; ++i)
                    out.push_back(in.byte());
        }
        for (size_t n = in.byte() % 8; n > 0; --n) {
            vc::net::writePacked(out, in.byte() % 96);
            for (size_t k = in.byte() % 8; k > 0; --k)
                out.push_back(in.byte());
        }
        if (in.byte() & 1) vc::net::writePacked(out, 0);
        break;
    }
    case 7:
    case 8:
        // A close message or a remote call: small ids and function indices.
        vc::net::writePacked(out, in.byte() % 16);
        if (kind == 8) vc::net::writePacked(out, in.byte() % 16);
        for (size_t n = in.byte() % 24; n > 0; --n)
            out.push_back(in.byte());
        break;
    default:
        for (size_t n = in.byte() % 32; n > 0; --n)
            out.push_back(in.byte());
        break;
    }
    // Sometimes cut short, so the readers meet their end.
    if (out.size() > 1 && (in.byte() & 7) == 0) out.pop_back();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vc::fuzz::NetDriverFuzzWorld fuzzWorld;
    vc::fuzz::InputReader in{data, data + size};
    const bool isServer = in.byte() & 1;
    auto driver = fuzzWorld.driver(isServer);
    std::array<std::unique_ptr<vc::net::ReliableChannel>, 3> peers;
    double clock = 0.0;
    while (!in.done()) {
        const uint8_t op = in.byte();
        const uint32_t slot = uint32_t(op >> 3) % 3;
        const uint32_t handle = slot + 1;
        auto& peer = peers[slot];
        switch (op & 7) {
        case 0:
            peer = std::make_unique<vc::net::ReliableChannel>();
            fuzzWorld.transport.events.push_back({vc::net::TransportEvent::Connected, handle, {}});
            break;
        case 1:
            fuzzWorld.transport.events.push_back({vc::net::TransportEvent::Closed, handle, {}});
            break;
        case 2:
        case 3:
        case 4: {
            if (!peer) break;
            const Bytes sent = message(in);
            peer->update(1'000'000, clock, 0.01);
            uint16_t sequence = 0;
            if ((op & 7) == 4)
                peer->sendUnreliable(sent, sequence);
            else
                peer->queueReliable(sent);
            for (Bytes& datagram : peer->takePackets())
                fuzzWorld.transport.events.push_back({vc::net::TransportEvent::Data, handle, std::move(datagram)});
            break;
        }
        case 5:
            if (!isServer) driver->sendLogin(urlText(in));
            break;
        default: {
            const float dt = float(in.byte()) / 16.0f;
            clock += dt;
            driver->tick(dt);
            if (!vc::fuzz::NetDriverFuzzWorld::sound(*driver)) __builtin_trap();
            // No peer may make a class's defaults an actor of the game.
            for (const auto& [id, actor] : driver->actorOfNetId)
                if (actor && actor->objectClass && actor->objectClass->defaultObject.get() == actor)
                    __builtin_trap();
            break;
        }
        }
    }
    // A login's player object goes with its connection.
    static const vc::Name netConnection("NetConnection");
    size_t players = 0;
    for (const vc::UObject* object : vc::objects::allObjects())
        if (object && !object->pendingKill && object->objectClass && object->objectClass->name == netConnection &&
            object->objectClass->defaultObject.get() != object)
            ++players;
    if (players > driver->connections.size()) __builtin_trap();
    fuzzWorld.finish(std::move(driver));
    return 0;
}
