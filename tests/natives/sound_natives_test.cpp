/*
 * Tests the natives behind sounds, noises, visibility from the local player, colour arithmetic,
 * sound duration and console commands. Test classes are compiled from script text; their events
 * hand what they receive to recording natives, which fill lists that the tests read back. Sounds
 * collect in one list until a test clears it, while makeNoise clears the event list before each
 * noise. The fixture registers its natives before the compile, and tests that take away the
 * current world put it back before going on. Hooks on the world stand for line and visibility
 * checks, so a case can decide their answers.
 */
#include "engine/natives/sound_natives.h"

#include "engine/audio/audio_system.h"
#include "engine/natives/content_natives.h"
#include "engine/natives/console_command.h"
#include "engine/core/property.h"
#include "engine/net/net_driver.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/native_args.h"
#include "engine/vm/registry.h"
#include "engine/world/physics_vector.h"
#include "tests/natives/pawn_fixture.h"
#include "tests/support/kit_scripts.h"
#include "tools/kit/wav_file.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vc {
namespace {

namespace A = offsets::Actor;
namespace P = offsets::Pawn;
using physics_vector::operator==;
using test::recordedEvents;

// One ClientHearSound a test pawn received, all five arguments.
struct HeardSound {
    UObject* on = nullptr;
    UObject* source = nullptr;
    // Packs the no-override flag, the slot and the source's object index, as soundId computes it.
    int32_t id = 0;
    UObject* sound = nullptr;
    // Where the source stood, not where the listener is.
    Vector location;
    // X is the volume times 100, Y the radius in world units and Z the pitch times 100.
    Vector parameters;
};

// The list lives as long as the program, so SetUp has to empty it for each test.
std::vector<HeardSound>& heardSounds() {
    static std::vector<HeardSound> heard;
    return heard;
}

// Runs when a test pawn's ClientHearSound calls Heard; self is the pawn that heard.
void heardNative(UObject* self, Frame& frame, void*) {
    HeardSound h;
    h.on = self;
    // Each readArg takes the next argument from the frame, so the reads must keep the order of the
    // script declaration.
    h.source = vm::readArg<UObject*>(frame);
    h.id = vm::readArg<int32_t>(frame);
    h.sound = vm::readArg<UObject*>(frame);
    h.location = vm::readArg<Vector>(frame);
    h.parameters = vm::readArg<Vector>(frame);
    // Closes the argument list once all five have been read, before the script goes on.
    frame.endParms();
    heardSounds().push_back(h);
}

// The event passes its arguments on to Heard, a native without a number that is therefore bound by
// class and function name. The class, the name and the parameter types must agree with the
// registration in SetUp.
constexpr const char* kHeard =
    "native final function Heard( Actor Source, int Id, Sound S, vector SoundLocation, vector Parameters );\n"
    "event ClientHearSound( Actor Actor, int Id, Sound S, vector SoundLocation, vector Parameters )\n"
    "{ Heard( Actor, Id, S, SoundLocation, Parameters ); }\n";
// Record takes the other actor before the value, so the event's two arguments are swapped here.
constexpr const char* kHearNoise =
    "event HearNoise( float Loudness, Actor NoiseMaker ) { Record( 'HearNoise', NoiseMaker, Loudness ); }\n";

// Test pawns that report every heard sound, a bot whose functions call the
// natives with their optional parameters left out, a subclass of it, a pawn
// of another class line and a player, both hearing noise.
const std::vector<test::ClassSource>& soundTestSources() {
    // SoundTestBot comes before SoundTestKin, which expands it. PlayWithDefaults stores 5 in
    // Played before the call, so that a result of 0 can be told from one that was not written.
    static const std::vector<test::ClassSource> sources = {
        {"SoundTestBot", std::string("class SoundTestBot expands TestBot;\n"
                                     "var color ShadeA, ShadeB;\n"
                                     "var float Factor;\n"
                                     "var int Played;\n") +
                             kHeard +
                             "function PlayWithDefaults( Sound S ) { Played = 5; Played = PlaySound( S ); }\n"
                             "function PlayOwnedWithDefaults( Sound S ) { PlayOwnedSound( S ); }\n"
                             "function color Times() { return ShadeA * Factor; }\n"
                             "function color TimesFirst() { return Factor * ShadeA; }\n"
                             "function color Plus() { return ShadeA + ShadeB; }\n"
                             "function color Minus() { return ShadeA - ShadeB; }\n"},
        {"SoundTestKin", "class SoundTestKin expands SoundTestBot;\n"},
        {"SoundTestStranger",
         std::string("class SoundTestStranger expands Pawn;\n"
                     "native final function Record( name EventName, optional Actor Other, optional float Value, "
                     "optional vector Where );\n") +
             kHearNoise},
        {"SoundTestPlayer", std::string("class SoundTestPlayer expands TestPlayer;\n") + kHeard + kHearNoise},
    };
    return sources;
}

class SoundNatives : public test::PawnWorld {
protected:
    void SetUp() override {
        PawnWorld::SetUp();
        // Natives bind when their class links: registered before the compile.
        vm::registerNamedNative("SoundTestBot", "Heard", "void(Actor, int, Sound, Vector, Vector)",
                                heardNative);
        vm::registerNamedNative("SoundTestPlayer", "Heard", "void(Actor, int, Sound, Vector, Vector)",
                                heardNative);
        // SoundTestStranger expands Pawn directly and declares its own Record, so it is named here
        // beside the two kit classes whose subclasses inherit theirs.
        test::recordEventsOf({"TestBot", "TestPlayer", "SoundTestStranger"});
        // The parents from the kit's test package, loaded so that the compiler finds them.
        ASSERT_NE(objects::findClass("EngineTest.TestBot"), nullptr);
        ASSERT_NE(objects::findClass("EngineTest.TestPlayer"), nullptr);
        // Both parent classes have to be loaded by now, and both registrations of Heard made.
        ASSERT_NE(test::compileScriptPackage("SoundTest", soundTestSources()), nullptr);
        heardSounds().clear();
        // The sound has no data yet; tests that need a playable or measurable one fill it in
        // themselves.
        sound = objects::constructObject(objects::findClass("Engine.Sound"), nullptr, Name("Bang"), 0);
        ASSERT_NE(dynamic_cast<USound*>(sound), nullptr);
    }
    // The driver is a member of this fixture or a local of a test, so the world must not keep
    // pointing at it.
    void TearDown() override { world.netDriver = nullptr; }

