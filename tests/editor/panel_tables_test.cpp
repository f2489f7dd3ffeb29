// The pure pieces of the actor and surface menus and the browser tabs: the
// command texts they build, their tables, the Actors tab's grouping and the
// New Class dialog's check of its names.

#include "editor/panels/panel_menus.h"
#include "engine/core/math_types.h"
#include "engine/core/object.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vc::editor {
namespace {

// Compares the exact strings and tables behind the menus, since the command texts are matched
// character by character. The first two tests need no objects, while the last two build small
// class trees with a TypeBuilder and pass the resulting classes and actors to the functions. Input
// that cannot make a valid command is expected to give an empty string.
TEST(PanelTables, CommandTexts) {
    // The leading space lets the text be appended straight after a command word. Numbers keep six
    // significant digits at most, so 1000000 turns into 1e+06.
    EXPECT_EQ(pointText({128, 64, 48}), " 128 64 48");
    EXPECT_EQ(pointText({0.5f, -16, 1000000}), " 0.5 -16 1e+06");

    EXPECT_EQ(surfaceScaleLine(1, 1), "surfscale 1.000000 0 0 1.000000");
    // The line carries the reciprocals of the factors: 1 / 2 = 0.5 for u and 1 / 0.5 = 2 for v.
    EXPECT_EQ(surfaceScaleLine(2, 0.5f), "surfscale 0.500000 0 0 2.000000");
    // A factor that would write an infinite or undefined quotient gives no line.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    // Negative zero is refused like zero. An infinite factor is refused too, although its quotient
    // would be 0.
    for (const auto& [u, v] : {std::pair{0.0f, 1.0f}, {1.0f, 0.0f}, {-0.0f, 1.0f}, {inf, 1.0f}, {1.0f, nan}})
        EXPECT_EQ(surfaceScaleLine(u, v), "") << u << " " << v;
    // Negative factors are valid and keep their sign: 1 / -4 = -0.25.
    EXPECT_EQ(surfaceScaleLine(-4, 8), "surfscale -0.250000 0 0 0.125000");

    // The first mask holds the bits to set and the second those to clear; the unused one is
    // written as 0x0.
    EXPECT_EQ(surfaceFlagLine(0x100, true), "surfflags 0x100 0x0");
    EXPECT_EQ(surfaceFlagLine(0x4000000, false), "surfflags 0x0 0x4000000");
}

TEST(PanelTables, SurfaceTables) {
    int items = 0, separators = 0;
    for (const SelectSurfacesRow& row : selectSurfacesRows) {
        // A separator has neither label nor argument; a row with just one of them is an error.
        EXPECT_EQ(row.label == nullptr, row.argument == nullptr);
        row.label ? ++items : ++separators;
    }
    EXPECT_EQ(items, 17);
    EXPECT_EQ(separators, 4);
    // Fixed indices pin the order of the rows. With 17 items and 4 separators, index 20 is the
    // last row.
    EXPECT_STREQ(selectSurfacesRows[8].label, "Adjacent Floors/Ceils");
    EXPECT_STREQ(selectSurfacesRows[8].argument, "adjacent floors");
    EXPECT_STREQ(selectSurfacesRows[20].argument, "none");

    // One bit each, rising, never the light-map detail bits.
    std::uint32_t previous = 0;
    for (const SurfaceFlagRow& row : surfaceFlagRows) {
        // Clearing the lowest set bit must leave nothing: 0x100 & 0xff is 0, but 0x300 & 0x2ff is
        // 0x200. Zero would pass here, and the next check rejects it because previous starts at 0.
        EXPECT_EQ(row.bit & (row.bit - 1), 0u) << row.label;
        EXPECT_GT(row.bit, previous) << row.label;
        EXPECT_NE(row.bit, 0x8000u);
        EXPECT_NE(row.bit, 0x800000u);
        previous = row.bit;
    }
    EXPECT_STREQ(surfaceFlagRows[8].label, "Two sided");
    EXPECT_STREQ(surfaceFlagRows[22].label, "Zone portal");
}

TEST(PanelTables, NewClassNames) {
    test::TypeBuilder types{"Engine"};
    UClass* light = types.cls("Light").get();
    EXPECT_EQ(newClassLine("MyPkg", "MyThing", light), "newclass MyPkg MyThing Engine.Light");
    EXPECT_EQ(newClassLine("_p2", "A_1", light), "newclass _p2 A_1 Engine.Light");
    // Both names must be identifiers: letters, digits and underscores, with no digit in front.
    // Spaces, path characters, hyphens and line breaks give no command.
    for (const auto& [package, name] : {std::pair{"", "MyThing"}, {"MyPkg", ""}, {"My Pkg", "MyThing"},
                                        {"MyPkg", "../x"}, {"1Pkg", "MyThing"}, {"MyPkg", "a/b"},
                                        {"MyPkg", "My-Thing"}, {"MyPkg", "Thing\n"}})
        EXPECT_EQ(newClassLine(package, name, light), "") << package << "|" << name;
    EXPECT_EQ(newClassLine("MyPkg", "MyThing", nullptr), "");
}

TEST(PanelTables, ActorGroupsAndClassNames) {
    test::TypeBuilder types{"GroupPkg"};
    UClass* light = types.cls("Light").get();
    UClass* spot = types.cls("SpotLight", light).get();
    UClass* trigger = types.cls("TriggerLight", light).get();
    UClass* zone = types.cls("Zone").get();
    UClass* lowTrigger = types.cls("trigger").get();
    UClass* pawn = types.cls("Pawn").get();
    UObject* l1 = types.instance(light, "Light0");
    UObject* l2 = types.instance(light, "Lamp");
    UObject* s = types.instance(spot, "Spot");
    UObject* t = types.instance(trigger, "T1");
    UObject* l3 = types.instance(light, "Light1");
    UObject* lit = types.instance(pawn, "Moonlighter");
    UObject* p = types.instance(pawn, "Pawn0");
    UObject* z = types.instance(zone, "Z");
    UObject* lt = types.instance(lowTrigger, "tr");
    // The null entry checks that empty actor slots are skipped.
    const std::vector<UObject*> actors = {l1, l2, s, t, l3, lit, p, z, lt, nullptr};

    using Groups = std::map<std::string, std::vector<UObject*>>;
    // The class name or else the actor's own name holds the filter, in any case.
    EXPECT_EQ(actorGroups(actors, "LiGhT"),
              (Groups{{"Light", {l1, l2, l3}}, {"Pawn", {lit}}, {"SpotLight", {s}}, {"TriggerLight", {t}}}));
    // An empty filter keeps every actor that is not null. Groups go by the actor's own class, so a
    // SpotLight is not listed under its base Light.
    const Groups all = actorGroups(actors, "");
    std::vector<std::string> keys;
    for (const auto& [key, members] : all)
        keys.push_back(key);
    // Keys sort by byte value, which puts lowercase "trigger" after "Zone".
    EXPECT_EQ(keys, (std::vector<std::string>{"Light", "Pawn", "SpotLight", "TriggerLight", "Zone", "trigger"}));
    EXPECT_TRUE(actorGroups(actors, "nothing").empty());

    // Each class name once, byte order; the last actor's class stands for a shared name.
    test::TypeBuilder other{"OtherPkg"};
    UClass* otherLight = other.cls("Light").get();
    UObject* m = other.instance(otherLight, "M");
    using ByName = std::vector<std::pair<std::string, UClass*>>;
    // Here l2 comes after m, so the class from GroupPkg wins the name Light; below, m is last and
    // the class from OtherPkg wins.
    EXPECT_EQ(actorClassesByName({l1, z, p, m, lt, s, l2, nullptr}),
              (ByName{{"Light", light}, {"Pawn", pawn}, {"SpotLight", spot}, {"Zone", zone}, {"trigger", lowTrigger}}));
    EXPECT_EQ(actorClassesByName({l1, m})[0].second, otherLight);
}

} // namespace
} // namespace vc::editor
