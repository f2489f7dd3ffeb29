// The actor selection on a new map: its primitives, the selection verbs,
// hiding and the top view's height clip.

#include "editor/panels/actor_selection.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/editor_kit.h"

namespace vc::test {
namespace {

// Runs the actor selection on a freshly made map, both through direct editor calls and through
// typed command lines. Every test spawns its own actors and then checks the selection, the primary
// actor and the status text. The actor list is the state they share: selections are reported in
// its order, and an actor missing from it is not reported, which is why spawning refreshes it. The
// map brings a level info and a builder brush of its own, so the tests count from the list's size
// or filter their results.
class ActorSelection : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        // A fatal failure here keeps the test body from running, so the tests can rely on an open
        // map and a valid light class.
        ASSERT_TRUE(editor->newMap("Sel"));
        light = objects::findClass("Engine.Light");
        ASSERT_NE(light, nullptr);
    }
    UObject* spawn(UClass* cls, const Vector& at) {
        UObject* actor = editor->spawnActor(cls, at, {}, nullptr);
        editor->refreshActorList();
        return actor;
    }
    UObject* spawnLight(const Vector& at) { return spawn(light, at); }
    // Writes the flag straight into the actor instead of going through the hide verb, so the
    // selection verbs can be tried on hidden actors by themselves.
    static void hide(UObject* actor) { writeBoolField(actor, offsets::Actor::bHiddenEd, true); }
    static bool hidden(UObject* actor) { return readBoolField(actor, offsets::Actor::bHiddenEd); }
    // Compares the whole status text, trailing blanks included, and hands back the command's
    // result for the caller to check. A wrong reply is reported without ending the test.
    bool run(const std::string& line, const std::string& reply) {
        const bool result = command(line);
        EXPECT_EQ(editor->statusText, reply) << line;
        return result;
    }
    UClass* light = nullptr;
};

TEST_F(ActorSelection, PrimitivesFollowTheActorList) {
    UObject* a = spawnLight({});
    UObject* b = spawnLight({});
    UObject* c = spawnLight({});
    // Selected in reverse, reported in list order; an actor gone from the list is not reported.
    editor->toggleSelected(c);
    editor->toggleSelected(a);
    EXPECT_EQ(editor->selectedActors(), (std::vector<UObject*>{a, c}));
    editor->actors.erase(std::find(editor->actors.begin(), editor->actors.end(), a));
    EXPECT_EQ(editor->selectedActors(), (std::vector<UObject*>{c}));
    // Brings back a, which was erased by hand above; the steps below need it listed ahead of b and
    // c.
    editor->refreshActorList();

    // setSelection keeps a listed primary, else takes the first.
    editor->selectActor(b);
    editor->setSelection({a, b, c});
    EXPECT_EQ(editor->primaryActor, b);
    editor->setSelection({c, a});
    EXPECT_EQ(editor->primaryActor, c);
    EXPECT_EQ(editor->statusText, "selected 2 actors");

    // Toggling off the primary of three hands the role to the first remaining in list order.
    editor->setSelection({a, b, c});
    // Cleared by hand, so that the check below sees the flag set by the toggle and not by an
    // earlier selection.
    editor->selectionChanged = false;
    // c is still the primary: setSelection({c, a}) made it so, and {a, b, c} contains it too.
    editor->toggleSelected(c);
    EXPECT_TRUE(editor->selectionChanged);
    EXPECT_EQ(editor->primaryActor, a);
    editor->toggleSelected(a);
    EXPECT_EQ(editor->primaryActor, b);
    editor->toggleSelected(b);
    EXPECT_EQ(editor->primaryActor, nullptr);
    EXPECT_TRUE(editor->selectedActors().empty());
    editor->toggleSelected(nullptr);
    // Looks at the set itself, because selectedActors() reports only listed actors and would not
    // reveal a stored null.
    EXPECT_TRUE(editor->selectionSet.empty());

    // Neither the level info nor the builder brush is deletable.
    editor->setSelection(editor->actors);
    const std::vector<UObject*> deletable = editor->deletableSelection();
    EXPECT_EQ(std::count(deletable.begin(), deletable.end(), editor->levelInfoActor()), 0);
    EXPECT_EQ(std::count(deletable.begin(), deletable.end(), editor->builderBrush()), 0);
    // The two zero counts would also hold if too much were left out; the size shows that exactly
    // those two are missing.
    EXPECT_EQ(deletable.size(), editor->actors.size() - 2);

    // Turning adds without folding to a turn.
    editor->setSelection({a, b});
    writeField(a, offsets::Actor::Rotation, Rotator{0, 65535, 0});
    // The yaw goes from 65535 to 65535 + 2 = 65537, where folding at 65536 would give 1.
    editor->rotateSelectionBy({1, 2, 3});
    const Rotator turned = readField<Rotator>(a, offsets::Actor::Rotation);
    EXPECT_EQ(turned.Yaw, 65537);
    EXPECT_EQ(turned.Pitch, 1);
    EXPECT_EQ(turned.Roll, 3);
    editor->moveSelectionBy({1, 2, 3});
    EXPECT_EQ(readField<Vector>(b, offsets::Actor::Location).Z, 3.0f);
    // c is not in the selection {a, b}, so the move must leave it at 0.
    EXPECT_EQ(readField<Vector>(c, offsets::Actor::Location).Z, 0.0f);
}

