/*
 * Checks the reading of actor text from both ends: the small line helpers and the record parser on
 * their own, then whole imports into a level. An import turns each usable actor block into a new
 * actor, and the tests run it in two modes, adding to the level or replacing what it holds. They
 * compare the returned actors, the level's own actor list and the pending-kill marks, because the
 * three can differ in order and content. The round trip feeds exported text into a second level
 * and exports that again, so exporter and importer are held to each other.
 */
#include "editor/services/t3d_import.h"

#include "editor/geometry/primitive_brushes.h"
#include "tests/services/t3d_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace vc {
namespace {

// Adds text helpers to the shared fixture. The pasting helper imports in adding mode, so a test of
// replacing has to call the import itself with true.
class T3dImport : public test::T3dFixture {
public:
    // The test classes are found by path only (no package file lists them).
    static std::string withPaths(std::string text) {
        // The prefix goes in after the six characters of "Class=", giving
        // "Class=T3dTest.T3dThing". That result still starts with "Class=T3d", so the search moves
        // on by the nine characters of the match; without that step it would find the same place
        // forever.
        for (size_t at = 0; (at = text.find("Class=T3d", at)) != std::string::npos; at += 9)
            text.insert(at + 6, "T3dTest.");
        return text;
    }
    // The polygon-list text of a 64-unit cube.
    static std::string cubeList() {
        UPolys polys;
        buildCubeBrush(polys, nullptr, 64, 64, 64);
        return exportPolyList(polys);
    }
    std::vector<UObject*> paste(const std::string& text) { return importT3d(level(), text, false); }
};

TEST_F(T3dImport, WordsAndValues) {
    struct Word {
        const char* line;
        const char* word;
        bool matched;
        const char* rest;
    };
    // A word matches without regard to case and after leading blanks, but only as a whole word:
    // "BeginActor" does not match "Begin".
    for (const Word& c : {Word{"Begin Actor", "begin", true, "Actor"}, Word{"  \tbegin  actor  ", "Begin", true, "actor"},
                          Word{"BeginActor", "Begin", false, "BeginActor"}, Word{"Begin", "Begin", true, ""},
                          Word{"Beg", "Begin", false, "Beg"}, Word{"", "Begin", false, ""}}) {
        const std::string line = c.line;
        T3dLine view{line.data(), line.size()};
        EXPECT_EQ(view.matchWord(c.word), c.matched) << c.line;
        // A match moves the view past the word and trims blanks at both ends, so "  \tbegin  actor
        // " leaves "actor". A failed match has to leave the view as it was, so that the caller can
        // try another word.
        EXPECT_EQ(std::string(view.start, view.length), c.matched ? c.rest : c.line) << c.line;
    }
    struct Value {
        const char* line;
        const char* key;
        const char* value;
    };
    // A key counts only at the start of a word, and the search goes on after a false hit:
    // "xClass=A Class=B" yields "B". A blank or a tab ends the value. A missing key and an empty
    // value both give an empty string.
    for (const Value& c : {Value{"Class=Light Name=Light3", "Name=", "Light3"}, Value{"class=Light", "Class=", "Light"},
                           Value{"xClass=Light", "Class=", ""}, Value{"xClass=A Class=B", "Class=", "B"},
                           Value{"Name=A\tB", "Name=", "A"}, Value{"Class=", "Class=", ""}}) {
        EXPECT_EQ(t3dValue(c.line, c.key), c.value) << c.line;
    }
    // Only ASCII letters change; the bytes of the accented letter have to come through untouched.
    EXPECT_EQ(t3dLowerCase("AbC=Dé"), "abc=dé");
}

TEST_F(T3dImport, Records) {
    // The first actor has lower-case keywords and a blank line, the second a nested brush, the
    // third no usable class key, and the fourth no closing line. "Outside=1" and "BeginActor"
    // stand outside any actor block and must leave no trace.
    const std::string text = "Begin Map\r\nOutside=1\r\n"
                             "begin actor class=Light name=L1\r\n  Single=1 \r\n\r\nEnd Actor\r\n"
                             "BeginActor Class=Light\r\n"
                             "\t\t    Begin Actor Class=Engine.Light Name=L2\r\n"
                             "  Begin Brush Name=Model7\r\n  Skipped\r\n     Begin PolyList\r\n  Begin Polygon\r\n"
                             "  End PolyList  \r\n  Ignored\r\n  End Brush\r\n  Brush=Model'X.Model7'\r\nEnd Actor\r\n"
                             "Begin Actor xClass=Light Name=L3\r\nEnd Actor\r\n"
                             "Begin Actor Class=Light Name=L4\nLast=2";
    const std::vector<T3dActorRecord> records = parseT3dActors(text);
    ASSERT_EQ(records.size(), 4u);
    UClass* light = objects::findClass("Engine.Light");
    EXPECT_EQ(records[0].classObject, light);
    EXPECT_EQ(records[0].name, "L1");
    // Property lines are trimmed at both ends, and the blank line is kept as an empty entry.
    EXPECT_EQ(records[0].propertyLines, (std::vector<std::string>{"Single=1", ""}));
    EXPECT_FALSE(records[0].hasBrush);
    EXPECT_EQ(records[1].classObject, light);
    EXPECT_TRUE(records[1].hasBrush);
    EXPECT_EQ(records[1].brushName, "Model7");
    // The list text starts after the "Begin PolyList" line but includes "End PolyList", with each
    // line trimmed and ended by a bare '\n'. "Skipped" and "Ignored" lie inside the brush but
    // outside the list, so they appear neither here nor among the property lines.
    EXPECT_EQ(records[1].polyListText, "Begin Polygon\nEnd PolyList\n");
    EXPECT_EQ(records[1].propertyLines, (std::vector<std::string>{"Brush=Model'X.Model7'"}));
    // A block without a class still makes a record, with a null class; leaving it out is up to the
    // import, not the parser.
    EXPECT_EQ(records[2].classObject, nullptr);
    EXPECT_EQ(records[2].name, "L3");
    // The text stops without "End Actor" and without a final line break, yet the open record and
    // its last line are kept.
    EXPECT_EQ(records[3].propertyLines, (std::vector<std::string>{"Last=2"}));
}

TEST_F(T3dImport, NothingImported) {
    const std::vector<UObject*> before = level()->actors;
    // None of these texts yields an actor in adding mode: no block at all, an unknown class, a
    // known class name under an unknown package, a class that is no actor, an abstract class, and
    // a level info.
    for (const char* text : {"", "Begin Map\r\nEnd Map\r\n", "Begin Actor Class=NoSuchClass Name=A\r\nEnd Actor\r\n",
                             "Begin Actor Class=Nowhere.Light\r\nEnd Actor\r\n",
                             "Begin Actor Class=Texture Name=A\r\nEnd Actor\r\n",
                             "Begin Actor Class=T3dTest.T3dAbstract Name=A\r\nEnd Actor\r\n",
                             "Begin Actor Class=LevelInfo Name=A\r\nEnd Actor\r\n"}) {
        // A replace takes a level info.
        const bool levelInfo = std::string_view(text).find("LevelInfo") != std::string_view::npos;
        for (bool replacing : {false, true}) {
            if (replacing && levelInfo) continue;
            EXPECT_TRUE(importT3d(level(), text, replacing).empty()) << text;
            // Replacing must not clear the level when the text gives nothing to put in its place,
            // so the list and the kill marks are checked in both modes.
            EXPECT_EQ(level()->actors, before) << text;
            for (UObject* actor : before)
                EXPECT_FALSE(actor && actor->pendingKill) << text;
        }
    }
}

TEST_F(T3dImport, FreshNamesAndReferences) {
    UObject* existing = addActor("Engine.Light");
    const std::string old = existing->name.toString();
    // The first actor refers to "Second", whose block comes later, and to a model whose brush
    // block follows the "Held" line. Both resolve only if properties are read after the new
    // objects exist. The third names an actor already in the level, under a package that does not
    // fit.
    const std::string text = "Begin Actor Class=T3dTest.T3dThing Name=Unused77\r\n"
                             "Friend=T3dThing'MyLevel.Second'\r\n"
                             "Held=Model'MyLevel.OldModel'\r\n"
                             "Begin Brush Name=OldModel\r\nBegin PolyList\r\nEnd PolyList\r\nEnd Brush\r\n"
                             "End Actor\r\n"
                             "Begin Actor Class=T3dTest.T3dThing Name=Second\r\n"
                             "Friend=T3dThing'MyLevel.Unused77'\r\nEnd Actor\r\n"
                             "Begin Actor Class=T3dTest.T3dThing Name=Third\r\n"
                             "Friend=Light'Nowhere." + old + "'\r\nEnd Actor\r\n";
    for (bool replacing : {false, true}) {
        const std::vector<UObject*> made = importT3d(level(), text, replacing);
        ASSERT_EQ(made.size(), 3u);
        // The names in the text serve only to link the blocks; the actors themselves get other
        // names.
        for (UObject* actor : made)
            for (const char* name : {"Unused77", "Second", "Third"})
                EXPECT_NE(actor->name, Name(name));
        EXPECT_EQ(value<UObject*>(made[0], "Friend"), made[1]);
        EXPECT_EQ(value<UObject*>(made[1], "Friend"), made[0]);
        // "OldModel" must lead to the model made for this same actor's brush, not to some other
        // object of that name.
        EXPECT_EQ(value<UObject*>(made[0], "Held"), readField<UObject*>(made[0], offsets::Actor::Brush));
        EXPECT_NE(value<UObject*>(made[0], "Held"), nullptr);
        // A level actor by name in adding mode only; replacing hands the text to the property.
        EXPECT_EQ(value<UObject*>(made[2], "Friend"), replacing ? nullptr : existing) << replacing;
    }
}

// A path may name an actor of the level that the replace then kills: no new
// actor keeps it, while a reference to the kept level info stays.
TEST_F(T3dImport, ReplacingDropsReferencesToKilledActors) {
    UObject* light = addActor("Engine.Light");
    UObject* oldInfo = level()->actors[0];
    // The real package name makes a path that can be resolved to the living actor, unlike the
    // "Nowhere" path in the test above.
    const std::string package = level()->outermost()->name.toString();
    const auto friendOf = [&](const UObject* target) {
        return "Begin Actor Class=T3dTest.T3dThing\r\nFriend=Actor'" + package + "." + target->name.toString() +
               "'\r\nEnd Actor\r\n";
    };
    const std::vector<UObject*> made = importT3d(level(), friendOf(light) + friendOf(oldInfo), true);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(light->pendingKill);
    // The light is killed by the replace, so the reference to it becomes null. The text brings no
    // level info, so the old one survives and the second reference holds.
    EXPECT_EQ(value<UObject*>(made[0], "Friend"), nullptr);
    EXPECT_EQ(value<UObject*>(made[1], "Friend"), oldInfo);
}

TEST_F(T3dImport, LinesPassedOver) {
    // The class's own brush stays: a Brush line never replaces it.
    UObject* model = make<UModel>("Engine.Model");
    UObject* defaults = classes.thing->defaultObject.get();
    writeField(defaults, offsets::Actor::Brush, model);
    // "Quad (1)=5" has a blank before its index and is passed over, so element 1 stays 0. An index
    // on a single value, a negative index, a line without '=' and one without a name are passed
    // over as well. Blanks around '=' do no harm: "Quad(2) = 6" sets element 2.
    const std::vector<UObject*> made = paste("Begin Actor Class=T3dTest.T3dThing Name=A\r\n"
                                             "Quad (1)=5\r\nSingle(3)=5\r\nQuad(-1)=5\r\nQuad(2) = 6\r\n"
                                             "  Single   =   9  \r\nNoEquals\r\n=4\r\n"
                                             "Name=Renamed\r\nLevel=None\r\nXLevel=Level'X.MyLevel'\r\n"
                                             "Region=(iLeaf=5,ZoneNumber=3)\r\nBrush=None\r\nEnd Actor\r\n");
    // The default is put back before the first ASSERT, which would leave the test early and skip
    // any cleanup after it.
    writeField(defaults, offsets::Actor::Brush, static_cast<UObject*>(nullptr));
    ASSERT_EQ(made.size(), 1u);
    UObject* actor = made[0];
    EXPECT_EQ(value<int32_t>(actor, "Quad", 1), 0);
    EXPECT_EQ(value<int32_t>(actor, "Quad", 2), 6);
    EXPECT_EQ(value<int32_t>(actor, "Single"), 9);
    EXPECT_NE(actor->name, Name("Renamed"));
    // The import sets Level itself, to the actor in slot 0, whatever the "Level=None" line says.
    EXPECT_EQ(readField<UObject*>(actor, offsets::Actor::Level), level()->actors[0]);
    EXPECT_EQ(readField<UObject*>(actor, offsets::Actor::XLevel), nullptr);
    // Compared with the class default rather than a fixed number, since a passed-over Region line
    // leaves the default in place.
    EXPECT_EQ(readField<int32_t>(actor, offsets::Actor::Region + 8), readField<int32_t>(defaults, offsets::Actor::Region + 8));
    EXPECT_EQ(readField<UObject*>(actor, offsets::Actor::Brush), model);
}

TEST_F(T3dImport, AddingMode) {
    const std::vector<UObject*> before = level()->actors;
    const std::vector<UObject*> made = paste("Begin Actor Class=LevelInfo Name=LevelInfo0\r\nEnd Actor\r\n"
                                             "Begin Actor Class=Light Name=Light0\r\nEnd Actor\r\n"
                                             "Begin Actor Class=T3dTest.T3dThing Name=A\r\nEnd Actor\r\n");
    // Three blocks give two actors: the level already has its level info, so the pasted one is
    // dropped. The others are appended in text order behind the untouched old actors.
    ASSERT_EQ(made.size(), 2u);
    std::vector<UObject*> expected = before;
    expected.insert(expected.end(), made.begin(), made.end());
    EXPECT_EQ(level()->actors, expected);
    for (UObject* actor : before)
        EXPECT_FALSE(actor->pendingKill);
}

TEST_F(T3dImport, ReplacingMode) {
    UObject* light = addActor("Engine.Light");
    UObject* oldInfo = level()->actors[0];
    UObject* oldBrush = brush();
    // The class default's zone is cleared on import.
    UObject* zoneDefault = classes.thing->defaultObject.get();
    // A new actor starts from its class defaults and would otherwise carry this reference to the
    // old level info into the level.
    writeField(zoneDefault, offsets::Actor::Region, oldInfo);
    const std::vector<UObject*> kept = importT3d(level(), "Begin Actor Class=T3dTest.T3dThing Name=A\r\nEnd Actor\r\n", true);
    writeField(zoneDefault, offsets::Actor::Region, static_cast<UObject*>(nullptr));
    ASSERT_EQ(kept.size(), 1u);
    // With neither a level info nor a brush in the text, the old ones keep slots 0 and 1, and the
    // new actor follows. The light is the only old actor to go.
    EXPECT_EQ(level()->actors, (std::vector<UObject*>{oldInfo, oldBrush, kept[0]}));
    EXPECT_TRUE(light->pendingKill);
    EXPECT_FALSE(oldInfo->pendingKill || oldBrush->pendingKill);
    EXPECT_EQ(readField<UObject*>(kept[0], offsets::Actor::Level), oldInfo);
    EXPECT_EQ(readField<UObject*>(kept[0], offsets::Actor::Region), nullptr);

    const std::string brushBlock = "Begin Brush Name=M\r\n" + cubeList() + "End Brush\r\n";
    // The level info comes last in the text on purpose: it must still reach slot 0 and be known to
    // the actors read before it.
    const std::vector<UObject*> made =
        importT3d(level(),
                  "Begin Actor Class=Light Name=L\r\nEnd Actor\r\n"
                  "Begin Actor Class=Brush Name=Moving\r\nbStatic=False\r\n" + brushBlock + "End Actor\r\n"
                  "Begin Actor Class=Brush Name=Fixed\r\n" + brushBlock + "End Actor\r\n"
                  "Begin Actor Class=LevelInfo Name=Info\r\nEnd Actor\r\n",
                  true);
    ASSERT_EQ(made.size(), 4u);
    // The returned list keeps the order of the text, while the level's list does not: the level
    // info moves to slot 0 and the first brush to slot 1, then the light and the second brush
    // follow in text order.
    EXPECT_EQ(level()->actors, (std::vector<UObject*>{made[3], made[1], made[0], made[2]}));
    for (UObject* old : {oldInfo, oldBrush, kept[0]})
        EXPECT_TRUE(old->pendingKill);
    // This holds for the level info too, whose Level is itself.
    for (UObject* actor : made)
        EXPECT_EQ(readField<UObject*>(actor, offsets::Actor::Level), made[3]);
    auto modelOf = [](UObject* actor) { return dynamic_cast<UModel*>(readField<UObject*>(actor, offsets::Actor::Brush)); };
    ASSERT_TRUE(modelOf(made[1]) && modelOf(made[2]));
    // Both brushes get the six faces of the cube, but only the one with "bStatic=False" has nodes
    // built for its model.
    EXPECT_EQ(modelOf(made[1])->polys->polys.size(), 6u);
    EXPECT_FALSE(modelOf(made[1])->nodes.empty());
    EXPECT_EQ(modelOf(made[2])->polys->polys.size(), 6u);
    EXPECT_TRUE(modelOf(made[2])->nodes.empty());
}

// What an export says, without the names of objects and without the lines
// the import passes over.
std::vector<std::string> comparable(const std::string& text) {
    std::vector<std::string> lines;
    // The first pattern empties quoted paths, so "Light'MyLevel.Light3'" becomes "Light''". In the
    // second, '.' stops at a line break, so the line ending survives the cut.
    static const std::regex reference("'[^']*'"), name(" Name=.*");
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at + 1);
        at = end + 1;
        if (line.starts_with("    XLevel=") || line.starts_with("    Region=")) continue;
        line = std::regex_replace(line, reference, "''");
        // Names are cut only from block headers; a difference in any other line still makes the
        // comparison fail.
        if (line.starts_with("Begin Actor") || line.starts_with("    Begin Brush")) line = std::regex_replace(line, name, "");
        lines.push_back(line);
    }
    return lines;
}

