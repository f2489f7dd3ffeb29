/*
 * Pins down the bytes a net driver writes for property values and object references, what it makes
 * of such bytes when reading, and which object names it accepts from the other side. Most tests
 * put a value in a Slot, pass it through the current driver and connection 1, and compare the
 * result with literal bytes. References rest on state held by the driver and the connection, such
 * as received names, net ids and open channels, which the tests often fill by hand. The name
 * table, the open linkers and the per-host name counters outlive a driver, so tests check them
 * beforehand, use distinctive names or restore what they changed.
 */
#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/net/net_driver.h"
#include "engine/net/transport.h"
#include "tests/net/replication_fixture.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vc::net {
namespace {

// Builds an object name message by hand: the kind byte, the packed index, one byte that is 1 for a
// class, then the path as a string. It serves both as the expected output of a driver and as input
// to one. Indexes count from 1, so index 1 lands in receivedNames[0].
Bytes nameMessage(uint32_t index, bool isClass, const std::string& path) {
    Bytes message{uint8_t(MessageKind::ObjectName)};
    writePacked(message, index);
    message.push_back(isClass ? 1 : 0);
    writeString(message, path);
    return message;
}

// A value block for one element of the property, released at the end.
class Slot {
public:
    // The block is raw memory until initializeValue has run. text() depends on that step, since it
    // treats the first bytes as a live std::string. The property is kept as a plain pointer and
    // used again in the destructor, so it must outlive the slot.
    explicit Slot(UProperty* p) : property(p), bytes(allocateValueBlock(p->elementSize() + 16)) {
        property->initializeValue(bytes);
    }
    // The value is destroyed before its memory is freed, so that whatever the value owns, such as
    // a string's buffer, is released too.
    ~Slot() {
        property->destroyValue(bytes);
        freeValueBlock(bytes);
    }
    // A copy would share the block, and both destructors would destroy and free it.
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    // Copies sizeof(T) bytes from any offset without alignment demands. Nothing checks the offset
    // or that T matches the property.
    template <typename T> T get(size_t at = 0) const {
        T value;
        std::memcpy(&value, bytes + at, sizeof value);
        return value;
    }
    // The width written is that of T, so callers cast their literals: set(uint8_t(7)) touches one
    // byte where a plain 7 would overwrite four.
    template <typename T> void set(T value, size_t at = 0) { std::memcpy(bytes + at, &value, sizeof value); }
    // Valid only when a std::string lives at offset 0, as in a string property or a struct whose
    // first member is one.
    std::string& text() { return *reinterpret_cast<std::string*>(bytes); }

