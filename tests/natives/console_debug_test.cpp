/*
 * Checks the console words that list, inspect and act on the actors of a running world, and those
 * that report the state of the audio system. ConsoleWorld loads one map for each test and keeps
 * its local player; tests spawn actors with chosen names, run a line and compare the exact answer.
 * Effects on actors are read from their fields or from the list of recorded script events, which
 * is shared and has to be emptied between steps. The audio test needs no world and fills the audio
 * system by hand.
 */
#include "tests/natives/console_fixture.h"

#include "engine/audio/audio_system.h"
#include "engine/resources/resource_classes.h"

#include <gmock/gmock.h>

namespace vc {
namespace {

using test::ConsoleTest;
using test::recordedEvents;

// Adds a loaded map and its player to the console fixture. The world owns the pawn, so the pointer
// is good only until TearDown resets the world.
class ConsoleWorld : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        test::TestMapBuilder& map = roomMap("DebugMap");
        loadWorld(map, "DebugMap");
        pawn = world->localPlayer;
        ASSERT_NE(pawn, nullptr);
        // Emptied last, because loading the map can itself record events from the game and the
        // player.
        recordedEvents().clear();
    }

    // Spawns an actor and then overwrites the name it was given. Nothing here keeps names unique,
    // which lets tests give two actors names that differ only in case. The sync has to follow the
    // rename so that the actor's properties agree with it: inspect is expected to print the new
    // name.
    UObject* named(const char* classPath, const char* name, const Vector& at = {0, 0, 100}) {
        UObject* actor = spawn(classPath, at);
        EXPECT_NE(actor, nullptr) << classPath;
        if (actor) {
            actor->name = Name(name);
            actor->syncIntrinsicProperties();
        }
        return actor;
    }

    // Joins the events into one string of object:event:other entries, each followed by a blank, so
    // that one comparison checks their number, order and arguments. An event without another actor
    // shows None.
    static std::string recorded() {
        std::string trace;
        for (const test::RecordedEvent& event : recordedEvents())
            trace += event.on->name.toString() + ":" + event.name + ":" +
                     (event.other ? event.other->name.toString() : "None") + " ";
        return trace;
    }

    UObject* pawn = nullptr;
};

