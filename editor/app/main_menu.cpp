// The editor window's main menu bar and the status text at its right end.

#include "editor/app/main_menu.h"

#include "editor/app/command_verbs.h"
#include "editor/app/editor.h"
#include "editor/app/icon_font.h"
#include "editor/workspace/script_workspace.h"

#include <imgui.h>

#include <algorithm>

namespace vc::editor {
namespace {

using Entries = std::vector<MenuEntry>;

// Entries share one action type that returns bool, while an item's action returns nothing. The
// wrapper below bridges the two by running the action and reporting true.
MenuEntry item(std::string label, unsigned icon, std::string shortcut, std::function<void()> action,
               bool enabled = true, bool checked = false) {
    MenuEntry entry;
    entry.label = std::move(label);
    entry.icon = icon;
    entry.shortcut = std::move(shortcut);
    entry.enabled = enabled;
    entry.checked = checked;
    // The action is moved into the closure, so the entry owns everything needed to run it after
    // this function has returned.
    entry.action = [action = std::move(action)] {
        action();
        return true;
    };
    return entry;
}

// An item with a check mark while the flag is set, inverting it when chosen.
MenuEntry toggle(std::string label, unsigned icon, bool& flag) {
    // The flag is used twice: by reference in the action, which inverts the live value, and by
    // value as the check mark, which is a snapshot from when the entry was built. The flag has to
    // outlive the entry, and the mark is only right again once the menu is rebuilt.
    return item(
        std::move(label), icon, "", [&flag] { flag = !flag; }, true, flag);
}

// The span refers to the caller's buffer and copies nothing. ImGui edits that buffer in place, so
// it must outlive the entry and hold a null-terminated string.
MenuEntry textField(std::string label, std::span<char> text) {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::TextField;
    entry.label = std::move(label);
    entry.text = text;
    return entry;
}

// Unlike a toggle, this keeps a pointer and no snapshot: the check box reads and writes the flag
// itself when drawn, so the entry needs no action.
MenuEntry checkbox(std::string label, bool& flag) {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Checkbox;
    entry.label = std::move(label);
    entry.flag = &flag;
    return entry;
}

// The action's result decides whether the menu closes. Returning false keeps it open, which lets
// the user fill in an empty field and press the button again.
MenuEntry button(std::string label, bool sameLine, std::function<bool()> action) {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Button;
    entry.label = std::move(label);
    entry.sameLine = sameLine;
    entry.action = std::move(action);
    return entry;
}

// Only the draw callback has an effect when the menu is drawn. The label is neither shown nor
// probed; it tells the entry apart when the menu is read as data.
MenuEntry piece(std::string label, std::function<void()> draw) {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Piece;
    entry.label = std::move(label);
    entry.draw = std::move(draw);
    return entry;
}

} // namespace

// The callback is stored here, not called. Work such as listing a folder is therefore done only
// while the submenu is open, and the entries then show the state of that moment.
MenuEntry submenuEntry(std::string label, unsigned icon, std::function<std::vector<MenuEntry>()> entries,
                       bool enabled) {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Submenu;
    entry.label = std::move(label);
    entry.icon = icon;
    entry.enabled = enabled;
    entry.entries = std::move(entries);
    return entry;
}

MenuEntry separatorEntry() {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Separator;
    return entry;
}

// Icon 0 stands for no icon and leaves the label plain.
std::string menuLabel(const MenuEntry& entry) {
    return entry.icon ? iconLabel(entry.icon, entry.label) : entry.label;
}

// With a bar of 1000, text of 200 and the cursor at 300, the choice is max(784, 316), so the text
// starts at 784 and ends 16 before the edge. With the cursor at 900 it is max(784, 916): the text
// starts at 916 and runs past the right edge rather than over the menus.
float statusTextX(float barWidth, float textWidth, float cursorX) {
    return std::max(barWidth - textWidth - 16.0f, cursorX + 16.0f);
}

std::vector<std::filesystem::path> userMapFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // The error_code overloads report failure without throwing, so a folder that is absent or
    // unreadable gives an empty list instead of an exception in the middle of drawing a menu.
    if (!std::filesystem::is_directory(folder, error)) return files;
    std::filesystem::directory_iterator entry(folder, error);
    // The error is tested before the iterator, both after opening the folder and after each
    // increment. A failure part way ends the loop and keeps the files found so far. The extension
    // must match exactly, so "A.VKM" is passed over.
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
        if (entry->path().extension() == ".vkm") files.push_back(entry->path());
    return files;
}

