// The clipboard, placement and T3D file verbs on a new map, with the
// clipboard kept in the test; and the actor search.

#include "editor/geometry/builder_brush.h"
#include "editor/panels/actor_search.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/editor_kit.h"
#include "tests/support/sandbox.h"

#include <fstream>
#include <random>

namespace vc::test {
namespace {

// Binary mode keeps the "\r\n" line ends as they are on disk. A file that cannot be opened reads
// as an empty string, so a caller sees it as a failed comparison rather than an error.
std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The search resumes one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

class T3dVerbs : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        ASSERT_TRUE(editor->newMap("Clip"));
        // Copied text lands in the test's own string. That lets a test inspect what copy wrote, or
        // put a text of its own in place before it runs paste.
        editor->setClipboardText = [this](const std::string& text) { clipboard = text; };
        editor->getClipboardText = [this] { return clipboard; };
        // The observer also hears a command that another command runs, which is how CopyAndCut
        // sees the "delete" inside "cut".
        editor->commandObserver = [this](const std::string& line) { lines.push_back(line); };
        // The grid settings are reached through a free function and not through the editor, so
        // they are reset here and again in TearDown. Otherwise a test that turns snapLocation on
        // could move the actors of the next one.
        editorGrid() = {};
    }
    void TearDown() override {
        editorGrid() = {};
        EditorFixture::TearDown();
    }
    // Adds through the verb, so the point is subject to the grid and the step goes into the undo
    // history. The new actor is found as primaryActor, which addat sets. A failed add is reported
    // but does not stop the test, and the pointer returned is then whatever primaryActor holds.
    UObject* addAt(const std::string& where) {
        EXPECT_TRUE(command("addat Engine.Light " + where)) << editor->statusText;
        return editor->primaryActor;
    }
    static Vector at(const UObject* actor) { return readField<Vector>(actor, offsets::Actor::Location); }
    // Checks the whole reply here and hands back the verb's result, so a caller can test both in
    // one line. The reply is checked for failing commands as well.
    bool run(const std::string& line, const std::string& reply) {
        const bool result = command(line);
        EXPECT_EQ(editor->statusText, reply) << line;
        return result;
    }
    std::string clipboard;
    std::vector<std::string> lines;
};

TEST_F(T3dVerbs, CopyAndCut) {
    const size_t before = editor->actors.size();
    // The builder brush and the level info are refused when selected alone. Cut has to give up
    // before it reaches its delete, so the actor count, the clipboard and the recorded lines are
    // all checked after the loop.
    for (UObject* only : {editor->builderBrush(), editor->levelInfoActor()}) {
        editor->selectActor(only);
        EXPECT_FALSE(run("copy", "nothing to copy"));
        EXPECT_FALSE(run("cut", "nothing to cut"));
    }
    EXPECT_EQ(editor->actors.size(), before);
    EXPECT_TRUE(clipboard.empty());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "delete"), 0);

    UObject* a = addAt("0 0 0");
    UObject* b = addAt("64 0 0");
    // The builder brush is passed over without failing the copy: three actors selected, two
    // copied.
    editor->setSelection({a, b, editor->builderBrush()});
    EXPECT_TRUE(run("copy", "copied 2 actors"));
    EXPECT_EQ(occurrences(clipboard, "Begin Actor"), 2u);
    // Equal counts mean that no line feed stands without its carriage return.
    EXPECT_EQ(occurrences(clipboard, "\n"), occurrences(clipboard, "\r\n"));
    // Cut copies, then runs "delete", whose reply and result are the cut's.
    lines.clear();
    const bool cut = command("cut");
    ASSERT_EQ(lines, (std::vector<std::string>{"cut", "delete"}));
    EXPECT_TRUE(cut);
    EXPECT_EQ(editor->statusText, "deleted 2 actors");
    EXPECT_EQ(editor->actors.size(), before);
}

