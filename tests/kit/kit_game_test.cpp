// The sample game's classes at play: a standalone world on a small arena with
// the kit's deathmatch, driven through the default key bindings and the
// console as the game program drives them.

#include "tests/kit/kit_fixture.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/natives/canvas_natives.h"
#include "engine/natives/input_bindings.h"
#include "engine/natives/script_members.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "tests/fixtures/bitmap_fonts.h"
#include "tests/fixtures/recording_canvas.h"
#include "tools/kit/box_room.h"
#include "tools/kit/test_map.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace A = offsets::Actor;
namespace P = offsets::Pawn;
namespace NP = offsets::NavigationPoint;

// Length of one simulated frame. Several tests count frames by hand as seconds * 60, so 5 * 60
// steps means five seconds, and those limits hold just for this rate.
constexpr float kStep = 1.0f / 60.0f;
// Numbers that key() passes to the console as a byte and casts to InputAction for the bindings.
// The mouse motion in the first test uses 4 instead, with the distance moved as the value.
constexpr uint8_t kPress = 1;
constexpr uint8_t kRelease = 3;

// Reads an int property by its script name. A name the object's class does not have gives -1
// instead of a read through null.
int32_t intMember(const UObject* object, const char* property) {
    const uint8_t* value = object->propertyValue(Name(property), 0);
    return value ? *reinterpret_cast<const int32_t*>(value) : -1;
}

// Exact match on the full class path: an object of a subclass does not count, and null gives
// false.
bool isA(const UObject* object, const char* cls) {
    return object && object->objectClass->pathName() == cls;
}

// The arena: a room 2048 square and 384 high, floor at z 0. Start A at x -512
// faces +x, start B at x 512 faces -x; two path nodes at y +-512; every pair
// of navigation points linked both ways. Behind A, along -x: a weapon
// pickup, ammo and health, each back one second after it is taken.
class KitGameTest : public ::testing::Test {
protected:
    // The order matters: the engine has to run before writeArena() can look up classes and build
    // the map, and the stderr capture starts last, so only what the test itself prints is held
    // against it in TearDown().
    void SetUp() override {
        startEngine(kitDir().string());
        loadInputBindings();
        // Each test in the process gets its own map name, KitArena0, KitArena1 and so on, so none
        // asks the running engine for a map that an earlier test has loaded.
        mapName = "KitArena" + std::to_string(mapCount++);
        writeArena();
        ::testing::internal::CaptureStderr();
    }