// Only the top level is built here; the contents of each submenu wait in lambdas that capture
// this. The entries must therefore not outlive the editor, and each lambda reads the editor's
// state when it runs, not when the bar was built.
std::vector<MenuEntry> Editor::mainMenu() {
    Entries bar;
    bar.push_back(submenuEntry("File", 0xEAA4, [this] {
        return Entries{
            submenuEntry("Open Map", 0xFAF7,
                         [this] {
                             Entries maps;
                             // Each action holds its own copy of the name, since the loop's
                             // reference is gone by the time an entry is chosen. The map now open
                             // gets the check mark.
                             for (const std::string& name : mapNames)
                                 maps.push_back(item(
                                     name, 0, "", [this, name] { replaceMapOrAsk("open " + name); }, true,
                                     name == mapName));
                             return maps;
                         }),
            submenuEntry("Open User Map", 0xFAF7,
                         [this] {
                             Entries maps;
                             // The label is the bare stem but the command carries the full path:
                             // Town.vkm in the maps folder is listed as "Town" and opened by its
                             // whole path.
                             for (const std::filesystem::path& file : userMapFiles(userMapsDir()))
                                 maps.push_back(item(file.stem().string(), 0, "", [this, file] {
                                     replaceMapOrAsk("openfile " + file.string());
                                 }));
                             return maps;
                         }),
            item("New Map", 0xEAA4, "", [this] { replaceMapOrAsk("new Untitled"); }),
            item("Save", 0xEB62, "Ctrl+S", [this] { saveOrAskName(); }),
            submenuEntry("Save As", 0,
                         [this] {
                             // The field and the button share saveAsName. The button reads it up
                             // to the first null character. An empty name returns false and leaves
                             // the menu open; any other name closes it, whatever the saveas
                             // command returned.
                             return Entries{textField("Name", saveAsName), button("Save", false, [this] {
                                                const std::string name = saveAsName.data();
                                                if (name.empty()) return false;
                                                command("saveas " + name);
                                                return true;
                                            })};
                         }),
            piece("Save Content Package", [this] { drawSaveContentPackageMenu(); }),
            piece("T3D", [this] { drawT3dMenu(); }),
            item("Play Map", 0xED46, "", [this] { command("play"); }),
            item("Quit", 0, "", [this] { quitOrAsk(); }),
        };
    }));
    // The undo and redo labels include the description of the step they would apply, and both are
    // greyed out when their count is 0. Duplicate and Delete need a selected actor.
    bar.push_back(submenuEntry("Edit", 0xEB04, [this] {
        return Entries{
            item(
                "Undo " + history.undoDescription(), 0xEB77, "Ctrl+Z", [this] { command("undo"); },
                history.undoCount() > 0),
            item(
                "Redo " + history.redoDescription(), 0xEB78, "Ctrl+Y", [this] { command("redo"); },
                history.redoCount() > 0),
            item(
                "Duplicate", 0xEA7A, "Ctrl+D", [this] { command("duplicate"); }, selectedActor != nullptr),
            item(
                "Delete", 0xEB41, "Del", [this] { command("delete"); }, selectedActor != nullptr),
            piece("Clipboard and selection", [this] { drawEditMenu(); }),
            separatorEntry(),
            submenuEntry("Select Surfaces", 0,
                         [this] { return Entries{piece("", [this] { drawSelectSurfacesMenu(); })}; }),
            separatorEntry(),
            item(
                "Search for Actors...", 0xEB1C, "Ctrl+F", [this] { showSearch = !showSearch; }, true,
                showSearch),
            item("Find Next", 0, "F3", [this] { findNextActor(); }),
        };
    }));
    // A piece placed straight in the bar has its draw callback run on each frame that draws the
    // bar, not just while some menu is open.
    bar.push_back(piece("Actor", [this] { drawActorMenu(); }));
    bar.push_back(submenuEntry("Build", 0xEF91, [this] {
        return Entries{
            item("Rebuild Geometry", 0, "", [this] { command("rebuild"); }),
            item("Rebuild Lighting", 0, "", [this] { command("light"); }),
            item("Rebuild BSP", 0, "", [this] { command("rebuildbsp"); }),
            item("Define Paths", 0, "", [this] { command("paths define"); }),
            // Each step runs whatever the one before returned.
            item("Rebuild All", 0, "",
                 [this] {
                     command("rebuild");
                     command("light");
                     command("paths define");
                 }),
            item("Rebuild Options...", 0, "", [this] { rebuildWindowOpen = true; }),
            separatorEntry(),
            item("Validate Level", 0, "", [this] { command("mapcheck"); }),
        };
    }));
    bar.push_back(submenuEntry("View", 0xEA9A, [this] {
        return Entries{
            item(
                "Focus selection", 0xEBD3, "", [this] { focusSelection(); }, selectedActor != nullptr),
            item("Reset cameras", 0xEEBD, "", [this] { cameraToPlayerStart(); }),
            toggle("Surface mode", 0, surfaceMode),
            toggle("Grid...", 0xEABA, showGrid),
            toggle("Level Properties...", 0, showLevelProperties),
            separatorEntry(),
            toggle("Show Links", 0, showLinks),
            toggle("Actor Icons", 0, showActorIcons),
            piece("View options", [this] { drawViewOptionsMenu(); }),
            submenuEntry(
                "Layout", 0xEDBA,
                [this] {
                    static constexpr const char* kPanes[] = {"Maximize Top Left", "Maximize Top Right",
                                                             "Maximize Bottom Left", "Maximize Bottom Right"};
                    // maximizedPane is -1 for the four-way view and otherwise an index into
                    // kPanes, so 2 means "Maximize Bottom Left". Any negative value puts the check
                    // mark on "2x2 Views".
                    Entries layout{item(
                        "2x2 Views", 0, "", [this] { maximizedPane = -1; }, true, maximizedPane < 0)};
                    // The pane number is captured by value, because the loop variable has moved on
                    // and gone by the time the action runs.
                    for (std::int32_t pane = 0; pane < 4; ++pane)
                        layout.push_back(item(
                            kPanes[pane], 0, "", [this, pane] { maximizedPane = pane; }, true,
                            maximizedPane == pane));
                    return layout;
                }),
        };
    }));
    // The compile, export and save entries only store a command line in pendingCommand, unlike the
    // Build entries, which call command at once. A second choice made before the first is picked
    // up replaces it.
    bar.push_back(submenuEntry("Script", 0xEA77, [this] {
        return Entries{
            toggle("Script Editor", 0, showScriptEditor),
            // F7 itself is a key of the frame loop; the text here is a label.
            item("Compile Changed", 0, "F7", [this] { pendingCommand = "compilescripts changed"; }),
            item("Compile All", 0, "", [this] { pendingCommand = "compilescripts all"; }),
            separatorEntry(),
            item("Export Changed Scripts", 0, "", [this] { pendingCommand = "exportscripts changed"; }),
            item("Export All Scripts", 0, "", [this] { pendingCommand = "exportscripts all"; }),
            submenuEntry("Save Package", 0,
                         [this] {
                             Entries packages;
                             // An action stores its own package name, so choosing it does not
                             // depend on the list that was built for this frame.
                             for (const std::string& name : scriptPackageNames())
                                 packages.push_back(item(
                                     name, 0, "", [this, name] { pendingCommand = "savepackage " + name; }));
                             return packages;
                         }),
        };
    }));
    // Import and Export both read the brushFile buffer that the text field above them edits, so
    // one typed name serves either button.
    bar.push_back(submenuEntry("Brush", 0xEBB8, [this] {
        return Entries{
            textField("File", brushFile),
            checkbox("Merge coplanars on import", mergeCoplanarsOnImport),
            button("Import", false,
                   [this] {
                       const std::string file = brushFile.data();
                       if (file.empty()) return false;
                       // The merge flag goes last, as 1 or 0: with the box ticked, the file box
                       // gives "brushimport box 1". The flag is read when the button is pressed,
                       // not when the menu is built.
                       command("brushimport " + file + (mergeCoplanarsOnImport ? " 1" : " 0"));
                       return true;
                   }),
            button("Export", true,
                   [this] {
                       const std::string file = brushFile.data();
                       if (file.empty()) return false;
                       command("brushexport " + file);
                       return true;
                   }),
            piece("Brush", [this] { drawBrushMenu(); }),
            piece("Special brushes", [this] { drawAddSpecialMenu(); }),
        };
    }));
    bar.push_back(piece("Mover", [this] { drawMoverKeyMenu(); }));
    bar.push_back(submenuEntry("Tools", 0xEB40, [this] {
        return Entries{
            toggle("Log", 0xEBEF, showLog),
            toggle("Results", 0, showResults),
            piece("Shape tools", [this] { drawShapeToolsMenu(); }),
        };
    }));
    return bar;
}