TEST_F(T3dImport, RoundTrip) {
    useBoxRoom();
    // Three different side lengths let a swapped axis show up in the second export.
    buildCubeBrush(*brushPolys, nullptr, 128, 96, 64);
    UObject* light = addActor("Engine.Light");
    writeField(light, offsets::Actor::Location, Vector{10, -20, 30.5f});
    writeField(light, offsets::Actor::LightType, uint8_t(1));
    writeField(light, offsets::Actor::Tag, Name("Lamp"));
    UObject* trigger = addActor("Engine.Trigger");
    writeField(trigger, offsets::Actor::Event, Name("Lamp"));
    // The inner quotes make the string pass through the exporter's quoting and the importer's
    // reading of it.
    value<std::string>(trigger, "Message") = "Go \"now\"";
    addBrushActor(BrushShape::Cylinder, {48, 0, 96}, 2, 0x20, {.location = {64, 0, 32}});
    UObject* thing = addThing();
    value<int32_t>(thing, "Quad", 3) = 8;
    value<UObject*>(thing, "Friend") = light;
    // The import points Level at slot 0, so the source actors get the same value before the first
    // export.
    for (UObject* actor : level()->actors)
        writeField(actor, offsets::Actor::Level, level()->actors[0]);
    const std::string first = exportT3dMap(level()->actors);

    test::TestMapBuilder fresh("FreshLevel");
    const std::vector<UObject*> made = importT3d(fresh.level(), withPaths(first), true);
    ASSERT_EQ(made.size(), level()->actors.size());
    // The exported text already lists the level info and the brush first, so here, unlike in the
    // replacing test, the level's order equals the returned order.
    EXPECT_EQ(fresh.level()->actors, made);
    // The thing is sixth in the level and the light third, so the link must run between those two
    // new actors.
    EXPECT_EQ(value<UObject*>(made[5], "Friend"), made[2]);
    const std::string second = exportT3dMap(fresh.level()->actors);
    EXPECT_EQ(comparable(second), comparable(first)) << first << "\n----\n" << second;
    // Counts the lines of the full exports, including the XLevel and Region lines that the
    // comparison above leaves out.
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), std::count(first.begin(), first.end(), '\n'));
}