    void TearDown() override {
        // The world goes first, so that a warning printed while it is torn down still lands in the
        // captured text.
        world.reset();
        // Script warnings (an access through None, a failed spawn) come out here.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }

    // Builds the map in the order its parts depend on each other: the room, the navigation points,
    // the links between them, the pickups, and last the file that load() finds by mapName.
    void writeArena() {
        TestMapBuilder map(mapName);
        map.setModel(inZone(roomWithBlocks({-1024, -1024, 0}, {1024, 1024, 384}, 32, {}), 1));
        writeField<uint8_t>(map.levelInfo(), offsets::ZoneInfo::AmbientBrightness, 64);
        // The map names its own game, which is why load() can expect Kit.KitGame without a game
        // option.
        writeField<UObject*>(map.levelInfo(), offsets::LevelInfo::DefaultGameType,
                             objects::findClass("Kit.KitGame"));
        // The order is relied on later: a point's place here is its index in nodes, and the bot
        // test expects the bot at index 1, start B. A full turn is 65536 yaw units, so 32768 turns
        // start B round to face -x.
        const struct {
            const char* cls;
            Vector at;
            int32_t yaw;
        } points[] = {{"Engine.PlayerStart", {-512, 0, 40}, 0},
                      {"Engine.PlayerStart", {512, 0, 40}, 32768},
                      {"Engine.PathNode", {0, 512, 40}, 0},
                      {"Engine.PathNode", {0, -512, 40}, 0}};
        // The previous point. Level info holds the first one and each point holds the next, which
        // gives one chain through all four.
        UObject* last = nullptr;
        for (const auto& point : points) {
            UObject* node = map.addActor(point.cls);
            writeField(node, A::Location, point.at);
            writeField(node, A::Rotation, Rotator{0, point.yaw, 0});
            // link() takes -1 for a free slot, so all 16 slots of each list are set to it before
            // any link is made; a slot with another value would count as taken.
            for (int64_t list : {NP::Paths, NP::PrunedPaths, NP::upstreamPaths})
                for (int32_t slot = 0; slot < 16; ++slot)
                    writeField<int32_t>(node, list, -1, slot);
            if (last)
                writeField(last, NP::nextNavigationPoint, node);
            else
                writeField(map.levelInfo(), offsets::LevelInfo::NavigationPointList, node);
            last = node;
            nodes.push_back(point.at);
            navigation.push_back(node);
        }
        // Runs only after all the points exist. Four points give 4 * 3 = 12 one-way links, so each
        // point uses three of its 16 outgoing and three of its 16 incoming slots.
        for (UObject* from : navigation)
            for (UObject* to : navigation)
                if (from != to) link(map, from, to);
        const struct {
            const char* cls;
            float x;
        } pickups[] = {{"Kit.KitWeaponPickup", -600}, {"Kit.KitAmmo", -700}, {"Kit.KitHealth", -800}};
        for (const auto& pickup : pickups) {
            UObject* item = map.addActor(pickup.cls);
            writeField(item, A::Location, Vector{pickup.x, 0, 20});
            // Short enough for the pickup test to see the item come back within its 1.2 second
            // wait.
            setMemberFloat(item, Name("RespawnTime"), 1.0f);
        }
        map.write(sandboxDir());
    }

    // Adds one one-way link: a single reach spec whose index is stored both with the point it
    // leaves and with the point it enters. The way back needs a second call with the ends swapped.
    static void link(TestMapBuilder& map, UObject* from, UObject* to) {
        const Vector a = readField<Vector>(from, A::Location), b = readField<Vector>(to, A::Location);
        ReachSpec spec;
        // Distance in the plane, cut to a whole number; all points lie at z 40, so height adds
        // nothing. From start A to the node at y 512 it is sqrt(512 * 512 + 512 * 512) = 724.
        spec.distance = int32_t(std::sqrt((b.X - a.X) * (b.X - a.X) + (b.Y - a.Y) * (b.Y - a.Y)));
        spec.start = from;
        spec.end = to;
        spec.collisionRadius = 40;
        spec.collisionHeight = 50;
        spec.moveFlags = 0x01;
        const int32_t index = map.addReachSpec(spec);
        auto append = [index](UObject* node, int64_t list) {
            // The index goes into the first free slot, and the return keeps it from filling the
            // remaining ones too. With no slot free nothing is written.
            for (int32_t slot = 0; slot < 16; ++slot)
                if (readField<int32_t>(node, list, slot) == -1) {
                    writeField<int32_t>(node, list, index, slot);
                    return;
                }
        };
        append(from, NP::Paths);
        append(to, NP::upstreamPaths);
    }

    // Loads the arena with the options and runs it for the time given (the
    // player lands in half a second).
    void load(const std::string& options = "", float settle = 0.5f) {
        world = std::make_unique<World>();
        // A key event arrives once, but a held key has to act on each frame. This hook applies the
        // held keys to the pawn while the world ticks, so a press by key() lasts through a later
        // run().
        world->inputHook = [](UObject* pawn, float step) { updateHeldInput(pawn, step); };
        // The options are appended as they are, so they bring their own question mark, as in
        // "?Bots=1".
        ASSERT_TRUE(world->loadMap(mapName + options));
        ASSERT_TRUE(isA(world->game, "Kit.KitGame"));
        ASSERT_TRUE(isA(player(), "Kit.KitPlayer"));
        run(settle);
        // Only a player that has had time to land can be checked for walking. The bot test passes
        // a single frame as the time, to catch the bot before it leaves its start.
        if (settle >= 0.5f) {
            ASSERT_EQ(readField<uint8_t>(player(), A::Physics), 1) << "walking";
        }
    }

    void run(float seconds) {
        // Adding 0.5 rounds to the nearest whole frame, so a quotient that falls just below it
        // loses none: 0.4 s is 24 ticks, 1.2 s is 72. The ticks run at once, without waiting for
        // real time.
        for (int step = 0; step < int(seconds / kStep + 0.5f); ++step)
            world->tick(kStep);
    }

    UObject* player() const { return world->localPlayer; }
    UObject* console() const { return readField<UObject*>(world->viewport, offsets::Player::Console); }
    Vector where(const UObject* actor) const { return readField<Vector>(actor, A::Location); }
    int32_t health(const UObject* pawn) const { return readField<int32_t>(pawn, P::Health); }

    // A key event as the game program sends it: to the console first, to the
    // bindings when the console does not take it.
    void key(const char* name, uint8_t action, float value = 0.0f) {
        // Code 0 means the name is no known key, so a misspelled name fails here and is not sent
        // on.
        const uint8_t code = keyByName(name);
        ASSERT_NE(code, 0) << name;
        // The console's answer decides the route: true means it took the key, and the bindings do
        // not see it. A call that returns no value counts as not taken.
        ScriptCall call = ScriptCall::forEvent(console(), Name("KeyEvent"));
        call.addByte(code).addByte(action).addFloat(value).invoke();
        if (!call.returnAs<bool>().value_or(false)) handleKeyEvent(code, InputAction(action), value);
    }

    // Sends characters alone, as KeyType events to the console; no KeyEvent goes with them, so the
    // bindings are not involved.
    void type(const std::string& text) {
        for (char c : text)
            ScriptCall::forEvent(console(), Name("KeyType")).addByte(uint8_t(c)).invoke();
    }

    // Collects the actors of exactly this class. The world's list may have empty slots and actors
    // already marked for removal, and both are passed over.
    std::vector<UObject*> actorsOf(const char* cls) const {
        std::vector<UObject*> found;
        for (UObject* actor : world->actors)
            if (actor && !actor->pendingKill && isA(actor, cls)) found.push_back(actor);
        return found;
    }

    // Shared by all the fixture objects, since gtest makes a new one for each test; an ordinary
    // member would start at 0 again every time.
    static inline int mapCount = 0;
    std::string mapName;
    // Positions of the navigation points in the order they were added, kept so that a test can
    // tell which point a pawn stands at.
    std::vector<Vector> nodes;
    // The objects of the map being built, used only while writeArena() links them. Tests look at
    // the actors of the loaded world instead.
    std::vector<UObject*> navigation;
    std::unique_ptr<World> world;
};

TEST_F(KitGameTest, DefaultBindingsMoveTurnAndJumpThePlayer) {
    load();
    // Start A faces +x: forward is +x, right is +y.
    const struct {
        const char* key;
        Vector direction;
    } moves[] = {{"W", {1, 0, 0}}, {"S", {-1, 0, 0}}, {"D", {0, 1, 0}}, {"A", {0, -1, 0}}, {"Up", {1, 0, 0}}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.key);
        const Vector before = where(player());
        // The key is held for 24 frames, then 36 frames follow without it, so the player can slow
        // down before the next direction is measured.
        key(move.key, kPress);
        run(0.4f);
        key(move.key, kRelease);
        run(0.6f);
        const float dx = where(player()).X - before.X, dy = where(player()).Y - before.Y;
        // The dot product is the distance made along the expected direction, and the cross product
        // below is the drift to the side. For D, direction (0, 1), the first is dy and the second
        // is the absolute value of dx.
        EXPECT_GT(dx * move.direction.X + dy * move.direction.Y, 80.0f);
        EXPECT_LT(std::abs(dx * move.direction.Y - dy * move.direction.X), 2.0f) << "straight";
    }