    UProperty* property;
    uint8_t* bytes;
};

// Helpers for a round trip of one value through the current driver. They use connection 1, so a
// test calls driverOn before any of them.
class WireValues : public test::ReplicationTest {
protected:
    // `expected` is the result wanted from writeProperty. False stands for a value holding a
    // reference that cannot be named yet; the bytes are returned in that case as well.
    Bytes written(UProperty* p, const Slot& slot, bool expected = true) {
        Bytes message;
        EXPECT_EQ(driver->writeProperty(message, connection(1), p, slot.bytes), expected);
        return message;
    }
    // Reads the message into the slot; the whole message must be used.
    void read(const Bytes& message, Slot& slot) {
        // The check for the end catches a decoder that takes too few bytes, which would shift
        // every value after it in a real message.
        MessageReader reader(message);
        driver->readProperty(reader, connection(1), slot.property, slot.bytes);
        EXPECT_FALSE(reader.failed);
        EXPECT_TRUE(reader.atEnd());
    }
    // Leaves the reader's state unchecked, because the cases fed through here include malformed
    // and empty input.
    UObject* readRef(const Bytes& bytes) {
        MessageReader reader(bytes);
        return driver->readObjectRef(reader, connection(1));
    }
};

// A reference is a tag byte, 0 for none, 1 for a name index or 2 for a net id, followed by the
// packed number for the last two. The first use of a name also queues a message that tells the
// other side what the index means.
TEST_F(WireValues, ReferencesByNameAndByNetId) {
    NetDriver& d = driverOn(true, 1);
    Connection& c = connection(1);
    UClass* actorClass = cls("Engine.Actor");
    UClass* pawnClass = cls("Engine.Pawn");
    Bytes ref;
    EXPECT_TRUE(d.writeObjectRef(ref, c, actorClass));
    EXPECT_EQ(ref, (Bytes{1, 1}));
    EXPECT_EQ(queued(c), (std::vector<Bytes>{nameMessage(1, true, "Engine.Actor")}));
    ref.clear();
    // The second write gives the same two bytes but queues nothing: the connection remembers that
    // index 1 is taken by this class.
    EXPECT_TRUE(d.writeObjectRef(ref, c, actorClass));
    EXPECT_EQ(ref, (Bytes{1, 1}));
    EXPECT_TRUE(queued(c).empty());
    UObject* role = actorClass->findProperty(Name("Role"));
    ref.clear();
    EXPECT_TRUE(d.writeObjectRef(ref, c, pawnClass));
    EXPECT_TRUE(d.writeObjectRef(ref, c, role));
    // Two references stand one after the other in the same buffer: tag 1 with index 2 for the
    // class, tag 1 with index 3 for the property.
    EXPECT_EQ(ref, (Bytes{1, 2, 1, 3}));
    EXPECT_EQ(queued(c), (std::vector<Bytes>{nameMessage(2, true, "Engine.Pawn"),
                                              nameMessage(3, false, "Engine.Actor.Role")}));

    UObject* dead = spawn("EngineTest.NetLayoutActor");
    ASSERT_TRUE(world->destroyActor(dead));
    UObject* runTime = spawn("EngineTest.NetLayoutActor");
    UObject* fixed = spawn("EngineTest.NetLayoutActor");
    // With bStatic set the driver treats the actor as part of the map, which both sides can find
    // by path, even though it was spawned here at run time.
    writeBoolField(fixed, offsets::Actor::bStatic, true);
    struct Case {
        const char* what;
        UObject* object;
        Bytes bytes;
        // The result tells a final answer from a postponed one. Null, a destroyed actor and a
        // top-level package are written as none with true; a live actor that has no id yet gives
        // the same byte 0 but false.
        bool result;
    } cases[] = {
        {"none", nullptr, {0}, true},
        {"pending kill", dead, {0}, true},
        {"top-level package", objects::findOrCreatePackage(Name("Engine")), {0}, true},
        {"run-time actor without id", runTime, {0}, false},
    };
    for (const Case& k : cases) {
        Bytes out;
        EXPECT_EQ(d.writeObjectRef(out, c, k.object), k.result) << k.what;
        EXPECT_EQ(out, k.bytes) << k.what;
        // canReference must agree with the result of the write, so a caller can ask first without
        // producing any bytes.
        EXPECT_EQ(d.canReference(c, k.object), k.result) << k.what;
    }
    // With an id but no channel on this connection, a server cannot name it.
    d.netIdOfActor[runTime] = 300;
    // Both maps are filled, and later emptied, by hand. The entries have to go before
    // openActorChannel so that the actor gets its id from the driver and not the made-up 300.
    d.actorOfNetId[300] = runTime;
    ref.clear();
    EXPECT_FALSE(d.writeObjectRef(ref, c, runTime));
    EXPECT_EQ(ref, (Bytes{0}));
    d.netIdOfActor.erase(runTime);
    d.actorOfNetId.erase(300);
    const uint32_t id = d.openActorChannel(c, runTime).netId;
    ref.clear();
    EXPECT_TRUE(d.writeObjectRef(ref, c, runTime));
    // The cast to one byte holds only while the id is below 128, where the packed form is a single
    // byte.
    EXPECT_EQ(ref, (Bytes{2, uint8_t(id)}));
    EXPECT_TRUE(d.canReference(c, runTime));
    // A map actor goes by name.
    ref.clear();
    EXPECT_TRUE(d.writeObjectRef(ref, c, fixed));
    EXPECT_EQ(ref, (Bytes{1, 4}));
    EXPECT_TRUE(d.canReference(c, fixed));
    // Index 4 follows the three names sent earlier. Exactly one message is queued, so the
    // canReference call after the write did not announce the name again.
    EXPECT_EQ(queued(c), (std::vector<Bytes>{nameMessage(4, false, fixed->pathName())}));

    // A client names an actor by its id without a channel.
    NetDriver& client = driverOn(false, 1);
    UObject* actor = spawn("EngineTest.NetLayoutActor");
    // The client has no channel for this actor; the two map entries alone are enough for it to
    // write tag 2 and id 5.
    client.netIdOfActor[actor] = 5;
    client.actorOfNetId[5] = actor;
    ref.clear();
    EXPECT_TRUE(client.writeObjectRef(ref, connection(1), actor));
    EXPECT_EQ(ref, (Bytes{2, 5}));
}

// Reading separates two kinds of null. A reference that may become known later, or whose index is
// bad, raises unresolvedReference; one that is settled as nothing, such as a name that failed to
// resolve or an ignored id, does not.
TEST_F(WireValues, ReadingReferences) {
    NetDriver& d = driverOn(false, 1);
    Connection& c = connection(1);
    UObject* actor = spawn("EngineTest.NetLayoutActor");
    UObject* dead = spawn("EngineTest.NetLayoutActor");
    ASSERT_TRUE(world->destroyActor(dead));
    d.actorOfNetId[4] = actor;
    d.actorOfNetId[6] = dead;
    // Index 2 is a name that arrived but matched no object. Its null entry keeps the place, so {1,
    // 2} reads as a settled null while {1, 3} lies past the end and is unresolved.
    c.receivedNames = {cls("Engine.Actor"), nullptr};
    c.ignoredNetIds.insert(9);
    struct Case {
        const char* what;
        Bytes bytes;
        UObject* expected;
        bool unresolved;
    } cases[] = {
        {"index 1", {1, 1}, cls("Engine.Actor"), false},
        {"name that did not resolve", {1, 2}, nullptr, false},
        {"index 0", {1, 0}, nullptr, true},
        {"index past the names", {1, 3}, nullptr, true},
        {"malformed index", {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr, true},
        {"net id", {2, 4}, actor, false},
        {"unknown net id", {2, 8}, nullptr, true},
        {"ignored net id", {2, 9}, nullptr, false},
        {"pending kill", {2, 6}, nullptr, false},
        {"none", {0}, nullptr, false},
        {"other tag", {3, 1}, nullptr, false},
        {"empty", {}, nullptr, false},
    };
    for (const Case& k : cases) {
        // Cleared for each case, so that a flag raised by an earlier one cannot count for this
        // one.
        d.unresolvedReference = false;
        EXPECT_EQ(readRef(k.bytes), k.expected) << k.what;
        EXPECT_EQ(d.unresolvedReference, k.unresolved) << k.what;
    }
}

// Fixes the exact bytes of every encoding, since both ends must agree on them. Comparing literals
// catches a change that a round trip would hide when writer and reader change together.
TEST_F(WireValues, EncodingsByType) {
    driverOn(true, 1);
    UClass* actor = cls("Engine.Actor");
    UProperty* vectorType = actor->findProperty(Name("Location"));
    UProperty* rotatorType = actor->findProperty(Name("Rotation"));
    UProperty* planeType = actor->findProperty(Name("SimAnim"));
    UProperty byteP(PropertyType::ByteProperty), intP(PropertyType::IntProperty), boolP(PropertyType::BoolProperty),
        floatP(PropertyType::FloatProperty), nameP(PropertyType::NameProperty), strP(PropertyType::StrProperty),
        stringP(PropertyType::StringProperty);

    Slot b(&byteP);
    b.set(uint8_t(0xAB));
    EXPECT_EQ(written(&byteP, b), (Bytes{0xAB}));
    Slot i(&intP);
    // Signed numbers are folded so that small ones of either sign stay short: n becomes 2n, and a
    // negative n becomes -2n - 1. So -3 gives 5.
    i.set(int32_t(-3));
    EXPECT_EQ(written(&intP, i), (Bytes{0x05}));
    // 300 folds to 600, which is 4 * 128 + 88. Seven bits go out at a time, lowest first, with the
    // top bit set while more follow: 88 + 128 = 0xD8, then 0x04.
    i.set(int32_t(300));
    EXPECT_EQ(written(&intP, i), (Bytes{0xD8, 0x04}));
    Slot z(&boolP);
    // The low byte of 0x100 is zero, so a writer that looked at one byte of the 32-bit value would
    // send false.
    z.set(uint32_t(0x100));
    EXPECT_EQ(written(&boolP, z), (Bytes{1}));
    z.set(uint32_t(0));
    EXPECT_EQ(written(&boolP, z), (Bytes{0}));
    Slot f(&floatP);
    f.set(1.0f);
    EXPECT_EQ(written(&floatP, f), (Bytes{0x00, 0x00, 0x80, 0x3F}));
    Slot n(&nameP);
    // The slot holds the name's index, but the text is sent: a length of 5 and the letters.
    n.set(Name("Touch").index());
    EXPECT_EQ(written(&nameP, n), (Bytes{5, 'T', 'o', 'u', 'c', 'h'}));
    for (UProperty* p : {&strP, &stringP}) {
        Slot s(p);
        s.text() = "ab";
        EXPECT_EQ(written(p, s), (Bytes{2, 'a', 'b'}));
    }

    // A vector goes as three whole numbers. 1.5 rounds to 2 and folds to 4, -2.5 rounds to -3 and
    // folds to 5, and 0.49 rounds to 0.
    struct VectorCase {
        float x, y, z;
        Bytes bytes;
    } vectors[] = {
        {1.5f, -2.5f, 0.49f, {0x04, 0x05, 0x00}},
        {0.5f, -0.5f, 0.0f, {0x02, 0x01, 0x00}},
        {2000000.0f, -3.0e9f, std::numeric_limits<float>::quiet_NaN(), {}},
    };
    // The bytes of the third case are built here because the numbers are long. Components beyond
    // 1048576 in either direction stop at that limit, and a NaN is sent as 0.
    Bytes clamped;
    writePackedInt(clamped, 1048576);
    writePackedInt(clamped, -1048576);
    writePackedInt(clamped, 0);
    vectors[2].bytes = clamped;
    for (const VectorCase& v : vectors) {
        Slot s(vectorType);
        s.set(v.x, 0), s.set(v.y, 4), s.set(v.z, 8);
        EXPECT_EQ(written(vectorType, s), v.bytes) << v.x;
    }
    // Whole units as lround gives them, halves away from zero, up to the
    // limit: halves, the floats next to them, and others at random.
    std::mt19937 random(3);
    // The edge values are a negative zero, a number far below a half, halves that round exactly
    // onto the limit, the limit itself, and a half beyond it.
    std::vector<float> components{-0.0f, 1e-30f, 1048575.5f, -1048575.5f, 1048576.0f, 4194303.5f};
    for (int i = 0; i < 3000; ++i) {
        // The conversion to a signed type comes before the subtraction, which would wrap around in
        // the generator's unsigned type. Every half in this range, about 1.1 million either way,
        // is exact in a float.
        const float half = float(int32_t(random() % 2200000) - 1100000) + 0.5f;
        // The neighbours of a half are where shortcuts go wrong. The float just below 0.5 must
        // give 0, yet adding 0.5f to it rounds up to 1.0 and would give 1.
        components.insert(components.end(), {half, std::nextafter(half, 0.0f), std::nextafter(half, 2e6f),
                                             std::uniform_real_distribution<float>(-1.1e6f, 1.1e6f)(random)});
    }
    for (float x : components) {
        Slot s(vectorType);
        s.set(x, 0), s.set(0.0f, 4), s.set(0.0f, 8);
        Bytes expected;
        // Rounding comes before clamping, so 1048575.5 becomes 1048576 and stays there. The values
        // tried all fit a long, which lround requires.
        writePackedInt(expected, int32_t(std::clamp<long>(std::lround(x), -1048576, 1048576)));
        writePackedInt(expected, 0);
        writePackedInt(expected, 0);
        // An assertion, so that a broken encoder stops at the first value instead of reporting
        // thousands.
        ASSERT_EQ(written(vectorType, s), expected) << x;
    }
    Slot r(rotatorType);
    // A rotator is a mask byte and then bits 8 to 15 of each component where these are not zero.
    // 0x1234 leaves 0x12; 0x10000 has nothing in those bits, so it is left out like the plain zero
    // and the mask is 0x01.
    r.set(int32_t(0x1234), 0), r.set(int32_t(0), 4), r.set(int32_t(0x10000), 8);
    EXPECT_EQ(written(rotatorType, r), (Bytes{0x01, 0x12}));
    // All three components are present here, so the mask is 0x07. Of -1 the byte 0xFF remains.
    r.set(int32_t(-1), 0), r.set(int32_t(0x0100), 4), r.set(int32_t(0xAB00), 8);
    EXPECT_EQ(written(rotatorType, r), (Bytes{0x07, 0xFF, 0x01, 0xAB}));
    Slot p(planeType);
    p.set(1.0f, 0), p.set(2.0f, 4), p.set(3.0f, 8), p.set(-4.0f, 12);
    EXPECT_EQ(written(planeType, p), (Bytes{0x02, 0x04, 0x06, 0x07}));

    // These types are not carried: writing reports success with no bytes, and reading takes none,
    // so the members around them stay in step.
    for (PropertyType type : {PropertyType::ArrayProperty, PropertyType::MapProperty,
                              PropertyType::FixedArrayProperty, PropertyType::PointerProperty}) {
        UProperty other(type);
        uint8_t block[32] = {};
        Bytes message;
        EXPECT_TRUE(driver->writeProperty(message, connection(1), &other, block));
        EXPECT_TRUE(message.empty());
        MessageReader reader(Bytes{1, 2, 3});
        driver->readProperty(reader, connection(1), &other, block);
        EXPECT_EQ(reader.remaining(), 3u);
    }
}

// The reading half, with slots filled beforehand where a decoder could leave part of the old value
// behind.
TEST_F(WireValues, ValuesReadBack) {
    driverOn(false, 1);
    UClass* actor = cls("Engine.Actor");
    UProperty* vectorType = actor->findProperty(Name("Location"));
    UProperty* rotatorType = actor->findProperty(Name("Rotation"));
    UProperty* planeType = actor->findProperty(Name("SimAnim"));
    UProperty boolP(PropertyType::BoolProperty), intP(PropertyType::IntProperty), strP(PropertyType::StrProperty);

    Slot z(&boolP);
    // All 32 bits are set first. Reading 5 must give exactly 1, so the whole word is replaced and
    // any value but zero becomes 1.
    z.set(uint32_t(0xFFFFFFFF));
    read({5}, z);
    EXPECT_EQ(z.get<uint32_t>(), 1u);
    read({0}, z);
    EXPECT_EQ(z.get<uint32_t>(), 0u);
    Slot i(&intP);
    read({0xD8, 0x04}, i);
    EXPECT_EQ(i.get<int32_t>(), 300);
    Slot s(&strP);
    read({3, 'a', 'b', 'c'}, s);
    EXPECT_EQ(s.text(), "abc");
    Slot v(vectorType);
    read({0x04, 0x05, 0x00}, v);
    // The fractions are gone after a trip: the bytes are those of 1.5, -2.5 and 0.49, and they
    // read back as 2, -3 and 0.
    EXPECT_EQ(v.get<float>(0), 2.0f);
    EXPECT_EQ(v.get<float>(4), -3.0f);
    EXPECT_EQ(v.get<float>(8), 0.0f);
    Slot r(rotatorType);
    // A component missing from the mask must be set to zero, not left at its old 77.
    r.set(int32_t(77), 4);
    read({0x01, 0x12}, r);
    // The low byte is not sent, so 0x1234 written as 0x12 returns as 0x1200.
    EXPECT_EQ(r.get<int32_t>(0), 0x1200);
    EXPECT_EQ(r.get<int32_t>(4), 0);
    EXPECT_EQ(r.get<int32_t>(8), 0);
    Slot p(planeType);
    read({0x02, 0x04, 0x06, 0x07}, p);
    EXPECT_EQ(p.get<float>(12), -4.0f);
}

// A server takes less from its clients than a client takes from its server: floats that are not
// finite become 0, and a name not yet in the table reads as None without being added.
TEST_F(WireValues, FloatsAndNamesDependOnTheSide) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    UProperty floatP(PropertyType::FloatProperty), nameP(PropertyType::NameProperty);
    const std::string unknown = "NameNobodyInternedBefore";
    // If the name were already in the table, the server part below could not show that nothing is
    // added.
    ASSERT_TRUE(findName(unknown).isNone());
    Bytes nameBytes;
    writeString(nameBytes, unknown);
    // The server has to come first. The client part adds the name to the table, which outlives the
    // driver, and after that the server would find it.
    for (bool server : {true, false}) {
        driverOn(server, 1);
        for (float value : {nan, inf, -inf, 2.5f}) {
            Bytes message;
            writeFloat(message, value);
            Slot f(&floatP);
            read(message, f);
            const float got = f.get<float>();
            if (value == 2.5f) EXPECT_EQ(got, 2.5f);
            else if (server) EXPECT_EQ(got, 0.0f) << value;
            else EXPECT_EQ(std::memcmp(&got, &value, 4), 0) << value;
        }
        Slot n(&nameP);
        // Starts from a real name, so that None afterwards has to have been written by the read.
        n.set(Name("Touch").index());
        read(nameBytes, n);
        if (server) {
            EXPECT_EQ(n.get<uint32_t>(), 0u);
            EXPECT_TRUE(findName(unknown).isNone());
        } else {
            EXPECT_EQ(Name::fromIndex(n.get<uint32_t>()).toString(), unknown);
        }
        Bytes known;
        writeString(known, "Touch");
        read(known, n);
        EXPECT_EQ(n.get<uint32_t>(), Name("Touch").index());
    }
}

// The bytes name objects that exist, but the property's own type decides whether they are
// accepted. An object property checks the object's class; a class property wants a class that is
// its metaClass or derives from it.
TEST_F(WireValues, ObjectsAndClassesOfTheWrongKindReadAsNone) {
    NetDriver& d = driverOn(false, 1);
    UObject* actor = spawn("EngineTest.NetLayoutActor");
    d.actorOfNetId[1] = actor;
    connection(1).receivedNames = {cls("Engine.Actor"), cls("Engine.Pawn"), cls("EngineTest.MapTestPlayer"),
                                   cls("Engine.Actor")->findProperty(Name("Role"))};
    UProperty pawnObject(PropertyType::ObjectProperty), actorObject(PropertyType::ObjectProperty),
        pawnClass(PropertyType::ClassProperty);
    pawnObject.propertyClass = cls("Engine.Pawn");
    actorObject.propertyClass = cls("Engine.Actor");
    pawnClass.propertyClass = objects::classClass();
    pawnClass.metaClass = cls("Engine.Pawn");
    struct Case {
        UProperty* property;
        Bytes bytes;
        UObject* expected;
    } cases[] = {
        {&actorObject, {2, 1}, actor},       {&pawnObject, {2, 1}, nullptr},
        {&pawnClass, {1, 1}, nullptr},       {&pawnClass, {1, 2}, cls("Engine.Pawn")},
        {&pawnClass, {1, 3}, cls("EngineTest.MapTestPlayer")}, {&pawnClass, {1, 4}, nullptr},
    };
    for (const Case& k : cases) {
        Slot slot(k.property);
        // The slot starts with a live pointer, so a refused reference must be overwritten with
        // null rather than just skipped.
        slot.set(static_cast<UObject*>(actor));
        read(k.bytes, slot);
        EXPECT_EQ(slot.get<UObject*>(), k.expected) << int(k.bytes[0]) << " " << int(k.bytes[1]);
    }
}

TEST_F(WireValues, OtherStructsGoMemberByMemberParentFirst) {
    NetDriver& d = driverOn(true, 1);
    UProperty* values = property("EngineTest.NetLayoutActor", "Values");
    UStruct* type = values->structType;
    // Offsets are looked up by member name, so the test does not depend on how the struct is laid
    // out, apart from the 4 bytes into Pair.
    auto at = [&](const char* name) { return size_t(type->propertyOffset(name)); };
    UObject* unnamed = spawn("EngineTest.NetLayoutActor");
    Slot in(values);
    in.set(uint8_t(7), at("B"));
    in.set(int32_t(-1), at("I"));
    in.set(uint32_t(1), at("Z"));
    in.set(unnamed, at("O"));
    *reinterpret_cast<std::string*>(in.bytes + at("S")) = "x";
    in.set(int32_t(9), at("Pair") + 4);
    // The actor cannot be named yet: false, but every member is written.
    const Bytes message = written(values, in, false);
    ASSERT_GE(message.size(), 3u);
    EXPECT_EQ(message[0], 7);
    EXPECT_EQ(message[1], 1);
    EXPECT_EQ(message[2], 1);
    EXPECT_EQ(message.back(), 18);

    // Once the actor has a channel it can be named, and the same value now writes with a true
    // result.
    connection(1).actorChannels.clear();
    d.openActorChannel(connection(1), unnamed);
    Bytes named;
    EXPECT_TRUE(d.writeProperty(named, connection(1), values, in.bytes));

    Slot out(values);
    read(message, out);
    EXPECT_EQ(out.get<uint8_t>(at("B")), 7);
    EXPECT_EQ(out.get<int32_t>(at("I")), -1);
    EXPECT_EQ(out.get<uint32_t>(at("Z")), 1u);
    // The actor went out as none, so it comes back as null while the members after it still read
    // correctly.
    EXPECT_EQ(out.get<UObject*>(at("O")), nullptr);
    EXPECT_EQ(*reinterpret_cast<std::string*>(out.bytes + at("S")), "x");
    EXPECT_EQ(out.get<int32_t>(at("Pair") + 4), 9);
}

// A package's struct that only borrows the name of a value struct has not the
// layout its encoding writes into: it goes member by member.
TEST_F(WireValues, StructsThatOnlyBorrowAValueNameGoMemberByMember) {
    driverOn(true, 1);
    test::TypeBuilder types;
    UStruct* shortVector = types.structure("Vector").prop(PropertyType::ByteProperty, "X").link();
    UStruct* textRotator = types.structure("Rotator")
                               .prop(PropertyType::StrProperty, "S")
                               .prop(PropertyType::IntProperty, "I")
                               .link();
    UProperty vectorP(PropertyType::StructProperty), rotatorP(PropertyType::StructProperty);
    vectorP.structType = shortVector;
    rotatorP.structType = textRotator;
    Slot v(&vectorP);
    v.set(uint8_t(0x42));
    // One raw byte, as for any byte member. The built-in vector encoding would have read three
    // floats out of a struct that holds a single byte.
    EXPECT_EQ(written(&vectorP, v), (Bytes{0x42}));
    Slot r(&rotatorP);
    r.text() = "ab";
    r.set(int32_t(3), size_t(textRotator->propertyOffset("I")));
    const Bytes message = written(&rotatorP, r);
    // The string comes first with its length, then 3 folded to 6. The rotator encoding would have
    // treated the string's own memory as three integers.
    EXPECT_EQ(message, (Bytes{2, 'a', 'b', 6}));
    Slot back(&rotatorP);
    read(message, back);
    EXPECT_EQ(back.text(), "ab");
    EXPECT_EQ(back.get<int32_t>(size_t(textRotator->propertyOffset("I"))), 3);
}

// A read that runs out of bytes must both flag the reader and leave a zero value, on either side
// of the connection, so that no half-read number or stale pointer gets into an object.
TEST_F(WireValues, TruncatedMessagesFailWithZeroValues) {
    for (bool server : {true, false}) {
        NetDriver& d = driverOn(server, 1);
        UObject* actor = spawn("EngineTest.NetLayoutActor");
        // The channel and the received name let the complete references {2, 1} and {1, 1} lead
        // somewhere, so a failure comes from the cut.
        d.openActorChannel(connection(1), actor);
        connection(1).receivedNames = {cls("Engine.Actor")};
        UClass* actorClass = cls("Engine.Actor");
        UProperty byteP(PropertyType::ByteProperty), intP(PropertyType::IntProperty),
            boolP(PropertyType::BoolProperty), floatP(PropertyType::FloatProperty),
            nameP(PropertyType::NameProperty), strP(PropertyType::StrProperty), objectP(PropertyType::ObjectProperty);
        objectP.propertyClass = actorClass;
        struct Case {
            UProperty* property;
            Bytes full;
        } scalars[] = {
            {&byteP, {1}},          {&intP, {0xD8, 0x04}},       {&boolP, {1}},     {&floatP, {0, 0, 0x80, 0x3F}},
            {&nameP, {3, 'A', 'c', 't'}}, {&strP, {2, 'h', 'i'}}, {&objectP, {2, 1}}, {&objectP, {1, 1}},
        };
        for (const Case& k : scalars) {
            // Every length short of the full encoding, beginning with no bytes at all.
            for (size_t length = 0; length < k.full.size(); ++length) {
                const Bytes prefix(k.full.begin(), k.full.begin() + std::ptrdiff_t(length));
                Slot slot(k.property);
                const size_t size = size_t(k.property->elementSize());
                // The string is assigned, not filled with bytes, since overwriting a live
                // std::string would destroy its internal pointer. The other slots get 0x5A, which
                // cannot be mistaken for the expected zeros.
                if (k.property == &strP) slot.text() = "old";
                else std::memset(slot.bytes, 0x5A, size);
                MessageReader reader(prefix);
                d.readProperty(reader, connection(1), k.property, slot.bytes);
                EXPECT_TRUE(reader.failed) << length;
                if (k.property == &strP) EXPECT_EQ(slot.text(), "") << length;
                else EXPECT_EQ(std::vector<uint8_t>(slot.bytes, slot.bytes + size), std::vector<uint8_t>(size, 0))
                    << int(k.property->propertyType) << " " << length;
            }
        }
        // Every prefix of every struct encoding fails inside the message.
        UProperty* structs[] = {actorClass->findProperty(Name("Location")),
                                actorClass->findProperty(Name("Rotation")),
                                actorClass->findProperty(Name("SimAnim")),
                                property("EngineTest.NetLayoutActor", "Values")};
        for (UProperty* p : structs) {
            Slot in(p);
            // Nonzero bytes matter for the rotator: zero components are left out, so an empty one
            // would shrink to its mask and leave little to cut.
            std::memset(in.bytes, 0x41, 12);
            Bytes full;
            d.writeProperty(full, connection(1), p, in.bytes);
            for (size_t length = 0; length < full.size(); ++length) {
                const Bytes prefix(full.begin(), full.begin() + std::ptrdiff_t(length));
                Slot out(p);
                MessageReader reader(prefix.data(), prefix.size());
                d.readProperty(reader, connection(1), p, out.bytes);
                EXPECT_TRUE(reader.failed) << p->name.toString() << " " << length;
            }
        }
        // An object name cut anywhere adds nothing.
        const Bytes name = nameMessage(2, true, "Engine.Pawn");
        // The kind byte is skipped, as the driver expects here, so length 1 is an empty body.
        for (size_t length = 1; length < name.size(); ++length) {
            MessageReader reader(name.data() + 1, length - 1);
            d.receiveObjectName(connection(1), reader);
            EXPECT_EQ(connection(1).receivedNames.size(), 1u) << length;
        }
    }
}

// Feeds object name messages straight into the driver, without a transport, and looks at what the
// connection's table and the package registry hold afterwards.
class ObjectNames : public test::ReplicationTest {
protected:
    // The reader starts after the kind byte, because receiveObjectName expects the index first.
    // The message must therefore have at least one byte.
    void receive(const Bytes& message, uint32_t handle = 1) {
        MessageReader reader(message.data() + 1, message.size() - 1);
        driver->receiveObjectName(connection(handle), reader);
    }
    // An unchanged count shows that resolving a name opened no package.
    static size_t linkerCount() { return objects::registry().linkers.size(); }
    // A name value as the driver reads it from the connection.
    Name readName(NetDriver& reader, Connection& from, const std::string& text) {
        // Any name property would do; Tag is a convenient one. A name the driver refuses comes
        // back as None.
        UProperty* tag = property("Engine.Actor", "Tag");
        Bytes message;
        writeString(message, text);
        Slot out(tag);
        MessageReader in(message);
        reader.readProperty(in, from, tag, out.bytes);
        return Name::fromIndex(out.get<uint32_t>());
    }
};

// Connections of a host of the test's own, each from a port of its own.
class HostTransport final : public Transport {
public:
    explicit HostTransport(std::string host) : host_(std::move(host)) {}
    void send(uint32_t, const Bytes&) override {}
    void disconnect(uint32_t) override {}
    // The exchange hands over the events and leaves the list empty, so a connection is reported
    // once and not again on the next tick.
    std::vector<TransportEvent> poll() override { return std::exchange(events, {}); }
    // The port differs for each handle while the host stays the same, so a budget counted by full
    // address would not be shared.
    std::string remoteAddress(uint32_t connection) override { return host_ + ":" + std::to_string(7000 + connection); }
    int ping(uint32_t) override { return 0; }
    int packetLossPercent(uint32_t) override { return 0; }

