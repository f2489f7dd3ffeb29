#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "fuzz/net_driver_fuzz.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

// Well-formed values: the input fills a struct holding a value of every type,
// one side writes it and the other reads it back, then every member must be
// what the encoding promises (integers, bytes, text and names exactly, floats
// exactly or 0.0 on a server for NaN and infinity, vector components as whole
// clamped units, rotator components as their high bytes, references as the
// objects announced); then one announced name (a class, its defaults or a
// map actor, with or without its package), which must never resolve to a
// class's defaults, and to nothing at all when bare.
namespace {

struct Layout {
    vc::UProperty* values = nullptr;
    vc::UStruct* type = nullptr;
    vc::UObject* objects[3] = {};
    vc::UObject* classes[2] = {};
    size_t at(const char* name) const { return size_t(type->propertyOffset(name)); }
};

const Layout& layout() {
    static Layout l = [] {
        Layout made;
        vc::UClass* cls = vc::objects::findClass("EngineTest.NetLayoutActor");
        if (!cls) __builtin_trap();
        made.values = cls->findProperty(vc::Name("Values"));
        if (!made.values || !made.values->structType) __builtin_trap();
        made.type = made.values->structType;
        // Classes derived from the member's metaclass Pawn.
        made.classes[0] = vc::objects::findClass("Engine.Pawn");
        made.classes[1] = vc::objects::findClass("EngineTest.MapTestPlayer");
        return made;
    }();
    return l;
}

template <typename T> T get(const uint8_t* block, size_t at) {
    T value;
    std::memcpy(&value, block + at, sizeof value);
    return value;
}
template <typename T> void put(uint8_t* block, size_t at, T value) {
    std::memcpy(block + at, &value, sizeof value);
}
uint32_t word(vc::fuzz::InputReader& in) {
    return uint32_t(in.word()) | uint32_t(in.word()) << 16;
}
float component(float x) {
    if (x > 1048576.0f) return 1048576.0f;
    if (!(x > -1048576.0f)) return x < 0.0f ? -1048576.0f : 0.0f;
    return float(std::lround(x));
}

struct Block {
    explicit Block(vc::UProperty* p) : property(p), bytes(vc::allocateValueBlock(p->elementSize())) {
        property->initializeValue(bytes);
    }
    ~Block() {
        property->destroyValue(bytes);
        vc::freeValueBlock(bytes);
    }
    vc::UProperty* property;
    uint8_t* bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vc::fuzz::NetDriverFuzzWorld fuzzWorld;
    static Layout l = layout();
    if (!l.objects[1]) {
        // Map actors, which go by name: none, and the first two the map has.
        auto probe = fuzzWorld.driver(true);
        size_t found = 1;
        for (vc::UObject* actor : probe->attachedWorld()->actors) {
            if (found == 3) break;
            if (actor && (vc::readBoolField(actor, vc::offsets::Actor::bStatic) ||
                          vc::readBoolField(actor, vc::offsets::Actor::bNoDelete)))
                l.objects[found++] = actor;
        }
        fuzzWorld.finish(std::move(probe));
        if (found < 3) __builtin_trap();
    }
    vc::fuzz::InputReader in{data, data + size};
    const bool readerIsServer = in.byte() & 1;
    auto writer = std::make_unique<vc::net::NetDriver>(nullptr, !readerIsServer);
    vc::net::Connection sent;

    Block in0(l.values);
    uint8_t* v = in0.bytes;
    put(v, l.at("B"), in.byte());
    put(v, l.at("I"), int32_t(word(in)));
    put(v, l.at("Z"), word(in));
    put(v, l.at("F"), word(in));
    put(v, l.at("O"), l.objects[in.byte() % 3]);
    put(v, l.at("C"), l.classes[in.byte() % 2]);
    static const vc::Name names[] = {vc::Name(), vc::Name("Touch"), vc::Name("Actor")};
    put(v, l.at("N"), names[in.byte() % 3].index());
    const size_t textLength = in.byte();
    std::string text;
    for (size_t i = 0; i < textLength && !in.done(); ++i)
        text.push_back(char(in.byte()));
    *reinterpret_cast<std::string*>(v + l.at("S")) = text;
    for (const char* member : {"V", "R", "P"})
        for (size_t i = 0; i < (member[0] == 'P' ? 4u : 3u); ++i)
            put(v, l.at(member) + 4 * i, word(in));
    put(v, l.at("Pair"), int32_t(word(in)));
    put(v, l.at("Pair") + 4, int32_t(word(in)));

