// File > Save Content Package: the packages worth saving, each saved by a
// queued "savecontent" so the next frame's status line shows the reply.

#include "editor/app/main_menu.h"
#include "editor/panels/content_panels.h"

#include <algorithm>

namespace vc::editor {

// Builds a submenu that lists the modified content packages first and then the packages open in
// the texture, sound, music and mesh tabs, without repeating a name. Choosing an entry just stores
// a "savecontent" command in pendingCommand, and the submenu is disabled when the list is empty.
MenuEntry ContentPanels::saveContentPackageMenu() {
    std::vector<std::string> names = modifiedContentPackages;
    for (const std::string* tab : {&texturePackage, &soundPackage, &musicPackage, &meshPackage})
        if (!tab->empty() && std::find(names.begin(), names.end(), *tab) == names.end()) names.push_back(*tab);
    MenuEntry menu;
    menu.kind = MenuEntry::Kind::Submenu;
    menu.label = "Save Content Package";
    menu.enabled = !names.empty();
    menu.entries = [this, names] {
        std::vector<MenuEntry> items;
        for (const std::string& name : names) {
            MenuEntry entry;
            entry.label = name;
            // The names are a copy from when the menu was built, but the modified mark is looked
            // up when the entries are produced, so it follows the current list.
            const bool modified = std::find(modifiedContentPackages.begin(), modifiedContentPackages.end(),
                                            name) != modifiedContentPackages.end();
            if (modified) entry.shortcut = "modified";
            entry.action = [this, name] {
                pendingCommand = "savecontent " + name;
                return true;
            };
            items.push_back(std::move(entry));
        }
        return items;
    };
    return menu;
}

void ContentPanels::drawSaveContentPackageMenu() {
    drawMenuEntries("File", {saveContentPackageMenu()});
}

} // namespace vc::editor