    UObject* add(const char* cls, const Vector& at) { return level->add(cls, at); }
    UObject* soundBot(const Vector& at) { return add("SoundTest.SoundTestBot", at); }

    // Makes this world a server whose connections' pawns are these, in this order of handles.
    void serve(std::initializer_list<UObject*> pawns) {
        // Handles count up over all calls, so a second call adds connections instead of replacing
        // earlier ones. The server owns the connections; the pawns are only pointed to.
        for (UObject* pawn : pawns) {
            auto connection = std::make_unique<net::Connection>();
            connection->pawn = pawn;
            server.connections[nextHandle++] = std::move(connection);
        }
        world.netDriver = &server;
    }
    // A player pawn played on this machine, the world's local player.
    UObject* localPlayer(const Vector& at) {
        UObject* player = add("EngineTest.TestPlayer", at);
        set(player, offsets::PlayerPawn::Player,
            objects::constructObject(objects::findClass("Engine.Viewport"), nullptr, Name(), 0));
        // Natives that ask for the local player find it through this pointer; without it PlaySound
        // returns 0 and PlayerCanSeeMe is false.
        world.localPlayer = player;
        return player;
    }
    // PlaySound (or PlayOwnedSound) with every parameter given; 264's result.
    int32_t play(UObject* source, const char* function, float radius, float volume = 1.0f, uint8_t slot = 0,
                 bool noOverride = false, float pitch = 1.0f) {
        // The arguments are added in the order the script function declares them: sound, slot,
        // volume, no override, radius, pitch. This helper takes the radius earlier because nearly
        // every test varies it. The result is used for PlaySound only.
        return call(source, function, [&](ScriptCall& made) {
                   made.addObject(sound).addByte(slot).addFloat(volume).addBool(noOverride).addFloat(radius).addFloat(
                       pitch);
               })->result<int32_t>();
    }
    // Lists the pawns in order of delivery and keeps repeats, so a pawn told twice makes a
    // comparison fail.
    std::vector<UObject*> hearers() const {
        std::vector<UObject*> on;
        for (const HeardSound& h : heardSounds())
            on.push_back(h.on);
        return on;
    }
    static int32_t soundId(int noOverride, int slot, const UObject* source) {
        // Bit 0 is the flag, the next three bits are the slot, and the object index follows. With
        // the flag set, slot 3 and index 10 this is 1 + 2 * (3 + 80) = 167.
        return noOverride + 2 * (slot + 8 * int32_t(source->index));
    }
    // Keeps the order in which the events arrived, which the tests compare with the order of the
    // pawn list.
    std::vector<UObject*> noiseHearers() const {
        std::vector<UObject*> on;
        for (const auto& e : recordedEvents())
            if (e.name == "HearNoise") on.push_back(e.on);
        return on;
    }
    void makeNoise(UObject* maker, float loudness) {
        // Clearing first means that noiseHearers speaks of this one noise only.
        recordedEvents().clear();
        call(maker, "MakeNoise", [&](ScriptCall& made) { made.addFloat(loudness); });
    }
    // Links the pawns into the level's pawn list in this order.
    void listPawns(const std::vector<UObject*>& pawns) {
        // Built from the back: the last pawn gets a null nextPawn, each earlier one points to its
        // follower, and next ends as the head. An empty list leaves a null head.
        UObject* next = nullptr;
        for (auto it = pawns.rbegin(); it != pawns.rend(); ++it) {
            set(*it, P::nextPawn, next);
            next = *it;
        }
        set(world.levelInfo, offsets::LevelInfo::PawnList, next);
    }