    std::vector<TransportEvent> events;

private:
    std::string host_;
};

// Name messages are taken strictly in sequence: a gap or a repeat is dropped without touching the
// table, so an index already in use can never change its meaning.
TEST_F(ObjectNames, IndexMustBeTheNextAndAtMost65536) {
    driverOn(false, 1);
    Connection& c = connection(1);
    receive(nameMessage(2, true, "Engine.Actor"));
    EXPECT_TRUE(c.receivedNames.empty());
    receive(nameMessage(1, true, "Engine.Actor"));
    ASSERT_EQ(c.receivedNames.size(), 1u);
    EXPECT_EQ(c.receivedNames[0], cls("Engine.Actor"));
    // With one name held, 3 leaves a gap and 1 is a repeat; both are ignored.
    receive(nameMessage(3, true, "Engine.Pawn"));
    receive(nameMessage(1, true, "Engine.Pawn"));
    EXPECT_EQ(c.receivedNames.size(), 1u);
    driver->unresolvedReference = false;
    const Bytes third{1, 3};
    MessageReader reader(third);
    EXPECT_EQ(driver->readObjectRef(reader, c), nullptr);
    EXPECT_TRUE(driver->unresolvedReference);

    // Null entries fill the table without 65536 messages. 65537 would be the next index but
    // exceeds the limit, while 65536 after 65535 entries is the last one accepted.
    c.receivedNames.assign(65536, nullptr);
    receive(nameMessage(65537, true, "Engine.Actor"));
    EXPECT_EQ(c.receivedNames.size(), 65536u);
    c.receivedNames.assign(65535, nullptr);
    receive(nameMessage(65536, true, "Engine.Actor"));
    ASSERT_EQ(c.receivedNames.size(), 65536u);
    EXPECT_EQ(c.receivedNames.back(), cls("Engine.Actor"));
}

TEST_F(ObjectNames, ServerResolvesOnlyInOpenPackages) {
    driverOn(true, 1);
    Connection& c = connection(1);
    write(newMap("NameMap"));
    ASSERT_NE(objects::findLinker(Name("Engine")), nullptr);
    // The map exists on disk but is not open. Otherwise a null result below would not show that
    // the server refuses to load it.
    ASSERT_EQ(objects::findLinker(Name("NameMap")), nullptr);
    const size_t linkers = linkerCount();
    struct Case {
        bool isClass;
        const char* path;
        UObject* expected;
    } cases[] = {
        {true, "Engine.Actor", cls("Engine.Actor")},
        {false, "Engine.Actor.Role", cls("Engine.Actor")->findProperty(Name("Role"))},
        {true, "Actor", nullptr},
        {false, "NameMap.MyLevel", nullptr},
        {true, "Engine/x.Actor", nullptr},
    };
    for (const Case& k : cases) {
        // A path that does not resolve still takes its index and stores null, so the next message
        // is always numbered one past the table's size. Were it dropped, every later index would
        // be out of step.
        receive(nameMessage(uint32_t(c.receivedNames.size() + 1), k.isClass, k.path));
        ASSERT_FALSE(c.receivedNames.empty());
        EXPECT_EQ(c.receivedNames.back(), k.expected) << k.path;
    }
    EXPECT_EQ(linkerCount(), linkers);
    EXPECT_EQ(objects::findLinker(Name("NameMap")), nullptr);
}

TEST_F(ObjectNames, ClientLoadsWhatItIsToldButNoPathOutside) {
    driverOn(false, 1);
    Connection& c = connection(1);
    write(newMap("NameMap"));
    ASSERT_EQ(objects::findLinker(Name("NameMap")), nullptr);
    const size_t linkers = linkerCount();
    // Separators, parent directories and empty parts must be refused before they can reach a file
    // lookup, since a client does open packages by name.
    const char* outside[] = {"../Engine.Actor", "..\\Engine.Actor", "Eng/ine.Actor", "Eng\\ine.Actor",
                             "Engine..Actor", ".Actor"};
    for (const char* path : outside) {
        receive(nameMessage(uint32_t(c.receivedNames.size() + 1), true, path));
        EXPECT_EQ(c.receivedNames.back(), nullptr) << path;
    }
    EXPECT_EQ(linkerCount(), linkers);
    // The contrast to the server: the same path that a server answers with null makes the client
    // open the package and find the level.
    receive(nameMessage(uint32_t(c.receivedNames.size() + 1), false, "NameMap.MyLevel"));
    ASSERT_NE(c.receivedNames.back(), nullptr);
    EXPECT_EQ(c.receivedNames.back()->name, Name("MyLevel"));
    EXPECT_NE(objects::findLinker(Name("NameMap")), nullptr);
    receive(nameMessage(uint32_t(c.receivedNames.size() + 1), true, "EngineTest.NetLayoutChild"));
    EXPECT_EQ(c.receivedNames.back(), cls("EngineTest.NetLayoutChild"));
    receive(nameMessage(uint32_t(c.receivedNames.size() + 1), false, "Engine.Actor.Role"));
    EXPECT_EQ(c.receivedNames.back(), cls("Engine.Actor")->findProperty(Name("Role")));
}

// A client adds a server's new names to its table only while they are short
// and few; names it knows read as themselves whatever the count.
TEST_F(ObjectNames, ClientAddsFewShortNames) {
    driverOn(false, 1);
    Connection& c = connection(1);
    UProperty* tag = property("Engine.Actor", "Tag");
    ASSERT_NE(tag, nullptr);
    auto read = [&](const std::string& text) { return readName(*driver, c, text); };
    // Names stay in the table for the life of the process, so the stem carries the run's random
    // seed to keep repeated runs with another seed apart.
    const std::string stem = "NetNameCap" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    struct Row {
        std::string text;
        uint32_t addedBefore;
        bool named;
    } rows[] = {
        {stem + std::string(NetDriver::kMaxAddedNameLength - stem.size() + 1, 'a'), 0, false},
        {stem + std::string(NetDriver::kMaxAddedNameLength - stem.size(), 'b'), 0, true},
        {stem + "c", NetDriver::kMaxAddedNames - 1, true},
        {stem + "d", NetDriver::kMaxAddedNames, false},
        {"Actor", NetDriver::kMaxAddedNames, true},
        {std::string(NetDriver::kMaxAddedNameLength + 1, 'A') + stem, 0, false},
    };
    // Connections without a transport count as one host.
    uint32_t& added = NetDriver::namesAddedFor("");
    const uint32_t addedBefore = added;
    for (const Row& row : rows) {
        added = row.addedBefore;
        const Name got = read(row.text);
        EXPECT_EQ(!got.isNone(), row.named) << row.text;
        if (row.named) {
            EXPECT_EQ(got.toString(), row.text);
        }
        // A refused name must also be missing from the table: returning None after adding it would
        // still let the table grow.
        EXPECT_EQ(findName(row.text).isNone(), !row.named) << row.text;
    }
    // The counter is shared by later tests in the process, which would otherwise start with the
    // budget used up.
    added = addedBefore;
    // A server adds none at all.
    driverOn(true, 1);
    Slot out(tag);
    Bytes message;
    writeString(message, stem + "server");
    MessageReader reader(message);
    driver->readProperty(reader, connection(1), tag, out.bytes);
    EXPECT_EQ(out.get<uint32_t>(), 0u);
    EXPECT_TRUE(findName(stem + "server").isNone());
}

// A server's budget of new names is its host's, however often the client
// connects to it again, through the same driver or a new one.
TEST_F(ObjectNames, ReconnectsShareTheirHostsNameBudget) {
    const std::string stem = "NetAgain" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    struct Row {
        const char* what;
        int connections;
        bool newDriver;
    } rows[] = {{"one connection", 1, false}, {"twenty on one driver", 20, false}, {"twenty drivers", 20, true}};
    int rowIndex = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row has a host of its own, so the count left by one row does not spill into the
        // next.
        const std::string host = "10.77." + std::to_string(::testing::UnitTest::GetInstance()->random_seed() % 250) +
                                 "." + std::to_string(++rowIndex);
        uint32_t& added = NetDriver::namesAddedFor(host);
        // Two places are left and each connection tries three names. The total must be 2 whether
        // there are 3 attempts from one connection or 60 from twenty.
        added = NetDriver::kMaxAddedNames - 2;
        HostTransport transport(host);
        std::unique_ptr<NetDriver> client;
        int named = 0;
        for (uint32_t handle = 1; handle <= uint32_t(row.connections); ++handle) {
            // Either one driver serves all the handles or each handle gets a fresh one, which
            // would start again from zero if the count lived in the driver.
            if (!client || row.newDriver) client = std::make_unique<NetDriver>(&transport, false);
            // The tick polls this event and creates the connection, so it has to be set before
            // each tick.
            transport.events = {{TransportEvent::Connected, handle, {}}};
            client->tick(0.1f);
            Connection* c = client->connectionOf(handle);
            ASSERT_NE(c, nullptr);
            for (int k = 0; k < 3; ++k)
                named += !readName(*client, *c, stem + "_" + std::to_string(rowIndex) + "_" +
                                                    std::to_string(handle) + "_" + std::to_string(k))
                              .isNone();
        }
        EXPECT_EQ(named, 2);
        EXPECT_EQ(added, NetDriver::kMaxAddedNames);
    }
}

