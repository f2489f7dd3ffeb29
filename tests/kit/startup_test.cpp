// The engine starts on the sample game data: every bound class and property
// is there, and every class the engine looks up by name exists.

#include "tests/kit/kit_fixture.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/config_store.h"
#include "engine/core/function.h"
#include "engine/core/property.h"
#include "engine/core/state.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"

#include <string>
#include <utility>

namespace vc::test {
namespace {

// Starts the engine on the data and returns what it wrote to standard error.
std::string startOn(const std::filesystem::path& gameData) {
    ::testing::internal::CaptureStderr();
    // Capturing has to end on both ways out. GoogleTest allows one stderr capture at a time, so
    // one left open by an exception would break the next test that starts its own.
    try {
        startEngine(gameData.string());
    } catch (...) {
        ::testing::internal::GetCapturedStderr();
        // Passes the original exception on unchanged, so the test fails with the engine's own
        // error. The text captured up to then is dropped.
        throw;
    }
    return ::testing::internal::GetCapturedStderr();
}

// Adds up the bound properties of both tables, not the classes: an entry with three properties
// counts three.
size_t boundCount() {
    size_t count = 0;
    for (auto table : {engineOffsetTable(), fireOffsetTable()})
        for (const OffsetClassBinding& entry : table)
            count += entry.properties.size();
    return count;
}

TEST(KitStartup, EveryBoundPropertyHasItsOffset) {
    std::string errors = startOn(kitDir());
    // Searches for this one message instead of demanding an empty stream, so other output at
    // startup does not fail the test. On failure the whole captured text is printed.
    EXPECT_EQ(errors.find("missing class "), std::string::npos) << errors;
    // Fixes the total, because the loops below would pass without a single check if the tables
    // were empty. Adding or removing a binding means changing this number too.
    EXPECT_EQ(boundCount(), 1214u);
    for (auto table : {engineOffsetTable(), fireOffsetTable()}) {
        for (const OffsetClassBinding& entry : table) {
            // The lookup relies on startOn having run above: that is when the classes are loaded
            // and the offset variables filled in.
            UClass* cls = objects::findClass(entry.path);
            ASSERT_NE(cls, nullptr) << entry.path;
            for (const OffsetBinding& binding : entry.properties) {
                // Puts "class.property" into the message of a check that fails in this round, as
                // the checks below do not say which binding they belong to.
                SCOPED_TRACE(std::string(entry.path) + "." + binding.property);
                UProperty* property = cls->findProperty(Name(binding.property));
                ASSERT_NE(property, nullptr);
                // Asked separately because the equality below would also hold if both sides were
                // negative.
                EXPECT_GE(*binding.variable, 0);
                // Compares the variable that C++ code reads through with the offset the loaded
                // class really has. A difference would make field access land on another
                // property's bytes.
                EXPECT_EQ(*binding.variable, property->offset);
            }
        }
    }
}

TEST(KitStartup, ClassesTheEngineLooksUpExistInTheirShape) {
    // The returned text is not used here; a class that is missing shows up in the lookups below.
    startOn(kitDir());
    // Names without their package; the loop below puts "Engine." in front. A class from another
    // package does not belong in this list.
    const char* const engineClasses[] = {"Actor",
                                         "Pawn",
                                         "PlayerPawn",
                                         "Decoration",
                                         "Inventory",
                                         "Weapon",
                                         "Projectile",
                                         "Mover",
                                         "Brush",
                                         "LevelInfo",
                                         "ZoneInfo",
                                         "SkyZoneInfo",
                                         "WarpZoneInfo",
                                         "NavigationPoint",
                                         "InterpolationPoint",
                                         "Carcass",
                                         "GameInfo",
                                         "Camera",
                                         "Light",
                                         "Viewport",
                                         "InventorySpot",
                                         "Trigger",
                                         "WarpZoneMarker",
                                         "Console",
                                         "Player",
                                         "Canvas",
                                         "Decal",
                                         "PlayerReplicationInfo",
                                         "Info",
                                         "Keypoint",
                                         "PathNode",
                                         "ScriptedTexture",
                                         "Bitmap",
                                         "Texture",
                                         "Palette",
                                         "Font",
                                         "Sound",
                                         "Music",
                                         "Primitive",
                                         "Model",
                                         "Polys",
                                         "Level",
                                         "Mesh",
                                         "LodMesh",
                                         "HUD",
                                         "Teleporter",
                                         "Ammo",
                                         "Pickup",
                                         "Effects",
                                         "SpawnNotify"};
    // EXPECT rather than ASSERT, so one run reports all the missing classes and not just the
    // first.
    for (const char* name : engineClasses)
        EXPECT_NE(objects::findClass(std::string("Engine.") + name), nullptr) << name;
    for (const char* name :
         {"FractalTexture", "FireTexture", "WaterTexture", "WaveTexture", "WetTexture", "IceTexture"})
        EXPECT_NE(objects::findClass(std::string("Fire.") + name), nullptr) << name;

    // Pairs of child and parent, with full paths because a parent may live in another package,
    // such as Engine.Texture for Fire.FractalTexture. Long chains are spelled out link by link:
    // WaveTexture under WaterTexture, that under FractalTexture, that under Texture, and that
    // under Bitmap. A break is then reported at the link where it happens.
    const std::pair<const char*, const char*> shapes[] = {
        {"Engine.Pawn", "Engine.Actor"},
        {"Engine.PlayerPawn", "Engine.Pawn"},
        {"Engine.Mover", "Engine.Brush"},
        {"Engine.Brush", "Engine.Actor"},
        {"Engine.LevelInfo", "Engine.ZoneInfo"},
        {"Engine.SkyZoneInfo", "Engine.ZoneInfo"},
        {"Engine.WarpZoneInfo", "Engine.ZoneInfo"},
        {"Engine.InventorySpot", "Engine.NavigationPoint"},
        {"Engine.WarpZoneMarker", "Engine.NavigationPoint"},
        {"Engine.PathNode", "Engine.NavigationPoint"},
        {"Engine.PlayerStart", "Engine.NavigationPoint"},
        {"Engine.Weapon", "Engine.Inventory"},
        {"Engine.Viewport", "Engine.Player"},
        {"Engine.Texture", "Engine.Bitmap"},
        {"Engine.ScriptedTexture", "Engine.Texture"},
        {"Fire.FractalTexture", "Engine.Texture"},
        {"Fire.WaveTexture", "Fire.WaterTexture"},
        {"Fire.WetTexture", "Fire.WaterTexture"},
        {"Fire.WaterTexture", "Fire.FractalTexture"},
        {"Engine.LodMesh", "Engine.Mesh"},
        {"Engine.Mesh", "Engine.Primitive"},
        {"Engine.Model", "Engine.Primitive"},
        {"Gorvane.GorvaneGame", "Engine.GameInfo"},
        {"Gorvane.GorvanePlayer", "Engine.PlayerPawn"},
        {"EngineTest.TestGame", "Engine.GameInfo"},
        {"EngineTest.TestPlayer", "Engine.PlayerPawn"},
        {"EngineTest.TestBot", "Engine.Pawn"},
        {"EngineTest.TestProjectile", "Engine.Projectile"},
        {"EngineTest.TestMover", "Engine.Mover"},
        {"EngineTest.TestDecal", "Engine.Decal"},
        {"EngineTest.TestRecorder", "Engine.Actor"},
        {"EngineTest.TestPath", "Engine.NavigationPoint"},
        {"EngineTest.TestZone", "Engine.ZoneInfo"},
    };
    for (auto [child, parent] : shapes) {
        UClass* c = objects::findClass(child);
        UClass* p = objects::findClass(parent);
        // Both must exist before the child is asked about its parent, as a null child would be
        // dereferenced on the next line. This stops the test, so later pairs go unchecked after a
        // missing class.
        ASSERT_TRUE(c && p) << child << " " << parent;
        EXPECT_TRUE(c->isChildOf(p)) << child << " < " << parent;
    }
}

} // namespace
} // namespace vc::test