    // Mouse motion turns the view and the body by its share of the frame.
    const int32_t yaw = readField<Rotator>(player(), P::ViewRotation).Yaw;
    key("MouseX", 4, 10.0f);
    world->tick(kStep);
    // A motion of 10 comes out as 384 yaw units, about 2.1 degrees, give or take one for rounding.
    EXPECT_NEAR(readField<Rotator>(player(), P::ViewRotation).Yaw - yaw, 384, 1);
    EXPECT_EQ(readField<Rotator>(player(), A::Rotation).Yaw,
              readField<Rotator>(player(), P::ViewRotation).Yaw);
    // A held arrow key keeps turning; the axes are zero again after the frame.
    key("Right", kPress);
    run(0.25f);
    key("Right", kRelease);
    // Measured from the yaw before the mouse moved, so the 384 units are included. 8000 units are
    // about 44 degrees, reached in 15 frames.
    EXPECT_GT(readField<Rotator>(player(), P::ViewRotation).Yaw - yaw, 8000);
    EXPECT_EQ(memberFloat(player(), Name("aBaseX")), 0.0f);

    // Both events come before the tick, so the jump has to happen even though the key is already
    // up when the frame runs.
    key("Space", kPress);
    key("Space", kRelease);
    world->tick(kStep);
    EXPECT_EQ(readField<uint8_t>(player(), A::Physics), 2) << "falling";
    EXPECT_GT(readField<Vector>(player(), A::Velocity).Z, 0.0f);
}