TEST_F(T3dVerbs, PasteAtASnappedPoint) {
    editorGrid().snapLocation = true;
    // The places are multiples of 16, so the grid leaves them alone and the offset between the two
    // actors is exactly 32 16 48.
    UObject* a = addAt("0 0 0");
    UObject* b = addAt("32 16 48");
    editor->setSelection({a, b});
    ASSERT_TRUE(command("copy"));
    // Taken after the two adds, so that the later comparison sees the paste's own undo step and
    // nothing else.
    const size_t steps = editor->history.undoCount();
    const size_t count = editor->actors.size();

    // The point snaps to the nearest multiple of 16: 100 gives 96, 20 gives 16 and 7 gives 0. The
    // first actor lands there and the second keeps its offset, so 96+32, 16+16 and 0+48 make 128
    // 32 48.
    EXPECT_TRUE(run("paste 100 20 7", "pasted 2 actors"));
    // Pasted actors follow the old ones in the list, so the old count is the index of the first.
    // The assertion guards the indexing below.
    ASSERT_EQ(editor->actors.size(), count + 2);
    UObject* first = editor->actors[count];
    UObject* second = editor->actors[count + 1];
    EXPECT_EQ(at(first).X, 96.0f);
    EXPECT_EQ(at(first).Y, 16.0f);
    EXPECT_EQ(at(first).Z, 0.0f);
    EXPECT_EQ(at(second).X, 128.0f);
    EXPECT_EQ(at(second).Y, 32.0f);
    EXPECT_EQ(at(second).Z, 48.0f);
    EXPECT_EQ(editor->selectedActors(), (std::vector<UObject*>{first, second}));
    // Both actors belong to one undo step, so a single undo takes the whole paste back.
    EXPECT_EQ(editor->history.undoCount(), steps + 1);
    ASSERT_TRUE(editor->history.undo());
    // The actor list is brought up to date after the undo, before its size is compared.
    editor->refreshActorList();
    EXPECT_EQ(editor->actors.size(), count);

    // Without a whole point the text's places stay.
    EXPECT_TRUE(run("paste 100 20", "pasted 2 actors"));
    // Two numbers do not make a point, so the second actor comes back at the X of 32 it was copied
    // from.
    EXPECT_EQ(at(editor->actors[count + 1]).X, 32.0f);

    const size_t stepsNow = editor->history.undoCount();
    // This text does have an actor block, but a level info is not pasted, hence "nothing pasted".
    // The next text has no block at all and gets another reply. Neither may add an undo step.
    clipboard = "Begin Map\r\nBegin Actor Class=LevelInfo Name=LevelInfo3\r\nEnd Actor\r\nEnd Map\r\n";
    EXPECT_FALSE(run("paste", "nothing pasted"));
    clipboard = "Begin Map\r\nEnd Map\r\n";
    EXPECT_FALSE(run("paste 1 2 3", "clipboard has no T3D actors"));
    EXPECT_EQ(editor->history.undoCount(), stepsNow);
}

// Cut texts and changed bytes paste cleanly, and a paste that made nothing leaves no step.
TEST_F(T3dVerbs, DamagedClipboardTexts) {
    editor->setSelection({addAt("0 0 0"), addAt("16 0 0"), addAt("0 16 0")});
    ASSERT_TRUE(command("copy"));
    const std::string whole = clipboard;
    std::vector<std::string> texts;
    // Prefixes grow by seven characters from the empty text on, so cuts can fall inside words and
    // numbers as well as between lines.
    for (size_t length = 0; length <= whole.size(); length += 7) texts.push_back(whole.substr(0, length));
    // The fixed seed gives the same sequence in every run, so for the same copied text a failing
    // round can be repeated.
    std::mt19937 random(365);
    for (int round = 0; round < 200; ++round) {
        std::string changed = whole;
        // Four draws change at most four bytes, since two may hit the same place or write the
        // value already there.
        for (int n = 0; n < 4; ++n) changed[random() % changed.size()] = char(random() % 256);
        texts.push_back(changed);
    }
    for (const std::string& text : texts) {
        clipboard = text;
        const size_t steps = editor->history.undoCount();
        const size_t count = editor->actors.size();
        // A damaged text may be pasted or refused. If pasted, it must have made exactly one step,
        // which is undone here, so the checks below hold for both outcomes and the next text
        // starts from the same state.
        if (command("paste 8 8 8")) {
            EXPECT_EQ(editor->history.undoCount(), steps + 1);
            editor->history.undo();
            editor->refreshActorList();
        }
        EXPECT_EQ(editor->history.undoCount(), steps);
        // A paste that gives up midway must not leave its history step open, or later edits would
        // run into it.
        EXPECT_FALSE(editor->history.isOpen());
        EXPECT_EQ(editor->actors.size(), count);
    }
}

