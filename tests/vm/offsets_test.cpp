/*
 * Checks that starting the engine fills the global offset variables with the offsets that the
 * loaded class layouts give their properties. Each test writes a set of packages, starts the
 * engine on them while capturing stderr, and then walks the binding tables, comparing every
 * variable with its class. A variable holds -1 until it is bound, and keeps that value when its
 * property or class is absent. The variables belong to the whole process, so the test that expects
 * them unbound needs to run before any engine start in the same process.
 */
#include "engine/vm/offsets.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/vm/startup.h"
#include "tests/support/engine_packages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vc {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Engine classes come first and Fire classes after them, the order in which missing classes are
// reported. The copied entries still point at the same global variables.
std::vector<OffsetClassBinding> wholeTable() {
    std::vector<OffsetClassBinding> table(engineOffsetTable().begin(), engineOffsetTable().end());
    table.insert(table.end(), fireOffsetTable().begin(), fireOffsetTable().end());
    return table;
}

// Starts the engine on the written packages and returns what it printed.
std::string startOn(const test::EnginePackageOptions& options) {
    std::string root = test::writeEnginePackages(options).string();
    // Capturing starts after the packages are written, so the returned text holds only what
    // startEngine prints.
    CaptureStderr();
    startEngine(root);
    return GetCapturedStderr();
}

// Every variable except `omitted` ("Class.Property") equals the offset the
// class's layout gives the property and is not -1; `omitted` is -1.
void expectBoundAsLaidOut(const std::string& omitted = "") {
    for (const OffsetClassBinding& entry : wholeTable()) {
        UClass* cls = objects::findClass(entry.path);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(cls, nullptr) << entry.path;
        // Drops the package: "Engine.Actor" becomes "Actor", so the key reads "Actor.Location",
        // the form in which omitted properties are named.
        std::string className = std::string(entry.path).substr(std::string(entry.path).find('.') + 1);
        for (const OffsetBinding& binding : entry.properties) {
            std::string key = className + "." + binding.property;
            if (key == omitted) {
                EXPECT_EQ(*binding.variable, -1) << key;
                // Makes sure the property is really absent from the class and its superclasses;
                // otherwise -1 would be the wrong value to expect.
                EXPECT_EQ(cls->findProperty(Name(binding.property)), nullptr) << key;
                continue;
            }
            UProperty* property = cls->findProperty(Name(binding.property));
            ASSERT_NE(property, nullptr) << key;
            // Checked apart from the offset, because a property whose own offset was still -1
            // would match an unbound variable.
            EXPECT_NE(*binding.variable, -1) << key;
            EXPECT_EQ(*binding.variable, property->offset) << key;
        }
    }
}

// Fixed counts and entries at both ends catch a row that is lost, added or moved. The 36 and 6
// classes add up to the 42 lines expected when none of them can be found.
TEST(OffsetTable, HoldsTheListedClassesAndPropertiesInBindingOrder) {
    ASSERT_EQ(engineOffsetTable().size(), 36u);
    ASSERT_EQ(fireOffsetTable().size(), 6u);
    size_t properties = 0;
    for (const OffsetClassBinding& entry : wholeTable())
        properties += entry.properties.size();
    EXPECT_EQ(properties, 1214u);

    const OffsetClassBinding& actor = engineOffsetTable().front();
    EXPECT_STREQ(actor.path, "Engine.Actor");
    ASSERT_EQ(actor.properties.size(), 183u);
    EXPECT_STREQ(actor.properties.front().property, "bStatic");
    EXPECT_STREQ(actor.properties.back().property, "RenderInterface");
    // The index counts from 0, so this is the 70th property of the table.
    EXPECT_EQ(actor.properties[69].variable, &offsets::Actor::Location);
    EXPECT_STREQ(engineOffsetTable().back().path, "Engine.Mesh");
    EXPECT_TRUE(engineOffsetTable().back().properties.empty());
    const OffsetClassBinding& fire = fireOffsetTable()[1];
    EXPECT_STREQ(fire.path, "Fire.FireTexture");
    EXPECT_EQ(fire.properties[1].variable, &offsets::FireTexture::RenderHeat);
    EXPECT_STREQ(fireOffsetTable().back().path, "Fire.IceTexture");

    // A name bound in several classes has one variable per class.
    EXPECT_NE(&offsets::WetTexture::SourceTexture, &offsets::IceTexture::SourceTexture);
    // Sharing one variable would let the class bound last overwrite the offset of the other.
    EXPECT_NE(&offsets::Canvas::Viewport, &offsets::Console::Viewport);
}

TEST(OffsetTable, VariablesAreUnboundBeforeTheBinding) {
    for (const OffsetClassBinding& entry : wholeTable())
        for (const OffsetBinding& binding : entry.properties)
            EXPECT_EQ(*binding.variable, -1) << entry.path << "." << binding.property;
}