TEST_F(ConsoleWorld, Listings) {
    // The fractions show that positions are rounded and not cut off: 10.4 prints as 10 and -20.6
    // as -21.
    UObject* bot = named("ConsoleTest.ConsoleTestBot", "Bot7", {10.4f, -20.6f, 100});
    ASSERT_NE(bot, nullptr);
    const std::string pawnName = pawn->name.toString();
    // The pawn's expected line is built from its actual position, since the map and not this test
    // places it.
    const Vector at = readField<Vector>(pawn, offsets::Actor::Location);
    char line[256];
    std::snprintf(line, sizeof line, "%s %.0f %.0f %.0f\n", pawnName.c_str(), double(at.X), double(at.Y),
                  double(at.Z));
    EXPECT_EQ(run("actorlist Pawn"), std::string(line) + "Bot7 10 -21 100\n")
        << "subclasses too, in list order";
    EXPECT_EQ(run("actorlist"), "");
    EXPECT_EQ(run("actorlist NoSuchClass"), "");
    EXPECT_EQ(run("mapname"), "DebugMap");

    // One line per class, sorted.
    const std::string stats = run("actorstats");
    EXPECT_THAT(stats, testing::HasSubstr("ConsoleTestBot 1\n"));
    EXPECT_THAT(stats, testing::HasSubstr("ConsoleTestPlayer 1\n"));
    std::vector<std::string> names;
    // Takes the text before the first blank of each line as the class name, and relies on every
    // line ending in a newline.
    for (size_t start = 0; start < stats.size();) {
        const size_t end = stats.find('\n', start);
        names.push_back(stats.substr(start, stats.find(' ', start) - start));
        start = end + 1;
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(ConsoleWorld, ActorStatsSortsByBytes) {
    // Classes named Zed and apple: Z (0x5A) sorts before a (0x61).
    ASSERT_NE(test::compileScriptPackage("ConsoleOrder", {{"Zed", "class Zed expands Actor;\n"},
                                                          {"apple", "class apple expands Actor;\n"}}),
              nullptr);
    // Spawned in the opposite order to the expected listing, so spawn order cannot pass for
    // sorting. A sort that ignored case would put apple first.
    spawn("ConsoleOrder.apple");
    spawn("ConsoleOrder.apple");
    spawn("ConsoleOrder.Zed");
    const std::string stats = run("actorstats");
    const size_t zedAt = stats.find("Zed 1\n"), appleAt = stats.find("apple 2\n");
    ASSERT_NE(zedAt, std::string::npos) << stats;
    ASSERT_NE(appleAt, std::string::npos) << stats;
    EXPECT_LT(zedAt, appleAt);
}

TEST_F(ConsoleWorld, InvListFollowsAtMost200Items) {
    EXPECT_EQ(run("invlist"), "");
    UObject* previous = pawn;
    // Builds a chain through the Inventory fields, pawn to first item to second and so on, 50
    // items longer than the listing may go.
    for (int i = 0; i < 250; ++i) {
        UObject* item = spawn("ConsoleTest.ConsoleTestItem");
        ASSERT_NE(item, nullptr);
        writeField(previous, offsets::Actor::Inventory, item);
        previous = item;
    }
    std::string expected;
    for (int i = 0; i < 200; ++i)
        expected += "ConsoleTestItem ";
    EXPECT_EQ(run("invlist"), expected);
    // A looped chain ends all the same.
    writeField(previous, offsets::Actor::Inventory, readField<UObject*>(pawn, offsets::Actor::Inventory));
    EXPECT_EQ(run("invlist"), expected);
}

TEST_F(ConsoleWorld, InspectListsWhatDiffersFromTheDefaults) {
    UObject* target = named("ConsoleTest.ConsoleTestConfig", "Looked");
    ASSERT_NE(target, nullptr);
    const std::string base = run("inspect Looked");
    // The state closes the line, after the properties; the comparison further down depends on
    // that.
    ASSERT_THAT(base, testing::EndsWith(" state=None\n"));
    EXPECT_THAT(base, testing::HasSubstr("Name=Looked "));
    EXPECT_THAT(base, testing::HasSubstr(" Location=(X=0.000000,Y=0.000000,Z=100.000000) "));
    // Values equal to the defaults are left out.
    EXPECT_THAT(base, testing::Not(testing::HasSubstr("Plain=")));
    EXPECT_THAT(base, testing::Not(testing::HasSubstr("CollisionRadius=")));

    // The class's own properties come after its parents'; both actors named
    // alike in any case are listed.
    value<int32_t>(target, "Plain") = 4;
    // Cuts off the closing state but keeps the blank before it, so the expected line can be made
    // by adding "Plain=4 " at the point where the class's own properties belong.
    const std::string listed = base.substr(0, base.size() - std::string("state=None\n").size());
    ASSERT_NE(named("ConsoleTest.ConsoleTestConfig", "looked"), nullptr);
    const std::string both = run("INSPECT looked");
    const std::string first = listed + "Plain=4 state=None\n";
    // Only the start is compared, because the second actor's line follows; the newline count then
    // shows that there are exactly two.
    EXPECT_EQ(both.substr(0, first.size()), first);
    EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2);
    EXPECT_EQ(run("inspect NoSuchActorName"), "");
}

TEST_F(ConsoleWorld, InspectMarksArrayElements) {
    UObject* target = named("ConsoleTest.ConsoleTestTarget", "Arrayed");
    ASSERT_NE(target, nullptr);
    const std::string before = run("inspect Arrayed");
    UObject* toucher = named("ConsoleTest.ConsoleTestTarget", "Toucher");
    // Writes just the third element. The output marks it with its index, and the check on the
    // earlier text shows that empty elements are left out altogether.
    value<UObject*>(target, "Touching", 2) = toucher;
    const std::string after = run("inspect Arrayed");
    EXPECT_THAT(after, testing::HasSubstr("Touching[2]="));
    EXPECT_THAT(before, testing::Not(testing::HasSubstr("Touching[")));
    // Only this side of the touch was ever set, so it is taken back before the world is torn down.
    value<UObject*>(target, "Touching", 2) = nullptr;
}

TEST_F(ConsoleWorld, TouchTriggerAndGiveItem) {
    // Both names match "X" in any case. Only one actor may be touched, or the trace below would
    // hold two entries.
    UObject* first = named("ConsoleTest.ConsoleTestTarget", "x");
    UObject* second = named("ConsoleTest.ConsoleTestTarget", "X");
    ASSERT_TRUE(first && second);
    const std::string firstName = first->name.toString();
    const std::string pawnName = pawn->name.toString();

    EXPECT_EQ(run("touch X"), "touched " + firstName);
    EXPECT_EQ(recorded(), firstName + ":Touch:" + pawnName + " ");
    recordedEvents().clear();
    EXPECT_EQ(run("trigger x"), "triggered " + firstName);
    // The pawn is passed both as the other actor and as the instigator. The script records each
    // under its own name, hence two entries for one trigger.
    EXPECT_EQ(recorded(),
              firstName + ":Trigger:" + pawnName + " " + firstName + ":TriggerBy:" + pawnName + " ");
    EXPECT_EQ(run("touch Nobody"), "no actor Nobody");
    EXPECT_EQ(run("trigger Nobody"), "no actor Nobody");

    recordedEvents().clear();
    // An unusual yaw, so that finding 1234 on the item later shows it was copied from the pawn.
    Rotator turned{0, 1234, 0};
    writeField(pawn, offsets::Actor::Rotation, turned);
    const std::string gave = run("giveitem ConsoleTest.ConsoleTestItem");
    ASSERT_THAT(gave, testing::StartsWith("gave "));
    ASSERT_EQ(recordedEvents().size(), 1u);
    // The answer holds only a name, so the item itself is taken from the one event it recorded.
    UObject* item = recordedEvents()[0].on;
    EXPECT_EQ(gave, "gave " + item->name.toString());
    EXPECT_EQ(recordedEvents()[0].name, "GiveTo");
    EXPECT_EQ(recordedEvents()[0].other, pawn);
    const Vector itemAt = readField<Vector>(item, offsets::Actor::Location);
    const Vector pawnAt = readField<Vector>(pawn, offsets::Actor::Location);
    EXPECT_EQ(itemAt.X, pawnAt.X);
    EXPECT_EQ(itemAt.Y, pawnAt.Y);
    EXPECT_EQ(itemAt.Z, pawnAt.Z);
    EXPECT_EQ(readField<Rotator>(item, offsets::Actor::Rotation).Yaw, 1234);
    // The item is placed with the pawn's position and yaw, but the pawn is not made its owner by
    // the spawn.
    EXPECT_EQ(readField<UObject*>(item, offsets::Actor::Owner), nullptr);

    // A class that is found but yields no actor is reported differently from one that is not found
    // or not given.
    EXPECT_EQ(run("giveitem Engine.Console"), "spawn failed Engine.Console");
    EXPECT_EQ(run("giveitem NoSuchClass"), "cannot give NoSuchClass");
    EXPECT_EQ(run("giveitem"), "cannot give ");

    // Without a local pawn.
    world->localPlayer = nullptr;
    EXPECT_EQ(run("touch X"), "no actor X");
    EXPECT_EQ(run("giveitem ConsoleTest.ConsoleTestItem"), "cannot give ConsoleTest.ConsoleTestItem");
    EXPECT_EQ(run("invlist"), "");
    // Put back so that the world is torn down with the player it was loaded with.
    world->localPlayer = pawn;
}

TEST_F(ConsoleWorld, LookAtAndTeleport) {
    auto view = [&] { return readField<Rotator>(pawn, offsets::Pawn::ViewRotation); };
    auto body = [&] { return readField<Rotator>(pawn, offsets::Actor::Rotation); };
    // Three different values, so that a part left alone can be told from one that was set to 0.
    const Rotator start{100, 200, 300};
    writeField(pawn, offsets::Pawn::ViewRotation, start);
    writeField(pawn, offsets::Actor::Rotation, start);
    const Vector at = readField<Vector>(pawn, offsets::Actor::Location);
    const float eyeHeight = readField<float>(pawn, offsets::Pawn::EyeHeight);
    // The view starts at the eye, so a target at this height needs no pitch.
    const float eye = at.Z + eyeHeight;

    // Two numbers are not enough, and the view stays as it was.
    run("lookat 100 0");
    EXPECT_EQ(view().Pitch, 100);
    EXPECT_EQ(view().Yaw, 200);

    run("lookat " + std::to_string(at.X + 100) + " " + std::to_string(at.Y) + " " + std::to_string(eye));
    EXPECT_EQ(view().Pitch, 0);
    EXPECT_EQ(view().Yaw, 0);
    EXPECT_EQ(body().Yaw, 0);
    EXPECT_EQ(body().Pitch, 100) << "only the body's yaw turns";

    run("lookat " + std::to_string(at.X + 100) + " " + std::to_string(at.Y) + " " +
        std::to_string(eye - 100));
    // 100 ahead and 100 below the eye is 45 degrees down: 65536 - 8192 = 57344.
    EXPECT_NEAR(view().Pitch, 57344, 1);

    // lookat_actor: the last match decides; aim at the middle of its cylinder.
    UObject* left = named("ConsoleTest.ConsoleTestTarget", "Mark", {at.X, at.Y + 200, 100});
    UObject* right = named("ConsoleTest.ConsoleTestTarget", "mark", {at.X, at.Y - 200, 100});
    ASSERT_TRUE(left && right);
    run("lookat_actor MARK");
    // The actor spawned last lies towards -Y, at yaw 49152. The first lies towards +Y and would
    // have given 16384.
    EXPECT_NEAR(view().Yaw, 49152, 1);
    EXPECT_NEAR(body().Yaw, 49152, 1);
    run("lookat_actor Nobody");
    EXPECT_NEAR(view().Yaw, 49152, 1);

    // teleport needs three numbers; the yaw is optional and range-checked.
    writeField(pawn, offsets::Pawn::ViewRotation, start);
    writeField(pawn, offsets::Actor::Rotation, start);
    run("teleport 10 20");
    EXPECT_EQ(readField<Vector>(pawn, offsets::Actor::Location).X, at.X);
    EXPECT_EQ(view().Yaw, 200);
    // A missing yaw turns the pawn to 0 instead of keeping its 200, and a yaw too large for an int
    // counts as missing. The move itself still takes place.
    const struct {
        const char* line;
        int32_t yaw;
    } cases[] = {
        {"teleport 10 20 60", 0}, {"teleport 10 20 60 16384", 16384}, {"teleport 10 20 60 99999999999", 0}};
    for (const auto& c : cases) {
        // Position and view are reset before each line, so every case has to move and turn the
        // pawn itself.
        writeField(pawn, offsets::Actor::Location, at);
        writeField(pawn, offsets::Pawn::ViewRotation, start);
        run(c.line);
        const Vector placed = readField<Vector>(pawn, offsets::Actor::Location);
        EXPECT_EQ(placed.X, 10.0f) << c.line;
        EXPECT_EQ(placed.Y, 20.0f) << c.line;
        EXPECT_EQ(placed.Z, 60.0f) << c.line;
        EXPECT_EQ(view().Pitch, 0) << c.line;
        EXPECT_EQ(view().Yaw, c.yaw) << c.line;
        EXPECT_EQ(body().Yaw, c.yaw) << c.line;
        EXPECT_EQ(body().Roll, 0) << c.line;
    }
    writeField(pawn, offsets::Actor::Location, at);
    run("teleport 1e999 0 60");
    EXPECT_EQ(readField<Vector>(pawn, offsets::Actor::Location).X, at.X)
        << "an overflowing number is not read";
}

TEST_F(ConsoleTest, AudioWords) {
    audio::AudioSystem& sounds = audio::AudioSystem::instance();
    // The audio system is a single shared instance, so what other tests left in it is cleared
    // here, and this test's own entries are cleared at the end.
    sounds.music = {};
    sounds.voices.clear();
    EXPECT_EQ(run("musicstatus"), "music None section -1 order -1 row -1 pending 0");
    EXPECT_EQ(run("soundlist"), "");

    // Made directly and not spawned, since this test loads no world.
    UObject* sound = objects::constructObject(cls("Engine.Sound"), nullptr, Name("Boom"), 0);
    UObject* actor = objects::constructObject(cls("Engine.Actor"), nullptr, Name("Speaker"), 0);
    UObject* music = objects::constructObject(cls("Engine.Music"), nullptr, Name("Theme"), 0);
    sounds.music.music = static_cast<UMusic*>(music);
    sounds.music.section = 2;
    sounds.music.switchPending = true;
    EXPECT_EQ(run("MusicStatus"), "music Theme section 2 order -1 row -1 pending 1");

    // Longer than one output line can hold, to show where the line is cut.
    const std::string longName(300, 'n');
    UObject* longSound = objects::constructObject(cls("Engine.Sound"), nullptr, Name(longName), 0);
    // Adds one voice with the given values. It returns nothing because ASSERT_NE can only be used
    // in a function returning void; a failure leaves just the lambda.
    auto voice = [&](UObject* of, UObject* by, int32_t slot, float left, float right, bool ambient) {
        audio::Voice made;
        made.sound = static_cast<USound*>(of);
        made.actor = by;
        made.slot = slot;
        made.dryLeftF = left;
        made.dryRightF = right;
        made.ambient = ambient;
        made.loudness = 1.0f;
        ASSERT_NE(sounds.allocateVoice(made, false), 0u);
    };
    voice(sound, actor, 3, 0.5f, 0.25f, true);
    // No sound and no actor, which both print as None. The gain 0.125 lies exactly halfway between
    // two printable values and comes out as 0.12.
    voice(nullptr, nullptr, -1, 1.0f, 0.125f, false);
    voice(longSound, nullptr, 0, 0, 0, false);
    const std::string list = run("soundlist");
    const std::string expectedStart = "Boom actor Speaker slot 3 ambient 1 gain 0.50 0.25\n"
                                      "None actor None slot -1 ambient 0 gain 1.00 0.12\n";
    EXPECT_EQ(list.substr(0, expectedStart.size()), expectedStart);
    // The name opens the line, so the cut at 255 characters leaves nothing but n and loses the
    // fields after it and the newline.
    EXPECT_EQ(list.substr(expectedStart.size()), std::string(255, 'n'));
    // Drops the pointers to the objects made here, so they do not stay in the shared instance.
    sounds.music = {};
    sounds.voices.clear();
}

} // namespace
} // namespace vc