TEST_F(T3dVerbs, AddAt) {
    editorGrid().snapLocation = true;
    // Set before the adds because a new actor takes the camera's rotation. A value other than zero
    // tells this apart from a default.
    editor->cameraRotation = {0, 16384, 0};
    const size_t steps = editor->history.undoCount();
    ASSERT_TRUE(command("addat Engine.Light 128 64 48"));
    UObject* added = editor->primaryActor;
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(editor->statusText, "added " + added->name.toString());
    EXPECT_EQ(editor->selectedActors(), std::vector<UObject*>{added});
    EXPECT_EQ(at(added).X, 128.0f);
    EXPECT_EQ(at(added).Z, 48.0f);
    // Snapping goes to the nearest multiple of 16 on either side of zero: 7 gives 0, 9 gives 16
    // and -9 gives -16. Rounding down would give 0 for the 9.
    ASSERT_TRUE(command("addat Engine.Light 7 9 -9"));
    EXPECT_EQ(at(editor->primaryActor).X, 0.0f);
    EXPECT_EQ(at(editor->primaryActor).Y, 16.0f);
    EXPECT_EQ(at(editor->primaryActor).Z, -16.0f);
    const Rotator turn = readField<Rotator>(added, offsets::Actor::Rotation);
    EXPECT_EQ(turn.Pitch, 0);
    EXPECT_EQ(turn.Yaw, 16384);
    EXPECT_EQ(turn.Roll, 0);
    EXPECT_EQ(editor->history.undoCount(), steps + 2);
    EXPECT_EQ(editor->history.undoDescription(), "Add Light");

    UClass* abstract = objects::findClass("Engine.Light")->createSubclass(Name("AbstractLamp"));
    abstract->classFlags |= ClassFlags::Abstract;
    // Refused are an abstract class, two classes that are not actors and two names that match no
    // class. The reply repeats the name as typed, and none of the five adds an undo step.
    for (const char* name : {"AbstractLamp", "Core.Object", "Engine.Texture", "NoSuchClassAnywhere", "engine.LIGHT_"})
        EXPECT_FALSE(run(std::string("addat ") + name + " 1 2 3", std::string("cannot add ") + name));
    EXPECT_EQ(editor->history.undoCount(), steps + 2);
}

TEST_F(T3dVerbs, ExportAndImportFiles) {
    const std::filesystem::path dir = sandboxDir() / "t3d";
    std::filesystem::create_directories(dir);
    UObject* a = addAt("0 0 0");
    // This second light stays unselected, so an export of the selection differs from one of the
    // whole map.
    addAt("16 0 0");
    editor->selectActor(a);
    const std::string all = std::to_string(editor->actors.size());

    const std::string chosen = (dir / "a.t3d").string();
    EXPECT_TRUE(run("exportt3d " + chosen + " selected", "exported 1 actors to " + chosen));
    EXPECT_EQ(occurrences(readText(chosen), "Begin Actor"), 1u);
    // Just the word "selected" narrows the export. Another word there is ignored, and the file of
    // one actor is replaced by the full list.
    EXPECT_TRUE(run("exportt3d " + chosen + " chosen", "exported " + all + " actors to " + chosen));
    // The path is one word: "a b.t3d" writes every actor to "a".
    const std::string bare = (dir / "a").string();
    EXPECT_TRUE(run("exportt3d " + bare + " b.t3d", "exported " + all + " actors to " + bare));
    EXPECT_EQ(occurrences(readText(bare), "Begin Actor"), editor->actors.size());

    const std::string missing = (dir / "none" / "x.t3d").string();
    EXPECT_FALSE(run("exportt3d " + missing, "cannot write " + missing));
    // A write that fails leaves the old file whole.
    std::filesystem::create_directory(chosen + ".tmp");
    // A directory now holds the name ending in ".tmp", which makes the export fail. The old file
    // lists every actor while the failing export asks for one, so an overwrite would show in the
    // text.
    const std::string old = readText(chosen);
    EXPECT_FALSE(run("exportt3d " + chosen + " selected", "cannot write " + chosen));
    EXPECT_EQ(readText(chosen), old);

    const std::string nowhere = (dir / "nowhere.t3d").string();
    EXPECT_FALSE(run("importt3d " + nowhere, "cannot read " + nowhere));
    // Without actor blocks the open map stays.
    const std::string empty = (dir / "empty.t3d").string();
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // import reads it.
    std::ofstream(empty) << "Begin Map\r\nEnd Map\r\n";
    EXPECT_FALSE(run("importt3d " + empty, "imported 0 actors from " + empty));
    EXPECT_EQ(editor->mapName, "Clip");

    // The file is named after the open map on purpose: the imported map then has to take another
    // name, "Clip_Import".
    const std::string named = (dir / "Clip.t3d").string();
    std::filesystem::copy_file(bare, named);
    EXPECT_TRUE(run("importt3d " + named, "imported " + all + " actors from " + named));
    EXPECT_EQ(editor->mapName, "Clip_Import");
    // The import replaces the open map. Had it added to it, the count would have grown.
    EXPECT_EQ(editor->actors.size(), size_t(std::stoul(all)));
}

