/*
 * Tests World::spawnActor and World::destroyActor together: what they refuse, which fields and
 * lists they fill or clear, and which events they raise in what order. Destruction has two stages:
 * destroyActor marks the actor, empties its slot in world.actors and adds it to deletedActors, and
 * purgeDeletedReferences later closes the empty slots. Between the two the object can still be
 * read, and many checks rely on that. The begin-play events depend on bBegunPlay in the LevelInfo,
 * which the fixture turns on before each test.
 */
#include "engine/audio/audio_system.h"
#include "engine/core/erasure.h"
#include "engine/net/net_driver.h"
#include "tests/world/movement_fixture.h"

#include <limits>

namespace vc {
namespace {

using Lines = std::vector<std::string>;

class Spawning : public test::MoveWorld {
protected:
    void SetUp() override {
        MoveWorld::SetUp();
        zone = map->addActor("EngineTest.TestZone");
        // Zone 0 gets an actor of its own, so the zone events and Region name something that can
        // be told from the LevelInfo.
        map->setZoneActor(0, zone);
        begunPlay(true);
    }

    void begunPlay(bool on) { writeBoolField(world.levelInfo, offsets::LevelInfo::bBegunPlay, on); }
    static UClass* cls(const char* path) { return objects::findClass(path); }

    UObject* zone = nullptr;
};

// Says no for every actor, so that a refusal in DestroyRefusals can come from the driver alone.
class RefusingDriver : public net::NetDriver {
public:
    bool mayDestroyLocally(UObject*) override { return false; }
};

TEST_F(Spawning, Refusals) {
    struct Case {
        const char* what;
        const char* cls;
        Vector at;
        const char* message;
    };
    // The class rows fail before any place is tried, so their place does not matter. The last row
    // has a usable class but lies inside the wall, with no room for a pawn.
    const Case cases[] = {
        {"null class", nullptr, {}, ""},
        {"abstract", "Engine.Pawn", {}, "spawn failed: class Pawn is abstract or not an actor\n"},
        {"not an actor", "Engine.Texture", {}, "spawn failed: class Texture is abstract or not an actor\n"},
        {"static", "Engine.Brush", {}, "spawn failed: class Brush is static or nodelete\n"},
        {"no room", "EngineTest.MoveTestPawn", {550, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t count = world.actors.size();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(world.spawnActor(c.cls ? cls(c.cls) : nullptr, nullptr, Name(), c.at), nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        // A refusal must not leave even an empty slot behind.
        EXPECT_EQ(world.actors.size(), count);
    }
    // No place at all: not even bNoCollisionFail puts an actor at NaN.
    const size_t count = world.actors.size();
    for (float x : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(
            world.spawnActor(cls("EngineTest.SpawnTestActor"), nullptr, Name(), {x, 0, 0}, {}, nullptr, true),
            nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_EQ(world.actors.size(), count);

    // One that encroaches on what it blocks is destroyed again.
    UObject* standing = pawn({0, 0, 0});
    // The template passes bVetoEncroach on to the new decoration. It stands at -500, out of the
    // way, while the new one is asked for 10 units from the pawn and overlaps it.
    UObject* templateActor = add("EngineTest.MoveTestDecoration", {-500, 0, 0});
    writeBoolField(templateActor, templateActor->objectClass->propertyOffset("bVetoEncroach"), true);
    test::recordedEvents().clear();
    EXPECT_EQ(world.spawnActor(cls("EngineTest.MoveTestDecoration"), nullptr, Name(), {10, 0, 0}, {},
                               templateActor),
              nullptr);
    ASSERT_FALSE(world.deletedActors.empty());
    UObject* spawned = world.deletedActors.back();
    // The new actor had already joined the list when its own EncroachingOn refused the place, so
    // destroying it leaves an empty last slot and not a shorter list.
    EXPECT_EQ(world.actors.back(), nullptr);
    ASSERT_FALSE(test::recordedEvents().empty());
    EXPECT_EQ(test::recordedEvents().back().name, "EncroachingOn");
    EXPECT_EQ(test::recordedEvents().back().on, spawned);
    EXPECT_EQ(test::recordedEvents().back().other, standing);
}

TEST_F(Spawning, StateOfTheNewActor) {
    // bNoCollisionFail: exactly where asked, even inside the wall.
    UObject* inside =
        world.spawnActor(cls("EngineTest.MoveTestPawn"), nullptr, Name(), {550, 0, 0}, {}, nullptr, true);
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(where(inside).X, 550);

    // A template's values first, then the arguments.
    UObject* templateActor = add("EngineTest.SpawnTestActor", {1, 2, 3});
    writeField(templateActor, offsets::Actor::LifeSpan, 7.0f);
    writeField(templateActor, offsets::Actor::Tag, Name("Copied"));
    writeField(templateActor, offsets::Actor::Rotation, Rotator{1, 2, 3});
    // Spawns as if in the middle of a tick. Parity and ticking decide bTicked and deferredActors
    // below.
    world.tickParity = 1;
    world.ticking = true;
    UObject* copy = world.spawnActor(cls("EngineTest.SpawnTestActor"), nullptr, Name(), {10, 20, 30},
                                     Rotator{0, 500, 0}, templateActor, false, nullptr, true);
    ASSERT_NE(copy, nullptr);
    // LifeSpan has no argument, so the template's 7 stays. Tag is set anew from the class name, as
    // no name was given, and does not remain Copied.
    EXPECT_EQ(readField<float>(copy, offsets::Actor::LifeSpan), 7.0f);
    EXPECT_EQ(readField<Name>(copy, offsets::Actor::Tag), Name("SpawnTestActor"));
    EXPECT_EQ(where(copy).Z, 30);
    EXPECT_EQ(readField<Vector>(copy, offsets::Actor::OldLocation).Y, 20);
    EXPECT_EQ(turned(copy).Yaw, 500);
    // The rotation argument replaces the template's as a whole: its pitch of 1 is gone too.
    EXPECT_EQ(turned(copy).Pitch, 0);
    EXPECT_EQ(readField<UObject*>(copy, offsets::Actor::Level), world.levelInfo);
    EXPECT_EQ(readField<UObject*>(copy, offsets::Actor::XLevel), world.level);
    EXPECT_EQ(copy->outer, world.level->outer);
    EXPECT_EQ(copy->name == templateActor->name, false);
    // Remote-owned: the roles exchanged (authority and dumb proxy by default).
    EXPECT_EQ(readField<uint8_t>(copy, offsets::Actor::Role), 1);
    EXPECT_EQ(readField<uint8_t>(copy, offsets::Actor::RemoteRole), 4);
    // bTicked is the opposite of the parity: parity 1 gives false here, and parity 0 gives true
    // for the actor below.
    EXPECT_FALSE(readBoolField(copy, offsets::Actor::bTicked));
    // Spawned while ticking, so it is put on the deferred list. The later spawn with ticking off
    // leaves that list at one entry.
    EXPECT_EQ(world.deferredActors, (std::vector<UObject*>{copy}));
    // The level holds a list of its own, which must match the world's after a spawn.
    EXPECT_EQ(world.level->actors, world.actors);
    EXPECT_EQ(readField<PointRegion>(copy, offsets::Actor::Region).zone, zone);

    // Named, unticked parity, no level: into the transient package.
    world.tickParity = 0;
    world.ticking = false;
    ULevel* level = world.level;
    world.level = nullptr;
    UObject* loose = world.spawnActor(cls("EngineTest.SpawnTestActor"), nullptr, Name("Loose"));
    // The level is put back before the checks, so that just the one spawn runs without it.
    world.level = level;
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->outer->name, Name("Transient"));
    // A given name becomes the Tag as well; the class name serves only when there is none.
    EXPECT_EQ(readField<Name>(loose, offsets::Actor::Tag), Name("Loose"));
    EXPECT_TRUE(readBoolField(loose, offsets::Actor::bTicked));
    EXPECT_EQ(readField<uint8_t>(loose, offsets::Actor::Role), 4);
    EXPECT_EQ(world.deferredActors.size(), 1u);
}

TEST_F(Spawning, TemplateOfAnotherClassIsIgnored) {
    UObject* unrelated = add("EngineTest.MoveTestPawn", {0, 0, 0});
    writeField(unrelated, offsets::Actor::LifeSpan, 7.0f);
    ::testing::internal::CaptureStderr();
    UObject* actor =
        world.spawnActor(cls("EngineTest.SpawnTestActor"), nullptr, Name(), {300, 0, 0}, {}, unrelated);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(actor, nullptr);
    // rfind with position 0 looks at the start of the text alone, so this asks for a prefix. The
    // count of line ends then makes sure that there is a single warning.
    EXPECT_EQ(err.rfind("warning: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // The class default, not the 7 of the refused template.
    EXPECT_EQ(readField<float>(actor, offsets::Actor::LifeSpan), 0.0f);
    // The class defaults decide the fitting: a pawn-sized template would have
    // been moved out of the wall.
    UObject* inWall =
        world.spawnActor(cls("EngineTest.SpawnTestActor"), nullptr, Name(), {495, 0, 0}, {}, unrelated);
    ASSERT_NE(inWall, nullptr);
    EXPECT_EQ(where(inWall).X, 495);
}

// A destroyed template would hand its bDeleteMe on: the spawn would answer
// null and leave a half-dead actor in the list that no purge removes.
TEST_F(Spawning, DestroyedTemplateIsIgnored) {
    UObject* dead = add("EngineTest.SpawnTestActor", {0, 0, 0});
    writeField(dead, offsets::Actor::LifeSpan, 7.0f);
    ASSERT_TRUE(world.destroyActor(dead));
    // The same dead actor is tried in both stages, first while still waiting for the purge and
    // then after it. The template must be ignored each time.
    for (bool purged : {false, true}) {
        SCOPED_TRACE(purged);
        if (purged) world.purgeDeletedReferences();
        ::testing::internal::CaptureStderr();
        UObject* actor =
            world.spawnActor(cls("EngineTest.SpawnTestActor"), nullptr, Name(), {300, 0, 0}, {}, dead);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(actor, nullptr);
        EXPECT_FALSE(isDeletedActor(actor));
        EXPECT_EQ(world.actors.back(), actor);
        EXPECT_EQ(readField<float>(actor, offsets::Actor::LifeSpan), 0.0f);
        EXPECT_EQ(err.rfind("warning: ", 0), 0u) << err;
    }
    world.purgeDeletedReferences();
    EXPECT_EQ(std::count_if(world.actors.begin(), world.actors.end(),
                            [](const UObject* actor) { return isDeletedActor(actor); }),
              0);
}

TEST_F(Spawning, EventsAfterAndBeforeBeginPlay) {
    UObject* owner = add("EngineTest.SpawnTestActor", {0, 0, 0});
    test::recordedEvents().clear();
    UObject* actor = world.spawnActor(cls("EngineTest.SpawnTestActor"), owner, Name(), {100, 0, 0});
    ASSERT_NE(actor, nullptr);
    // eventLines writes each event as name, receiver and other, using these letters, with a dash
    // where there is no other.
    const std::vector<std::pair<UObject*, std::string>> names{
        {owner, "o"}, {actor, "n"}, {zone, "z"}, {world.levelInfo, "L"}};
    // The owner hears of the child before the actor's own events start. The zone is entered
    // between BeginPlay and PostBeginPlay, so PostBeginPlay can count on it, and the initial state
    // comes before PostPostBeginPlay.
    EXPECT_EQ(eventLines(names), (Lines{"GainedChild:o>n", "Spawned:n>-", "PreBeginPlay:n>-", "BeginPlay:n>-",
                                        "ZoneChange:n>z", "ActorEntered:z>n", "PostBeginPlay:n>-",
                                        "SetInitialState:n>-", "PostPostBeginPlay:n>-"}));

    begunPlay(false);
    test::recordedEvents().clear();
    UObject* early = world.spawnActor(cls("EngineTest.SpawnTestActor"), owner, Name(), {200, 0, 0});
    const std::vector<std::pair<UObject*, std::string>> earlyNames{{owner, "o"}, {early, "n"}, {zone, "z"}};
    // Before play has begun just the owner and zone events are raised. Spawned, the begin-play
    // events and SetInitialState are left out.
    EXPECT_EQ(eventLines(earlyNames), (Lines{"GainedChild:o>n", "ZoneChange:n>z", "ActorEntered:z>n"}));

    // An actor that destroys itself in BeginPlay is not returned.
    begunPlay(true);
    // The handler runs inside spawnActor, in the middle of its event sequence, so the actor is
    // gone before the spawn can return it.
    test::onRecordedEvent() = [&](const test::RecordedEvent& event) {
        if (event.name == "BeginPlay") world.destroyActor(event.on);
    };
    EXPECT_EQ(world.spawnActor(cls("EngineTest.SpawnTestActor"), nullptr, Name(), {300, 0, 0}), nullptr);
    // The handler uses this test's world and is kept outside the fixture, so it must be taken off
    // before another test raises BeginPlay.
    test::onRecordedEvent() = nullptr;
    EXPECT_EQ(world.actors.back(), nullptr);
}

TEST_F(Spawning, DestroyRefusals) {
    UObject* fixed = add("EngineTest.SpawnTestActor", {0, 0, 0});
    EXPECT_FALSE(world.destroyActor(nullptr));
    // One actor goes through all the refusals. Each flag is cleared again before the next check,
    // so that one reason holds at a time.
    writeBoolField(fixed, offsets::Actor::bStatic, true);
    EXPECT_FALSE(world.destroyActor(fixed));
    writeBoolField(fixed, offsets::Actor::bStatic, false);
    writeBoolField(fixed, offsets::Actor::bNoDelete, true);
    EXPECT_FALSE(world.destroyActor(fixed));
    writeBoolField(fixed, offsets::Actor::bNoDelete, false);

    RefusingDriver refusing;
    world.netDriver = &refusing;
    EXPECT_FALSE(world.destroyActor(fixed));
    // A client may destroy only its own authority and temporary actors.
    net::NetDriver client;
    world.netDriver = &client;
    // Role 4 is authority and 1 is the dumb proxy, so with this value the client does not own the
    // actor. bNetTemporary then allows the same actor to go.
    writeField<uint8_t>(fixed, offsets::Actor::Role, 1);
    EXPECT_FALSE(world.destroyActor(fixed));
    writeBoolField(fixed, offsets::Actor::bNetTemporary, true);
    test::recordedEvents().clear();
    EXPECT_TRUE(world.destroyActor(fixed));
    EXPECT_EQ(test::recordedEvents().size(), 1u);
    // Once more: true, nothing raised.
    EXPECT_TRUE(world.destroyActor(fixed));
    EXPECT_EQ(test::recordedEvents().size(), 1u);
    // Both drivers are locals and end with this function, while the world lives on in the fixture
    // and must not keep a pointer to one.
    world.netDriver = nullptr;
}

TEST_F(Spawning, DestroyDetachesEverything) {
    UObject* owner = add("EngineTest.SpawnTestActor", {0, 0, 0});
    UObject* actor = add("EngineTest.SpawnTestActor", {0, 0, 0});
    UObject* child = add("EngineTest.SpawnTestActor", {0, 0, 0});
    UObject* toucher = add("EngineTest.SpawnTestActor", {0, 0, 0});
    UObject* rider = add("EngineTest.SpawnTestActor", {0, 0, 50});
    writeBoolField(actor, offsets::Actor::bCollideActors, true);
    // Entered into the hash so that the later check of entryOf has an entry to miss.
    world.collisionHash.addOrUpdateActor(actor);
    writeField(actor, offsets::Actor::Owner, owner);
    writeField(child, offsets::Actor::Owner, actor);
    beginTouchBoth(actor, child);
    beginTouchBoth(actor, toucher);
    setBase(rider, actor, false);
    // With a state to leave, the destruction has an EndState to raise.
    actor->gotoState(Name("Guarding"), Name());
    UObject* render = objects::constructObject(objects::findClass("Core.Object"), nullptr, Name(), 0);
    writeField(actor, offsets::Actor::RenderInterface, render);
    world.localPlayer = actor;
    net::NetDriver server;
    server.isServer = true;
    world.netDriver = &server;
    // The two maps mirror each other, actor to id and id to actor, and both must lose the entry.
    server.netIdOfActor[actor] = 7;
    server.actorOfNetId[7] = actor;
    // One looping ambient voice and one one-shot voice of the actor.
    audio::AudioSystem& sounds = audio::AudioSystem::instance();
    ASSERT_TRUE(sounds.initOffline(44100));
    for (bool ambient : {true, false}) {
        audio::Voice voice;
        voice.actor = actor;
        voice.ambient = ambient;
        // The two voices sit in different slots, so the second does not take the place of the
        // first.
        voice.slot = ambient ? audio::kAmbientSlot : 1;
        ASSERT_NE(sounds.allocateVoice(voice, false), 0u);
    }
    // Cleared after the set-up, as touching, basing and the state change may raise events of their
    // own.
    test::recordedEvents().clear();

    ASSERT_TRUE(world.destroyActor(actor));
    const std::vector<std::pair<UObject*, std::string>> names{
        {owner, "o"}, {actor, "a"}, {child, "c"}, {toucher, "t"}, {rider, "r"}};
    // EndState and Destroyed come first. Then the actor loses its child, the toucher its touch,
    // and at last the owner loses the actor. The child gets no UnTouch although it was touching
    // too.
    EXPECT_EQ(eventLines(names),
              (Lines{"EndState:a>-", "Destroyed:a>-", "LostChild:a>c", "UnTouch:t>a", "LostChild:o>a"}));
    EXPECT_EQ(readField<UObject*>(rider, offsets::Actor::Base), nullptr);
    EXPECT_EQ(readField<UObject*>(child, offsets::Actor::Owner), nullptr);
    // The owned actor's touch is left alone.
    EXPECT_EQ(touching(child, 3), actor);
    EXPECT_EQ(std::count(world.actors.begin(), world.actors.end(), actor), 0);
    // The actor is marked twice, with the script flag bDeleteMe and the object's own pendingKill.
    // The RenderInterface object is marked along with it.
    EXPECT_TRUE(readBoolField(actor, offsets::Actor::bDeleteMe));
    EXPECT_TRUE(actor->pendingKill);
    EXPECT_EQ(world.deletedActors, (std::vector<UObject*>{actor}));
    EXPECT_EQ(world.collisionHash.entryOf(actor), -1);
    EXPECT_TRUE(render->pendingKill);
    EXPECT_EQ(readField<UObject*>(actor, offsets::Actor::RenderInterface), nullptr);
    // The driver forgot the actor's net id.
    EXPECT_TRUE(server.netIdOfActor.empty());
    EXPECT_TRUE(server.actorOfNetId.empty());
    // Both voices let go of the actor; only the ambient one stops.
    ASSERT_EQ(sounds.voices.size(), 2u);
    EXPECT_EQ(sounds.voices[0].actor, nullptr);
    EXPECT_EQ(sounds.voices[1].actor, nullptr);
    EXPECT_TRUE(sounds.voices[0].stopping);
    EXPECT_FALSE(sounds.voices[1].stopping);
    // The audio system is a single shared instance, so its voices would otherwise last into the
    // next test.
    sounds.shutdown();
    EXPECT_EQ(world.localPlayer, nullptr);
    EXPECT_TRUE(world.purgePending);
    world.netDriver = nullptr;

    // Up to here the list holds an empty slot where the actor was; the purge closes it.
    world.purgeDeletedReferences();
    EXPECT_EQ(std::count(world.actors.begin(), world.actors.end(), nullptr), 0);
}

// A Destroyed handler that destroys the actor again must not start over.
TEST_F(Spawning, DestroyFromDestroyedRunsOnce) {
    UObject* actor = add("EngineTest.SpawnTestActor", {0, 0, 0});
    test::recordedEvents().clear();
    test::onRecordedEvent() = [&](const test::RecordedEvent& event) {
        if (event.name == "Destroyed") {
            // The inner call comes while the outer one is still at work. It must answer true, as
            // for an actor already destroyed, and raise nothing, or each Destroyed would bring on
            // another.
            EXPECT_TRUE(world.destroyActor(event.on));
        }
    };
    EXPECT_TRUE(world.destroyActor(actor));
    test::onRecordedEvent() = nullptr;
    EXPECT_EQ(test::recordedEvents().size(), 1u);
    // A second entry would hand the same actor to the purge twice.
    EXPECT_EQ(world.deletedActors.size(), 1u);
}

// EncroachingOn is read in the type it is declared with: a byte answer by
// its one byte, whatever lies behind it in the call's frame.
TEST_F(Spawning, EncroachingOnIsReadByItsDeclaredType) {
    // answer names the class property that holds what EncroachingOn is to return, and value is
    // written there through the template. vetoes tells whether the spawn must then fail.
    struct Case {
        const char* cls;
        const char* answer;
        uint32_t value;
        bool vetoes;
    };
    const Case cases[] = {
        {"EngineTest.EncroachByteDecoration", "Answer", 0, false},
        {"EngineTest.EncroachByteDecoration", "Answer", 1, true},
        {"EngineTest.MoveTestDecoration", "bVetoEncroach", 0, false},
        {"EngineTest.MoveTestDecoration", "bVetoEncroach", 1, true},
    };
    // The pawn at the origin is what each spawned decoration, 10 units away, encroaches on.
    pawn({0, 0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.value));
        UObject* templateActor = add(c.cls, {-500, 0, 0});
        const int64_t offset = templateActor->objectClass->propertyOffset(c.answer);
        if (std::string(c.answer) == "Answer")
            writeField(templateActor, offset, uint8_t(c.value));
        else
            writeBoolField(templateActor, offset, c.value != 0);
        UObject* spawned = world.spawnActor(cls(c.cls), nullptr, Name(), {10, 0, 0}, {}, templateActor);
        EXPECT_EQ(spawned == nullptr, c.vetoes);
        // A decoration that was let in has to go, or the next one would meet it as well as the
        // pawn.
        if (spawned) world.destroyActor(spawned);
    }
}

} // namespace
} // namespace vc
