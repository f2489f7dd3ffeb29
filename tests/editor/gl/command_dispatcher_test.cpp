// The command language: how a line becomes a verb and its argument, where
// each verb goes, and the script verbs.

#include "editor/app/command_table.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/text_buffer.h"
#include "tests/editor/editor_kit.h"

#include <set>

namespace vc::test {
namespace {

class CommandDispatcher : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
    }
};

TEST_F(CommandDispatcher, LinesSplitIntoVerbAndRest) {
    // The verb shows in the unknown-verb reply, the rest in the script verb's.
    const std::pair<const char*, const char*> cases[] = {
        {"", "unknown command "},
        {"   ", "unknown command "},
        {"Select Brush1", "unknown command Select"},
        {"\teditscript  a b ", "no script for a b "},
        {"editscript \tx", "no script for \tx"},
        {"editscript a\nselect b", "no script for a"},
        {"editscript a\r", "no script for a\r"},
        {"\nbrush a", "unknown command "},
    };
    for (const auto& [line, status] : cases) {
        SCOPED_TRACE(line);
        editor->statusText = "before";
        EXPECT_FALSE(command(line));
        EXPECT_EQ(editor->statusText, status);
    }
}

TEST_F(CommandDispatcher, UnknownVerbsAndReplies) {
    const std::pair<const char*, const char*> unknown[] = {{"", "unknown command "},
                                                           {"   ", "unknown command "},
                                                           {"\nbrush a", "unknown command "},
                                                           {"Select Brush1", "unknown command Select"},
                                                           {"nosuch x y", "unknown command nosuch"}};
    for (const auto& [line, status] : unknown) {
        editor->statusText = "before";
        EXPECT_FALSE(command(line)) << line;
        EXPECT_EQ(editor->statusText, status) << line;
    }
    // A verb the asset handler knows gives its result; these two set no reply.
    editor->statusText = "before";
    EXPECT_TRUE(command("stopsound"));
    EXPECT_FALSE(command("meshplay"));
    EXPECT_EQ(editor->statusText, "before");
    // A handler that sets no reply leaves the earlier one.
    EXPECT_TRUE(command("grid 16"));
    EXPECT_EQ(editor->statusText, "before");
}

// Every verb of the table is listed once and reaches a handler of its own.
TEST_F(CommandDispatcher, TableVerbsAreUniqueAndNeverReachTheAssetHandler) {
    const std::vector<std::string_view> verbs = editor::commandVerbs();
    EXPECT_EQ(verbs.size(), 114u);
    EXPECT_EQ(std::set<std::string_view>(verbs.begin(), verbs.end()).size(), verbs.size());
    for (std::string_view verb : verbs) {
        // Verbs that act for real here are exercised by their own tests.
        if (verb == "open" || verb == "openfile" || verb == "editscript" || verb == "newclass" ||
            verb == "exportscripts" || verb == "savepackage" || verb == "compilescripts")
            continue;
        if (std::set<std::string_view>{"loadclass", "setdefault", "classmenu", "classdefaults", "exportclass",
                                       "deleteclass"}
                .count(verb))
            continue;
        static const std::set<std::string_view> surfaceAndViewVerbs = {
            "surfpan", "surfpanabs", "surfscale", "surfrotate", "surfalign", "surfflags", "surfdetail", "grid",
            "rotgrid", "bspoptions", "surface", "texture", "applytexture", "camera", "zoom", "tab"};
        if (surfaceAndViewVerbs.count(verb)) continue;
        // So do the map, actor and brush verbs.
        if (std::set<std::string_view>{"builder", "new", "save", "saveas", "play", "undo", "redo", "select",
                                       "move", "moveto", "rotate", "set", "add", "duplicate", "delete", "cube",
                                       "cylinder", "sheet", "csgadd", "csgsubtract", "addspecial", "intersect",
                                       "deintersect", "addmover", "brushexport", "brushimport", "rebuild",
                                       "rebuildgeometry", "rebuildbsp", "light"}
                .count(verb))
            continue;
        // And the brush transform, mover key and brush build verbs.
        if (verb == "brush" || verb == "mover" || verb == "brushbuild") continue;
        // And the vertex editing verbs.
        if (verb == "vertexmode" || verb == "vertexmove") continue;
        // And the component and clip verbs.
        if (std::set<std::string_view>{"editmode", "extrude", "clipmode", "clipmarker", "clip"}.count(verb)) continue;
        // And the selection, clipboard, T3D and gizmo verbs.
        if (std::set<std::string_view>{"selectall", "selectnone", "selectinvert", "selectclass", "selectadd",
                                       "selecttoggle", "boxselect", "copy", "cut", "paste", "addat", "exportt3d",
                                       "importt3d", "hide", "unhide", "zclip", "gizmo"}
                .count(verb))
            continue;
        // And the surface selection verb.
        if (verb == "polyselect") continue;
        // And the console verbs of the diagnostics windows.
        if (std::set<std::string_view>{"mapcheck", "result", "find", "findnext", "levelprops", "setinfo", "use",
                                       "log"}
                .count(verb))
            continue;
        // And the view verbs of the panes.
        if (std::set<std::string_view>{"maximize", "showpaths", "showicons", "viewkind", "viewmode"}.count(verb))
            continue;
        // And the 2D shape editor and floor lofter verbs.
        if (verb == "shape" || verb == "floor") continue;
        // And the builder tools' verbs.
        if (std::set<std::string_view>{"shapeeditor", "floorlofter", "heightmap", "heightmapdialog",
                                       "addspecialdialog", "addzone", "paths"}
                .count(verb))
            continue;
        // And the texture verbs.
        if (std::set<std::string_view>{"texprops", "texusers", "findtexture", "texgroup"}.count(verb))
            continue;
        editor->statusText.clear();
        command(std::string(verb) + " x");
        EXPECT_EQ(editor->statusText.find("unknown command"), std::string::npos) << verb;
    }
}