TEST_F(KitGameTest, ShotsHurtAPawnUntilItDiesForAFragAndMarkTheWall) {
    load();
    UObject* weapon = readField<UObject*>(player(), P::Weapon);
    ASSERT_TRUE(isA(weapon, "Kit.KitWeapon"));
    const int32_t ammo = intMember(weapon, "AmmoCount");
    // In front of the eye; the owner's canvas draws it, the world never does.
    EXPECT_TRUE(readBoolField(weapon, A::bHidden));
    EXPECT_TRUE(readBoolField(weapon, A::bOnlyOwnerSee));
    Vector camera;
    Rotator view;
    float fov = 0.0f;
    ASSERT_TRUE(world->playerCalcView(camera, view, fov));
    const Vector held = where(weapon);
    EXPECT_NEAR(std::hypot(held.X - camera.X, held.Y - camera.Y, held.Z - camera.Z), 35.2f, 0.5f);
    EXPECT_GT(held.X, camera.X) << "ahead";
    // 256 units straight ahead of the player at x -512, on the same y, so shots along +x meet it
    // before the far wall.
    UObject* target = world->spawnActor(objects::findClass("Kit.KitPlayer"), nullptr, Name(), {-256, 0, 40});
    ASSERT_NE(target, nullptr);

    // Each hit takes 25 from a full health of 100, so the fourth one kills.
    const int32_t expected[] = {75, 50, 25, 0};
    for (int32_t left : expected) {
        key("LeftMouse", kPress);
        key("LeftMouse", kRelease);
        // Read without a tick in between: the shot is traced and its damage done inside the key
        // press itself.
        EXPECT_EQ(health(target), left);
        // Half a second is longer than the 0.4 s refire time, so the next press fires again.
        run(0.5f);
    }
    EXPECT_TRUE(target->stateName() == Name("Dead"));
    UObject* info = readField<UObject*>(player(), P::PlayerReplicationInfo);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(memberFloat(info, Name("Score")), 1.0f);
    EXPECT_TRUE(actorsOf("Kit.KitDecal").empty()) << "a pawn is no wall";

    // The dead pawn is out of the way: the next shot marks the far wall.
    key("LeftMouse", kPress);
    key("LeftMouse", kRelease);
    const std::vector<UObject*> decals = actorsOf("Kit.KitDecal");
    ASSERT_EQ(decals.size(), 1u);
    // The far wall is at x 1024, and the mark sits one unit in front of it.
    EXPECT_NEAR(where(decals[0]).X, 1023.0f, 1.0f);
    EXPECT_NEAR(where(decals[0]).Y, where(player()).Y, 1.0f);
    // The mask brings the yaw into one turn from 0 to 65535, so -32768 and 32768 compare as the
    // same heading.
    EXPECT_EQ(readField<Rotator>(decals[0], A::Rotation).Yaw & 65535, 32768) << "facing out of the wall";
    // Four shots at the pawn and one at the wall.
    EXPECT_EQ(intMember(weapon, "AmmoCount"), ammo - 5);
    // Shots come no faster than the refire time allows.
    key("LeftMouse", kPress);
    key("LeftMouse", kRelease);
    // No time has passed since the shot at the wall, so this press must cost no ammo.
    EXPECT_EQ(intMember(weapon, "AmmoCount"), ammo - 5);
}

TEST_F(KitGameTest, AHeldFireButtonFiresAtTheWeaponsRate) {
    load();
    UObject* weapon = readField<UObject*>(player(), P::Weapon);
    const int32_t ammo = intMember(weapon, "AmmoCount");
    // Two seconds held, a shot each RefireTime (0.4 s) from the press on.
    key("LeftMouse", kPress);
    run(2.0f);
    key("LeftMouse", kRelease);
    const int32_t fired = ammo - intMember(weapon, "AmmoCount");
    // Shots at 0, 0.4, 0.8, 1.2 and 1.6 s make five. A sixth is due at 2.0 s, right at the
    // release, and may fall on either side of it.
    EXPECT_GE(fired, 5);
    EXPECT_LE(fired, 6);
    run(1.0f);
    EXPECT_EQ(ammo - intMember(weapon, "AmmoCount"), fired) << "none once released";
}

