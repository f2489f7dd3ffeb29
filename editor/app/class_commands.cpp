// The class verbs of the command language: each class action of the class
// browser and its menu is one line that automation can replay.

#include "editor/panels/script_panels.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace vc::editor {
namespace {

// An empty name gives null without a lookup. The export, delete and setdefault verbs hand the
// result on to the workspace even when it is null.
UClass* classNamed(const std::string& name) {
    return name.empty() ? nullptr : objects::findClass(name);
}

// The whole file in binary; empty when it cannot be read.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// Returns whether the action took effect, which is also what the dispatcher reports to the
// command's caller.
bool ScriptPanels::classCommand(const std::string& verb, const std::string& rest) {
    if (verb == "loadclass") {
        UClass* loaded = scriptWorkspace.loadClass(std::filesystem::path(rest));
        showScriptEditor = true;
        statusText = scriptWorkspace.newestMessage();
        if (loaded) {
            reloadScripts();
            selectedClass = loaded;
            openScript(loaded, 0);
            return true;
        }
        // Show the failing source at the failing line, the class's own source
        // kept as the saved text.
        for (const ScriptMessage& message : scriptWorkspace.messages()) {
            // Only the first error that names a class is shown; a message without a class gives no
            // script to open.
            if (!message.isError || !message.scriptClass) continue;
            replaceScriptSource(message.scriptClass, message.line, readWholeFile(rest));
            break;
        }
        return false;
    }
    if (verb == "setdefault") {
        // The first two words are the class and the reference, and the rest of the line is the
        // value with its trailing blanks kept: "A.B Size  10 " gives "A.B", "Size" and "10 ".
        std::istringstream words(rest);
        std::string className, reference;
        words >> className >> reference;
        std::string value;
        std::getline(words, value);
        // A value of blanks only ends up empty.
        value.erase(0, value.find_first_not_of(' '));
        const bool set = scriptWorkspace.setDefault(classNamed(className), reference, value);
        statusText = scriptWorkspace.newestMessage();
        return set;
    }
    if (verb == "classmenu") {
        classMenuClass = classNamed(rest);
        // A name that finds no class cancels an open request and leaves the selection alone, but
        // the Classes tab still comes forward.
        openClassMenu = classMenuClass != nullptr;
        if (classMenuClass) selectedClass = classMenuClass;
        browserTabRequest = "classes";
        return classMenuClass != nullptr;
    }
    if (verb == "classdefaults") {
        // The word "close" is reserved here: it hides the window and succeeds, while an unknown
        // name hides it and fails.
        classDefaultsClass = rest == "close" ? nullptr : classNamed(rest);
        showClassDefaults = classDefaultsClass != nullptr;
        if (rest == "close") return true;
        if (!classDefaultsClass) return false;
        if (!classDefaultsClass->defaultObject) {
            showClassDefaults = false;
            statusText = classDefaultsClass->name.toString() + " has no default properties";
            return false;
        }
        return true;
    }
    if (verb == "exportclass") {
        UClass* cls = classNamed(rest);
        const bool exported = scriptWorkspace.exportClass(cls);
        showScriptEditor = true;
        // The class's name is read only after a successful export, since a failed one may have had
        // a null class.
        statusText = exported ? "exported " + cls->name.toString() + ".vsc" : scriptWorkspace.newestMessage();
        return exported;
    }
    if (verb == "deleteclass") {
        UClass* cls = classNamed(rest);
        const bool deleted = scriptWorkspace.deleteClass(cls);
        showScriptEditor = true;
        statusText = scriptWorkspace.newestMessage();
        if (!deleted) return false;
        // Walks backwards so that an erase shifts only buffers already checked. The test comes
        // before the decrement, so an empty list never enters the loop and index 0 is still
        // visited.
        for (size_t i = scriptBuffers.size(); i-- > 0;)
            if (scriptBuffers[i].scriptClass == cls) scriptBuffers.erase(scriptBuffers.begin() + std::ptrdiff_t(i));
        if (selectedClass == cls) selectedClass = static_cast<UClass*>(cls->superStruct());
        if (classDefaultsClass == cls) classDefaultsClass = nullptr;
        if (classMenuClass == cls) classMenuClass = nullptr;
        buildClassList();
        return true;
    }
    return false;
}

} // namespace vc::editor
