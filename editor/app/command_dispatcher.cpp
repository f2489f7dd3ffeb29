// The editor command language: one line, its first word the verb (compared
// exactly), the rest of the first line its argument. Each verb is listed in
// one row of the table; a verb no row lists goes to the asset handler.

#include "editor/app/command_table.h"
#include "editor/app/editor.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/text_buffer.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_warnings.h"

#include <cstdio>
#include <sstream>
#include <unordered_map>

namespace vc::editor {
namespace {

using Handler = bool (*)(Editor&, const std::string& verb, const std::string& rest);

struct VerbRow {
    // The views point at string literals, so they stay valid for the whole run.
    std::vector<std::string_view> verbs;
    // A plain function pointer, so a row's lambda cannot capture anything; the editor arrives as
    // an argument.
    Handler handler;
};

// Built on the first call and kept. The handler map and commandVerbs both read this one table, so
// a new row reaches dispatch and listing together.
const std::vector<VerbRow>& verbRows() {
    using E = Editor;
    using S = const std::string&;
    // A row with several verbs passes the verb on so its method can tell them apart; a row with
    // one verb drops it. A verb added to a shared row also needs a branch in that method, or it
    // reaches code that does not know it.
    static const std::vector<VerbRow> rows = {
        {{"shapeeditor", "shape", "floorlofter", "floor", "heightmap", "heightmapdialog", "addspecialdialog",
          "addzone"},
         [](E& e, S verb, S rest) { return e.builderCommand(verb, rest); }},
        {{"mapcheck", "result", "find", "findnext", "levelprops", "setinfo", "use", "log"},
         [](E& e, S verb, S rest) { return e.consoleCommand(verb, rest); }},
        {{"open"}, [](E& e, S, S rest) { return e.openMap(rest); }},
        {{"viewmode", "viewkind", "maximize", "showpaths", "showicons"},
         [](E& e, S verb, S rest) { return e.viewCommand(verb, rest); }},
        {{"selectall", "selectnone", "selectinvert", "selectclass", "selectadd", "selecttoggle", "boxselect",
          "copy", "cut", "paste", "addat", "exportt3d", "importt3d", "hide", "unhide", "zclip", "gizmo"},
         [](E& e, S verb, S rest) { return e.selectionCommand(verb, rest); }},
        {{"editmode", "extrude"}, [](E& e, S verb, S rest) { return e.componentCommand(verb, rest); }},
        {{"openfile"}, [](E& e, S, S rest) { return e.openMapFile(std::filesystem::path(rest)); }},
        {{"loadclass", "setdefault", "classmenu", "classdefaults", "exportclass", "deleteclass"},
         [](E& e, S verb, S rest) { return e.classCommand(verb, rest); }},
        {{"editscript"}, [](E& e, S, S rest) { return e.editScriptVerb(rest); }},
        {{"compilescripts"}, [](E& e, S, S rest) { return e.compileScripts(rest == "all"); }},
        {{"newclass"}, [](E& e, S, S rest) { return e.newClassVerb(rest); }},
        {{"exportscripts"}, [](E& e, S, S rest) { return e.exportScriptsVerb(rest); }},
        {{"savepackage"}, [](E& e, S, S rest) { return e.savePackageVerb(rest); }},
        {{"builder"}, [](E& e, S, S) { return e.builderVerb(); }},
        {{"new"}, [](E& e, S, S rest) { return e.newVerb(rest); }},
        {{"save"}, [](E& e, S, S) { return e.saveVerb(); }},
        {{"answer"}, [](E& e, S, S rest) { return e.answerVerb(rest); }},
        {{"saveas"}, [](E& e, S, S rest) { return e.saveAsVerb(rest); }},
        {{"play"}, [](E& e, S, S) { return e.playVerb(); }},
        {{"undo"}, [](E& e, S, S) { return e.undoVerb(); }},
        {{"redo"}, [](E& e, S, S) { return e.redoVerb(); }},
        {{"select"}, [](E& e, S, S rest) { return e.selectVerb(rest); }},
        {{"move", "moveto", "rotate"}, [](E& e, S verb, S rest) { return e.moveVerb(verb, rest); }},
        {{"set"}, [](E& e, S, S rest) { return e.setVerb(rest); }},
        {{"add"}, [](E& e, S, S rest) { return e.addVerb(rest); }},
        {{"duplicate"}, [](E& e, S, S) { return e.duplicateVerb(); }},
        {{"delete"}, [](E& e, S, S) { return e.deleteVerb(); }},
        {{"cube", "cylinder", "sheet"}, [](E& e, S verb, S rest) { return e.shapeVerb(verb, rest); }},
        {{"csgadd", "csgsubtract"}, [](E& e, S verb, S rest) { return e.csgVerb(verb, rest); }},
        {{"addspecial"}, [](E& e, S, S rest) { return e.addSpecialVerb(rest); }},
        {{"intersect", "deintersect"}, [](E& e, S verb, S) { return e.intersectVerb(verb); }},
        {{"addmover"}, [](E& e, S, S rest) { return e.addMoverVerb(rest); }},
        {{"brushbuild"}, [](E& e, S, S rest) { return e.buildBrushCommand(rest); }},
        {{"brushexport"}, [](E& e, S, S rest) { return e.brushExportVerb(rest); }},
        {{"brushimport"}, [](E& e, S, S rest) { return e.brushImportVerb(rest); }},
        {{"rebuild", "rebuildgeometry", "rebuildbsp"}, [](E& e, S verb, S) { return e.rebuildVerb(verb); }},
        {{"light"}, [](E& e, S, S rest) { return e.lightVerb(rest); }},
        {{"brush", "mover", "vertexmode", "vertexmove", "clipmode", "clipmarker", "clip"},
         [](E& e, S verb, S rest) { return e.brushEditCommand(verb, rest); }},
        {{"paths"}, [](E& e, S, S rest) { return e.pathsCommand(rest); }},
        {{"polyselect"}, [](E& e, S, S rest) { return e.surfaceSelectCommand(rest); }},
        {{"texprops", "texusers", "findtexture", "texgroup"},
         [](E& e, S verb, S rest) { return e.textureCommand(verb, rest); }},
        {{"surfpan", "surfpanabs"}, [](E& e, S verb, S rest) { return e.surfPanVerb(verb, rest); }},
        {{"surfscale"}, [](E& e, S, S rest) { return e.surfScaleVerb(rest); }},
        {{"surfrotate"}, [](E& e, S, S rest) { return e.surfRotateVerb(rest); }},
        {{"surfalign"}, [](E& e, S, S rest) { return e.surfAlignVerb(rest); }},
        {{"surfflags"}, [](E& e, S, S rest) { return e.surfFlagsVerb(rest); }},
        {{"surfdetail"}, [](E& e, S, S rest) { return e.surfDetailVerb(rest); }},
        {{"grid"}, [](E& e, S, S rest) { return e.gridVerb(rest); }},
        {{"rotgrid"}, [](E& e, S, S rest) { return e.rotGridVerb(rest); }},
        {{"bspoptions"}, [](E& e, S, S rest) { return e.bspOptionsVerb(rest); }},
        {{"surface"}, [](E& e, S, S rest) { return e.surfaceVerb(rest); }},
        {{"texture"}, [](E& e, S, S rest) { return e.textureVerb(rest); }},
        {{"applytexture"}, [](E& e, S, S rest) { return e.applyTextureVerb(rest); }},
        {{"camera"}, [](E& e, S, S rest) { return e.cameraVerb(rest); }},
        {{"zoom"}, [](E& e, S, S rest) { return e.zoomVerb(rest); }},
        {{"tab"}, [](E& e, S, S rest) { return e.tabVerb(rest); }},
    };
    return rows;
}

// Verb to handler; a verb listed twice keeps its first row, as a chain of
// comparisons would.
const std::unordered_map<std::string_view, Handler>& verbHandlers() {
    // The keys are views into the static rows, so nothing is copied and the rows must never change
    // after this map is built.
    static const std::unordered_map<std::string_view, Handler> handlers = [] {
        std::unordered_map<std::string_view, Handler> made;
        for (const VerbRow& row : verbRows())
            for (std::string_view verb : row.verbs)
                made.emplace(verb, row.handler);
        return made;
    }();
    return handlers;
}

// A script's critical error, carried from the VM's handler out of the
// running command. No std::exception: nothing on the way may take it for
// an error of its own.
struct ScriptCriticalError {
    // The bare text from the VM; command() puts "Critical Error: " in front of it for the status
    // line.
    std::string message;
};

} // namespace

void Editor::installCriticalHandler() {
    // The replaced handler is kept for two uses: it takes errors raised outside any command, and
    // restoreCriticalHandler puts it back. The lambda holds this editor's pointer, so it must be
    // uninstalled before the editor is gone; the destructor does that first.
    previousCriticalHandler = vm::setCriticalHandler([this](const std::string& message) {
        // Outside a command there is nothing to end but the program.
        if (commandDepth == 0) {
            previousCriticalHandler(message);
            return;
        }
        // Unwinds through the VM and any nested command up to the outermost command(), the only
        // place that catches it.
        throw ScriptCriticalError{message};
    });
}

void Editor::restoreCriticalHandler() {
    // Does nothing when no handler was kept, as when init never ran.
    if (previousCriticalHandler) vm::setCriticalHandler(std::move(previousCriticalHandler));
    // A moved-from std::function has an unspecified value, so it is emptied explicitly; a second
    // call then finds nothing to restore.
    previousCriticalHandler = nullptr;
}

std::vector<std::string_view> commandVerbs() {
    std::vector<std::string_view> verbs;
    // Views are copied, not text; they remain valid because the table is static. A verb listed in
    // two rows would appear twice here, though dispatch uses only the first.
    for (const VerbRow& row : verbRows())
        verbs.insert(verbs.end(), row.verbs.begin(), row.verbs.end());
    return verbs;
}

bool Editor::command(const std::string& line) {
    // Called before the nesting test and before dispatch, so the observer also sees nested lines,
    // unknown verbs and commands that later fail.
    if (commandObserver) commandObserver(line);
    // A command run from within another shares the outer one's runaway budget and its catch block:
    // a critical error in the inner line ends the outer command too, and the whole of it is rolled
    // back.
    if (commandDepth > 0) return dispatchCommand(line);
    // A command is the editor's step, as a tick is the game's: the scripts it
    // runs have the whole runaway limit, whatever ran before.
    vm::resetTickCounters();
    // Lowers the count on every way out, exceptions included. A count left raised would make each
    // later command look nested, and a critical error would then be thrown with no catch around
    // it.
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(commandDepth);
    try {
        return dispatchCommand(line);
    } catch (const ScriptCriticalError& error) {
        // The command ends; what its open step changed goes back.
        history.rollBack();
        // The rollback may have brought actors back or removed some, so the list is rebuilt after
        // it, not before.
        refreshActorList();
        statusText = "Critical Error: " + error.message;
        std::fprintf(stderr, "%s\n", statusText.c_str());
        // Flushed at once, so the message is out even if the process ends abruptly afterwards.
        std::fflush(stderr);
        return false;
    }
}

bool Editor::dispatchCommand(const std::string& line) {
    // The parts are copies, so a handler may change the string the line came from. For "select
    // A\nundo" the verb is "select", the rest is "A", and the second line is ignored.
    const auto [verb, rest] = splitCommandLine(line);
    const auto& handlers = verbHandlers();
    // The match is exact: "Select" does not find "select". A blank line gives an empty verb, which
    // misses the table and goes on to the asset handler.
    if (const auto found = handlers.find(verb); found != handlers.end())
        return found->second(*this, verb, rest);
    bool result = false;
    // The return value says whether the asset handler took the verb, and result says how the
    // action went. A verb that was taken but failed therefore does not end as an unknown command.
    if (assetCommand(verb, rest, result)) return result;
    statusText = "unknown command " + verb;
    return false;
}

bool Editor::editScriptVerb(const std::string& rest) {
    UClass* cls = rest.empty() ? nullptr : objects::findClass(rest);
    // Fails with the same message for an empty name, an unknown class and a class without script
    // text.
    if (!cls || !cls->scriptText) {
        statusText = "no script for " + rest;
        return false;
    }
    // The text object may still be waiting to be loaded; it is requested and the queue worked off
    // before openScript needs its contents.
    objects::ensureLoaded(cls->scriptText);
    objects::flushLoadQueue();
    openScript(cls, 0);
    return true;
}

bool Editor::newClassVerb(const std::string& rest) {
    // Words are split at whitespace, so none of the three can contain a blank. Missing ones stay
    // empty: "newclass P N" leaves parentPath empty.
    std::istringstream words(rest);
    std::string package, name, parentPath;
    words >> package >> name >> parentPath;
    // A parent left out and a parent that is not found both reach newClass as null.
    UClass* parent = parentPath.empty() ? nullptr : objects::findClass(parentPath);
    UClass* made = scriptWorkspace.newClass(package, name, parent);
    showScriptEditor = true;
    statusText = scriptWorkspace.newestMessage();
    // On failure the script list and the selection stay as they were; only the script editor and
    // the status text change.
    if (!made) return false;
    reloadScripts();
    selectedClass = made;
    openScript(made, 0);
    return true;
}

bool Editor::exportScriptsVerb(const std::string& rest) {
    // Only the exact word "all" passes false; an empty argument or any other word passes true.
    scriptWorkspace.exportScripts(rest != "all");
    showScriptEditor = true;
    statusText = scriptWorkspace.newestMessage();
    // The verb counts as done once the export has run; its outcome is told only by the status
    // text.
    return true;
}

bool Editor::savePackageVerb(const std::string& rest) {
    const bool saved = scriptWorkspace.save(rest);
    // Opened whether or not the save worked, so the user sees the script editor in either case.
    showScriptEditor = true;
    statusText = scriptWorkspace.newestMessage();
    return saved;
}

} // namespace vc::editor