TEST_F(ActorSelection, SelectionVerbs) {
    UObject* builder = editor->builderBrush();
    ASSERT_NE(builder, nullptr);
    UObject* a = spawnLight({});
    UObject* b = spawnLight({});
    // An instance of a subclass, to tell an exact class match from an inherited one further down.
    UObject* spot = spawn(light->createSubclass(Name("SelSpotLight")), {});
    const size_t all = editor->actors.size();

    EXPECT_TRUE(run("selectnone", "selected 0 actors"));
    EXPECT_TRUE(run("selectall", "selected " + std::to_string(all) + " actors"));
    // A hidden primary gives way to the first visible actor.
    editor->selectActor(b);
    hide(b);
    EXPECT_TRUE(run("selectall", "selected " + std::to_string(all - 1) + " actors"));
    EXPECT_EQ(editor->primaryActor, editor->actors.front());
    EXPECT_FALSE(editor->isSelected(b));
    // Visible again, since the inverted count below is all actors but the builder brush.
    writeBoolField(b, offsets::Actor::bHiddenEd, false);

    // Invert never takes the builder brush, also from nothing.
    command("selectnone");
    EXPECT_TRUE(run("selectinvert", "selected " + std::to_string(all - 1) + " actors"));
    EXPECT_FALSE(editor->isSelected(builder));
    editor->setSelection({a});
    command("selectinvert");
    EXPECT_FALSE(editor->isSelected(a));
    EXPECT_FALSE(editor->isSelected(builder));
    EXPECT_TRUE(editor->isSelected(b));

    // Exact instances only; without a name the primary actor's class.
    EXPECT_TRUE(run("selectclass Engine.Light", "selected 2 actors"));
    EXPECT_FALSE(editor->isSelected(spot));
    editor->selectActor(spot);
    EXPECT_TRUE(run("selectclass", "selected 1 actors"));
    command("selectnone");
    // With no primary actor there is no class to fall back on, so the reply ends in an empty name.
    EXPECT_FALSE(run("selectclass", "no class "));
    EXPECT_FALSE(run("selectclass NoSuchClassHere", "no class NoSuchClassHere"));

    const std::string name = a->name.toString();
    std::string upper = name;
    // The cast matters because toupper is undefined for negative char values.
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(run("selectadd " + upper, "selected 1 actors"));
    // Adding an actor that is already selected succeeds and leaves the count at 1.
    EXPECT_TRUE(run("selectadd " + name, "selected 1 actors"));
    EXPECT_FALSE(run("selectadd nosuch", "no actor nosuch"));
    // The trailing blank counts as part of the name, so the lookup fails.
    EXPECT_FALSE(run("selectadd " + name + " ", "no actor " + name + " "));
    EXPECT_TRUE(run("selecttoggle " + name, "selected 0 actors"));
    EXPECT_EQ(editor->primaryActor, nullptr);

    EXPECT_FALSE(editor->selectionCommand("selectfrobnicate", ""));
    EXPECT_EQ(editor->statusText, "unknown selection command selectfrobnicate");
}