// A peer's name resolves only as a path inside a package, never to a class's
// defaults, and a package the client does not have adds nothing to its names.
TEST_F(ObjectNames, NoBareNamesDefaultsOrUnknownPackages) {
    for (const bool server : {false, true}) {
        SCOPED_TRACE(server ? "server" : "client");
        driverOn(server, 1);
        Connection& c = connection(1);
        // The defaults object must exist, or the refusals of Default__Pawn would prove nothing.
        ASSERT_NE(cls("Engine.Pawn")->defaultObject, nullptr);
        const std::string unknown = "Zq" + std::string(60000, 'x');
        struct Case {
            bool isClass;
            std::string path;
            UObject* expected;
        } cases[] = {
            {false, "Default__Pawn", nullptr},
            {false, "Engine.Default__Pawn", nullptr},
            {true, "Pawn", nullptr},
            {false, "Pawn", nullptr},
            {false, unknown + ".Pawn", nullptr},
            {true, unknown + ".Pawn", nullptr},
            {true, "Engine." + unknown, nullptr},
            {true, "Engine.Pawn", cls("Engine.Pawn")},
        };
        for (const Case& k : cases) {
            receive(nameMessage(uint32_t(c.receivedNames.size() + 1), k.isClass, k.path));
            ASSERT_FALSE(c.receivedNames.empty());
            EXPECT_EQ(c.receivedNames.back(), k.expected) << k.path.substr(0, 40);
        }
        EXPECT_TRUE(findName(unknown).isNone());
        // The start of the long name is looked up as well, in case it was cut short and added in
        // that form.
        EXPECT_TRUE(findName(std::string_view(unknown).substr(0, 100)).isNone());
    }
}

