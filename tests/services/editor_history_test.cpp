/*
 * Exercises the undo history of the editor against a small class made for the purpose and against
 * real level objects. A step starts with begin, which records the named objects and the level's
 * actor list, and ends with commit, which records them again; undo and redo then write one side or
 * the other back. The tests change objects between those two calls and compare values, native
 * model and polygon data, pending-kill flags and stack sizes afterwards. The last ones look at
 * which memory pages states share and at what an erasure of objects does to recorded steps.
 */
#include "editor/services/editor_history.h"

#include "engine/core/class.h"
#include "engine/core/erasure.h"
#include "engine/world/physics_vector.h"
#include "tests/services/level_fixture.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace vc {
namespace {

using physics_vector::operator==;

// Notes: a string, a dynamic array of strings, a struct holding a string and a
// static array of ints.
class History : public test::LevelFixture {
public:
    void SetUp() override {
        LevelFixture::SetUp();
        using enum PropertyType;
        // Linked first, because the Tag property of the class below takes this struct as its type.
        UStruct* label = types.structure("Label").prop(StrProperty, "Text").link();
        notesClass = types.cls("Notes", objects::findClass("Core.Object"))
                         .prop(StrProperty, "Title")
                         .prop(ArrayProperty, "Lines", {.inner = types.property(StrProperty)})
                         .prop(StructProperty, "Tag", {.structType = label})
                         .prop(IntProperty, "Counts", {.arrayDim = 4})
                         .link();
    }

    UObject* notes(std::string_view name = "Notes") { return types.instance(notesClass, name); }
    // Finds the value through the property's offset, so the tests do not depend on the layout of
    // the class. The name must exist, as the result of the lookup is used unchecked.
    uint8_t* field(UObject* object, const char* name) {
        return object->values + notesClass->findProperty(Name(name))->offset;
    }
    std::string& title(UObject* o) { return *reinterpret_cast<std::string*>(field(o, "Title")); }
    // Text is the first and only property of the struct, so the address of Tag is also the address
    // of the string.
    std::string& tag(UObject* o) { return *reinterpret_cast<std::string*>(field(o, "Tag")); }
    int32_t& count(UObject* o, int i) { return reinterpret_cast<int32_t*>(field(o, "Counts"))[i]; }
    std::vector<std::string> lines(UObject* o) {
        // The array property keeps its elements as raw bytes. The vector's size is therefore a
        // byte count, and two strings take 2 * sizeof(std::string).
        auto& list = *reinterpret_cast<std::vector<uint8_t>*>(field(o, "Lines"));
        std::vector<std::string> out;
        for (size_t at = 0; at < list.size(); at += sizeof(std::string))
            out.push_back(*reinterpret_cast<std::string*>(list.data() + at));
        return out;
    }
    void setLines(UObject* o, const std::vector<std::string>& texts) {
        UProperty* p = notesClass->findProperty(Name("Lines"));
        // The vector sees plain bytes and runs no string destructors, so the old strings have to
        // be released through the property.
        p->resetValue(field(o, "Lines"));
        auto& list = *reinterpret_cast<std::vector<uint8_t>*>(field(o, "Lines"));
        // Sized once, before any string is built: growing later would copy the bytes of live
        // strings, and a string that points into itself does not survive that.
        list.resize(texts.size() * sizeof(std::string));
        for (size_t i = 0; i < texts.size(); ++i) new (list.data() + i * sizeof(std::string)) std::string(texts[i]);
    }
    // Derives every field from one text so that expectFilled can check them all from the same
    // word. "changed" gives a last count of 7. The long strings live on the heap, where a snapshot
    // that copied just the pointers would be found out.
    void fill(UObject* o, const std::string& text) {
        title(o) = text + " title, long enough to leave the string's own storage";
        tag(o) = text + " tag";
        setLines(o, {text + " one", text + " two, also long enough to sit on the heap"});
        count(o, 3) = int32_t(text.size());
    }
    void expectFilled(UObject* o, const std::string& text) {
        EXPECT_EQ(title(o), text + " title, long enough to leave the string's own storage");
        EXPECT_EQ(tag(o), text + " tag");
        EXPECT_EQ(lines(o), (std::vector<std::string>{text + " one", text + " two, also long enough to sit on the heap"}));
        EXPECT_EQ(count(o, 3), int32_t(text.size()));
    }