TEST_F(KitGameTest, RespawnedPawnsStandOrRunAgain) {
    load("?Bots=1");
    UObject* bot = actorsOf("Kit.KitBot").at(0);
    for (UObject* pawn : {player(), bot}) {
        // Killed by nobody, directly through the event, so that both deaths come in the same frame
        // and no killer has to be set up.
        ScriptCall::forEvent(pawn, Name("Died")).addObject(nullptr).invoke();
        ASSERT_EQ(readField<Name>(pawn, A::AnimSequence), Name("Die"));
    }
    // Each as it comes back, before it may have moved or shot.
    std::vector<UObject*> dead{player(), bot};
    // Waits at most five seconds and stops as soon as both are back.
    for (int step = 0; step < 5 * 60 && !dead.empty(); ++step) {
        world->tick(kStep);
        for (auto it = dead.begin(); it != dead.end();) {
            // Looked at after each tick, so the pose is read in the first frame with health again.
            // A pawn that is back leaves the list and is checked just once.
            if (health(*it) <= 0) {
                ++it;
                continue;
            }
            const Name pose = readField<Name>(*it, A::AnimSequence);
            EXPECT_TRUE(pose == Name("Stand") || pose == Name("Run"))
                << (*it)->objectClass->name.toString() << " " << pose.toString();
            it = dead.erase(it);
        }
    }
    EXPECT_TRUE(dead.empty());
}

TEST_F(KitGameTest, PickupsGiveTheirItemHideAndRespawn) {
    load();
    // Unarmed and hurt, the player walks back over the weapon, the ammo and
    // the health.
    UObject* weapon = readField<UObject*>(player(), P::Weapon);
    // The pawn's two references are cleared as well, so that neither still points to the destroyed
    // weapon when the pickup hands out a new one.
    world->destroyActor(weapon);
    writeField<UObject*>(player(), P::Weapon, nullptr);
    writeField<UObject*>(player(), A::Inventory, nullptr);
    writeField<int32_t>(player(), P::Health, 50);
    key("S", kPress);
    // Walks backwards from x -512 past the pickups at -600, -700 and -800, for at most two
    // seconds.
    for (int step = 0; step < 120 && where(player()).X > -860.0f; ++step)
        world->tick(kStep);
    key("S", kRelease);
    ASSERT_LT(where(player()).X, -860.0f);
    // Moved to the middle of the room, because a player left near the pickups could take them
    // again as they come back.
    ASSERT_TRUE(world->placeActor(player(), {0, 0, 40}));

    weapon = readField<UObject*>(player(), P::Weapon);
    ASSERT_TRUE(isA(weapon, "Kit.KitWeapon"));
    EXPECT_EQ(readField<UObject*>(weapon, A::Owner), player());
    // 30 rounds come with the weapon and 20 with the ammo. Health likewise goes from 50 to 75.
    EXPECT_EQ(intMember(weapon, "AmmoCount"), 30 + 20);
    EXPECT_EQ(health(player()), 75);
    for (const char* cls : {"Kit.KitWeaponPickup", "Kit.KitAmmo", "Kit.KitHealth"}) {
        SCOPED_TRACE(cls);
        // A taken pickup stays in the world: it is hidden and stops colliding, but it is not
        // destroyed.
        ASSERT_EQ(actorsOf(cls).size(), 1u);
        UObject* item = actorsOf(cls)[0];
        EXPECT_TRUE(readBoolField(item, A::bHidden));
        EXPECT_FALSE(readBoolField(item, A::bCollideActors));
    }
    run(1.2f);
    for (const char* cls : {"Kit.KitWeaponPickup", "Kit.KitAmmo", "Kit.KitHealth"}) {
        SCOPED_TRACE(cls);
        UObject* item = actorsOf(cls)[0];
        EXPECT_FALSE(readBoolField(item, A::bHidden));
        EXPECT_TRUE(readBoolField(item, A::bCollideActors));
    }
}