TEST(OffsetBinding, FullPackagesBindEveryVariableToItsLayoutOffset) {
    std::string printed = startOn({});
    EXPECT_EQ(printed.find("missing class"), std::string::npos) << printed;
    EXPECT_TRUE(objects::loadProblems().empty());
    expectBoundAsLaidOut();

    // Spot checks that the generated names reach the right properties.
    UClass* actor = objects::findClass("Engine.Actor");
    UProperty* location = actor->findProperty(Name("Location"));
    EXPECT_EQ(offsets::Actor::Location, location->offset);
    EXPECT_EQ(location->propertyType, PropertyType::StructProperty);
    EXPECT_EQ(actor->findProperty(Name("Touching"))->arrayDim, 4);
    EXPECT_EQ(offsets::FireTexture::RenderHeat,
              objects::findClass("Fire.FireTexture")->findProperty(Name("RenderHeat"))->offset);
    // Inherited properties lie after the superclass's.
    EXPECT_GT(offsets::Pawn::Health, offsets::Actor::RenderInterface);
}

// A class without properties has no variable that could show it was loaded, so its export is
// looked up in the Engine linker instead.
TEST(OffsetBinding, TheClassesWithoutPropertiesAreLoadedAtStart) {
    startOn({});
    Linker* engine = objects::findLinker(Name("Engine"));
    ASSERT_NE(engine, nullptr);
    int empty = 0;
    for (const OffsetClassBinding& entry : engineOffsetTable()) {
        if (!entry.properties.empty()) continue;
        ++empty;
        // Skips "Engine.", which is 7 characters long.
        std::string name = std::string(entry.path).substr(7);
        int32_t found = engine->findExport(Name(name), Name(), "");
        ASSERT_NE(found, 0) << name;
        // findExport counts from 1 and gives 0 for not found, hence the check before it and the
        // subtraction here.
        UObject* object = engine->exportObjects[size_t(found) - 1];
        ASSERT_NE(object, nullptr) << name << " was never made";
        EXPECT_TRUE(object->loaded) << name;
        auto* cls = dynamic_cast<UClass*>(object);
        ASSERT_NE(cls, nullptr) << name;
        EXPECT_TRUE(cls->linked) << name;
    }
    // Guards the loop itself: if no entry were empty, the checks above would never run.
    EXPECT_EQ(empty, 6);
}

// One property left out of its class: only its variable is -1, and every
// other variable still matches the (shifted) layouts.
class OffsetBindingWithout : public testing::TestWithParam<const char*> {};

// The parameter serves twice, as the property left out of the packages and as the key the check
// expects at -1. A missing property prints nothing, unlike a missing class, so the output must be
// empty.
TEST_P(OffsetBindingWithout, GivesMinusOneForThatVariableOnly) {
    test::EnginePackageOptions options;
    options.omittedProperties = {GetParam()};
    std::string printed = startOn(options);
    EXPECT_EQ(printed, "");
    expectBoundAsLaidOut(GetParam());
}

// Each value needs the form "Class.Property" without a package; any other spelling would not match
// the key built in expectBoundAsLaidOut.
INSTANTIATE_TEST_SUITE_P(Omitted, OffsetBindingWithout,
                         testing::Values("Actor.Location", "Pawn.Health", "Console.Viewport",
                                         "FireTexture.RenderHeat", "Actor.RenderInterface"));

std::string missingLines(std::span<const OffsetClassBinding> classes) {
    std::string text;
    for (const OffsetClassBinding& entry : classes)
        text += std::string("missing class ") + entry.path + "\n";
    return text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    // Only text ended by a newline counts as a line; a remainder after the last newline is
    // dropped.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(OffsetBinding, WithCoreOnlyEveryClassIsReportedInTableOrder) {
    std::string printed = startOn({.engine = false, .fire = false});
    // Comparing the whole text fixes the order and also rules out any other output.
    EXPECT_EQ(printed, missingLines(engineOffsetTable()) + missingLines(fireOffsetTable()));
    std::vector<std::string> lines = linesOf(printed);
    ASSERT_EQ(lines.size(), 42u);
    EXPECT_EQ(lines[0], "missing class Engine.Actor");
    // Entry 35 is the last of the 36 engine classes, so the Fire classes begin at 36.
    EXPECT_EQ(lines[35], "missing class Engine.Mesh");
    EXPECT_EQ(lines[36], "missing class Fire.FractalTexture");
    EXPECT_EQ(lines[41], "missing class Fire.IceTexture");
    for (const OffsetClassBinding& entry : wholeTable())
        for (const OffsetBinding& binding : entry.properties)
            EXPECT_EQ(*binding.variable, -1) << entry.path << "." << binding.property;
}

// A missing package must affect only its own classes: every engine variable is bound, and every
// Fire variable stays at -1.
TEST(OffsetBinding, WithoutFireOnlyTheFireClassesAreReported) {
    std::string printed = startOn({.fire = false});
    EXPECT_EQ(printed, missingLines(fireOffsetTable()));
    for (const OffsetClassBinding& entry : engineOffsetTable())
        for (const OffsetBinding& binding : entry.properties)
            EXPECT_NE(*binding.variable, -1) << entry.path << "." << binding.property;
    for (const OffsetClassBinding& entry : fireOffsetTable())
        for (const OffsetBinding& binding : entry.properties)
            EXPECT_EQ(*binding.variable, -1) << entry.path << "." << binding.property;
}

} // namespace
} // namespace vc