// Names travel between a driver and the scripted peer over the transport.
TEST_F(ObjectNames, EndToEndThroughThePeer) {
    serverWorld();
    NetDriver& server = startServer();
    test::PeerLink& link = greeted();
    Connection* connection = connectionOf(link);
    ASSERT_NE(connection, nullptr);
    Bytes ref;
    EXPECT_TRUE(server.writeObjectRef(ref, *connection, cls("Engine.Pawn")));
    // The name was only queued by the write; it leaves when the driver ticks, so the test has to
    // run rounds until the peer has it.
    EXPECT_TRUE(test::runUntil(server, peer, [&] { return !link.messagesOf(MessageKind::ObjectName).empty(); }));
    EXPECT_EQ(link.messagesOf(MessageKind::ObjectName), (std::vector<Bytes>{nameMessage(1, true, "Engine.Pawn")}));

    // A client takes the peer's names once it has logged in.
    driver.reset();
    transport.reset();
    // A fresh peer has no old links, so the first link below is the one to the client.
    peer = test::ScriptedPeer();
    loadWorld(NetMode::Client);
    NetDriver& client = startClient();
    client.sendLogin("NetMap");
    test::PeerLink& server2 = *peer.links.at(0);
    peer.sendReliable(server2, nameMessage(1, true, "Engine.Pawn"));
    Connection& c = *client.connections.begin()->second;
    // The table grows only once the message has been received and handled, so a filled table is
    // the signal to stop waiting.
    EXPECT_TRUE(test::runUntil(client, peer, [&] { return !c.receivedNames.empty(); }));
    EXPECT_EQ(c.receivedNames, (std::vector<UObject*>{cls("Engine.Pawn")}));
}

} // namespace
} // namespace vc::net