class ActorSearch : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        ASSERT_TRUE(editor->newMap("Find"));
    }
};

TEST_F(ActorSearch, FieldsAndFindNext) {
    using editor::ActorSearchFields;
    // An empty search text is found in any text but an empty one, so these two lines fix the odd
    // case. Case is ignored on both sides.
    EXPECT_TRUE(editor::containsIgnoreCase("abc", ""));
    EXPECT_FALSE(editor::containsIgnoreCase("", ""));
    EXPECT_TRUE(editor::containsIgnoreCase("SpotLight0", "LIGHT0"));
    EXPECT_FALSE(editor::containsIgnoreCase("Light", "lights"));

    UClass* light = objects::findClass("Engine.Light");
    UClass* spot = light->createSubclass(Name("SpotLight"));
    UObject* lamp = editor->spawnActor(light, {}, {}, nullptr);
    UObject* spotLamp = editor->spawnActor(spot, {}, {}, nullptr);
    editor->refreshActorList();
    // Names are set by hand so that the searches do not depend on those given at spawning.
    lamp->name = Name("Light3");
    spotLamp->name = Name("SpotLight0");
    writeField(lamp, offsets::Actor::Tag, Name::intern("Bright"));
    writeField(spotLamp, offsets::Actor::Tag, Name());
    writeField(spotLamp, offsets::Actor::Event, Name::intern("Flicker"));
    const std::vector<UObject*>& list = editor->actors;

    EXPECT_EQ(editor::findActors(list, {}), list);
    // The four fields are name, class, tag and event, each matched as a part of the text without
    // regard to case. Empty fields ask for nothing, and the filled ones must match together.
    EXPECT_EQ(editor::findActors(list, {"light", "", "", ""}), (std::vector<UObject*>{lamp, spotLamp}));
    EXPECT_EQ(editor::findActors(list, {"", "light", "", ""}), (std::vector<UObject*>{lamp, spotLamp}));
    // The spot lamp's tag is unset, yet searching for "none" does not find it: an unset name
    // counts as empty text.
    EXPECT_EQ(editor::findActors(list, {"", "", "none", ""}), std::vector<UObject*>{});
    EXPECT_EQ(editor::findActors(list, {"", "", "BRIGHT", ""}), std::vector<UObject*>{lamp});
    EXPECT_EQ(editor::findActors(list, {"", "spot", "", "flick"}), std::vector<UObject*>{spotLamp});
    // The name fits one lamp and the class the other, so no actor passes both.
    EXPECT_EQ(editor::findActors(list, {"light3", "spot", "", ""}), std::vector<UObject*>{});

    // Matches A, B, C with B current: C, A, B.
    const ActorSearchFields both{"light", "", "", ""};
    EXPECT_EQ(editor::findNextActorAfter({list[0], lamp, spotLamp}, both, lamp), spotLamp);
    UObject* c = editor->spawnActor(light, {}, {}, nullptr);
    c->name = Name("LightC");
    // The entries at 0 and 2 do not match "light", so the search has to step over them. From the
    // last match it wraps past the start to lamp at index 1.
    const std::vector<UObject*> abc = {list[0], lamp, list[1], spotLamp, c};
    EXPECT_EQ(editor::findNextActorAfter(abc, both, spotLamp), c);
    EXPECT_EQ(editor::findNextActorAfter(abc, both, c), lamp);
    EXPECT_EQ(editor::findNextActorAfter(abc, both, lamp), spotLamp);
    // A current actor not listed starts at the first; the sole match is found again.
    EXPECT_EQ(editor::findNextActorAfter(abc, both, nullptr), lamp);
    EXPECT_EQ(editor::findNextActorAfter(abc, both, list[2]), lamp);
    EXPECT_EQ(editor::findNextActorAfter({list[0], lamp}, both, lamp), lamp);
    EXPECT_EQ(editor::findNextActorAfter({}, both, nullptr), nullptr);
    EXPECT_EQ(editor::findNextActorAfter(abc, {"zzz", "", "", ""}, lamp), nullptr);
    // Empty fields step to the next actor of the list.
    EXPECT_EQ(editor::findNextActorAfter(abc, {}, list[1]), spotLamp);
}

} // namespace
} // namespace vc::test
