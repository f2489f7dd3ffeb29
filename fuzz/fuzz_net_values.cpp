#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "fuzz/net_driver_fuzz.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Peer bytes into the readers of object names, object references and
// property values, on a server or a client driver: a run of records, each an
// operation byte, a length and that many bytes of message. Values are read
// into blocks of every property type, including a struct holding one of each.
// Nothing may crash or read outside its message, the name table of a
// connection stays within its limit, and a client adds no more names for the
// peers of one host address (chosen by the input) than their budget.
namespace {

struct Targets {
    vc::UClass* layout = nullptr;
    vc::UProperty* values = nullptr;
    std::vector<vc::UProperty*> properties;
};

const Targets& targets() {
    static Targets t = [] {
        Targets made;
        made.layout = vc::objects::findClass("EngineTest.NetLayoutActor");
        if (!made.layout) __builtin_trap();
        made.values = made.layout->findProperty(vc::Name("Values"));
        made.properties = made.layout->properties;
        if (!made.values || made.properties.empty()) __builtin_trap();
        return made;
    }();
    return t;
}

// Reads one element of the property into a fresh block and releases it.
void readInto(vc::net::NetDriver& driver, vc::net::Connection& connection, vc::net::MessageReader& reader,
              vc::UProperty* property) {
    uint8_t* block = vc::allocateValueBlock(property->elementSize() + 16);
    property->initializeValue(block);
    driver.readProperty(reader, connection, property, block);
    property->destroyValue(block);
    vc::freeValueBlock(block);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vc::fuzz::NetDriverFuzzWorld fuzzWorld;
    const Targets& t = targets();
    vc::fuzz::InputReader in{data, data + size};
    const uint8_t setup = in.byte();
    auto driver = fuzzWorld.driver(setup & 1);
    static const char* const hosts[] = {"127.0.0.1", "10.0.0.9", "", "[::1]:7"};
    fuzzWorld.transport.host = hosts[(setup >> 1) % 4];
    auto made = std::make_unique<vc::net::Connection>();
    made->handle = 1;
    vc::net::Connection& connection = *driver->connections.emplace(1, std::move(made)).first->second;
    // Names and net ids the input can refer to: a class, one that did not
    // resolve, and the map's first actors, one of them ignored.
    connection.receivedNames = {t.layout, nullptr, t.values};
    vc::World* world = driver->attachedWorld();
    for (size_t i = 0; i < std::min<size_t>(world->actors.size(), 4); ++i)
        if (vc::UObject* actor = world->actors[i]) driver->actorOfNetId[uint32_t(i + 1)] = actor;
    connection.ignoredNetIds.insert(9);

    while (!in.done()) {
        const uint8_t op = in.byte();
        const size_t length = std::min<size_t>(in.byte(), in.left());
        vc::net::MessageReader reader(in.at, length);
        in.at += length;
        switch (op & 3) {
        case 0:
            driver->receiveObjectName(connection, reader);
            break;
        case 1:
            driver->readObjectRef(reader, connection);
            break;
        case 2:
            readInto(*driver, connection, reader, t.values);
            break;
        default:
            readInto(*driver, connection, reader, t.properties[size_t(op >> 2) % t.properties.size()]);
            break;
        }
        if (connection.receivedNames.size() > 65536) __builtin_trap();
        for (const char* host : hosts)
            if (vc::net::NetDriver::namesAddedFor(host) > vc::net::NetDriver::kMaxAddedNames) __builtin_trap();
    }
    driver->connections.clear();
    fuzzWorld.finish(std::move(driver));
    return 0;
}