namespace vc::test {
namespace {

// The default value of a property as text.
std::string defaultText(const char* path, const char* property) {
    UClass* cls = objects::findClass(path);
    // Problems come back as text in parentheses instead of a failed check. The comparison in the
    // test then fails and shows the reason in place of the value, and the remaining rows still
    // run.
    if (!cls || !cls->defaultObject) return "(no class " + std::string(path) + ")";
    UProperty* p = cls->findProperty(Name(property));
    if (!p) return "(no property " + std::string(property) + ")";
    // A property's offset counts from the start of the object's values, so the default object's
    // storage plus the offset is where the default lies.
    return p->exportText(cls->defaultObject->values + p->offset);
}

TEST(KitStartup, DefaultsAndFlagsTheEngineRelies) {
    startOn(kitDir());
    // The last column is compared as a string with what exportText writes, so it must keep that
    // form: 8 is "8.000000", a bool is "True" or "False", an enum is its value's name, and a class
    // reference is written as Class'Package.Name'.
    const struct {
        const char* cls;
        const char* property;
        const char* text;
    } defaults[] = {
        {"Engine.Actor", "Role", "ROLE_Authority"},
        {"Engine.Actor", "RemoteRole", "ROLE_DumbProxy"},
        {"Engine.Actor", "bMovable", "True"},
        {"Engine.Pawn", "bIsPawn", "True"},
        {"Engine.ZoneInfo", "ZoneGravity", "(X=0.000000,Y=0.000000,Z=-950.000000)"},
        {"Engine.ZoneInfo", "ZoneGroundFriction", "8.000000"},
        {"Engine.ZoneInfo", "ZoneFluidFriction", "1.200000"},
        {"Engine.ZoneInfo", "ZoneTerminalVelocity", "2500.000000"},
        {"Engine.LevelInfo", "ZoneGravity", "(X=0.000000,Y=0.000000,Z=-950.000000)"},
        {"Engine.LevelInfo", "TimeDilation", "1.000000"},
        // Inherited through an import from another package.
        {"Gorvane.GorvanePlayer", "GroundSpeed", "400.000000"},
        {"Gorvane.GorvanePlayer", "Role", "ROLE_Authority"},
        {"Gorvane.GorvaneGame", "DefaultPlayerClass", "Class'Gorvane.GorvanePlayer'"},
        {"Fire.FireTexture", "Diffuse", "1.000000"},
        // A mover is placed with the map and never destroyed, but it moves,
        // ticks, shows and blocks, unlike the other brushes.
        {"Engine.Brush", "bStatic", "True"},
        {"Engine.Mover", "bStatic", "False"},
        {"Engine.Mover", "bNoDelete", "True"},
        {"Engine.Mover", "bHidden", "False"},
        {"Engine.Mover", "bCollideActors", "True"},
        {"Engine.Mover", "bBlockActors", "True"},
        {"Engine.Mover", "bBlockPlayers", "True"},
    };
    for (const auto& d : defaults)
        EXPECT_EQ(defaultText(d.cls, d.property), d.text) << d.cls << "." << d.property;

    // The ini defaults are what the configuration store read.
    EXPECT_EQ(config::store().gameConfig.get("Engine.Engine", "Console"), "Kit.KitConsole");
    // Section, then key. This value comes from the user configuration, while the console above
    // comes from the game configuration, so the two lines cover both stores.
    EXPECT_EQ(config::store().userConfig.get("DefaultPlayer", "Class"), "Kit.KitPlayer");

    UClass* actor = objects::findClass("Engine.Actor");
    ASSERT_NE(actor, nullptr);
    // The flags here and below are tested with a mask, so other bits may be set as well. Only the
    // named bit has to be there.
    EXPECT_TRUE(actor->classFlags & 0x1) << "Actor is abstract";
    UClass* player = objects::findClass("Engine.PlayerPawn");
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->findProperty(Name("aForward"))->propertyFlags & 0x4) << "input";
    EXPECT_TRUE(objects::findClass("Engine.Pawn")->findProperty(Name("Health"))->propertyFlags & 0x10000)
        << "travel";
    UClass* game = objects::findClass("Gorvane.GorvaneGame");
    ASSERT_NE(game, nullptr);
    // Stops before the next line, which looks the function up again and reads its flags through
    // the pointer.
    ASSERT_NE(game->findFunction(Name("Login")), nullptr);
    EXPECT_TRUE(game->findFunction(Name("Login"))->functionFlags & 0x2) << "Login has a body";
    UClass* projectile = objects::findClass("EngineTest.TestProjectile");
    ASSERT_NE(projectile, nullptr);
    // States are looked up on the class like functions and properties; the check on the next line
    // guards the read of its flags.
    UState* flying = projectile->findState(Name("Flying"));
    ASSERT_NE(flying, nullptr);
    EXPECT_TRUE(flying->stateFlags & 0x4) << "simulated";
    // Handlers whose presence changes what the engine does are only in the test classes.
    for (const char* handler : {"HitWall", "MayFall", "SeePlayer", "EnemyNotVisible", "EncroachingOn",
                                "SpecialHandling", "PlayerCalcView"}) {
        // Seven handlers on five classes make 35 lookups, and each has to find nothing. Even an
        // empty handler added to one of these base classes in the sample data would fail here,
        // because its mere presence changes what the engine does.
        for (const char* path :
             {"Engine.Actor", "Engine.Pawn", "Engine.PlayerPawn", "Engine.Mover", "Engine.NavigationPoint"})
            EXPECT_EQ(objects::findClass(path)->findFunction(Name(handler)), nullptr)
                << path << "." << handler;
    }
    // The counterpart to the lookups above: the same search does find SeePlayer where a class
    // declares it, so the nulls above mean an absent handler and not a lookup that never succeeds.
    EXPECT_NE(objects::findClass("EngineTest.TestBot")->findFunction(Name("SeePlayer")), nullptr);
}

} // namespace
} // namespace vc::test
