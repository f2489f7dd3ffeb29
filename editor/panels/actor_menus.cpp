// The actor entries of the main menu and the actor context menu of the panes.
// Every entry issues one command line, so automation replays what a click does.

#include "editor/app/icon_font.h"
#include "editor/app/main_menu.h"
#include "editor/panels/actor_panels.h"
#include "editor/panels/class_toolbar.h"
#include "editor/panels/panel_menus.h"
#include "engine/core/class.h"
#include "engine/core/object.h"

#include <imgui.h>

#include <cstdio>

namespace vc::editor {

// Captures the editor by reference, so it must outlive the entry, while the line and the enabled
// flag are copies fixed when the menu is built. The action gives true once the line has been
// handed to the editor, whatever the command itself made of it; a disabled entry sends nothing and
// gives false.
MenuEntry commandEntry(EditorServices& editor, std::string label, std::string shortcut, bool enabled,
                       std::string line) {
    MenuEntry entry;
    entry.label = std::move(label);
    entry.shortcut = std::move(shortcut);
    entry.enabled = enabled;
    entry.line = std::move(line);
    // The capture has to read entry.line: the parameter of the same name was moved from just above
    // and no longer holds the text.
    entry.action = [&editor, line = entry.line, enabled] {
        if (!enabled) return false;
        editor.command(line);
        return true;
    };
    return entry;
}

// For titles inside a menu. The action exists so that invoking the entry is harmless and reports
// that nothing ran.
MenuEntry greyedEntry(std::string label) {
    MenuEntry entry;
    entry.label = std::move(label);
    entry.enabled = false;
    entry.action = [] { return false; };
    return entry;
}

namespace {

// An actor without a class, or no actor, gives an empty text, so labels can be built without a
// null check first.
std::string className(const UObject* actor) {
    return actor && actor->objectClass ? actor->objectClass->name.toString() : std::string();
}

// Command lines carry this path where labels carry the bare class name.
std::string classPath(const UObject* actor) {
    return actor && actor->objectClass ? actor->objectClass->pathName() : std::string();
}

} // namespace

// The text starts with a blank so that it can be glued straight onto a verb: (16, 0, -8) gives "
// 16 0 -8", and "paste" plus that is "paste 16 0 -8". %g keeps six significant digits, so
// 12345.678 is written as 12345.7.
std::string pointText(const Vector& point) {
    char text[96];
    std::snprintf(text, sizeof text, " %g %g %g", double(point.X), double(point.Y), double(point.Z));
    return text;
}

// The map sorts the classes by name and folds many actors of one class into a single row. Names
// are the key, so of two classes with the same name the one met later in the list stays. Null
// actors and actors without a class are skipped, hence no class in the result is null.
std::vector<std::pair<std::string, UClass*>> actorClassesByName(const std::vector<UObject*>& actors) {
    std::map<std::string, UClass*> byName;
    for (const UObject* actor : actors)
        if (actor && actor->objectClass) byName[actor->objectClass->name.toString()] = actor->objectClass;
    return {byName.begin(), byName.end()};
}

// Either class may be null, which gives false; callers can pass a selection that is not set yet.
bool isPlaceableClass(const UClass* cls, const UClass* actorClass) {
    return cls && actorClass && cls->isChildOf(actorClass) && !(cls->classFlags & ClassFlags::Abstract);
}

std::vector<MenuEntry> ActorPanels::editMenuEntries() {
    // The primary actor decides whether the entries that need a selection are enabled. It also
    // supplies the class for the last entry, which without it turns into a greyed one with an
    // empty line.
    const bool primary = primaryActor != nullptr;
    return {
        commandEntry(*this, "Cut", "Ctrl+X", primary, "cut"),
        commandEntry(*this, "Copy", "Ctrl+C", primary, "copy"),
        commandEntry(*this, "Paste", "Ctrl+V", true, "paste"),
        separatorEntry(),
        commandEntry(*this, "Select All Actors", "Ctrl+A", true, "selectall"),
        commandEntry(*this, "Select None", "", true, "selectnone"),
        commandEntry(*this, "Invert Selection", "", true, "selectinvert"),
        primary ? commandEntry(*this, "Select All " + className(primaryActor), "", true,
                               "selectclass " + classPath(primaryActor))
                : commandEntry(*this, "Select All of Class", "", false, ""),
    };
}

std::vector<MenuEntry> ActorPanels::actorMenuEntries() {
    const bool primary = primaryActor != nullptr;
    MenuEntry ofClass;
    ofClass.kind = MenuEntry::Kind::Submenu;
    ofClass.label = "Select All of Class";
    // Runs when the submenu asks for its entries, not when the menu is built, so it lists the
    // classes of the actors present at that moment.
    ofClass.entries = [this] {
        std::vector<MenuEntry> entries;
        for (const auto& [name, cls] : actorClassesByName(actors))
            entries.push_back(commandEntry(*this, name, "", true, "selectclass " + cls->pathName()));
        return entries;
    };
    return {
        commandEntry(*this, "Hide Selected", "", primary, "hide selected"),
        commandEntry(*this, "Hide Unselected", "", primary, "hide unselected"),
        commandEntry(*this, "Show All Actors", "", true, "unhide"),
        separatorEntry(),
        commandEntry(*this, "Select All", "Ctrl+A", true, "selectall"),
        commandEntry(*this, "Select None", "", true, "selectnone"),
        commandEntry(*this, "Invert Selection", "", true, "selectinvert"),
        std::move(ofClass),
        separatorEntry(),
        commandEntry(*this, "Duplicate", "Ctrl+D", primary, "duplicate"),
        commandEntry(*this, "Delete", "Del", primary, "delete"),
    };
}

// Builds two parts: the entries about the clicked actor, present only when there is a live one,
// and then the entries that work on empty space as well.
std::vector<MenuEntry> ActorPanels::selectionContextEntries() {
    std::vector<MenuEntry> entries;
    // An actor already marked for deletion counts as none, so no entry is offered for it.
    UObject* actor = contextActor && !contextActor->pendingKill ? contextActor : nullptr;
    if (actor) {
        const std::vector<UObject*> selected = selectedActors();
        // The title names the clicked actor while at most one is selected, even if none is; with
        // three selected it reads "3 actors selected".
        entries.push_back(greyedEntry(selected.size() <= 1
                                          ? actor->name.toString()
                                          : std::to_string(selected.size()) + " actors selected"));
        const std::string name = className(actor);
        const std::string path = classPath(actor);
        // Acts on the window directly instead of through a command line. The window is found by
        // its title, so the text must stay equal to the one the properties panel opens with.
        MenuEntry properties;
        properties.label = name + " Properties";
        properties.action = [] {
            ImGui::SetWindowFocus("Properties");
            return true;
        };
        entries.push_back(std::move(properties));
        entries.push_back(commandEntry(*this, "Select All " + name, "", true, "selectclass " + path));
        entries.push_back(commandEntry(*this, "Select None", "", true, "selectnone"));
        entries.push_back(commandEntry(*this, "Invert Selection", "", true, "selectinvert"));
        entries.push_back(separatorEntry());
        entries.push_back(commandEntry(*this, "Cut", "Ctrl+X", true, "cut"));
        entries.push_back(commandEntry(*this, "Copy", "Ctrl+C", true, "copy"));
        entries.push_back(commandEntry(*this, "Duplicate", "Ctrl+D", true, "duplicate"));
        entries.push_back(commandEntry(*this, "Delete", "Del", true, "delete"));
        entries.push_back(separatorEntry());
        entries.push_back(commandEntry(*this, "Hide Selected", "", true, "hide selected"));
        entries.push_back(commandEntry(*this, "Hide Unselected", "", true, "hide unselected"));
        // Greyed for a class that isScriptedClass rejects; the line is filled in all the same, but
        // the action of a disabled entry never sends it.
        entries.push_back(commandEntry(*this, "Edit Script", "", isScriptedClass(actor->objectClass),
                                       "editscript " + path));
        entries.push_back(separatorEntry());
    }
    // The entries are moved into this list, so the popup draws and probes them together with its
    // own. The returned vector lives until the loop ends, which makes moving out of it valid.
    for (MenuEntry& entry : addActorHereEntries())
        entries.push_back(std::move(entry));
    entries.push_back(commandEntry(*this, "Select All", "", true, "selectall"));
    entries.push_back(commandEntry(*this, "Show All Actors", "", true, "unhide"));
    return entries;
}

std::vector<MenuEntry> ActorPanels::addActorHereEntries() {
    // The clicked point is turned to text once, when the list is built, and each entry below
    // carries it at the end of its line.
    const std::string point = pointText(contextPoint);
    std::vector<MenuEntry> entries;
    // The test also guarantees a non-null selectedClass for the two uses in the entry.
    if (isPlaceableClass(selectedClass, actorClass))
        entries.push_back(commandEntry(*this, "Add " + selectedClass->name.toString() + " here", "", true,
                                       "addat " + selectedClass->pathName() + point));
    // These classes are given by text only, as in "addat Engine.Light 16 0 -8", so none of them
    // has to be looked up to build the menu.
    for (const char* name : {"Light", "PlayerStart", "PathNode"})
        entries.push_back(commandEntry(*this, std::string("Add ") + name + " here", "", true,
                                       std::string("addat Engine.") + name + point));
    entries.push_back(commandEntry(*this, "Paste Here", "", true, "paste" + point));
    return entries;
}

void ActorPanels::drawEditMenu() {
    drawMenuEntries("Edit", editMenuEntries());
}

void ActorPanels::drawActorMenu() {
    const std::string label = iconLabel(0xEB4D, "Actor");
    // EndMenu may only follow a BeginMenu that returned true. While the menu is closed its header
    // is the item that gets probed instead of the entries.
    if (ImGui::BeginMenu(label.c_str())) {
        drawMenuEntries("Actor", actorMenuEntries());
        ImGui::EndMenu();
    } else {
        probeItem("Menu", "Actor");
    }
}

void ActorPanels::drawSelectionPopup() {
    // The name has to match the one the popup is opened with, and EndPopup is only allowed after a
    // true result, hence the early return.
    if (!ImGui::BeginPopup("selectionContext")) return;
    drawSelectionContextMenu();
    ImGui::EndPopup();
}

void ActorPanels::drawSelectionContextMenu() {
    drawMenuEntries("selectionContext", selectionContextEntries());
}

void ActorPanels::drawAddActorHereItems() {
    // The popups that show these entries take them in their own list; other
    // callers' entries are probed under one name.
    drawMenuEntries("Add Here", addActorHereEntries());
}

} // namespace vc::editor