TEST_F(KitGameTest, BotsOptionAddsBotsThatWalkTheNetwork) {
    // One frame only, so the bot is still at its start when its position is checked below.
    load("?Bots=1", kStep);
    const std::vector<UObject*> bots = actorsOf("Kit.KitBot");
    ASSERT_EQ(bots.size(), 1u);
    UObject* bot = bots[0];
    UObject* info = readField<UObject*>(bot, P::PlayerReplicationInfo);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(memberString(info, Name("PlayerName")), "Bot1");
    EXPECT_TRUE(isA(readField<UObject*>(bot, P::Weapon), "Kit.KitWeapon"));

    // It came in at start B (the player took A) and walks to another node.
    auto nodeAt = [&](const Vector& at) {
        // Index of the point within 60 units in the plane, or -1 between points. The closest two
        // points are about 724 apart, so at most one can match.
        for (size_t i = 0; i < nodes.size(); ++i)
            if (std::hypot(nodes[i].X - at.X, nodes[i].Y - at.Y) < 60.0f) return int(i);
        return -1;
    };
    ASSERT_EQ(nodeAt(where(bot)), 1);
    int reached = -1;
    // Runs up to 20 seconds, past the frames at start B (1) and those between points (-1), and
    // ends at the first other point.
    for (int step = 0; step < 20 * 60 && (reached == -1 || reached == 1); ++step) {
        world->tick(kStep);
        reached = nodeAt(where(bot));
    }
    EXPECT_NE(reached, -1);
    EXPECT_NE(reached, 1);

    // The player stands in sight at start A: the bot shoots it.
    UObject* weapon = readField<UObject*>(bot, P::Weapon);
    const int32_t ammo = intMember(weapon, "AmmoCount");
    bool hurt = false;
    for (int step = 0; step < 5 * 60 && !hurt; ++step) {
        // Health is compared with that of the frame before, so the loop ends in the very frame the
        // player is hit.
        const int32_t before = health(player());
        world->tick(kStep);
        hurt = health(player()) < before;
    }
    EXPECT_TRUE(hurt);
    EXPECT_LT(intMember(weapon, "AmmoCount"), ammo);
}

TEST_F(KitGameTest, BotsMissMoreShotsFarThanNear) {
    load("?Bots=1");
    UObject* bot = actorsOf("Kit.KitBot").at(0);
    UObject* weapon = readField<UObject*>(bot, P::Weapon);
    // A still target that takes every hit and lives.
    UObject* target = world->spawnActor(objects::findClass("Kit.KitPlayer"), nullptr, Name(), {500, 0, 40});
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(world->placeActor(player(), {0, 800, 40})) << "out of the line of fire";
    constexpr int kShots = 40;
    auto hits = [&](float distance) {
        EXPECT_TRUE(world->placeActor(bot, {500 - distance, 0, 40}));
        // 1048576 health against at most 40 * 25 = 1000 damage: the target outlives each series,
        // and the loss still shows how many shots hit.
        writeField<int32_t>(target, P::Health, 1 << 20);
        for (int shot = 0; shot < kShots; ++shot) {
            *reinterpret_cast<int32_t*>(weapon->propertyValue(Name("AmmoCount"), 0)) = 30;
            // The shots are fired without a tick between them, so the refire wait has to be
            // cleared by hand each time, just as the ammo is filled up again.
            setMemberFloat(weapon, Name("NextFireTime"), 0.0f);
            // With no tick between the shots, a velocity left by one hit would still be there for
            // the next shot.
            writeField(target, A::Velocity, Vector{});
            ScriptCall::forEvent(bot, Name("ShootAt")).addObject(target).invoke();
        }
        // Damage back into hits: a loss of 250 is 10 hits.
        return ((1 << 20) - health(target)) / 25;
    };
    const int far = hits(1000.0f);
    const int near = hits(150.0f);
    // Far off, fewer than 30 of the 40 shots may hit, but at least one must; close up there must
    // be more than 5 hits above the far count. The margins leave room for chance.
    EXPECT_LT(far, kShots * 3 / 4);
    EXPECT_GT(far, 0);
    EXPECT_GT(near, far + kShots / 8);
}