    test::TypeBuilder types{test::TypeBuilder::Registered{}, "HistoryTypes"};
    UClass* notesClass = nullptr;
    EditorHistory history;
};

TEST_F(History, BeginTakesEachObjectOnceAndSnapshotsWhatHasValues) {
    UObject* a = notes("A");
    UObject* b = notes("B");
    // Nulls are dropped and repeats are folded into the first mention, leaving a and then b.
    history.begin(level(), {a, nullptr, a, b, a}, "Two");
    history.commit();
    ASSERT_EQ(history.undoSteps().size(), 1u);
    const EditorHistory::Step& step = history.undoSteps()[0];
    ASSERT_EQ(step.entries.size(), 2u);
    EXPECT_EQ(step.entries[0].object, a);
    EXPECT_EQ(step.entries[1].object, b);
    EXPECT_EQ(step.actorsBefore, level()->actors);

    // Without a level the step records no actors, and undoing or redoing it must leave the level's
    // list as it is.
    history.begin(nullptr, {a}, "No level");
    fill(a, "changed");
    history.commit();
    EXPECT_TRUE(history.undoSteps().back().actorsBefore.empty());
    EXPECT_TRUE(history.undoSteps().back().actorsAfter.empty());
    const std::vector<UObject*> actors = level()->actors;
    // Makes the list differ from what it was during the step. The size check after redo fails if
    // either direction wrote the actors.
    level()->actors.push_back(nullptr);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(title(a), "");
    ASSERT_TRUE(history.redo());
    expectFilled(a, "changed");
    EXPECT_EQ(level()->actors.size(), actors.size() + 1);

    // A class without values still gets a byte; no class or no block, nothing.
    test::TypeBuilder heap;
    UClass* empty = heap.cls("Empty").link();
    // The case needs a class whose values take no room at all.
    ASSERT_EQ(empty->size, 0);
    UObject* bare = notes("Bare");
    uint8_t byte = 0;
    UObject sized;
    sized.objectClass = empty;
    // Any non-null block will do here, since a class of size 0 has nothing to read from it.
    sized.values = &byte;
    EXPECT_NE(EditorHistory::capture(&sized), nullptr);
    UObject classless;
    classless.values = bare->values;
    EXPECT_EQ(EditorHistory::capture(&classless), nullptr);
    UObject blockless;
    blockless.objectClass = notesClass;
    EXPECT_EQ(EditorHistory::capture(&blockless), nullptr);
    EXPECT_EQ(EditorHistory::capture(nullptr), nullptr);
    // Both objects borrowed their blocks, one from a local byte and one from Bare, so the pointers
    // are taken out before the objects go out of scope.
    sized.values = classless.values = nullptr;

    // A killed object holds its class's shared defaults: a restore must not write them.
    UObject* killed = notes("Killed");
    fill(killed, "before");
    // Taken while the object still has its own values, so it holds the text "before" that must not
    // reach the defaults.
    const EditorHistory::PropertySnapshot snapshot = EditorHistory::capture(killed);
    objects::markPendingKill(killed);
    objects::killObject(killed);
    ASSERT_TRUE(killed->sharedValues);
    EditorHistory::restore(killed, snapshot);
    EXPECT_EQ(title(killed), "");
    // A new object shows whether the class defaults were written to: the title would then start
    // with "before".
    EXPECT_EQ(title(notes("Fresh")), "");
}

// Each row starts from empty stacks and lists the counts expected at its end. The object is the
// same throughout, so its values carry over from row to row and a row must set what it checks.
TEST_F(History, Protocol) {
    UObject* a = notes("A");
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and get the fixture and the
        // object as arguments.
        void (*run)(History&, UObject*);
        size_t undo, redo;
        bool open;
    };
    const Case cases[] = {
        {"begin twice, commit keeps the second",
         [](History& t, UObject* o) {
             t.history.begin(nullptr, {o}, "first");
             t.fill(o, "first");
             // Replaces the open step. Its snapshot already contains the first change, which is
             // why undo leads back to "first" and not to the empty object.
             t.history.begin(nullptr, {o}, "second");
             t.fill(o, "second");
             t.history.commit();
             EXPECT_EQ(t.history.undoDescription(), "second");
             t.history.undo();
             t.expectFilled(o, "first");
             t.history.redo();
         },
         1, 0, false},
        {"commit without a step keeps the redo stack",
         [](History& t, UObject* o) {
             t.history.begin(nullptr, {o}, "one");
             t.history.commit();
             t.history.undo();
             // Nothing is open, so this must add no step and leave the undone one available for
             // redo.
             t.history.commit();
         },
         0, 1, false},
        {"a new commit after undo empties redo",
         [](History& t, UObject* o) {
             // "two" is undone before "three" is committed, so "one" and "three" remain on the
             // undo stack and nothing can be redone.
             for (const char* name : {"one", "two", "three"}) {
                 t.history.begin(nullptr, {o}, name);
                 t.history.commit();
                 if (std::string(name) == "two") t.history.undo();
             }
             EXPECT_FALSE(t.history.redo());
         },
         2, 0, false},
        {"empty stacks",
         [](History& t, UObject*) {
             EXPECT_FALSE(t.history.undo());
             EXPECT_FALSE(t.history.redo());
             EXPECT_EQ(t.history.undoDescription(), "");
             EXPECT_EQ(t.history.redoDescription(), "");
         },
         0, 0, false},
        {"undo while open keeps the step; its commit drops the undone one",
         [](History& t, UObject* o) {
             t.history.begin(nullptr, {o}, "done");
             t.history.commit();
             t.history.begin(nullptr, {o}, "open");
             // Undoes "done", the last committed step, while "open" goes on recording. The commit
             // that follows clears the redo stack, leaving one step to undo and none to redo.
             EXPECT_TRUE(t.history.undo());
             EXPECT_TRUE(t.history.isOpen());
             EXPECT_EQ(t.history.redoCount(), 1u);
             t.history.commit();
             EXPECT_EQ(t.history.undoDescription(), "open");
         },
         1, 0, false},
        {"an empty step counts and undoes to nothing",
         [](History& t, UObject*) {
             const std::vector<UObject*> actors = t.level()->actors;
             t.history.begin(t.level(), {}, "nothing");
             t.history.commit();
             EXPECT_TRUE(t.history.undo());
             EXPECT_EQ(t.level()->actors, actors);
             EXPECT_TRUE(t.history.redo());
         },
         1, 0, false},
        {"cancel drops the step; the object keeps its change",
         [](History& t, UObject* o) {
             t.history.begin(nullptr, {o}, "cancelled");
             t.fill(o, "kept");
             // Forgets the recorded state without writing it back.
             t.history.cancel();
             t.expectFilled(o, "kept");
         },
         0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        history.clear();
        c.run(*this, a);
        EXPECT_EQ(history.undoCount(), c.undo);
        EXPECT_EQ(history.redoCount(), c.redo);
        EXPECT_EQ(history.isOpen(), c.open);
    }
}

TEST_F(History, SnapshotsAreDeepAndReplayTheSameValues) {
    UObject* a = notes("A");
    fill(a, "old");
    history.begin(nullptr, {a}, "Edit notes");
    fill(a, "new");
    history.commit();
    // Later changes touch neither snapshot.
    fill(a, "later");
    // Replaying many times shows that a restore copies out of the snapshot and does not use it up.
    // A string handed over or shared by mistake would be damaged in a later round.
    for (int round = 0; round < 100; ++round) {
        ASSERT_TRUE(history.undo());
        if (round == 0) expectFilled(a, "old");
        ASSERT_TRUE(history.redo());
    }
    // The "later" values belonged to no step, so the first undo overwrote them and redo brings
    // back "new".
    expectFilled(a, "new");
}

TEST_F(History, ActorListsComeAndGoByPendingKill) {
    UObject* kept = addActor("Engine.Actor");
    UObject* deleted = addActor("Engine.Actor");
    UObject* added = addActor("Engine.Actor");
    // Takes the newest actor out of the list and leaves a hole, so the step can add that actor
    // itself and the null slot has to be restored as well.
    level()->actors.back() = nullptr;
    const std::vector<UObject*> before = level()->actors;

    // The step has no entries, so the flags checked below have to follow from the two actor lists.
    // Undo marks what is just in the later list and unmarks what is just in the earlier one; redo
    // does the reverse.
    history.begin(level(), {}, "Add and delete");
    level()->actors.push_back(added);
    std::erase(level()->actors, deleted);
    deleted->pendingKill = true;
    history.commit();
    const std::vector<UObject*> after = level()->actors;

    // Joined after the step without a step of its own.
    UObject* stray = addActor("Engine.Actor");
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(level()->actors, before);
    EXPECT_TRUE(added->pendingKill);
    EXPECT_FALSE(deleted->pendingKill);
    EXPECT_FALSE(kept->pendingKill);
    EXPECT_FALSE(stray->pendingKill);
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(level()->actors, after);
    EXPECT_FALSE(added->pendingKill);
    EXPECT_TRUE(deleted->pendingKill);

    // An entry that is also an actor of the lists: the entry's byte wins.
    history.begin(level(), {added}, "Delete an entry");
    std::erase(level()->actors, added);
    history.commit();
    // Set before begin, so it belongs to the state that undo returns to. Neither list of this step
    // contains the actor.
    added->pendingKill = true;
    history.begin(level(), {added}, "Kill it");
    history.commit();
    ASSERT_TRUE(history.undo());
    EXPECT_TRUE(added->pendingKill);
}

TEST_F(History, NativeStatesOfModelsAndPolygonLists) {
    UObject* actor = addActor("Engine.Actor");
    EXPECT_EQ(EditorHistory::captureNative(actor), nullptr);
    EXPECT_EQ(EditorHistory::captureNative(nullptr), nullptr);
    // An actor has no native state of its own, so being given that of a polygon list must have no
    // effect; the test asks just that the call returns.
    EditorHistory::restoreNative(actor, EditorHistory::captureNative(brushPolys));

    // An empty polygon list still gives a state, and restoring it empties the list.
    const EditorHistory::NativeSnapshot empty = EditorHistory::captureNative(brushPolys);
    ASSERT_NE(empty, nullptr);
    Poly poly;
    poly.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    brushPolys->polys.push_back(poly);
    const EditorHistory::NativeSnapshot one = EditorHistory::captureNative(brushPolys);
    // Changes a vertex inside the captured polygon as well as the number of polygons, so a state
    // that shared the vertex list would fail.
    brushPolys->polys[0].vertices[1] = {9, 9, 9};
    brushPolys->polys.push_back(poly);
    EditorHistory::restoreNative(brushPolys, one);
    ASSERT_EQ(brushPolys->polys.size(), 1u);
    EXPECT_TRUE(brushPolys->polys[0].vertices[1] == (Vector{1, 0, 0}));
    EditorHistory::restoreNative(brushPolys, empty);
    EXPECT_TRUE(brushPolys->polys.empty());

    // Every list of the model, rebuilt with other counts, comes back whole.
    useBoxRoom();
    UModel& m = *model();
    m.lightMaps.resize(3);
    m.lightBits.assign(100, 0x5a);
    m.bounds.resize(2);
    m.lights = {actor, nullptr};
    m.zones[63].connectivity = 7;
    m.polys = brushPolys;
    m.polysLinked = 1;
    m.boundingSphere = {1, 2, 3, 4};
    brushPolys->polys = {poly};
    // Independent copies to compare with, so the check does not lean on the state under test.
    const std::vector<BspNode> nodes = m.nodes;
    const std::vector<Vector> points = m.points;
    const std::vector<uint8_t> lightBits = m.lightBits;
    const std::vector<UObject*> lights = m.lights;
    const uint8_t valid = m.boundingBox.valid;
    const EditorHistory::NativeSnapshot state = EditorHistory::captureNative(&m);
    const uint32_t revision = m.revision;
    // The changes go in different directions: nodes shrink, points grow and the light bits vanish,
    // so a restore has to set the size of each list as well as its contents.
    m.nodes.resize(m.nodes.size() / 2);
    m.points.push_back({});
    m.lightBits.clear();
    m.zones[63].connectivity = 0;
    // A different list object, so the check below proves that the pointer itself is restored.
    m.polys = make<UPolys>("Engine.Polys");
    m.boundingBox.valid = 0;
    m.boundingSphere = {};
    brushPolys->polys.clear();
    // The second pass restores onto a model that already matches, which shows that the state is
    // not consumed.
    for (int twice = 0; twice < 2; ++twice) {
        EditorHistory::restoreNative(&m, state);
        // The revision is not put back to its recorded value. Each restore moves it on by one,
        // even when nothing else changes.
        EXPECT_EQ(m.revision, revision + 1 + uint32_t(twice));
        EXPECT_EQ(m.nodes.size(), nodes.size());
        EXPECT_EQ(std::memcmp(m.nodes.data(), nodes.data(), m.nodes.size() * sizeof(BspNode)), 0);
        EXPECT_EQ(m.points.size(), points.size());
        EXPECT_EQ(m.lightBits, lightBits);
        EXPECT_EQ(m.lights, lights);
        EXPECT_EQ(m.zones[63].connectivity, 7u);
        EXPECT_EQ(m.polys, brushPolys);
        EXPECT_EQ(m.boundingBox.valid, valid);
        EXPECT_EQ(m.boundingSphere.W, 4.0f);
        // The model's state leaves the polygon list alone.
        EXPECT_TRUE(brushPolys->polys.empty());
    }
}

TEST_F(History, BrushStepRestoresActorModelAndPolygons) {
    const Vector start = readField<Vector>(brush(), offsets::Actor::Location);
    // Gives the brush model nodes, so that clearing them inside the step is a real change.
    test::brushBox({64, 64, 64}).buildInto(*brushModel);
    Poly poly;
    poly.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    brushPolys->polys = {poly};
    const size_t nodes = brushModel->nodes.size();

    // The polygon list needs an entry of its own, because the state of the model covers the
    // pointer to the list but not its polygons.
    history.begin(level(), {brush(), brushModel, brushPolys}, "Brush edit");
    writeField(brush(), offsets::Actor::Location, Vector{10, 20, 30});
    brushPolys->polys.push_back(poly);
    brushModel->nodes.clear();
    history.commit();

    ASSERT_TRUE(history.undo());
    EXPECT_TRUE(readField<Vector>(brush(), offsets::Actor::Location) == start);
    EXPECT_EQ(brushPolys->polys.size(), 1u);
    EXPECT_EQ(brushModel->nodes.size(), nodes);
    ASSERT_TRUE(history.redo());
    EXPECT_TRUE(readField<Vector>(brush(), offsets::Actor::Location) == (Vector{10, 20, 30}));
    EXPECT_EQ(brushPolys->polys.size(), 2u);
    EXPECT_TRUE(brushModel->nodes.empty());
}

// A model's pages are shared with the newest state the history saw of it,
// also across a clear, and only where the bytes are still the same; erasing
// the model lets go of that state.
TEST_F(History, ModelPagesAreSharedWithTheLastStateSeenOnlyWhileUnchanged) {
    constexpr size_t page = EditorHistory::PagedArray::kPageBytes;
    auto* m = make<UModel>("Engine.Model");
    // Exactly three full pages, so each index into the list below can be matched to a page.
    m->lightBits.assign(3 * page, 1);
    history.begin(level(), {m}, "First");
    history.commit();
    // Held by value to keep these pages alive across the clear. Comparing addresses would prove
    // nothing if the memory could be freed and handed out again.
    EditorHistory::NativeSnapshot first = history.undoSteps().back().entries.at(0).nativeAfter;
    ASSERT_EQ(first->lightBits.pages.size(), 3u);
    history.clear();

    // Made between the steps, in page 1: the next state must have a new page there and reuse pages
    // 0 and 2 of the first state.
    m->lightBits[page + 5] = 2;
    history.begin(level(), {m}, "Second");
    // Made inside the step, in page 0: the after state gets a new page 0 and shares pages 1 and 2
    // with the before state.
    m->lightBits[5] = 3;
    history.commit();
    const EditorHistory::Entry& entry = history.undoSteps().back().entries.at(0);
    const auto& before = entry.nativeBefore->lightBits.pages;
    const auto& after = entry.nativeAfter->lightBits.pages;
    EXPECT_EQ(before[0], first->lightBits.pages[0]);
    EXPECT_NE(before[1], first->lightBits.pages[1]);
    EXPECT_EQ(before[2], first->lightBits.pages[2]);
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]);

    ASSERT_TRUE(history.undo());
    // Undo takes back just the change made inside the step; the one in page 1 came before it and
    // stays.
    EXPECT_EQ(m->lightBits[5], 1);
    EXPECT_EQ(m->lightBits[page + 5], 2);
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(m->lightBits[5], 3);
    EXPECT_EQ(m->lightBits[page + 5], 2);

    // Watches the page without owning it. It is copied out here because clear destroys the step
    // that `after` refers into.
    const std::weak_ptr<const uint8_t[]> kept = after[0];
    first.reset();
    history.clear();
    // The steps are gone, so it is the history's own hold on the model's newest state that keeps
    // the page.
    EXPECT_FALSE(kept.expired());
    objects::eraseObjects({m});
    EXPECT_TRUE(kept.expired());
}