TEST_F(ActorSelection, BoxSelectOnEachView) {
    UObject* origin = spawnLight({0, 0, 0});
    UObject* edge = spawnLight({100, 50, 25});
    UObject* high = spawnLight({0, 100, 200});
    UObject* gone = spawnLight({10, 10, 10});
    hide(gone);
    // Corners in either order agree; an actor on an edge is taken, a hidden one never.
    EXPECT_EQ(editor::visibleActorsInBox({origin, edge, gone}, 0, 1, 0, 0, 100, 50),
              editor::visibleActorsInBox({origin, edge, gone}, 0, 1, 100, 50, 0, 0));
    EXPECT_EQ(editor::visibleActorsInBox({origin, edge, gone}, 0, 1, 100, 0, 0, 50),
              (std::vector<UObject*>{origin, edge}));

    struct Case {
        const char* line;
        std::vector<UObject*> taken;
    };
    const Case cases[] = {
        {"boxselect top 1 1 100 50", {edge}},         // X and Y
        {"boxselect side 40 20 110 210", {edge, high}}, // Y and Z
        {"boxselect front 90 20 100 30", {edge}},     // X and Z
        {"boxselect front 100 30 90 20", {edge}},
        // 1, then a malformed number reads as 0 and ends the reading: X 0..1 at Y 0.
        {"boxselect top 1 x 3 4", {origin}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(command(c.line));
        std::vector<UObject*> taken = editor->selectedActors();
        // Drops the map's own actors, which may lie in a box as well. The hidden actor stays in
        // the comparison: at (10, 10) it lies inside the first box, so taking it would fail the
        // case.
        std::erase_if(taken, [&](UObject* actor) {
            return actor != origin && actor != edge && actor != high && actor != gone;
        });
        EXPECT_EQ(taken, c.taken) << c.line;
    }
}

TEST_F(ActorSelection, HideAndUnhide) {
    UObject* builder = editor->builderBrush();
    editor->selectActor(builder);
    EXPECT_FALSE(run("hide", "nothing to hide"));
    // A refused hide leaves no undo step.
    EXPECT_EQ(editor->history.undoCount(), 0u);

    UObject* a = spawnLight({});
    UObject* b = spawnLight({});
    // A class that hides its actors by default: unhide leaves them.
    UClass* shy = light->createSubclass(Name("SelShyLight"));
    // Has to come before the spawn, as the new actor starts with its class's default value.
    writeBoolField(shy->defaultObject.get(), offsets::Actor::bHiddenEd, true);
    UObject* quiet = spawn(shy, {});
    ASSERT_TRUE(hidden(quiet));

    editor->selectActor(a);
    // Counted after all spawns; the actor hidden by default is not among them.
    const size_t visible = editor::visibleActors(editor->actors).size();
    // Everything visible but the builder brush and the selected actor.
    EXPECT_TRUE(run("hide unselected", "hid " + std::to_string(visible - 2) + " actors"));
    EXPECT_TRUE(editor->selectedActors().empty());
    // However many actors are hidden, they make one step.
    EXPECT_EQ(editor->history.undoCount(), 1u);
    EXPECT_EQ(editor->history.undoDescription(), "Hide Unselected");
    EXPECT_TRUE(hidden(b));
    EXPECT_FALSE(hidden(a));
    EXPECT_FALSE(hidden(builder));

    EXPECT_TRUE(run("unhide", "showing " + std::to_string(visible - 2) + " hidden actors"));
    EXPECT_FALSE(hidden(b));
    EXPECT_TRUE(hidden(quiet));
    // One actor is still hidden here, but by its class's default, so it does not count.
    EXPECT_FALSE(run("unhide", "no hidden actors"));
    EXPECT_EQ(editor->history.undoDescription(), "Show All Actors");
}

TEST_F(ActorSelection, ZClip) {
    Vector p0{0, 0, -500}, p1{10, 20, 500};
    ASSERT_TRUE(editor::clipSegmentToZRange(p0, p1, -256, 256));
    EXPECT_FLOAT_EQ(p0.Z, -256);
    EXPECT_FLOAT_EQ(p1.Z, 256);
    // The segment rises 1000 units, from -500 to 500. It enters the range after 244 of them, so X
    // is 2.44, and leaves after 756, so Y is 15.12.
    EXPECT_FLOAT_EQ(p0.X, 10 * 244 / 1000.0f);
    EXPECT_FLOAT_EQ(p1.Y, 20 * 756 / 1000.0f);
    Vector q0{1, 1, 300}, q1{2, 2, 400};
    EXPECT_FALSE(editor::clipSegmentToZRange(q0, q1, -256, 256));
    // A rejected segment keeps its start point.
    EXPECT_EQ(q0.X, 1.0f);
    Vector r0{5, 5, 256}, r1{5, 5, 0};
    ASSERT_TRUE(editor::clipSegmentToZRange(r0, r1, -256, 256));
    // A point exactly on the bound counts as inside and is not moved.
    EXPECT_EQ(r0.Z, 256.0f);

    const editor::OrthoView top{"Top", 0, 1, 1.0f};
    const editor::OrthoView side{"Side", 1, 2, -1.0f};
    UObject* onBound = spawnLight({0, 0, 256});
    UObject* above = spawnLight({0, 0, 300});
    UObject* brush = editor->builderBrush();
    // Far above the range, to show that the clip does not hide brushes.
    writeField(brush, offsets::Actor::Location, Vector{0, 0, 1000});
    // Without arguments the verb just turns the clip on; the actor at 256 stays visible and the
    // one at 300 does not.
    EXPECT_TRUE(command("zclip"));
    EXPECT_TRUE(editor->zClipEnabled);
    EXPECT_FALSE(editor->isHiddenInView(onBound, top));
    EXPECT_TRUE(editor->isHiddenInView(above, top));
    EXPECT_FALSE(editor->isHiddenInView(above, side));
    EXPECT_FALSE(editor->isHiddenInView(brush, top));
    Vector s0{0, 0, 300}, s1{0, 0, 400};
    // The same segment above the range passes in the side view and fails in the top view, as the
    // clip applies to the top view.
    EXPECT_TRUE(editor->zClipAccepts(side, s0, s1));
    EXPECT_FALSE(editor->zClipAccepts(top, s0, s1));

    // The malformed minimum reads as 0, and the maximum is 256.
    EXPECT_TRUE(command("zclip x"));
    EXPECT_EQ(editor->zClipMin, 0.0f);
    EXPECT_EQ(editor->zClipMax, 256.0f);
    EXPECT_TRUE(command("zclip -10 20"));
    EXPECT_EQ(editor->zClipMin, -10.0f);
    EXPECT_EQ(editor->zClipMax, 20.0f);
    EXPECT_TRUE(command("zclip off"));
    EXPECT_FALSE(editor->zClipEnabled);

    // The builder brush's height range; none without a builder brush.
    const std::string before = editor->statusText;
    EXPECT_TRUE(command("zclip brush"));
    EXPECT_TRUE(editor->zClipEnabled);
    EXPECT_LT(editor->zClipMin, editor->zClipMax);
    EXPECT_EQ(editor->statusText, before);
    // Erased by hand with no refresh afterwards, since a refresh would list the brush again.
    editor->actors.erase(std::find(editor->actors.begin(), editor->actors.end(), brush));
    ASSERT_EQ(editor->builderBrush(), nullptr);
    EXPECT_FALSE(command("zclip brush"));
}

} // namespace
} // namespace vc::test