    net::NetDriver server{nullptr, true};
    // Starts at 1, so handle 0 is not given to a connection.
    uint32_t nextHandle = 1;
    UObject* sound = nullptr;
};

TEST_F(SoundNatives, RegisteredUnderTheirNumbersAndNames) {
    // Multiplication has one native for each order of operands: 552 takes the colour first, 550
    // the factor.
    const std::pair<int, Native> numbered[] = {
        {552, nativeMultiplyColorFloat}, {550, nativeMultiplyFloatColor}, {551, nativeAddColor},
        {549, nativeSubtractColor},      {264, nativePlaySound},          {512, nativeMakeNoise},
        {532, nativePlayerCanSeeMe},     {547, nativeGetURLMap},          {539, nativeGetMapName},
        {545, nativeGetNextSkin}};
    for (const auto& [number, native] : numbered)
        EXPECT_EQ(vm::registry().natives[number], native) << number;
    const struct {
        const char* cls;
        const char* function;
        Native native;
    } named[] = {{"Engine.Actor", "PlayOwnedSound", nativePlayOwnedSound},
                 {"Engine.Actor", "DemoPlaySound", nativePlayOwnedSound},
                 {"Engine.Actor", "GetSoundDuration", nativeGetSoundDuration},
                 {"Engine.Actor", "GetNextInt", nativeGetNextInt},
                 {"Engine.Actor", "GetNextIntDesc", nativeGetNextIntDesc},
                 {"Engine.Pawn", "CheckValidSkinPackage", nativeCheckValidSkinPackage},
                 {"Engine.Actor", "ConsoleCommand", nativeActorConsoleCommand}};
    // These have no number, so each is looked up as a script function and resolved through it.
    // DemoPlaySound is bound to the same native as PlayOwnedSound.
    for (const auto& n : named) {
        UFunction* function = objects::findClass(n.cls)->findFunction(Name(n.function));
        // Stops the test before resolveNative is given a null function.
        ASSERT_NE(function, nullptr) << n.function;
        EXPECT_EQ(vm::resolveNative(function), n.native) << n.function;
    }
}

TEST_F(SoundNatives, ADeliveryCarriesTheIdAndParametersWithTheCallersDefaults) {
    UObject* source = soundBot({0, 0, 40});
    set(source, A::TransientSoundVolume, 0.5f);
    set(source, A::TransientSoundRadius, 300.0f);
    // 100 units away is well inside the limit for radius 300, about 263.
    UObject* listener = soundBot({100, 0, 40});
    serve({listener});

    // Left out: slot 1, the caller's volume and radius, no override, pitch 1.
    call(source, "PlayWithDefaults", [&](ScriptCall& made) { made.addObject(sound); });
    ASSERT_EQ(heardSounds().size(), 1u);
    // Refers into the list, so it must not be read after another sound is recorded, as growth may
    // move the elements.
    const HeardSound& h = heardSounds()[0];
    EXPECT_EQ(h.on, listener);
    EXPECT_EQ(h.source, source);
    EXPECT_EQ(h.id, soundId(0, 1, source));
    EXPECT_EQ(h.sound, sound);
    EXPECT_TRUE(h.location == (Vector{0, 0, 40}));
    // The volume 0.5 and radius 300 come from the source's own properties, the pitch from its
    // default of 1.
    EXPECT_TRUE(h.parameters == (Vector{50, 300, 100}));
    // No local player: the result is 0.
    EXPECT_EQ(readField<int32_t>(source, source->objectClass->findProperty(Name("Played"))->offset), 0);

    // All given.
    play(source, "PlaySound", 500, 0.8f, 3, true, 1.5f);
    // The list was not cleared, so the new sound is the second entry.
    ASSERT_EQ(heardSounds().size(), 2u);
    EXPECT_EQ(heardSounds()[1].id, soundId(1, 3, source));
    EXPECT_TRUE(heardSounds()[1].parameters == (Vector{80, 500, 150}));

    // None plays nothing and leaves the result unwritten.
    call(source, "PlayWithDefaults", [&](ScriptCall& made) { made.addObject(nullptr); });
    call(source, "PlayOwnedWithDefaults", [&](ScriptCall& made) { made.addObject(nullptr); });
    EXPECT_EQ(heardSounds().size(), 2u);
    // Still the 5 that PlayWithDefaults stored before the call, where a written 0 would have
    // replaced it.
    EXPECT_EQ(readField<int32_t>(source, source->objectClass->findProperty(Name("Played"))->offset), 5);
}

TEST_F(SoundNatives, HearingRangeDependsOnTheNativeTheRadiusAndTheLine) {
    UObject* source = soundBot({0, 0, 40});
    UObject* listener = soundBot({0, 0, 40});
    serve({listener});
    struct Case {
        const char* function;
        float radius;
        float distance;
        bool blocked;
        bool heard;
        float sentRadius;
        float volume;
    };
    // The squared distance is compared with the squared range times 0.7692308: 640,000 gives about
    // 492,308, whose root is 701.65. Rows one unit apart, such as 701 and 702, lie on either side
    // of a limit.
    const Case cases[] = {
        // 264 with radius 0 sends 800: range² 640,000, heard closer than ~701.65.
        {"PlaySound", 0, 701, false, true, 800, 100},
        {"PlaySound", 0, 702, false, false, 0, 0},
        {"PlaySound", -5, 701, false, true, 800, 100},
        // PlayOwnedSound keeps 0: range² 2,560,000, heard closer than ~1403.29.
        {"PlayOwnedSound", 0, 1403, false, true, 0, 100},
        {"PlayOwnedSound", 0, 1404, false, false, 0, 0},
        // A negative radius is squared: range² 250,000, limit ~438.5.
        {"PlayOwnedSound", -500, 438, false, true, -500, 100},
        {"PlayOwnedSound", -500, 439, false, false, 0, 0},
        {"DemoPlaySound", 0, 1403, false, true, 0, 100},
        // Behind a wall: the squared limit x 0.6 (769,230.8 -> 461,538.5, ~679.4) and 35% volume.
        {"PlaySound", 1000, 877, false, true, 1000, 100},
        {"PlaySound", 1000, 877, true, false, 0, 0},
        {"PlaySound", 1000, 679, true, true, 1000, 35},
        {"PlaySound", 1000, 680, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        heardSounds().clear();
        set(listener, A::Location, Vector{c.distance, 0, 40});
        // Answers every line check of this case alike, whatever its end points.
        world.lineClearHook = [&](const Vector&, const Vector&) { return !c.blocked; };
        play(source, c.function, c.radius);
        // This must be an assertion that stops the test, since the lines below read entry 0.
        ASSERT_EQ(heardSounds().size(), c.heard ? 1u : 0u) << c.function << " " << c.radius << " " << c.distance;
        if (!c.heard) continue;
        // The radius sent is not the range: PlayOwnedSound sends its 0 unchanged although it is
        // heard over 1,400 units away.
        EXPECT_EQ(heardSounds()[0].parameters.Y, c.sentRadius) << c.function;
        EXPECT_NEAR(heardSounds()[0].parameters.X, c.volume, 1e-4f) << c.function;
    }

    // The source's Instigator keeps the full range behind a wall, not the volume.
    set(source, A::Instigator, listener);
    heardSounds().clear();
    set(listener, A::Location, Vector{877, 0, 40});
    world.lineClearHook = [](const Vector&, const Vector&) { return false; };
    // 877 is beyond the 679.4 that a blocked line leaves other listeners, so hearing it shows that
    // the range was not cut.
    play(source, "PlaySound", 1000);
    ASSERT_EQ(heardSounds().size(), 1u);
    EXPECT_NEAR(heardSounds()[0].parameters.X, 35.0f, 1e-4f);
    world.lineClearHook = nullptr;

    // Exactly at the limit nothing is heard; one step closer it is.
    float radius = 0, limitDistance = 0;
    // Searches for a radius whose limit is the exact float square of some distance; for others no
    // float lies precisely on the limit. Rounding can put that distance one step beside the
    // computed root, so the root and its two neighbours are tried.
    for (int r = 500; r < 700 && radius == 0; ++r) {
        // Must be computed in float with this factor, or the value would not be the limit the
        // native compares with.
        const float limit = float(r) * float(r) * 0.7692308f;
        for (float x = std::nextafter(std::sqrt(limit), 0.0f), end = std::nextafter(std::sqrt(limit), 1e9f);
             x <= end; x = std::nextafter(x, 1e9f))
            if (x * x == limit) radius = float(r), limitDistance = x;
    }
    // Without such a pair the two checks below would prove nothing.
    ASSERT_NE(radius, 0.0f);
    heardSounds().clear();
    set(listener, A::Location, Vector{limitDistance, 0, 40});
    // Source and listener differ in x only, and the source is at 0, so the distance is
    // limitDistance without rounding.
    play(source, "PlaySound", radius);
    EXPECT_TRUE(heardSounds().empty());
    set(listener, A::Location, Vector{std::nextafter(limitDistance, 0.0f), 0, 40});
    play(source, "PlaySound", radius);
    EXPECT_EQ(heardSounds().size(), 1u);
}

TEST_F(SoundNatives, APlayerWithAViewTargetHearsFromIt) {
    UObject* source = soundBot({0, 0, 40});
    UObject* player = add("SoundTest.SoundTestPlayer", {1500, 0, 40});
    UObject* camera = soundBot({-1500, 500, 40});
    serve({player});
    // Radius 1000 reaches about 877 units, and the pawn is 1,500 away with no view target set.
    play(source, "PlaySound", 1000);
    EXPECT_TRUE(heardSounds().empty());
    // The view target is far from the pawn but near the sound.
    set(camera, A::Location, Vector{100, 0, 40});
    set(player, offsets::PlayerPawn::ViewTarget, camera);
    play(source, "PlaySound", 1000);
    // Only the camera was moved and made the view target; the pawn itself is still out of range.
    EXPECT_EQ(hearers(), std::vector<UObject*>{player});
    // A view target that is far away, while the pawn is near, hears nothing.
    set(camera, A::Location, Vector{-1500, 500, 40});
    set(player, A::Location, Vector{100, 0, 40});
    heardSounds().clear();
    play(source, "PlaySound", 1000);
    EXPECT_TRUE(heardSounds().empty());
}

TEST_F(SoundNatives, DeliveryReachesTheLocalPlayerAndEachRemotePawnButTheOwners) {
    UObject* source = soundBot({0, 0, 40});
    // A plain TestPlayer has no Heard, so its hearing shows as a new voice in the audio system and
    // not in the heard list.
    UObject* local = localPlayer({50, 0, 40});
    audio::AudioSystem& audioSystem = audio::AudioSystem::instance();
    // The sound needs real data here, because a voice is expected to come from it.
    static_cast<USound*>(sound)->data = test::wav16(1, 22050, std::vector<int16_t>(2000, 1000));
    // The audio system is one shared instance, so it is started here and shut down at the end of
    // the test.
    ASSERT_TRUE(audioSystem.initOffline(44100));
    // Standalone: only the local player, whose voice id is the result.
    const int32_t id = play(source, "PlaySound", 1000, 1.0f, 2, true);
    ASSERT_EQ(audioSystem.voices.size(), 1u);
    EXPECT_EQ(id, int32_t(audioSystem.voices.back().id));
    EXPECT_EQ(audioSystem.voices.back().slot, 2);
    // No-override: the source's slot is taken, nothing more plays.
    EXPECT_EQ(play(source, "PlaySound", 1000, 1.0f, 2, true), 0);
    EXPECT_EQ(audioSystem.voices.size(), 1u);
    // A local player out of range gives 0.
    EXPECT_EQ(play(source, "PlaySound", 10), 0);

    // A listen server: the remote pawns in the driver's order.
    UObject* a = soundBot({100, 0, 40});
    UObject* b = add("SoundTest.SoundTestPlayer", {0, 100, 40});
    UObject* c = soundBot({-100, 0, 40});
    serve({a, b, c});
    // The expected order is read from the driver and not written as a, b, c, so the check does not
    // depend on how the connections are stored.
    const std::vector<UObject*> order = server.playerPawns();
    ASSERT_EQ(order.size(), 3u);
    // Slot 0 without the flag still starts a voice, although the same source has one in slot 2.
    EXPECT_NE(play(source, "PlaySound", 1000), 0);
    EXPECT_EQ(hearers(), order);

    // PlayOwnedSound passes over the source's top owner (two links up).
    UObject* weapon = add("EngineTest.ReachTestItem", {0, 0, 40});
    set(source, A::Owner, weapon);
    set(weapon, A::Owner, b);
    // The source's owner is the weapon and the weapon's owner is b, so only a walk up both links
    // finds the pawn to leave out.
    std::vector<UObject*> others;
    for (UObject* pawn : order)
        if (pawn != b) others.push_back(pawn);
    heardSounds().clear();
    const size_t before = audioSystem.voices.size();
    play(source, "PlayOwnedSound", 1000);
    EXPECT_EQ(hearers(), others);
    // One more voice than before: the local player is not the top owner and hears it as usual.
    EXPECT_EQ(audioSystem.voices.size(), before + 1);
    // Owned by the local player of a listen server: it still hears it, every remote pawn too.
    set(weapon, A::Owner, local);
    heardSounds().clear();
    play(source, "PlayOwnedSound", 1000);
    EXPECT_EQ(hearers(), order);
    // The second extra voice is the one of the local player, who is now the top owner himself.
    EXPECT_EQ(audioSystem.voices.size(), before + 2);
    // An Owner cycle ends the walk; no remote pawn is its top.
    set(weapon, A::Owner, source);
    heardSounds().clear();
    // Source and weapon now own each other, so a walk without an end condition would not return.
    play(source, "PlayOwnedSound", 1000);
    EXPECT_EQ(hearers(), order);
    // A client tells no remote pawn.
    server.isServer = false;
    heardSounds().clear();
    // The local player still gets a voice and the result is its id; only the remote pawns are left
    // out.
    EXPECT_NE(play(source, "PlaySound", 1000), 0);
    EXPECT_TRUE(heardSounds().empty());
    // A deleted local player hears nothing; no world, nothing at all.
    set(local, A::bDeleteMe, true);
    EXPECT_EQ(play(source, "PlaySound", 1000), 0);
    setCurrentWorld(nullptr);
    EXPECT_EQ(play(source, "PlaySound", 1000), 0);
    // Restored at once, because later steps and the fixture count on the world being current.
    setCurrentWorld(&world);
    audioSystem.shutdown();
}

TEST_F(SoundNatives, RepeatedNoiseIsDroppedUnlessClearlyLouder) {
    UObject* maker = soundBot({0, 0, 40});
    UObject* instigator = soundBot({-300, 0, 40});
    UObject* hearer = soundBot({200, 0, 40});
    set(maker, A::Instigator, instigator);
    set(hearer, P::HearingThreshold, 0.0f);
    listPawns({instigator, hearer});
    world.levelTime = 10.0f;

    makeNoise(maker, 1.0f);
    // The instigator is in the pawn list too, yet only the other pawn is told.
    EXPECT_EQ(noiseHearers(), std::vector<UObject*>{hearer});
    EXPECT_EQ(floatOf(instigator, P::noise1time), 10.0f);
    EXPECT_EQ(floatOf(instigator, P::noise1loudness), 1.0f);
    // The spot is the maker's place, while the memory belongs to the instigator, who stands at x =
    // -300.
    EXPECT_TRUE(vectorOf(instigator, P::noise1spot) == (Vector{0, 0, 40}));
    // Same loudness, 0 s later, 30 units away: dropped, nothing recorded.
    set(maker, A::Location, Vector{30, 0, 40});
    makeNoise(maker, 1.0f);
    EXPECT_TRUE(noiseHearers().empty());
    // Still 0: the dropped noise did not reach the second slot either.
    EXPECT_EQ(floatOf(instigator, P::noise2time), 0.0f);
    // 1.1 is not more than 1/0.9 times louder; 1.12 is: recorded in slot 2, heard.
    makeNoise(maker, 1.1f);
    EXPECT_TRUE(noiseHearers().empty());
    // The old loudness 1 is compared with 0.9 times the new one: 1.1 gives 0.99 and is dropped,
    // 1.12 gives 1.008 and passes. Slot 1 was written at this same time, so the noise goes to slot
    // 2.
    makeNoise(maker, 1.12f);
    EXPECT_EQ(noiseHearers(), std::vector<UObject*>{hearer});
    EXPECT_EQ(floatOf(instigator, P::noise2loudness), 1.12f);
    // After 0.2 s the same noise is new again.
    world.levelTime = 10.21f;
    // Quieter than the 1.12 in slot 2, but both entries are 0.21 s old and no longer suppress it.
    makeNoise(maker, 1.0f);
    EXPECT_EQ(noiseHearers(), std::vector<UObject*>{hearer});
}

TEST_F(SoundNatives, NoiseIsRecordedInTheSlotTheTimesChoose) {
    UObject* maker = soundBot({0, 0, 40});
    UObject* instigator = soundBot({-300, 0, 40});
    set(maker, A::Instigator, instigator);
    world.levelTime = 10.0f;
    // The maker stands at the origin's x and y, so far is 1,000 units from it and near is 20.
    const Vector far{-1000, 0, 40}, near{20, 0, 40};
    struct Case {
        float time1, time2;
        Vector spot1;
        float loud1, loud2;
        // 1 or 2 is the slot that must be written; 0 means that neither may change.
        int slot;
    };
    // At level time 10 a stamp of 9.81 is 0.19 s old, just over the 0.18 s, and 9.9 is 0.1 s old.
    // The far spots keep the noise from being dropped as a repeat, and in the last row 2.0 is loud
    // enough against 0.5 to pass that check.
    const Case cases[] = {
        {9.81f, 9.81f, far, 9, 9, 1}, // slot 1 older than 0.18 s
        {9.9f, 9.81f, far, 9, 9, 2},  // else slot 2 older
        {9.9f, 9.9f, far, 9, 1, 1},   // both recent: slot 2 not louder
        {9.9f, 9.9f, far, 0, 9, 0},   // slot 1 far away, slot 2 louder: nothing
        {9.9f, 9.9f, near, 0.5f, 9, 1}, // slot 1 near and not louder
    };
    // Every field of both slots is written again, so no row depends on what an earlier one
    // recorded.
    for (const Case& c : cases) {
        set(instigator, P::noise1time, c.time1);
        set(instigator, P::noise2time, c.time2);
        set(instigator, P::noise1spot, c.spot1);
        set(instigator, P::noise2spot, far);
        set(instigator, P::noise1loudness, c.loud1);
        set(instigator, P::noise2loudness, c.loud2);
        makeNoise(maker, 2.0f);
        // Both stamps are checked in every row, so a noise written to the wrong slot or to both
        // fails.
        EXPECT_EQ(floatOf(instigator, P::noise1time), c.slot == 1 ? 10.0f : c.time1) << c.time1 << " " << c.loud1;
        EXPECT_EQ(floatOf(instigator, P::noise2time), c.slot == 2 ? 10.0f : c.time2) << c.time1 << " " << c.loud1;
        if (c.slot) {
            EXPECT_EQ(floatOf(instigator, c.slot == 1 ? P::noise1loudness : P::noise2loudness), 2.0f);
        }
    }
}

TEST_F(SoundNatives, NoiseIsHeardByTheMakersClassLineOrByNonPlayers) {
    UObject* maker = soundBot({0, 0, 40});
    UObject* instigator = soundBot({-300, 0, 40});
    // A bot of the parent class, to show that the class line counts upwards as well as down to
    // SoundTestKin.
    UObject* super = bot({100, 0, 40});
    UObject* kin = add("SoundTest.SoundTestKin", {0, 100, 40});
    UObject* stranger = add("SoundTest.SoundTestStranger", {-100, 0, 40});
    UObject* player = add("SoundTest.SoundTestPlayer", {0, -100, 40});
    for (UObject* pawn : {super, kin, stranger, player})
        set(pawn, P::HearingThreshold, 0.0f);
    set(maker, A::Instigator, instigator);
    // This order is also the order in which the pawns are expected to hear.
    listPawns({super, instigator, kin, stranger, player});
    UObject* enemy = soundBot({500, 500, 40});
    struct Case {
        bool playerInstigator;
        bool playerEnemy;
        std::vector<UObject*> hear;
    };
    // Either the instigator or its enemy being a player lets the stranger hear. The player pawn is
    // in the list but is not expected in any row.
    const Case cases[] = {
        {false, false, {super, kin}},
        {true, false, {super, kin, stranger}},
        {false, true, {super, kin, stranger}},
    };
    for (const Case& c : cases) {
        set(instigator, P::bIsPlayer, c.playerInstigator);
        set(enemy, P::bIsPlayer, c.playerEnemy);
        set(instigator, P::Enemy, enemy);
        // Same place and same loudness as the last noise: without the added second it would be
        // dropped as a repeat.
        world.levelTime += 1.0f;
        makeNoise(maker, 1.0f);
        EXPECT_EQ(noiseHearers(), c.hear) << c.playerInstigator << c.playerEnemy;
    }
    // A pawn not listening to HearNoise, and a blocked line, are passed over.
    set(instigator, P::bIsPlayer, false);
    set(enemy, P::bIsPlayer, false);
    // With the probe for the event off, kin no longer gets it although nothing else about the pawn
    // changed.
    kin->disableProbe(Name("HearNoise"));
    world.levelTime += 1.0f;
    makeNoise(maker, 1.0f);
    EXPECT_EQ(noiseHearers(), std::vector<UObject*>{super});
    world.lineClearHook = [](const Vector&, const Vector&) { return false; };
    world.levelTime += 1.0f;
    makeNoise(maker, 1.0f);
    EXPECT_TRUE(noiseHearers().empty());
    // Without an instigator, with one that is no pawn (it has no noise
    // memory), or without a world nothing happens, nothing is recorded.
    world.lineClearHook = nullptr;
    // The item is an actor without the noise fields of a pawn, so writing a record into it would
    // hit other memory.
    for (UObject* none : {static_cast<UObject*>(nullptr), add("EngineTest.ReachTestItem", {0, 300, 40})}) {
        set(maker, A::Instigator, none);
        world.levelTime += 1.0f;
        makeNoise(maker, 1.0f);
        EXPECT_TRUE(noiseHearers().empty());
    }
    set(maker, A::Instigator, instigator);
    setCurrentWorld(nullptr);
    makeNoise(maker, 1.0f);
    // Put back before the checks, so that the rest of the test and the fixture find it.
    setCurrentWorld(&world);
    EXPECT_TRUE(noiseHearers().empty());
    // The level time has advanced since the instigator's last noise, so a new record would carry
    // exactly the present time.
    EXPECT_LT(floatOf(instigator, P::noise1time), world.levelTime);
}

TEST_F(SoundNatives, NoiseStimulusWeighsDistanceAlertnessAndLoudness) {
    UObject* maker = soundBot({-1000, 0, 40});
    UObject* instigator = soundBot({-1500, 500, 40});
    UObject* hearer = soundBot({0, 0, 40});
    set(maker, A::Instigator, instigator);
    // Only the hearer is listed, so the count of events below is 0 or 1.
    listPawns({hearer});
    struct Case {
        float x;          // the hearer's place; the maker is at x = -1000
        float loudness;
        float alertness;
        float threshold;
        bool heard;
        float stimulus;   // -1: left as it was
    };
    // In these rows X is 1,200,000 divided by the squared distance. The stimulus is X capped at
    // 0.5 times the alertness, plus X capped at 2 times the loudness. The second row shows that it
    // is stored even when it stays below the threshold and the noise is not heard.
    const Case cases[] = {
        // d 1000: X = 1.2 -> 0.5 x 0.4 + 1.2 x 0.5 = 0.8.
        {0, 0.5f, 0.4f, 0.79f, true, 0.8f},
        {0, 0.5f, 0.4f, 0.81f, false, 0.8f},
        // d 2000, loudness 1: X = 0.3 -> 0.3 x 0 + 0.3 = 0.3; beyond 2000 not heard at all.
        {1000, 1.0f, 0.0f, 0.0f, true, 0.3f},
        {1001, 1.0f, 0.0f, 0.0f, false, -1},
        // d 100: X = 120 -> 0.5 x 1 + 2 x 2 = 4.5.
        {-900, 2.0f, 1.0f, 4.4f, true, 4.5f},
        // At the very spot: heard whatever the threshold; Stimulus kept.
        {-1000, 0.1f, 0.0f, 1000.0f, true, -1},
    };
    for (const Case& c : cases) {
        set(hearer, A::Location, Vector{c.x, 0, 40});
        set(hearer, P::Alertness, c.alertness);
        set(hearer, P::HearingThreshold, c.threshold);
        set(hearer, P::Stimulus, 7.0f);
        // Keeps the noise from being dropped as a repeat of the row before.
        world.levelTime += 1.0f;
        makeNoise(maker, c.loudness);
        EXPECT_EQ(noiseHearers().size(), c.heard ? 1u : 0u) << c.x << " " << c.threshold;
        // Stimulus was set to 7 before the noise, so a 7 here means that the native did not write
        // it.
        EXPECT_NEAR(floatOf(hearer, P::Stimulus), c.stimulus < 0 ? 7.0f : c.stimulus, 1e-5f) << c.x;
    }
}

TEST_F(SoundNatives, PlayerCanSeeMeTestsTheLocalPlayersView) {
    UObject* target = soundBot({500, 0, 40});
    auto seen = [&] { return call(target, "PlayerCanSeeMe")->result<int32_t>() != 0; };
    EXPECT_FALSE(seen()); // no local player
    UObject* player = localPlayer({0, 0, 40});
    // The hook below captures this by reference, so changing it later changes the hook's answer.
    bool visible = true;
    std::vector<UObject*> asked;
    // Stands for the visibility test. It checks that the viewer is the local player and that both
    // flags are off, and it notes each target it was asked about.
    world.visibilityHook = [&](UObject* viewer, UObject* t, bool rules, bool noLimit) {
        EXPECT_EQ(viewer, player);
        EXPECT_FALSE(rules || noLimit);
        asked.push_back(t);
        return visible;
    };
    // All angles zero look along +x, which is what the positions in the table assume.
    writeField(player, P::ViewRotation, Rotator{0, 0, 0});
    struct Case {
        Vector at;
        bool behindView;
        bool seen;
    };
    // Radius 17: seen closer than sqrt(100,000 x 20.6) ~ 1435.3.
    const Case cases[] = {
        {{500, 0, 40}, false, true},   {{-500, 0, 40}, false, true}, // the squared cosine: behind passes
        {{0, 500, 40}, false, false},  {{0, 500, 40}, true, true},   // to the side: only in behind view
        {{1435, 0, 40}, false, true},  {{1436, 0, 40}, false, false},
    };
    for (const Case& c : cases) {
        set(target, A::Location, c.at);
        set(player, P::bBehindView, c.behindView);
        // For the target behind, the cosine is -1 and its square 1, as for one straight ahead; to
        // the side it is 0 and fails unless the player is in behind view.
        EXPECT_EQ(seen(), c.seen) << c.at.X << " " << c.at.Y << " " << c.behindView;
    }
    // Yaw 16384 looks along +y.
    set(player, P::bBehindView, false);
    // A full turn is 65,536 units, so this is a quarter turn. The place that failed to the side
    // above now lies straight ahead.
    writeField(player, P::ViewRotation, Rotator{0, 16384, 0});
    set(target, A::Location, Vector{0, 500, 40});
    EXPECT_TRUE(seen());
    // The visibility test decides last; the view target is always seen.
    visible = false;
    // Direction and distance still pass, so only the hook's answer can make this false.
    EXPECT_FALSE(seen());
    set(target, A::Location, Vector{5000, 0, 40});
    set(player, offsets::PlayerPawn::ViewTarget, target);
    // Emptied so that the check below speaks of the next call only.
    asked.clear();
    EXPECT_TRUE(seen());
    // At 5,000 units and with the hook answering no, the target is seen without the visibility
    // test being asked.
    EXPECT_TRUE(asked.empty());
    setCurrentWorld(nullptr);
    EXPECT_FALSE(seen());
    setCurrentWorld(&world);
}

TEST_F(SoundNatives, ColourOperatorsWrapEachByte) {
    UObject* b = soundBot({0, 0, 40});
    // Looks up the byte offset of a script variable, since these fields are declared in the script
    // text above and have no fixed offset in the code.
    auto field = [&](const char* name) { return b->objectClass->findProperty(Name(name))->offset; };
    auto colour = [&](const char* function) { return call(b, function)->result<ScriptColor>(); };
    auto same = [](const ScriptColor& x, const ScriptColor& y) {
        return x.R == y.R && x.G == y.G && x.B == y.B && x.A == y.A;
    };
    // The alpha of 7 must come through every product unchanged.
    writeField(b, field("ShadeA"), ScriptColor{100, 150, 250, 7});
    struct Case {
        float factor;
        ScriptColor expected;
    };
    // Doubled, 150 is 300 and keeps 300 - 256 = 44. Times -1, 100 becomes -100, which is 156 as a
    // byte.
    const Case cases[] = {
        {2.0f, {200, 44, 244, 7}},
        {-1.0f, {156, 106, 6, 7}},
        {0.5f, {50, 75, 125, 7}},
        {std::numeric_limits<float>::quiet_NaN(), {0, 0, 0, 7}},
    };
    for (const Case& c : cases) {
        writeField(b, field("Factor"), c.factor);
        EXPECT_TRUE(same(colour("Times"), c.expected)) << c.factor;
        EXPECT_TRUE(same(colour("TimesFirst"), c.expected)) << c.factor;
    }
    writeField(b, field("ShadeA"), ScriptColor{200, 100, 5, 9});
    writeField(b, field("ShadeB"), ScriptColor{100, 100, 250, 1});
    // 200 + 100 = 300 wraps to 44, and the alpha 9 is that of the left operand.
    EXPECT_TRUE(same(colour("Plus"), ScriptColor{44, 200, 255, 9}));
    // 5 - 250 = -245 wraps to 11.
    EXPECT_TRUE(same(colour("Minus"), ScriptColor{100, 0, 11, 9}));

    // Products beyond 32 bits keep their low 8 bits; beyond 64 bits, NaN and
    // infinities are defined too.
    for (float factor : {12345678.0f, -12345678.0f, 1e15f, -3.5f, 255.9f})
        for (int channel : {1, 7, 200, 255}) {
            // In double the largest product here, 255 x 1e15, stays far below the 64-bit limit, so
            // the conversion below is defined. It cuts towards zero: 1 x -3.5 becomes -3, which is
            // 253 as a byte.
            const double product = double(channel) * double(factor);
            EXPECT_EQ(scaleColorChannel(uint8_t(channel), factor), uint8_t(int64_t(product)))
                << channel << " x " << factor;
        }
    EXPECT_EQ(scaleColorChannel(200, 1e30f), 0);
    EXPECT_EQ(scaleColorChannel(200, std::numeric_limits<float>::infinity()), 0);
    // Zero times infinity is NaN, a different path from the overflow above, with the same result.
    EXPECT_EQ(scaleColorChannel(0, std::numeric_limits<float>::infinity()), 0);
}

TEST_F(SoundNatives, SoundDurationComesFromTheAudioSystem) {
    UObject* b = soundBot({0, 0, 40});
    // 20,000 frames at 8 kHz; the audio system need not run.
    static_cast<USound*>(sound)->data = test::wav16(1, 8000, std::vector<int16_t>(20000, 0));
    auto duration = [&](UObject* of) {
        return call(b, "GetSoundDuration", [&](ScriptCall& made) { made.addObject(of); })->result<float>();
    };
    // 20,000 frames divided by 8,000 a second.
    EXPECT_EQ(duration(sound), 2.5f);
    EXPECT_EQ(duration(nullptr), 0.0f);
    // An object that is not a sound counts like None.
    EXPECT_EQ(duration(objects::constructObject(objects::findClass("Engine.Texture"), nullptr, Name(), 0)), 0.0f);
}

// A server driver whose ping tells which pawn it was asked about.
class PingingDriver : public net::NetDriver {
public:
    PingingDriver() : NetDriver(nullptr, true) {}
    // Two different answers, so the reply shows whether the calling pawn or some other one was
    // passed along.
    int32_t pingOf(UObject* pawn) override { return pawn == asked ? 42 : 7; }
    UObject* asked = nullptr;
};

TEST_F(SoundNatives, ConsoleCommandHandsOverTheCallerAndTheLine) {
    UObject* b = soundBot({0, 0, 40});
    PingingDriver driver;
    driver.asked = b;
    world.netDriver = &driver;
    // A call that gives back no string reads as "(none)", which differs from every expected reply.
    auto command = [&](UObject* on, const std::string& line) {
        return call(on, "ConsoleCommand", [&](ScriptCall& made) { made.addString(line); })
            ->made.returnAs<std::string>()
            .value_or("(none)");
    };
    EXPECT_EQ(command(b, "getping"), "42");
    // A second bot gets the other number, so the first reply was not a fixed value.
    EXPECT_EQ(command(bot({0, 100, 40}), "getping"), "7");
    // The class name in the reply shows that the text after the first word was handed over too.
    EXPECT_EQ(command(b, "get Engine.NoSuchClass Thing"), "Unrecognized class Engine.NoSuchClass");
    // The driver is a local and ends with this test body, before TearDown runs.
    world.netDriver = nullptr;
}

} // namespace
} // namespace vc