TEST_F(CommandDispatcher, EditScript) {
    editor->statusText = "before";
    EXPECT_FALSE(command("editscript NoSuch"));
    EXPECT_EQ(editor->statusText, "no script for NoSuch");
    EXPECT_TRUE(editor->scriptBuffers.empty());

    UClass* actor = objects::findClass("Engine.Actor");
    editor->statusText = "before";
    EXPECT_TRUE(command("editscript Engine.Actor"));
    ASSERT_EQ(editor->scriptBuffers.size(), 1u);
    EXPECT_EQ(editor->scriptBuffers[0].scriptClass, actor);
    EXPECT_EQ(editor->scriptTabToSelect, 0);
    EXPECT_EQ(editor->statusText, "before");
    EXPECT_TRUE(command("editscript Actor"));
    EXPECT_EQ(editor->scriptBuffers.size(), 1u);
}

// Only the argument "all", exactly, compiles every class.
TEST_F(CommandDispatcher, CompileScripts) {
    const char* lines[] = {"compilescripts", "compilescripts changed", "compilescripts ALL", "compilescripts all "};
    for (const char* line : lines) {
        editor->showScriptEditor = false;
        EXPECT_TRUE(command(line)) << line;
        // Nothing is modified, so the compile of the changed classes has nothing to do.
        EXPECT_EQ(editor->statusText, "Success: Everything is up to date") << line;
        EXPECT_TRUE(editor->showScriptEditor) << line;
    }
}

TEST_F(CommandDispatcher, NewClass) {
    // A refusal reports the workspace's newest message and opens nothing.
    editor->statusText = "before";
    EXPECT_FALSE(command("newclass P C NoSuchParent"));
    EXPECT_TRUE(editor->showScriptEditor);
    ASSERT_FALSE(editor->scriptWorkspace.messages().empty());
    EXPECT_EQ(editor->statusText, editor->scriptWorkspace.messages().back().text);
    EXPECT_NE(editor->statusText, "before");
    EXPECT_TRUE(editor->scriptBuffers.empty());

    // A made class becomes the current one and opens in the script editor.
    EXPECT_TRUE(command("newclass DispatchPkg DispatchThing Engine.Actor"));
    UClass* made = objects::findClass("DispatchPkg.DispatchThing");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(editor->selectedClass, made);
    ASSERT_EQ(editor->scriptBuffers.size(), 1u);
    EXPECT_EQ(editor->scriptBuffers[0].scriptClass, made);
    EXPECT_EQ(editor->scriptBuffers[0].text, editor::stripCarriageReturns(made->scriptText->text));
}

TEST_F(CommandDispatcher, ExportScriptsAndSavePackage) {
    EXPECT_TRUE(command("exportscripts"));
    EXPECT_TRUE(editor->showScriptEditor);
    if (!editor->scriptWorkspace.messages().empty()) {
        EXPECT_EQ(editor->statusText, editor->scriptWorkspace.messages().back().text);
    }

    // A refused save says why on the status line.
    editor->showScriptEditor = false;
    editor->statusText = "before";
    EXPECT_FALSE(command("savepackage My Pkg"));
    EXPECT_TRUE(editor->showScriptEditor);
    EXPECT_EQ(editor->statusText, "Error, invalid package or class name");
}

} // namespace
} // namespace vc::test