// Draws one level of entries and calls itself for a submenu that is open. The menu argument is
// used only to group the probes; those use the plain label, so adding or changing an icon does not
// alter the name a test looks for.
void Editor::drawMenuEntries(const std::string& menu, const std::vector<MenuEntry>& entries) {
    for (const MenuEntry& entry : entries) {
        const std::string label = menuLabel(entry);
        switch (entry.kind) {
        case MenuEntry::Kind::Item:
            // ImGui only prints the shortcut text and does not listen for the key. The check mark
            // is passed by value, so a click changes nothing until the action does; the action's
            // result is not used for items.
            if (ImGui::MenuItem(label.c_str(), entry.shortcut.empty() ? nullptr : entry.shortcut.c_str(),
                                entry.checked, entry.enabled))
                entry.action();
            probeItem(menu, entry.label);
            break;
        case MenuEntry::Kind::Submenu:
            // A submenu is probed while closed: that is when a test clicks it open.
            if (ImGui::BeginMenu(label.c_str(), entry.enabled)) {
                // The entries are made again on each frame the menu is open, and the temporary
                // list lives until the nested call returns, so actions can run from it. Probes
                // inside are grouped under this submenu's own label, not a path: the name field is
                // "Name" in "Save As".
                drawMenuEntries(entry.label, entry.entries());
                // ImGui requires EndMenu only when BeginMenu returned true, which is why it is
                // inside this branch.
                ImGui::EndMenu();
            } else {
                probeItem(menu, entry.label);
            }
            break;
        case MenuEntry::Kind::Separator:
            ImGui::Separator();
            break;
        case MenuEntry::Kind::TextField:
            // The size is the whole capacity of the buffer, with the terminating null included, so
            // a buffer of 64 holds at most 63 characters.
            ImGui::InputText(label.c_str(), entry.text.data(), entry.text.size());
            probeItem(menu, entry.label);
            break;
        case MenuEntry::Kind::Checkbox:
            ImGui::Checkbox(label.c_str(), entry.flag);
            probeItem(menu, entry.label);
            break;
        case MenuEntry::Kind::Button:
            // SameLine acts on the next widget, so it has to come before the button.
            if (entry.sameLine) ImGui::SameLine();
            // A plain button does not close its menu as a menu item does, so this closes it by
            // hand. The action runs only on a click, and only a true result closes the popup.
            if (ImGui::Button(label.c_str()) && entry.action()) ImGui::CloseCurrentPopup();
            probeItem(menu, entry.label);
            break;
        case MenuEntry::Kind::Piece:
            // No probe is made here for a piece.
            entry.draw();
            break;
        }
    }
}

// With the status "saved", the map Town and 12 actors this reads "saved   Town  12 actors".
std::string Editor::statusLine() const {
    return statusText + "   " + mapName + "  " + std::to_string(actors.size()) + " actors";
}

void Editor::drawMainMenu() {
    if (!ImGui::BeginMainMenuBar()) return;
    // The menus are rebuilt and drawn first. A chosen action runs inside this call, so the status
    // line taken afterwards already shows its reply in the same frame, and the cursor is then just
    // past the last menu, as statusTextX expects.
    drawMenuEntries("Menu", mainMenu());
    const std::string status = statusLine();
    ImGui::SetCursorPosX(
        statusTextX(ImGui::GetWindowWidth(), ImGui::CalcTextSize(status.c_str()).x, ImGui::GetCursorPosX()));
    ImGui::TextUnformatted(status.c_str());
    ImGui::EndMainMenuBar();
}

} // namespace vc::editor
