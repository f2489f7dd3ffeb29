/*
 * Checks the editor's content lists: how names are gathered and written out, which in-memory
 * objects a list holds, whether a paint step altered a procedural texture, and which command line
 * a dialog's fields make. The name and line cases call functions with no engine started, while the
 * ContentObjects cases start it on the kit's game data and build objects in packages of their own.
 * The paint case carries one state object through its steps, so their order matters.
 */
#include "editor/panels/content_lists.h"

#include "engine/core/class_lookup.h"
#include "engine/core/command_grammar.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::addUniqueName;
using editor::qualifiedObjectName;
using Names = std::vector<std::string>;

TEST(ContentNames, UniqueNamesKeepLetterCaseAndQualifiedNamesLeaveOutThePackage) {
    Names names;
    for (const char* name : {"b", "a", "b"})
        addUniqueName(names, name);
    EXPECT_EQ(names, (Names{"a", "b"}));
    // Letter case is part of the name, so both stay; A sorts before a although it was added
    // second.
    Names cased;
    addUniqueName(cased, "a");
    addUniqueName(cased, "A");
    EXPECT_EQ(cased, (Names{"A", "a"}));

    // The outer links are set by hand: stone sits in Floor, which sits in P. The outermost name is
    // the package and is left out, giving Floor.Stone, while loose lies right under P and gives
    // plain Stone.
    UObject package, group, stone, loose;
    package.name = Name("P");
    group.name = Name("Floor");
    group.outer = &package;
    stone.name = Name("Stone");
    stone.outer = &group;
    loose.name = Name("Stone");
    loose.outer = &package;
    EXPECT_EQ(qualifiedObjectName(&stone), "Floor.Stone");
    EXPECT_EQ(qualifiedObjectName(&loose), "Stone");
}

class ContentObjects : public ::testing::Test {
protected:
    void SetUp() override { startEngine(kitGameDataDir().string()); }
    UObject* make(const char* cls, const char* name, UObject* outer) {
        UClass* c = objects::findClass(cls);
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value. A missing class is recorded under its name and the call goes on.
        EXPECT_NE(c, nullptr) << cls;
        return objects::constructObject(c, outer, Name(name), 0);
    }
};

TEST_F(ContentObjects, InMemoryObjectsOfExactlyTheClassesSortedByLowerCasedQualifiedName) {
    UObject* package = objects::findOrCreatePackage(Name("ListTest"));
    // The group's capital Z is what shows the lower-casing: by raw bytes Zed.c would come before
    // b, but as zed.c it comes last. b is made before A, so creation order can't pass for sorting.
    UObject* group = objects::constructObject(objects::findClass("Core.Package"), package, Name("Zed"), 0);
    UObject* b = make("Engine.Texture", "b", package);
    UObject* a = make("Engine.Texture", "A", package);
    UObject* grouped = make("Engine.Texture", "c", group);
    make("Fire.FireTexture", "Flames", package);  // a subclass stays out
    UObject* gone = make("Engine.Texture", "Gone", package);
    // An object pending kill is left out, and so is the texture in the other package below.
    objects::markPendingKill(gone);
    make("Engine.Texture", "Other", objects::findOrCreatePackage(Name("OtherList")));
    EXPECT_EQ(editor::objectsOfClass("ListTest", {"Texture"}), (std::vector<UObject*>{a, b, grouped}));
    EXPECT_TRUE(editor::objectsOfClass("NoSuchListPackage", {"Texture"}).empty());
}