TEST_F(KitGameTest, AKillIsToldToBothAndTheDeadLookFromTheFloor) {
    load("?Bots=1");
    UObject* bot = actorsOf("Kit.KitBot").at(0);
    // Deals 1000 damage, far above a pawn's 100 health, through the same event for either victim,
    // so the killer passed in is all that differs.
    auto kill = [](UObject* victim, UObject* killer) {
        ScriptCall::forEvent(victim, Name("TakeDamage"))
            .addInt(1000)
            .addObject(killer)
            .addVector({})
            .addVector({})
            .skipParam()
            .invoke();
    };
    kill(bot, player());
    EXPECT_EQ(memberString(player(), Name("KillMessage")), "You killed Bot1");
    Vector camera;
    Rotator view;
    float fov = 0.0f;
    ASSERT_TRUE(world->playerCalcView(camera, view, fov));
    EXPECT_NEAR(camera.Z - where(player()).Z, 27.0f, 0.5f) << "at the eye while alive";
    // The bot is already dead here, yet it can still be named as the killer. The message replaces
    // the one from the player's own kill.
    kill(player(), bot);
    EXPECT_EQ(memberString(player(), Name("KillMessage")), "Bot1 killed you");
    ASSERT_TRUE(world->playerCalcView(camera, view, fov));
    // The camera drops from 27 units above the pawn's location to more than 20 below it.
    EXPECT_LT(camera.Z - where(player()).Z, -20.0f) << "near the floor";
}

TEST_F(KitGameTest, ConsoleRunsTheTypedLineAndEscapeOpensTheMenu) {
    load();
    ASSERT_TRUE(isA(console(), "Kit.KitConsole"));
    key("Tilde", kPress);
    key("Tilde", kRelease);
    ASSERT_TRUE(memberBool(console(), Name("bTyping")));
    // The Tilde key's own character does not land in the line.
    type("`Suicide");
    EXPECT_EQ(memberString(console(), Name("TypedStr")), "Suicide");
    // While typing, keys do not move the player.
    const Vector before = where(player());
    key("W", kPress);
    run(0.3f);
    key("W", kRelease);
    EXPECT_EQ(where(player()).X, before.X);

    key("Enter", kPress);
    key("Enter", kRelease);
    // The console keeps eight lines, 0 to 7, with the newest at 7.
    EXPECT_EQ(memberString(console(), Name("Lines"), 7), "> Suicide");
    EXPECT_EQ(memberString(console(), Name("TypedStr")), "");
    EXPECT_EQ(health(player()), 0);
    EXPECT_TRUE(player()->stateName() == Name("Dead"));
    UObject* info = readField<UObject*>(player(), P::PlayerReplicationInfo);
    EXPECT_EQ(memberFloat(info, Name("Deaths")), 1.0f);
    // The game brings the player back at a start.
    run(2.5f);
    EXPECT_EQ(health(player()), 100);
    EXPECT_FALSE(readBoolField(player(), A::bHidden));

    // An answer of several lines takes a line each.
    type("actorlist");
    key("Enter", kPress);
    key("Enter", kRelease);
    for (int32_t line = 0; line < 8; ++line)
        EXPECT_EQ(memberString(console(), Name("Lines"), line).find('\n'), std::string::npos) << line;
    EXPECT_NE(memberString(console(), Name("Lines"), 6), "> actorlist");
    EXPECT_NE(memberString(console(), Name("Lines"), 7), "");

    key("Tilde", kPress);
    key("Tilde", kRelease);
    EXPECT_FALSE(memberBool(console(), Name("bTyping")));
    key("Escape", kPress);
    key("Escape", kRelease);
    // The open menu is seen by its pause: the level stays paused for as long as Pauser holds a
    // name, and Enter clears it again.
    EXPECT_EQ(readField<std::string>(world->levelInfo, offsets::LevelInfo::Pauser), "Menu");
    key("Enter", kPress);
    key("Enter", kRelease);
    EXPECT_EQ(readField<std::string>(world->levelInfo, offsets::LevelInfo::Pauser), "");
}