// Steps name objects by plain pointer: an erasure anywhere clears every
// history that holds a step, before the objects go.
TEST_F(History, ErasureClearsHistoriesHoldingSteps) {
    UObject* a = notes("A");
    UObject* b = notes("B");
    UObject* actor = addActor("Engine.Actor");
    fill(a, "old");
    // The three places a step can be in when the erasure happens: committed, undone, or not yet
    // committed.
    struct Case {
        const char* what;
        bool undone, open;
    };
    for (const Case& c : {Case{"on the undo stack", false, false}, Case{"on the redo stack", true, false},
                          Case{"open", false, true}}) {
        SCOPED_TRACE(c.what);
        history.begin(level(), {a, actor}, "Step");
        fill(a, "new");
        if (!c.open) history.commit();
        if (c.undone) history.undo();
        UObject* gone = notes("Gone");
        // The erased object is in none of the steps, and the history must still be emptied.
        objects::eraseObjects({gone});
        // The sum covers both stacks, since the step sits on a different one in each case.
        EXPECT_EQ(history.undoCount() + history.redoCount(), 0u);
        EXPECT_FALSE(history.isOpen());
        EXPECT_FALSE(history.undo());
    }
    // The erased object itself was in a step.
    history.begin(level(), {b}, "Step");
    history.commit();
    objects::eraseObjects({b});
    EXPECT_FALSE(history.undo());
}

} // namespace
} // namespace vc