    vc::net::Bytes message;
    if (!writer->writeProperty(message, sent, l.values, v)) __builtin_trap();

    auto reader = fuzzWorld.driver(readerIsServer);
    vc::net::Connection received;
    for (const auto& [object, index] : sent.sentNames) {
        if (received.receivedNames.size() < index) received.receivedNames.resize(index);
        received.receivedNames[index - 1] = object;
    }
    Block out0(l.values);
    const uint8_t* w = out0.bytes;
    vc::net::MessageReader parse(message);
    reader->readProperty(parse, received, l.values, out0.bytes);
    if (parse.failed || !parse.atEnd()) __builtin_trap();

    auto same = [&](const char* member, size_t bytes) {
        return std::memcmp(v + l.at(member), w + l.at(member), bytes) == 0;
    };
    if (!same("B", 1) || !same("I", 4) || !same("O", 8) || !same("C", 8) || !same("N", 4) || !same("Pair", 8))
        __builtin_trap();
    if ((get<uint32_t>(w, l.at("Z")) != 0) != (get<uint32_t>(v, l.at("Z")) != 0) ||
        get<uint32_t>(w, l.at("Z")) > 1)
        __builtin_trap();
    const float f = get<float>(v, l.at("F")), g = get<float>(w, l.at("F"));
    if (readerIsServer && !std::isfinite(f) ? g != 0.0f : !same("F", 4)) __builtin_trap();
    if (*reinterpret_cast<const std::string*>(w + l.at("S")) != text) __builtin_trap();
    for (const char* member : {"V", "P"})
        for (size_t i = 0; i < (member[0] == 'P' ? 4u : 3u); ++i)
            if (get<float>(w, l.at(member) + 4 * i) != component(get<float>(v, l.at(member) + 4 * i)))
                __builtin_trap();
    for (size_t i = 0; i < 3; ++i)
        if (get<int32_t>(w, l.at("R") + 4 * i) != (get<int32_t>(v, l.at("R") + 4 * i) & 0xFF00))
            __builtin_trap();

    // A name the peer announces: never a class's defaults, and a bare name
    // resolves to nothing.
    static const char* const paths[] = {"Engine.Pawn", "Pawn", "Default__Pawn", "Engine.Default__Pawn",
                                        "EngineTest.Default__NetLayoutActor", "Default__NetLayoutActor",
                                        "EngineTest.NetLayoutActor", "NetLayoutActor",
                                        // An actor of the open map, by its bare name.
                                        "LevelInfo0"};
    const std::string path = paths[in.byte() % (sizeof paths / sizeof *paths)];
    vc::net::Bytes name;
    vc::net::writePacked(name, 1);
    name.push_back(in.byte() & 1);
    vc::net::writeString(name, path);
    vc::net::MessageReader nameReader(name);
    // A connection the driver knows, as the handler finds it again by its handle.
    constexpr uint32_t kNamer = 7;
    auto& namer = reader->connections[kNamer];
    namer = std::make_unique<vc::net::Connection>();
    namer->handle = kNamer;
    reader->receiveObjectName(*namer, nameReader);
    if (namer->receivedNames.size() != 1) __builtin_trap();
    vc::UObject* named = namer->receivedNames[0];
    if (named && named->objectClass && named->objectClass->defaultObject.get() == named) __builtin_trap();
    if (named && path.find('.') == std::string::npos) __builtin_trap();
    reader->connections.erase(kNamer);

    fuzzWorld.finish(std::move(reader));
    return 0;
}