TEST_F(ContentObjects, APaintStepReportsWhetherItChangedTheSparksOrDrops) {
    namespace Fire = offsets::FireTexture;
    namespace Water = offsets::WaterTexture;
    UObject* package = objects::findOrCreatePackage(Name("PaintList"));
    auto* plain = dynamic_cast<UTexture*>(make("Engine.Texture", "Plain", package));
    auto* fire = dynamic_cast<UFireTexture*>(make("Fire.FireTexture", "Flames", package));
    UTexture* water = dynamic_cast<UTexture*>(make("Fire.WaveTexture", "Waves", package));
    ASSERT_TRUE(plain && fire && water);
    // The cast gives the braced list a single element type, without which the loop could not
    // deduce it.
    for (UTexture* t : {plain, static_cast<UTexture*>(fire), water})
        t->mips.push_back({.USize = 64, .VSize = 32, .data = std::vector<uint8_t>(64 * 32)});
    ASSERT_TRUE(writeField<int32_t>(fire, Fire::SparksLimit, 100));
    ASSERT_TRUE(writeField<uint8_t>(fire, Fire::SparkType, 23));  // a line spark, finished by holding still
    ProceduralPaintState state;
    EXPECT_FALSE(editor::proceduralPaintChanged(nullptr, state, 5, 5, true, false));
    EXPECT_FALSE(editor::proceduralPaintChanged(plain, state, 5, 5, true, false));
    struct Step {
        bool left;
        bool changed;
        int32_t sparks;
    };
    // The count alone can't tell a change: the second step still has one spark and must report
    // true, the third has one too and must report false.
    const std::vector<Step> steps = {
        {true, true, 1},    // the press adds a spark
        {true, true, 1},    // holding still finishes it: same count, a changed spark
        {true, false, 1},   // nothing left to change
        {false, false, 1},  // letting go
        {false, false, 1},  // hovering with no button
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(editor::proceduralPaintChanged(fire, state, 5, 5, steps[i].left, false), steps[i].changed) << i;
        EXPECT_EQ(readField<int32_t>(fire, Fire::NumSparks), steps[i].sparks) << i;
    }
    // A fresh state, so that nothing of the fire strokes is carried over to the water texture.
    state = {};
    EXPECT_TRUE(editor::proceduralPaintChanged(water, state, 7, 7, true, false));
    EXPECT_EQ(readField<int32_t>(water, Water::NumDrops), 1);
    EXPECT_FALSE(editor::proceduralPaintChanged(water, state, 7, 7, false, false));
}

TEST(ContentLines, DialogFieldsMakeTheirLines) {
    const float ones[3] = {1, 1, 1};
    struct Case {
        std::string line, expected;
    };
    // The fifth and sixth texture arguments decide MIPS and FLAGS=2, and an empty optional field
    // leaves its key out of the line.
    const std::vector<Case> cases = {
        {editor::textureImportLine("a.pcx", "P", "", "", true, false, ""),
         R"(textureimport FILE="a.pcx" PACKAGE="P" MIPS=1)"},
        {editor::textureImportLine("a.pcx", "P", "G", "N", false, true, "Det.T"),
         R"(textureimport FILE="a.pcx" PACKAGE="P" GROUP="G" NAME="N" MIPS=0 FLAGS=2 DETAIL="Det.T")"},
        {editor::textureNewLine("N", "Engine.Texture", "P", "", 256, 256),
         R"(texturenew NAME="N" CLASS=Engine.Texture PACKAGE="P" USIZE=256 VSIZE=256)"},
        {editor::soundImportLine("s.wav", "P", "", ""), R"(audioimport FILE="s.wav" PACKAGE="P")"},
        {editor::meshImportLine("M", "P", "m_a.3d", "m_d.3d", true, ones),
         R"(meshimport MESH="M" PACKAGE="P" ANIVFILE="m_a.3d" DATAFILE="m_d.3d" MLOD=1 X=1 Y=1 Z=1)"},
        // A required field empty: nothing to queue.
        {editor::textureImportLine("a.pcx", "", "", "", true, false, ""), ""},
        {editor::textureNewLine("", "Engine.Texture", "P", "", 256, 256), ""},
        {editor::soundImportLine("", "P", "", ""), ""},
        {editor::meshImportLine("M", "P", "m_a.3d", "", true, ones), ""},
        // A value that would change the line's meaning: nothing to queue.
        {editor::soundImportLine("s.wav\" PACKAGE=\"Core", "P", "", ""), ""},
        {editor::soundImportLine("s.wav package=Core", "P", "", ""), ""},
        {editor::textureImportLine("a.pcx", "P", "G\nX", "", true, false, ""), ""},
        {editor::textureNewLine("N", "Engine.Texture", "P", "g\r", 8, 8), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.line, c.expected);
    EXPECT_EQ(editor::quotedParam("FILE", ""), "");
}

TEST(ContentLines, AFileNameWithBlanksComesBackWhole) {
    // Blanks inside a value are allowed, unlike the blank followed by package= refused above. The
    // parser has to read on to the closing quote, not stop at the first blank.
    const std::string line = editor::soundImportLine("/tmp/my sound file.wav", "P", "", "");
    std::string file, package;
    ASSERT_TRUE(compiler::parseString(line, "FILE=", file)) << line;
    ASSERT_TRUE(compiler::parseString(line, "PACKAGE=", package)) << line;
    EXPECT_EQ(file, "/tmp/my sound file.wav");
    EXPECT_EQ(package, "P");
}

} // namespace
} // namespace vc::test