TEST_F(T3dImport, Faults) {
    // A model is no texture: the reference is left to the property's own text import.
    const std::vector<UObject*> skinned = paste("Begin Actor Class=T3dTest.T3dThing Name=A\r\n"
                                                "Skin=Model'MyLevel.OldModel'\r\n"
                                                "Begin Brush Name=OldModel\r\nBegin PolyList\r\nEnd PolyList\r\n"
                                                "End Brush\r\nEnd Actor\r\n");
    ASSERT_EQ(skinned.size(), 1u);
    EXPECT_EQ(value<UObject*>(skinned[0], "Skin"), nullptr);

    // A line break in a string stays inside its property line.
    UObject* actor = addThing();
    // Written out raw, this string would close its actor and open a light. The exporter puts one
    // blank for each '\r' and '\n', so "x\r\nEnd" becomes "x  End" and the paste gives a single
    // actor.
    value<std::string>(actor, "Text") = "x\r\nEnd Actor\r\nBegin Actor Class=Light";
    const std::string text = exportT3dMap({actor});
    EXPECT_EQ(text, "Begin Map\r\n" + block(actor, {"    Text=\"x  End Actor  Begin Actor Class=Light\""}) + "End Map\r\n");
    const std::vector<UObject*> pasted = paste(withPaths(text));
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(value<std::string>(pasted[0], "Text"), "x  End Actor  Begin Actor Class=Light");

    // Only what the exporter writes is read.
    const std::vector<UObject*> made = paste("Begin Actor Class=T3dTest.T3dThing Name=A\r\n"
                                             "NativeBare=5\r\nTransientBare=5\r\nNativeGrouped=5\r\nList=(1,2)\r\n"
                                             "Pointer=5\r\nFixed=5\r\nQuad(4294967298)=5\r\nQuad(-4294967295)=5\r\n"
                                             "Quad(2147483648)=5\r\nEnd Actor\r\n");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(value<int32_t>(made[0], "NativeBare"), 0);
    EXPECT_EQ(value<int32_t>(made[0], "TransientBare"), 0);
    // The grouped native property is the one that takes its value, while the bare native and
    // transient ones stay at 0.
    EXPECT_EQ(value<int32_t>(made[0], "NativeGrouped"), 5);
    EXPECT_TRUE(value<std::vector<uint8_t>>(made[0], "List").empty());
    EXPECT_EQ(value<uint32_t>(made[0], "Pointer"), 0u);
    EXPECT_EQ(value<int32_t>(made[0], "Fixed"), 0);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(value<int32_t>(made[0], "Quad", i), 0) << i;
}

} // namespace
} // namespace vc