TEST_F(KitGameTest, HudShowsHealthAmmoFragsAndACrosshair) {
    load();
    UObject* hud = readField<UObject*>(player(), offsets::PlayerPawn::myHUD);
    ASSERT_TRUE(isA(hud, "Kit.KitHUD"));
    // The asset packages' font and crosshair, stood in for.
    UFont* font = makeBitmapFont("KitHudTest", "Plain", asciiGlyphs(6));
    UObject* crosshair =
        objects::constructObject(objects::findClass("Engine.Texture"),
                                 objects::findOrCreatePackage(Name("KitHudTest")), Name("Cross"), 0);
    ASSERT_TRUE(setMemberObject(hud, Name("HUDFont"), font));
    ASSERT_TRUE(setMemberObject(hud, Name("Crosshair"), crosshair));
    // Tells the HUD that its assets are in place, so it draws with the font and crosshair set
    // above, which the checks below look for.
    ASSERT_TRUE(setMemberBool(hud, Name("bAssetsLoaded"), true));
    // Values other than the 100 health and 0 frags of a fresh player, so the text can only match
    // when the HUD reads the current ones.
    writeField<int32_t>(player(), P::Health, 60);
    setMemberFloat(readField<UObject*>(player(), P::PlayerReplicationInfo), Name("Score"), 3.0f);

    UObject* canvas = objects::constructObject(
        objects::findClass("Engine.Canvas"), objects::findOrCreatePackage(Name("KitHudTest")), Name("C"), 0);
    writeField(canvas, offsets::Canvas::ClipX, 640.0f);
    writeField(canvas, offsets::Canvas::ClipY, 480.0f);
    RecordingCanvas device;
    // The gun in hand drawn over the view, on a cleared depth buffer.
    std::vector<std::pair<UObject*, bool>> drawn;
    canvasHooks() = {};
    canvasHooks().device = &device;
    canvasHooks().drawActor = [&drawn](UObject* actor, bool clearZ) { drawn.push_back({actor, clearZ}); };
    ScriptCall::forEvent(player(), Name("PostRender")).addObject(canvas).invoke();
    // A copy, because the hook goes on adding to the same list during the second drawing.
    const std::vector<std::pair<UObject*, bool>> armed = drawn;
    drawn.clear();
    // The frame of the dead player gets its own recorder, so its tiles do not mix with those
    // checked below.
    RecordingCanvas deadDevice;
    canvasHooks().device = &deadDevice;
    writeField<int32_t>(player(), P::Health, 0);
    ScriptCall::forEvent(player(), Name("PostRender")).addObject(canvas).invoke();
    writeField<int32_t>(player(), P::Health, 60);
    // The hooks point to local variables of this test. They are cleared before the first ASSERT
    // after the drawing, which could leave the test early and keep them set.
    canvasHooks() = {};
    ASSERT_EQ(armed.size(), 1u);
    EXPECT_EQ(armed[0].first, readField<UObject*>(player(), P::Weapon));
    EXPECT_TRUE(armed[0].second);
    EXPECT_TRUE(drawn.empty()) << "none while dead";

    // The white glyph tiles read back as text, left to right, each over a
    // black one two pixels right and down.
    std::vector<std::pair<float, char>> glyphs;
    const RecordingCanvas::Call* cross = nullptr;
    // Held in a variable because cross points into it and is still read after the loop.
    const std::vector<RecordingCanvas::Call> tiles = device.tiles();
    for (const RecordingCanvas::Call& tile : tiles) {
        if (tile.texture == crosshair) cross = &tile;
        // Only the white tiles of the font page go on as text; a red part of 0 marks the shadows,
        // which would otherwise put each letter in twice.
        if (tile.texture != fontPage(*font) || tile.color.R == 0.0f) continue;
        EXPECT_EQ(tile.y, 440.0f);
        EXPECT_NE(std::find_if(tiles.begin(), tiles.end(),
                               [&tile](const RecordingCanvas::Call& shadow) {
                                   return shadow.texture == tile.texture && shadow.u == tile.u &&
                                          shadow.x == tile.x + 2.0f && shadow.y == tile.y + 2.0f &&
                                          shadow.color.R == 0.0f && shadow.color.G == 0.0f && shadow.color.B == 0.0f;
                               }),
                  tiles.end())
            << "a shadow";
        // Turns a tile back into its character: of the printable codes 32 to 126, the one whose
        // glyph starts at the tile's u on the page.
        for (uint32_t code = 32; code < 127; ++code)
            if (const Glyph* glyph = font->glyph(code); glyph && float(glyph->X) == tile.u)
                glyphs.push_back({tile.x, char(code)});
    }
    // Pairs sort by x first, so the text reads from left to right whatever order the HUD drew its
    // parts in.
    std::sort(glyphs.begin(), glyphs.end());
    std::string text;
    for (const auto& glyph : glyphs)
        text += glyph.second;
    // The three texts run together because the gaps between them have no tiles.
    EXPECT_EQ(text, "Health 60Ammo 30Frags 3");
    ASSERT_NE(cross, nullptr);
    // Centred on the 640 by 480 canvas: 320 - 32 / 2 = 304 and 240 - 32 / 2 = 224.
    EXPECT_EQ(cross->x, 304.0f);
    EXPECT_EQ(cross->y, 224.0f);
    EXPECT_EQ(cross->width, 32.0f);
}

} // namespace
} // namespace vc::test
