/*
 * Turns a byte string into a map file on disk, loads it back into a world and steps it, then
 * cleans up so that one process can go through many inputs. The first block builds objects into a
 * pool, applies the operations to them and writes the package; the second loads and ticks it; the
 * end restores the shared Login entry and unloads the package. Operations name both their object
 * and their target by position in the pool, so the order in which it is filled is part of the
 * input format. Engine setup sits in function statics and has to come before the class lookups.
 */
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/config_store.h"
#include "engine/core/erasure.h"
#include "engine/core/frame.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/object_references.h"
#include "engine/core/registry.h"
#include "engine/vm/field_access.h"
#include "engine/vm/native_args.h"
#include "engine/vm/offsets.h"
#include "engine/vm/registry.h"
#include "engine/vm/startup.h"
#include "engine/world/actor_relations.h"
#include "engine/world/world.h"
#include "fuzz/map_package_cleanup.h"
#include "tools/kit/test_map.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Writes a well-formed map from the input with the package writer and loads
// it: the kit's classes, 1 to 30 actors listed in the level or left out of
// it, other objects (a console, a second level, a texture), the object
// references of actors, pawns, the LevelInfo and zones (struct members and
// static arrays included) set to any object of the package or None, the zone
// table, a few flags and tags, and a game whose Login may be declared with
// another signature. Then three world steps. Whatever the references name,
// nothing may read one class's fields in another class's object.
//
// Input: [net and flags] [game] [actor count] [one byte a actor: class, bit 7
// unlisted] [extra objects: count, then a byte each] then operations of
// 4 bytes: [kind] [object] [what] [value].
namespace {

using namespace vc;

// Reads past the end give zero, so an input may stop in the middle of an operation and still have
// one meaning. With only the bytes 3 and 1 left, the operation runs with what and value both 0 and
// sets the Tag of object 1 to Rider, if that object is an actor.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

// Sixteen entries, so the low four bits of a byte reach each of them. Reordering the list changes
// which map a stored input describes.
const char* const kActorClasses[] = {
    "EngineTest.MapTestActor",   "EngineTest.TouchTestActor",   "EngineTest.TestBot",
    "EngineTest.MapTestPlayer",  "EngineTest.TestZone",         "EngineTest.TestPath",
    "EngineTest.MoveTestDecoration", "EngineTest.EncroachByteDecoration", "EngineTest.TestMover",
    "EngineTest.TestProjectile", "EngineTest.MapTestGame",      "EngineTest.MapTestItem",
    "Engine.Decoration",         "EngineTest.MoveTestPawn",     "Engine.Brush",
    "EngineTest.LoginVariantGame"};
const char* const kOtherClasses[] = {"Engine.Console", "Engine.Level", "Engine.Texture"};
// Indexed by the game choice less one, so the six entries have to match the choices 1 to 6.
const char* const kLoginVariants[] = {"Login",      "LoginText",   "LoginNumber",
                                      "LoginOther", "LoginKilled", "LoginNumberError"};

// Slots the world follows, by name, so that seeds can aim at them.
struct NamedSlot {
    int64_t offset;
    // Index into a static array such as Touching; 0 for a slot that is a single value.
    int32_t element;
    // The class that declares the slot.
    const char* owner;
};
// A byte picks an entry by its remainder: 21 % 16 is 5, the first Touching element. The three
// region entries give the offset of a whole struct, so a reference written there lands at its
// start.
const NamedSlot kNamedSlots[] = {
    {offsets::LevelInfo::PawnList, 0, "Engine.LevelInfo"}, {offsets::Pawn::nextPawn, 0, "Engine.Pawn"},
    {offsets::Actor::PendingTouch, 0, "Engine.Actor"},     {offsets::Actor::Base, 0, "Engine.Actor"},
    {offsets::Actor::Owner, 0, "Engine.Actor"},            {offsets::Actor::Touching, 0, "Engine.Actor"},
    {offsets::Actor::Touching, 1, "Engine.Actor"},         {offsets::Actor::Touching, 2, "Engine.Actor"},
    {offsets::Actor::Touching, 3, "Engine.Actor"},         {offsets::Actor::Region, 0, "Engine.Actor"},
    {offsets::LevelInfo::Game, 0, "Engine.LevelInfo"},     {offsets::Actor::Instigator, 0, "Engine.Actor"},
    {offsets::Pawn::Enemy, 0, "Engine.Pawn"},              {offsets::Pawn::FootRegion, 0, "Engine.Pawn"},
    {offsets::Pawn::HeadRegion, 0, "Engine.Pawn"},         {offsets::Actor::Inventory, 0, "Engine.Actor"}};
struct Flag {
    int64_t offset;
    const char* owner;
};
const Flag kFlags[] = {{offsets::Actor::bDeleteMe, "Engine.Actor"},      {offsets::Pawn::bIsPlayer, "Engine.Pawn"},
                       {offsets::Actor::bHidden, "Engine.Actor"},        {offsets::Actor::bCollideActors, "Engine.Actor"},
                       {offsets::Actor::bBlockActors, "Engine.Actor"},   {offsets::Actor::bStatic, "Engine.Actor"},
                       {offsets::Actor::bNoDelete, "Engine.Actor"},      {offsets::Actor::bIsPawn, "Engine.Actor"}};

// The generator writes a class's fields only into objects of that class.
bool isOf(const UObject* object, const char* owner) {
    // A class that cannot be found counts as no match, so the operation is skipped instead of
    // writing at an offset the object may not have.
    const UClass* cls = objects::findClass(owner);
    return cls && object->isA(cls);
}

// The length comes from the array type, so every byte picks a valid entry and a longer list needs
// no change here.
template <typename T, size_t N> const T& pick(const T (&list)[N], uint8_t byte) {
    return list[byte % N];
}

// Script native that spawns an actor of the given class where the caller stands. Arguments are
// read in declared order and closed with endParms before the spawn, and the result is written on
// every path, as null when there is no current world. An argument that is not a class becomes null
// through the cast.
void spawnActorOf(UObject* self, Frame& frame, void* result) {
    auto* cls = dynamic_cast<UClass*>(vm::readArg<UObject*>(frame));
    frame.endParms();
    UObject* spawned = nullptr;
    if (World* world = currentWorld())
        spawned = world->spawnActor(cls, nullptr, Name(), readField<Vector>(self, offsets::Actor::Location),
                                    Rotator{}, nullptr, true, nullptr, false);
    vm::writeResult(result, spawned);
}

// Starts a touch between the caller and the argument directly. The frame is finished first, since
// the touch may run script of its own.
void touchNow(UObject* self, Frame& frame, void*) {
    UObject* other = vm::readArg<UObject*>(frame);
    frame.endParms();
    beginTouchBoth(self, other);
}

// Reads its four arguments and drops them. They still have to be read, with the types and order of
// the registered signature, so that the frame ends up past the whole call.
void record(UObject*, Frame& frame, void*) {
    vm::readNameArg(frame);
    vm::readOptionalArg<UObject*>(frame, nullptr);
    vm::readOptionalArg<float>(frame, 0.0f);
    vm::readOptionalArg<Vector>(frame, Vector{});
    frame.endParms();
}

// Every object reference slot of the object's class, as value offsets.
const std::vector<int64_t>& referenceSlots(UObject* object) {
    // One list serves all objects of a class, because the offsets are relative to the object's
    // value block and not addresses. The returned reference stays good when later classes are
    // added, as an unordered_map does not move its elements.
    static std::unordered_map<const UClass*, std::vector<int64_t>> cache;
    auto found = cache.find(object->objectClass);
    if (found != cache.end()) return found->second;
    std::vector<int64_t> slots;
    static const Name outerName("Outer");
    static const Name className("Class");
    // The visitor hands over the slot itself, and its distance from the start of the values is the
    // offset. Outer and Class are left out so that the generator never rewrites them.
    auto collect = [&](const UProperty& property, UObject*& slot) {
        if (property.propertyType == PropertyType::ObjectProperty && property.name != outerName &&
            property.name != className)
            slots.push_back(reinterpret_cast<uint8_t*>(&slot) - object->values);
    };
    objects::visitReferences(object->objectClass->properties, object->values, collect);
    return cache.emplace(object->objectClass, std::move(slots)).first->second;
}

// The element counts from the offset, so offsets from referenceSlots, which already point at one
// exact slot, go with element 0.
void setReference(UObject* object, int64_t offset, int32_t element, UObject* target) {
    writeField<UObject*>(object, offset, target, element);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once per process. The process id in the directory name keeps fuzzers running side by
    // side from overwriting each other's map file.
    static const std::filesystem::path gameData = [] {
        startEngine(KELVOX_FUZZ_GAME_DATA);
        config::userIni().set("DefaultPlayer", "Class", "EngineTest.MapTestPlayer");
        for (const char* cls : {"MapTestGame", "LoginVariantGame", "MapTestActor"})
            vm::registerNamedNative(cls, "SpawnActorOf", "Actor(class<Actor>)", spawnActorOf);
        vm::registerNamedNative("TouchTestActor", "TouchNow", "void(Actor)", touchNow);
        for (const char* cls : {"MapTestGame", "MapTestActor", "MapTestPlayer", "TouchTestActor", "TestBot",
                                "MoveTestDecoration", "TestMover", "TestProjectile", "MapTestItem", "TestZone",
                                "MoveTestPawn", "TestPath"})
            vm::registerNamedNative(cls, "Record", "void(name, Object, float, Vector)", record);
        auto dir = std::filesystem::temp_directory_path() / ("kelvox_map_structure_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        return dir;
    }();
    // These lookups need the engine started by the static above. The proper Login is remembered
    // here, before the first input can replace it in the class's function map.
    static UClass* variantGame = objects::findClass("EngineTest.LoginVariantGame");
    static UFunction* properLogin = variantGame ? variantGame->findFunction(Name("Login")) : nullptr;
    // The net flags, the game choice and the actor count take one byte each; anything shorter
    // describes no map.
    if (size < 3) return 0;

    Input in{data, size};
    const uint8_t flags = in.next();
    const uint8_t gameChoice = in.next();
    std::vector<UObject*> pool;
    {
        test::TestMapBuilder map("FuzzStructure");
        // Flag bits 0 and 1 are the net mode used after writing, bit 2 marks play as begun and bit
        // 3 adds a room. So 0x0E means a listen server, play begun and a room.
        if (flags & 0x04) writeBoolField(map.levelInfo(), offsets::LevelInfo::bBegunPlay, true);
        if (flags & 0x08) {
            test::BoxRoomModel room = test::roomWithBlocks({-512, -512, -256}, {512, 512, 256}, 64, {});
            map.setModel(test::inZone(room, 1));
        }
        // Starting with two objects keeps the pool from being empty, which the remainder by its
        // size below relies on.
        pool = {map.levelInfo(), map.level()->actors[1]};
        // 0: the recording game; 1 to 6: a Login variant; 7: none.
        const int game = gameChoice % 8;
        if (game < 7) {
            UObject* made = map.addActor(game == 0 ? "EngineTest.MapTestGame" : "EngineTest.LoginVariantGame");
            writeField(map.levelInfo(), offsets::LevelInfo::Game, made);
            pool.push_back(made);
        }
        // The function map belongs to a class that outlives this map, so the entry is set for
        // every input, also when no variant is asked for. A game byte of 11 gives 11 % 8 = 3 and
        // with it LoginNumber. A variant that cannot be found falls back to the proper Login.
        if (variantGame && properLogin) {
            UFunction* variant = game >= 1 && game <= 6
                                     ? variantGame->findFunction(Name(kLoginVariants[game - 1]))
                                     : properLogin;
            variantGame->classFunctionMap[Name("Login")] = variant ? variant : properLogin;
        }
        for (int n = 1 + in.next() % 30; n > 0; --n) {
            // Example: 0x85 has bit 7 set and 5 in its low bits, which makes a TestPath that the
            // level does not list.
            const uint8_t choice = in.next();
            const char* cls = pick(kActorClasses, choice & 0x0F);
            pool.push_back((choice & 0x80) ? map.addUnlisted(cls) : map.addActor(cls));
        }
        for (int n = in.next() % 4; n > 0; --n)
            pool.push_back(map.addUnlisted(pick(kOtherClasses, in.next())));

        // One remainder more than the pool has objects stands for None. With 5 objects, byte 5
        // gives None and byte 7 gives object 1.
        auto target = [&](uint8_t byte) { return byte % (pool.size() + 1) < pool.size() ? pool[byte % (pool.size() + 1)] : nullptr; };
        // Each pass takes four bytes even when the operation does not fit its object, so one
        // skipped operation does not shift the ones after it.
        while (!in.done()) {
            const uint8_t kind = in.next();
            UObject* object = pool[in.next() % pool.size()];
            const uint8_t what = in.next();
            const uint8_t value = in.next();
            const bool actor = isOf(object, "Engine.Actor");
            switch (kind % 6) {
            case 0: {
                const NamedSlot& slot = pick(kNamedSlots, what);
                if (isOf(object, slot.owner)) setReference(object, slot.offset, slot.element, target(value));
                break;
            }
            case 1: {
                // Reaches the slots the named table leaves out, whatever the object's class.
                const std::vector<int64_t>& slots = referenceSlots(object);
                if (!slots.empty()) setReference(object, slots[what % slots.size()], 0, target(value));
                break;
            }
            case 2: {
                const Flag& flag = pick(kFlags, what);
                if (isOf(object, flag.owner)) writeBoolField(object, flag.offset, value & 1);
                break;
            }
            case 3:
                // Two names shared by both fields, so that an AttachTag often matches the Tag of
                // some other actor.
                if (actor)
                    writeField(object, what & 1 ? offsets::Actor::AttachTag : offsets::Actor::Tag,
                               Name(value & 1 ? "Carrier" : "Rider"));
                break;
            case 4:
                if (actor && what % 3 == 0) writeField(object, offsets::Actor::Physics, uint8_t(value % 12));
                if (isOf(object, "Engine.Pawn") && what % 3 == 1)
                    writeField(object, offsets::Pawn::SightCounter, -1.0f);
                // A grid 40 units apart from -160 to 120, tight enough to bring actors close
                // together. A value of 43 gives column 3 and row 5, so the actor goes to -40, 40.
                if (actor && what % 3 == 2)
                    writeField(object, offsets::Actor::Location,
                               Vector{float(value % 8) * 40.0f - 160.0f, float(value / 8 % 8) * 40.0f - 160.0f, 0});
                break;
            default:
                // The target may be None or an object that is no zone at all. Only the first four
                // zones are reached.
                map.setZoneActor(uint8_t(what % 4), target(value));
                break;
            }
        }
        map.write(gameData);
    }
    // What the run leaves behind outside the map package besides the
    // builder's objects: the viewport and console the login made.
    std::unordered_set<UObject*> leftOver;
    {
        // The world lives in its own block so that it is gone before the package is unloaded. The
        // viewport has to be collected inside, while the world can still be asked for it, and that
        // is done whether or not the load succeeded.
        World world;
        static const NetMode modes[] = {NetMode::Standalone, NetMode::Standalone, NetMode::ListenServer,
                                        NetMode::Client};
        // Standalone fills two of the four places, so half of the flag values choose it.
        world.netMode = modes[flags & 3];
        if (world.loadMap("FuzzStructure?Name=Fuzz"))
            for (int step = 0; step < 3; ++step)
                world.tick(0.05f);
        if (world.viewport) {
            leftOver.insert(world.viewport);
            if (UObject* console = readField<UObject*>(world.viewport, offsets::Player::Console))
                leftOver.insert(console);
        }
    }
    // Puts the shared class back as it was before the variant's package goes away, so that a
    // swapped Login does not outlast this input.
    if (variantGame && properLogin) variantGame->classFunctionMap[Name("Login")] = properLogin;
    fuzz::unloadMapPackage("FuzzStructure", std::move(leftOver));
    return 0;
}
